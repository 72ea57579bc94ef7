#include "installed_tree.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "listed_files.hpp"
#include "swap_check.hpp"

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// Far above the list of any real release.
constexpr std::uintmax_t kMaxListBytes = std::uintmax_t{4} << 20;

std::expected<ListedFiles, std::string> read_list(const fs::path& root, std::string_view program) {
  const std::string name = tree_file_list(program);
  const fs::path path = root / name;
  std::error_code ec;
  const bool regular = fs::is_regular_file(fs::symlink_status(path, ec));
  const std::uintmax_t size = regular ? fs::file_size(path, ec) : 0;
  if (!regular || ec || size > kMaxListBytes) {
    return std::unexpected(fmt::format("no list of installed files ({})", name));
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    return std::unexpected(std::string("its list of installed files does not read"));
  }
  return ListedFiles::read(std::move(text), name);
}

// A directory this process can empty: its own, or one it may write and search.
bool can_empty(const fs::path& dir, const struct stat& info) {
  return info.st_uid == ::geteuid() ||
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The first directory of a tree (relative to it, "" for the tree itself) that this process
// cannot empty, and its owner.
struct Unemptiable {
  std::string relative;
  uid_t owner = 0;
};

// Notes `dir` (`relative` to the tree) in `unemptiable`, when asked to and it is the first.
void note_unemptiable(std::optional<Unemptiable>* unemptiable, const fs::path& dir,
                      const struct stat& info, const std::string& relative) {
  if (unemptiable != nullptr && !*unemptiable && !can_empty(dir, info)) {
    *unemptiable = Unemptiable{relative, info.st_uid};
  }
}

std::string user_name(uid_t uid) {
  std::array<char, 1024> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return fmt::format("uid {}", uid);
}

std::unexpected<std::string> unreadable(const fs::path& root, const std::string& relative,
                                        const std::string& reason) {
  return std::unexpected(fmt::format("{} cannot be checked: cannot read {} ({})", root.string(),
                                     relative.empty() ? root.string() : relative, reason));
}

// Every file and directory under `root` is one the list names, each directory read against its
// own node of the list (a name costs its own length); the files found are noted in `listed`.
// With `unemptiable`, also notes there the first directory this process cannot empty.
std::expected<void, std::string> match_listed(const fs::path& root, std::string_view program,
                                              ListedFiles& listed,
                                              std::optional<Unemptiable>* unemptiable) {
  struct Directory {
    fs::path path;
    ListedFiles::Node node;
    std::string relative;
  };
  std::vector<Directory> pending{{root, ListedFiles::kRoot, ""}};
  std::error_code ec;
  struct stat info {};
  while (!pending.empty()) {
    const Directory dir = std::move(pending.back());
    pending.pop_back();
    for (auto it = fs::directory_iterator(dir.path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::string relative = dir.relative.empty() ? name : dir.relative + "/" + name;
      if (::lstat(it->path().c_str(), &info) != 0) {
        return unreadable(root, relative,
                          std::error_code(errno, std::generic_category()).message());
      }
      const bool directory = S_ISDIR(info.st_mode);
      const auto node = listed.child(dir.node, name);
      if (!node || !(directory ? listed.is_directory(*node) : listed.is_file(*node))) {
        return std::unexpected(
            fmt::format("{} is not an installed tree of {} alone: it holds {}, which the program "
                        "did not install",
                        root.string(), program, relative));
      }
      if (!directory) {
        listed.found(*node);
        continue;
      }
      note_unemptiable(unemptiable, it->path(), info, relative);
      pending.push_back({it->path(), *node, std::move(relative)});
    }
    if (ec) {
      return unreadable(root, dir.relative, ec.message());
    }
  }
  return {};
}

// The tree at `root` holds exactly the files its list names and the directories that lead to
// them. With `unemptiable`, also notes there the first directory this process cannot empty.
std::expected<void, std::string> check_contents(const fs::path& root, std::string_view program,
                                                std::optional<Unemptiable>* unemptiable) {
  const auto not_ours = [&](const std::string& reason) {
    return std::unexpected(
        fmt::format("{} is not an installed tree of {}: {}", root.string(), program, reason));
  };
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(root / tree_marker(program), ec))) {
    return not_ours("no " + tree_marker(program));
  }
  auto listed = read_list(root, program);
  if (!listed) {
    return not_ours(listed.error());
  }
  const std::string program_path = "bin/" + std::string(program);
  if (!listed->lists(program_path)) {
    return not_ours("its list of installed files does not name " + program_path);
  }
  if (struct stat info{}; ::lstat(root.c_str(), &info) == 0) {
    note_unemptiable(unemptiable, root, info, "");
  }
  if (auto matched = match_listed(root, program, *listed, unemptiable); !matched) {
    return matched;
  }
  if (const auto missing = listed->first_missing()) {
    return std::unexpected(
        fmt::format("{} is not the tree its list of installed files describes: {} is missing",
                    root.string(), *missing));
  }
  return {};
}

// This process may make the new tree beside `root` and empty the old one afterwards; otherwise
// the access updating needs, and who owns what stands in the way.
std::expected<void, std::string> check_access(const fs::path& root,
                                              const std::optional<Unemptiable>& unemptiable) {
  const fs::path parent = root.parent_path();
  const bool parent_writable = ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!parent_writable && errno == EROFS) {
    return std::unexpected(
        fmt::format("{} cannot be replaced: it is on a read-only file system", root.string()));
  }
  if (parent_writable && !unemptiable) {
    return {};
  }
  struct stat info {};
  const bool others = ::lstat(root.c_str(), &info) == 0 && info.st_uid != ::geteuid();
  std::string line = others ? fmt::format("{} is owned by another user ({})", root.string(),
                                          user_name(info.st_uid))
                            : fmt::format("{} cannot be updated by this user", root.string());
  line += "; updating needs write access to ";
  if (!parent_writable) {
    line += parent.string();
  }
  if (unemptiable) {
    line += parent_writable ? "" : " and to ";
    line += unemptiable->relative.empty() ? root.string()
                                          : fmt::format("{}, which is owned by another user ({})",
                                                        (root / unemptiable->relative).string(),
                                                        user_name(unemptiable->owner));
  }
  return std::unexpected(line);
}

}  // namespace

std::string tree_marker(std::string_view program) {
  return fmt::format("share/{}/installed-tree", program);
}

std::string tree_file_list(std::string_view program) {
  return fmt::format("share/{}/installed-files", program);
}

std::expected<void, std::string> check_tree_contents(const fs::path& root,
                                                     std::string_view program) {
  return check_contents(root, program, nullptr);
}

std::expected<fs::path, std::string> installed_tree_of(const fs::path& program_path) {
  const fs::path bin = program_path.parent_path();
  if (bin.filename() != "bin" || !program_path.has_filename()) {
    return std::unexpected(fmt::format("{} is not in a bin directory", program_path.string()));
  }
  const fs::path prefix = bin.parent_path();
  const std::string program = program_path.filename().string();
  std::error_code ec;
  for (const auto& part : {tree_marker(program), tree_file_list(program)}) {
    if (!fs::is_regular_file(prefix / part, ec)) {
      return std::unexpected(
          fmt::format("{} is no installed tree: it has no {}", prefix.string(), part));
    }
  }
  return prefix;
}

std::expected<fs::path, std::string> replaceable_tree_of(const fs::path& program_path) {
  const fs::path bin = program_path.parent_path();
  if (bin.filename() != "bin" || !program_path.has_filename()) {
    return std::unexpected(fmt::format(
        "the program is not running from an installed tree ({} is not in a bin directory)",
        program_path.string()));
  }
  std::error_code ec;
  const fs::path prefix = fs::canonical(bin.parent_path(), ec);
  if (ec) {
    return std::unexpected(fmt::format("the installed tree {} cannot be found: {}",
                                       bin.parent_path().string(), ec.message()));
  }
  std::optional<Unemptiable> unemptiable;
  if (auto contents = check_contents(prefix, program_path.filename().string(), &unemptiable);
      !contents) {
    return std::unexpected(contents.error());
  }
  // The new tree is made beside the old one and swapped with it. What no access would change
  // (a mount point, a marked inode) is said first.
  if (auto swappable = check_swappable(prefix); !swappable) {
    return std::unexpected(swappable.error());
  }
  if (auto access = check_access(prefix, unemptiable); !access) {
    return std::unexpected(access.error());
  }
  return prefix;
}

}  // namespace vellan::updater
