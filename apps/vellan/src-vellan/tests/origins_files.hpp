#pragma once
// Small file helpers for the tests of the stored embedded-origins file.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bridge/embedded_origins.hpp"
#include "bridge_test_support.hpp"

namespace pelliward::testing {

// A fresh directory path under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("pelliward-origins-" + fresh_id())) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&&) = delete;
  TempDir& operator=(TempDir&&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path file() const { return path_ / kEmbeddedOriginsFileName; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace pelliward::testing
