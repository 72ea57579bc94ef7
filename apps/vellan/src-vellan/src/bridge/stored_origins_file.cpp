#include "bridge/stored_origins_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <platform/crypto.hpp>
#include <utility>
#include <vector>

namespace pelliward {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&&) = delete;
  Fd& operator=(Fd&&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  // Closes now and says whether the close succeeded (a late write error shows here).
  [[nodiscard]] bool close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write(2) until every byte is out; an interrupted write is repeated, one that accepts no bytes
// is a failure.
bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

struct Temporary {
  int fd = -1;
  std::string name;
};

constexpr std::size_t kRandomBytes = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";
// A temporary file changed this long ago and locked by no writer is left over from a writer that
// died. The age covers the instant between a writer's creating the file and locking it.
constexpr std::chrono::seconds kStaleAfter{60};

// "<name>.<16 hex digits>.tmp", created with O_EXCL so that it is never an existing file or a
// link; the random part keeps concurrent writers apart. The writer holds an exclusive lock on it
// while it writes, which tells it apart from one a killed writer left.
std::optional<Temporary> create_temporary(int directory, std::string_view name) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<std::uint8_t, kRandomBytes> random{};
    if (!platform::crypto::random_bytes(random)) {
      return std::nullopt;
    }
    std::string temporary(name);
    temporary += '.';
    temporary += platform::crypto::hex_encode(random);
    temporary += kTemporarySuffix;
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX);
      return Temporary{fd, std::move(temporary)};
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_temporary_name(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 1 + 2 * kRandomBytes + kTemporarySuffix.size() ||
      !entry.starts_with(name) || !entry.ends_with(kTemporarySuffix) || entry[name.size()] != '.') {
    return false;
  }
  const auto hex = entry.substr(name.size() + 1, 2 * kRandomBytes);
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes `entry` of `directory` when it is a regular file that no writer holds and that has not
// changed for kStaleAfter.
void remove_if_stale(int directory, const char* entry) {
  const Fd file(::openat(directory, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return;
  }
  const auto changed = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
  if (std::chrono::system_clock::now() - changed < kStaleAfter ||
      ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  (void)::unlinkat(directory, entry, 0);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& directory, std::string_view name) {
  const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return;
  }
  std::vector<std::string> candidates;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(directory, error);
       !error && it != std::filesystem::end(it); it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (is_temporary_name(entry, name)) {
      candidates.push_back(std::move(entry));
    }
  }
  for (const auto& entry : candidates) {
    remove_if_stale(dir.get(), entry.c_str());
  }
}

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it has no effect on a regular file.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    return std::nullopt;
  }
  // The file may grow while it is read: read at most one byte past the limit to notice.
  std::string text(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) {
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

bool replace_file_durably(const std::filesystem::path& directory, std::string_view name,
                          std::string_view bytes) {
  const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return false;
  }
  const auto temporary = create_temporary(dir.get(), name);
  if (!temporary) {
    return false;
  }
  Fd file(temporary->fd);
  const std::string final_name(name);
  const bool written = write_whole(file.get(), bytes) && ::fsync(file.get()) == 0;
  if (!file.close() || !written ||
      ::renameat(dir.get(), temporary->name.c_str(), dir.get(), final_name.c_str()) != 0) {
    ::unlinkat(dir.get(), temporary->name.c_str(), 0);
    return false;
  }
  // The rename is done; flushing the directory makes it survive a power loss. A failure here
  // cannot be undone and changes nothing for the caller.
  ::fsync(dir.get());
  return true;
}

}  // namespace pelliward
