#include "bridge/stored_origins_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <platform/crypto.hpp>
#include <utility>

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

// "<name>.<16 hex digits>.tmp", created with O_EXCL so that it is never an existing file or a
// link; the random part keeps concurrent writers apart.
std::optional<Temporary> create_temporary(int directory, std::string_view name) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!platform::crypto::random_bytes(random)) {
      return std::nullopt;
    }
    std::string temporary(name);
    temporary += '.';
    temporary += platform::crypto::hex_encode(random);
    temporary += ".tmp";
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return Temporary{fd, std::move(temporary)};
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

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
