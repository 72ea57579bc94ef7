#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/core.h>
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
#include <vector>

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

std::expected<void, std::string> check_installed_tree(const fs::path& prefix,
                                                      std::string_view program) {
  const auto not_installed = [&](std::string_view why) {
    return std::unexpected(
        fmt::format("the program is not running from an installed tree of its own ({}: {})",
                    prefix.string(), why));
  };
  std::error_code ec;
  if (!fs::is_regular_file(prefix / tree_marker(program), ec)) {
    return not_installed("no " + tree_marker(program));
  }
  for (const auto& entry : fs::directory_iterator(prefix / "bin", ec)) {
    if (entry.path().filename() != program) {
      return not_installed("its bin directory holds more than " + std::string(program));
    }
  }
  if (ec) {
    return not_installed(ec.message());
  }
  return {};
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
    return std::unexpected("the update archive does not read: " +
                           std::string(archive_error_string(in.get())));
  }
  const auto refused = [](const std::string& what) {
    return std::unexpected("the update archive is refused: " + what);
  };
  std::uint64_t total = 0;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status != ARCHIVE_OK) {
      return std::unexpected("the update archive does not read: " +
                             std::string(archive_error_string(in.get())));
    }
    if (++entries > kMaxEntries) {
      return refused("too many entries");
    }
    const char* raw = archive_entry_pathname(entry);
    const auto name = relative_name(raw);
    if (!name) {
      return refused(fmt::format("the name \"{}\" leaves the tree", raw ? raw : ""));
    }
    if (name->empty()) {
      continue;  // the tree's root, which the swap creates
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
    archive_entry_set_pathname(entry, (root / *name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(
          fmt::format("cannot extract \"{}\": {}", *name, archive_error_string(out.get())));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) {
        break;
      }
      if (read != ARCHIVE_OK) {
        return std::unexpected("the update archive does not read: " +
                               std::string(archive_error_string(in.get())));
      }
      total += size;
      if (total > kMaxExtractedBytes) {
        return refused("it unpacks to more than the size limit");
      }
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(
            fmt::format("cannot extract \"{}\": {}", *name, archive_error_string(out.get())));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected(
          fmt::format("cannot extract \"{}\": {}", *name, archive_error_string(out.get())));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected("cannot extract the update: " +
                           std::string(archive_error_string(out.get())));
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
                             fs::relative(it->path(), root).string() + "\" leaves the tree");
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
  if (auto tree = check_installed_tree(root, program); !tree) {
    return std::unexpected(
        fmt::format("the update archive is refused: it is not an installed tree of {}", program));
  }
  return {};
}

// Removes the directory it holds unless released: nothing half-extracted stays behind.
class StagingDir {
 public:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  ~StagingDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string tree_marker(std::string_view program) {
  return fmt::format("share/{}/installed-tree", program);
}

std::expected<fs::path, std::string> installed_tree_of(const fs::path& program_path) {
  const fs::path bin = program_path.parent_path();
  if (bin.filename() != "bin" || !program_path.has_filename()) {
    return std::unexpected(fmt::format(
        "the program is not running from an installed tree ({} is not in a bin directory)",
        program_path.string()));
  }
  fs::path prefix = bin.parent_path();
  if (auto tree = check_installed_tree(prefix, program_path.filename().string()); !tree) {
    return std::unexpected(tree.error());
  }
  return prefix;
}

std::expected<void, std::string> install_release(const fs::path& given_prefix,
                                                 std::string_view program,
                                                 std::span<const std::uint8_t> archive) {
  std::lock_guard lock(install_mutex());
  std::error_code ec;
  const fs::path prefix = fs::canonical(given_prefix, ec);
  if (ec) {
    return std::unexpected(fmt::format("the installed tree {} cannot be found: {}",
                                       given_prefix.string(), ec.message()));
  }
  if (auto tree = check_installed_tree(prefix, program); !tree) {
    return tree;
  }
  struct stat prefix_info {};
  if (::stat(prefix.c_str(), &prefix_info) != 0) {
    return std::unexpected(fmt::format("cannot read {}: {}", prefix.string(), errno_text(errno)));
  }
  // A sibling, so that the swap stays on one file system.
  std::string pattern =
      (prefix.parent_path() / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(
        fmt::format("cannot make a directory beside {}: {}", prefix.string(), errno_text(errno)));
  }
  StagingDir staging(pattern);
  if (auto extracted = extract(archive, staging.path()); !extracted) {
    return extracted;
  }
  if (auto links = check_links(staging.path()); !links) {
    return links;
  }
  if (auto checked = check_program(staging.path(), program); !checked) {
    return checked;
  }
  if (::chmod(staging.path().c_str(), prefix_info.st_mode & 07777) != 0) {
    return std::unexpected(
        fmt::format("cannot set the mode of the new tree: {}", errno_text(errno)));
  }
  if (auto synced = sync_tree(staging.path()); !synced) {
    return synced;
  }
  if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) !=
      0) {
    return std::unexpected(
        fmt::format("cannot swap the new tree for {}: {}", prefix.string(), errno_text(errno)));
  }
  // The staging name now holds the old tree, which the guard removes.
  (void)sync_path(prefix.parent_path());
  return {};
}

}  // namespace vellan::updater
