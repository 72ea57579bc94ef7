// The entry point of a fuzz target outside libFuzzer: runs LLVMFuzzerTestOneInput once over each
// file named on the command line, or over each file of each directory named, in name order.
// Exit status 0 when every input ran; a broken property aborts as it would under libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer defines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& path) {
  if (!fs::is_directory(path)) {
    return {path};
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  std::size_t count = 0;
  for (const char* arg : args.subspan(1)) {
    if (!fs::exists(arg)) {
      std::fprintf(stderr, "%s: no such file or directory\n", arg);
      return 1;
    }
    for (const fs::path& file : inputs_of(arg)) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream buffer;
      buffer << in.rdbuf();
      const std::string bytes = buffer.str();
      // A copy of exactly the input's size, so that a read past the end is seen by ASan.
      const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++count;
    }
  }
  std::printf("ran %zu inputs\n", count);
  return count == 0 ? 1 : 0;
}
