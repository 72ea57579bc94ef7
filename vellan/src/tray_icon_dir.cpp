/*
 * Makes a directory whose open, flocked descriptor marks it as in use, and sweeps those whose
 * owners are gone. The kernel drops a lock once its descriptor is closed, also when a process
 * crashes, so a lock that can be taken means nobody holds the directory. The sweep checks name,
 * owner, age and lock in turn; the age covers the gap between mkdtemp and flock in create().
 */
#include "tray_icon_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vellan {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "vellan-tray-";
constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX
constexpr std::chrono::seconds kStaleAfter{60};

bool is_ours(std::string_view name) {
  if (name.size() != kPrefix.size() + kRandomLength || !name.starts_with(kPrefix)) {
    return false;
  }
  const auto random = name.substr(kPrefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

int open_directory(const fs::path& path) {
  // A symbolic link fails to open here, so the sweep skips it.
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_stale(int directory) {
  struct stat status {};
  if (::fstat(directory, &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    return false;
  }
  const auto changed = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
  // Taking the lock is both the test and the protection: it stays held until the caller closes the
  // descriptor, after the removal.
  return std::chrono::system_clock::now() - changed >= kStaleAfter &&
         ::flock(directory, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::expected<TrayIconDir, std::string> TrayIconDir::create(const fs::path& temp_root) {
  std::string name = (temp_root / kPrefix).string() + std::string(kRandomLength, 'X');
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected(name + ": " + std::generic_category().message(errno));
  }
  const int lock = open_directory(name);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    // Saved first, because close and rmdir may overwrite errno.
    const int error = errno;
    if (lock >= 0) {
      ::close(lock);
    }
    ::rmdir(name.c_str());
    return std::unexpected(name + ": " + std::generic_category().message(error));
  }
  return TrayIconDir(std::move(name), lock);
}

TrayIconDir::TrayIconDir(TrayIconDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}

TrayIconDir& TrayIconDir::operator=(TrayIconDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

void TrayIconDir::remove() noexcept {
  if (lock_ < 0) {
    return;
  }
  std::error_code ignored;
  // Removed before the close, so that the lock still covers the directory while it is being
  // emptied.
  fs::remove_all(path_, ignored);
  ::close(std::exchange(lock_, -1));
}

void remove_stale_tray_icon_dirs(const fs::path& temp_root) {
  std::vector<fs::path> candidates;
  std::error_code error;
  for (auto it = fs::directory_iterator(temp_root, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (is_ours(it->path().filename().string())) {
      // Collected first: deleting entries during the walk would leave it unspecified what the
      // iterator still returns.
      candidates.push_back(it->path());
    }
  }
  for (const auto& path : candidates) {
    const int directory = open_directory(path);
    if (directory < 0) {
      continue;
    }
    if (is_stale(directory)) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    ::close(directory);
  }
}

}  // namespace vellan
