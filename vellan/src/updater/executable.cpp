/*
 * Compares the first 20 bytes of a candidate program with those of the running one. The running
 * program, read through /proc/self/exe, serves as the reference, so no table of architectures is
 * needed. Only the header is examined; the candidate is never started.
 */
#include "executable.hpp"

#include <elf.h>
#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

namespace vellan::updater {
namespace {

// e_ident, e_type and e_machine: the same offsets in 32- and 64-bit files.
constexpr std::size_t kHeadBytes = EI_NIDENT + 4;
using Head = std::array<char, kHeadBytes>;

std::optional<Head> read_head(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Head head{};
  // A file shorter than the head fails the read, so callers never see a partly filled array.
  if (!in.read(head.data(), head.size())) {
    return std::nullopt;
  }
  return head;
}

bool is_elf(const Head& head) {
  return std::memcmp(head.data(), ELFMAG, SELFMAG) == 0;
}

// Decodes two bytes in the file's own byte order: 3E 00 gives 0x003E when little-endian, and 00 3E
// gives the same when big-endian.
std::uint16_t field16(const Head& head, std::size_t offset, char data) {
  const auto low = static_cast<std::uint8_t>(head[offset]);
  const auto high = static_cast<std::uint8_t>(head[offset + 1]);
  return data == ELFDATA2MSB ? static_cast<std::uint16_t>(low << 8 | high)
                             : static_cast<std::uint16_t>(high << 8 | low);
}

}  // namespace

std::expected<void, std::string> check_runs_here(const std::filesystem::path& program) {
  const auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("{} {}", program.string(), why));
  };
  const auto own = read_head("/proc/self/exe");
  if (!own || !is_elf(*own)) {
    return std::unexpected(std::string("cannot read the running program's own header"));
  }
  const auto head = read_head(program);
  if (!head || !is_elf(*head)) {
    return refused("is not an ELF executable");
  }
  const std::uint16_t type = field16(*head, EI_NIDENT, (*head)[EI_DATA]);
  // Position-independent executables carry ET_DYN, the type shared libraries have too, so both
  // types must pass.
  if (type != ET_EXEC && type != ET_DYN) {
    return refused("is not an ELF executable");
  }
  if ((*head)[EI_CLASS] != (*own)[EI_CLASS] || (*head)[EI_DATA] != (*own)[EI_DATA] ||
      field16(*head, EI_NIDENT + 2, (*head)[EI_DATA]) !=
          field16(*own, EI_NIDENT + 2, (*own)[EI_DATA])) {
    return refused("is built for another machine");
  }
  return {};
}

}  // namespace vellan::updater
