// The stored embedded-origins file with arbitrary content: loading never fails, never writes
// the file, keeps the list's invariants, and agrees with the file reader and the list rule.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <fuzz_check.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <temp_directory.hpp>

#include "bridge/embedded_origins.hpp"

namespace {

namespace fs = std::filesystem;
using pelliward::EmbeddedOrigins;
using pelliward::OriginPattern;

// Created at the first input and then shared by all later ones in this process, so each input
// overwrites the same file.
const fs::path& data_directory() {
  static const pw_fuzz::TempDirectory directory("pelliward-origins-fuzz");
  return directory.path();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path file = data_directory() / pelliward::kEmbeddedOriginsFileName;
  // Truncating drops the rest of a longer earlier input, and the unnamed stream closes the file
  // before it is loaded.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  EmbeddedOrigins origins;
  // An entry that loading must clear. If unusable content left the list untouched, this would
  // remain and differ from the empty list expected below.
  origins.list = {{false, "stale.example.com"}};
  pelliward::load_stored_origins(origins, data_directory());
  pw_fuzz::check(origins.data_directory == data_directory(), "the directory is recorded");
  // Compared byte for byte after the load, so even rewriting the file in a tidier form would be
  // caught.
  pw_fuzz::check(read_file(file) == text, "loading never writes the file");

  const auto& list = origins.list;
  pw_fuzz::check(list.size() <= pelliward::MAX_EMBEDDED_ORIGINS, "at most 16 entries");
  for (std::size_t i = 0; i < list.size(); ++i) {
    pw_fuzz::check(pelliward::is_valid_origin_host(list[i].host), "every host is valid");
    // Comparing with earlier entries only covers each pair once and never an entry with itself.
    for (std::size_t j = 0; j < i; ++j) {
      pw_fuzz::check(!(list[i] == list[j]), "no two entries are equal");
    }
  }

  // Stays empty when the input is too large, cannot be read or holds patterns that are refused; in
  // those cases loading must give an empty list too.
  std::vector<OriginPattern> expected;
  // The limit itself is still allowed: with 64 KiB the text is read, with one byte more it counts
  // as nothing stored.
  const auto stored = size <= pelliward::kMaxStoredOriginsBytes
                          ? pelliward::read_stored_origins(text)
                          : std::nullopt;
  if (stored) {
    if (auto patterns = pelliward::parse_origin_patterns(stored->origins)) {
      expected = std::move(*patterns);
    }
  }
  // Vector equality also compares the order, so loading must keep the entries in the sequence the
  // list rule gives.
  pw_fuzz::check(list == expected, "loading gives what the reader and the list rule give");
  return 0;
}
