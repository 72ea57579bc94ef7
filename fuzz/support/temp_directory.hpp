/*
 * Ties a uniquely named directory under the system's temporary path to one object's lifetime: the
 * constructor makes it or aborts, and the destructor deletes it with its contents.
 */
#pragma once
// A private directory for the whole run of a fuzz target, removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace pw_fuzz {

class TempDirectory {
 public:
  explicit TempDirectory(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so the real name exists only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
  }
  ~TempDirectory() {
    // Taking an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  TempDirectory(TempDirectory&&) = delete;
  TempDirectory& operator=(TempDirectory&&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pw_fuzz
