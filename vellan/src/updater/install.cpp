#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_failure.hpp"
#include "executable.hpp"
#include "installed_tree.hpp"
#include "staging.hpp"
#include "tree_entry.hpp"

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// Bounds no real release comes near; they stop an archive that would fill the disk.
constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{4} << 30;
constexpr std::size_t kMaxEntries = 100000;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Two installs in one process (the update pass and the page's own command) take turns.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The archive's name for an entry, relative to the tree root ("" for the root itself), or
// nullopt when it is absolute or climbs out with "..".
std::optional<std::string> relative_name(const char* raw) {
  if (raw == nullptr || raw[0] == '/') {
    return std::nullopt;
  }
  std::string name;
  std::string_view rest = raw;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      return std::nullopt;
    }
    name += name.empty() ? "" : "/";
    name += part;
  }
  return name;
}

// True when the symbolic link `name` -> `target` stays inside the tree, read lexically.
bool link_stays_inside(const std::string& name, std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return false;
  }
  // The link's own directory is where the target is resolved from.
  long depth = static_cast<long>(std::count(name.begin(), name.end(), '/'));
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
    if (part == "..") {
      if (--depth < 0) {
        return false;
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

std::unexpected<std::string> refused(const std::string& what) {
  return std::unexpected(fmt::format("the update archive is refused: {}", what));
}

std::string archive_failure(archive* a, std::string_view fallback) {
  return archive_failure_text(archive_error_string(a), archive_errno(a), fallback);
}

std::unexpected<std::string> unreadable(archive* in) {
  return std::unexpected("the update archive does not read: " +
                         archive_failure(in, "it is cut short or damaged"));
}

std::unexpected<std::string> unwritable(archive* out, const std::string& name) {
  return std::unexpected(fmt::format("cannot extract \"{}\": {}", name,
                                     archive_failure(out, "libarchive gives no reason")));
}

// What extraction has counted so far, against the bounds.
struct Budget {
  std::size_t entries = 0;
  std::uint64_t declared = 0;  // the sizes the headers declare
  std::uint64_t written = 0;
};

// Checks one entry and points it into `root`: its name, its links, its mode and its declared
// size. The entry's name below the root, or "" for the root itself (which the swap creates).
std::expected<std::string, std::string> prepare_entry(archive_entry* entry, const fs::path& root,
                                                      Budget& budget) {
  if (++budget.entries > kMaxEntries) {
    return refused("too many entries");
  }
  const char* raw = archive_entry_pathname(entry);
  const auto name = relative_name(raw);
  if (!name) {
    return refused(fmt::format("the name \"{}\" leaves the tree", raw ? raw : ""));
  }
  if (name->empty()) {
    return *name;
  }
  const char* hardlink = archive_entry_hardlink(entry);
  const auto type = archive_entry_filetype(entry);
  if (hardlink != nullptr) {
    const auto target = relative_name(hardlink);
    if (!target || target->empty()) {
      return refused(fmt::format("the link \"{}\" leaves the tree", *name));
    }
    archive_entry_set_hardlink(entry, (root / *target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside(*name, target)) {
      return refused(fmt::format("the link \"{}\" leaves the tree", *name));
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return refused(fmt::format("\"{}\" is a special file", *name));
  }
  // No setuid or setgid program and no directory anyone may write into comes from a release.
  auto perm = archive_entry_perm(entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (type == AE_IFDIR) {
    perm &= ~static_cast<mode_t>(S_IWOTH);
  }
  archive_entry_set_perm(entry, perm);
  // The size the header declares is counted before anything is written: a small archive of
  // zeros must not fill the disk before the limit is noticed.
  if (archive_entry_size_is_set(entry) != 0) {
    const la_int64_t declared = archive_entry_size(entry);
    if (declared < 0 ||
        static_cast<std::uint64_t>(declared) > kMaxExtractedBytes - budget.declared) {
      return refused("it unpacks to more than the size limit");
    }
    budget.declared += static_cast<std::uint64_t>(declared);
  }
  archive_entry_set_pathname(entry, (root / *name).c_str());
  return *name;
}

// Writes the current entry's data, counting every byte against the limit as it goes.
std::expected<void, std::string> copy_data(archive* in, archive* out, const std::string& name,
                                           Budget& budget) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int read = archive_read_data_block(in, &block, &size, &offset);
    if (read == ARCHIVE_EOF) {
      return {};
    }
    if (read != ARCHIVE_OK) {
      return unreadable(in);
    }
    budget.written += size;
    if (budget.written > kMaxExtractedBytes) {
      return refused("it unpacks to more than the size limit");
    }
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return unwritable(out, name);
    }
  }
}

std::expected<void, std::string> extract(std::span<const std::uint8_t> bytes,
                                         const fs::path& root) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) {
    return std::unexpected(std::string("libarchive cannot start"));
  }
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return unreadable(in.get());
  }
  Budget budget;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status != ARCHIVE_OK) {
      return unreadable(in.get());
    }
    const auto name = prepare_entry(entry, root, budget);
    if (!name) {
      return std::unexpected(name.error());
    }
    if (name->empty()) {
      continue;
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return unwritable(out.get(), *name);
    }
    if (auto copied = copy_data(in.get(), out.get(), *name, budget); !copied) {
      return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return unwritable(out.get(), *name);
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected("cannot extract the update: " +
                           archive_failure(out.get(), "libarchive gives no reason"));
  }
  return {};
}

// Every symbolic link of the extracted tree, followed through the links before it, still ends
// inside the tree.
std::expected<void, std::string> check_links(const fs::path& root) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      continue;
    }
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    const auto [end, _] = std::mismatch(canonical_root.begin(), canonical_root.end(),
                                        resolved.begin(), resolved.end());
    if (ec || end != canonical_root.end()) {
      return std::unexpected("the update archive is refused: the link \"" +
                             it->path().lexically_relative(root).string() + "\" leaves the tree");
    }
  }
  if (ec) {
    return std::unexpected("cannot read the extracted update: " + ec.message());
  }
  return {};
}

std::expected<void, std::string> sync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  }
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) {
    return std::unexpected(fmt::format("cannot flush {}: {}", path.string(), errno_text(error)));
  }
  return {};
}

// Files and directories of the new tree reach the disk before the swap makes them live.
std::expected<void, std::string> sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink(ec) || !(it->is_regular_file(ec) || it->is_directory(ec))) {
      continue;
    }
    if (auto synced = sync_path(it->path()); !synced) {
      return synced;
    }
  }
  if (ec) {
    return std::unexpected("cannot read the extracted update: " + ec.message());
  }
  return sync_path(root);
}

std::expected<void, std::string> check_program(const fs::path& root, std::string_view program) {
  struct stat info {};
  const fs::path path = root / "bin" / program;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & S_IXUSR) == 0) {
    return std::unexpected(
        fmt::format("the update archive is refused: it holds no executable bin/{}", program));
  }
  // The release brings its own list, which must describe it exactly, as the next update will
  // expect.
  if (auto tree = check_tree_contents(root, program); !tree) {
    return std::unexpected(
        fmt::format("the update archive is refused: it is not an installed tree of {} ({})",
                    program, tree.error()));
  }
  if (auto entry = check_tree_entry(root, program); !entry) {
    return std::unexpected("the update archive is refused: " + entry.error());
  }
  if (auto runs = check_runs_here(path); !runs) {
    return std::unexpected(fmt::format(
        "the update archive is refused: its bin/{} cannot run here ({})", program, runs.error()));
  }
  return {};
}

// Only one install at a time works beside a tree, in this process or any other: the lock is
// what tells a stale staging directory from one in use. Held on the parent directory itself, so
// nothing is left behind.
class InstallLock {
 public:
  static std::expected<InstallLock, std::string> take(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(fmt::format("cannot open {}: {}", dir.string(), errno_text(errno)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(
          error == EWOULDBLOCK
              ? fmt::format("another update is being installed beside {}", dir.string())
              : fmt::format("cannot lock {}: {}", dir.string(), errno_text(error)));
    }
    return InstallLock(fd);
  }
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

// Removes the directory it holds unless released: nothing half-extracted stays behind (and what
// a kill leaves, the next install sweeps).
class StagingDir {
 public:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  ~StagingDir() {
    if (!path_.empty()) {
      (void)remove_tree(path_);
    }
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  // Removes it now; an error when anything remains.
  [[nodiscard]] std::expected<void, std::string> remove() {
    return remove_tree(std::exchange(path_, fs::path()));
  }

 private:
  fs::path path_;
};

}  // namespace

std::expected<void, std::string> sweep_beside(const fs::path& prefix) {
  std::lock_guard lock(install_mutex());
  auto install_lock = InstallLock::take(prefix.parent_path());
  if (!install_lock) {
    return std::unexpected(install_lock.error());
  }
  return sweep_stale_staging(prefix);
}

std::expected<Installed, std::string> install_release(const fs::path& given_prefix,
                                                      std::string_view program,
                                                      std::span<const std::uint8_t> archive) {
  std::lock_guard lock(install_mutex());
  auto replaceable = replaceable_tree_of(given_prefix / "bin" / program);
  if (!replaceable) {
    return std::unexpected(replaceable.error());
  }
  const fs::path prefix = std::move(*replaceable);
  struct stat prefix_info {};
  if (::stat(prefix.c_str(), &prefix_info) != 0) {
    return std::unexpected(fmt::format("cannot read {}: {}", prefix.string(), errno_text(errno)));
  }
  auto install_lock = InstallLock::take(prefix.parent_path());
  if (!install_lock) {
    return std::unexpected(install_lock.error());
  }
  if (auto swept = sweep_stale_staging(prefix); !swept) {
    return std::unexpected(swept.error());
  }
  auto made = make_staging_dir(prefix);
  if (!made) {
    return std::unexpected(made.error());
  }
  StagingDir staging(std::move(*made));
  if (auto extracted = extract(archive, staging.path()); !extracted) {
    return std::unexpected(extracted.error());
  }
  if (auto links = check_links(staging.path()); !links) {
    return std::unexpected(links.error());
  }
  if (auto checked = check_program(staging.path(), program); !checked) {
    return std::unexpected(checked.error());
  }
  // The release's entry names the program where the release was packed; this tree's names its
  // own.
  if (auto pointed = point_tree_entry(staging.path(), prefix / "bin" / program); !pointed) {
    return std::unexpected("cannot point the new tree's desktop entry at its program: " +
                           pointed.error());
  }
  if (::chmod(staging.path().c_str(), prefix_info.st_mode & 07777) != 0) {
    return std::unexpected(
        fmt::format("cannot set the mode of the new tree: {}", errno_text(errno)));
  }
  if (auto synced = sync_tree(staging.path()); !synced) {
    return std::unexpected(synced.error());
  }
  if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) !=
      0) {
    return std::unexpected(
        fmt::format("cannot swap the new tree for {}: {}", prefix.string(), errno_text(errno)));
  }
  (void)sync_path(prefix.parent_path());
  // The staging name now holds the old tree. The new one is in place whatever becomes of it.
  if (auto removed = staging.remove(); !removed) {
    return Installed{removed.error()};
  }
  return Installed{};
}

}  // namespace vellan::updater
