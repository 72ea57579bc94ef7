/*
 * Makes, recognises and removes the working directories that sit next to an installed tree. One
 * prefix, derived from the tree's own name, is used both to create a directory and to find
 * leftovers, so the two must stay in step. The sweep gathers matching names and hands each to the
 * tree removal, which opens up locked directories only if a plain removal fails.
 */
#include "staging.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kUniqueLength = 6;  // mkdtemp's XXXXXX

// For the tree /opt/app this gives ".app.update-".
std::string staging_prefix(const fs::path& tree) {
  return fmt::format(".{}.update-", tree.filename().string());
}

bool is_staging_name(std::string_view name, std::string_view prefix) {
  // The exact length keeps a longer name that merely begins with the prefix from being swept away.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kUniqueLength) {
    return false;
  }
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// Gives every directory under `root` that this user owns read, write and search permission for
// the owner, so that its entries can be listed and removed. No link is followed.
void open_up(const fs::path& root) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    // A directory's mode is widened before it is listed, since without read and search permission
    // its children could not be found. lstat is asked again for each path, so a link is skipped
    // rather than followed.
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid()) {
      (void)::chmod(dir.c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
      if (it->symlink_status(ec).type() == fs::file_type::directory) {
        pending.push_back(it->path());
      }
    }
  }
}

}  // namespace

std::expected<fs::path, std::string> make_staging_dir(const fs::path& tree) {
  // mkdtemp writes the unique letters over the X's in place, so the string must be writable and
  // afterwards holds the real path. The number of X's must equal kUniqueLength, or the sweep would
  // not recognise the directory.
  std::string pattern =
      fmt::format("{}/{}XXXXXX", tree.parent_path().string(), staging_prefix(tree));
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot make a directory beside {}: {}", tree.string(),
                                       std::error_code(errno, std::generic_category()).message()));
  }
  return fs::path(pattern);
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
  std::error_code ec;
  // A path that does not exist is no error here. The second attempt resets `ec`, so only its own
  // outcome counts below.
  if (fs::remove_all(path, ec); ec) {
    open_up(path);
    fs::remove_all(path, ec);
  }
  std::error_code gone;
  if (ec || fs::exists(fs::symlink_status(path, gone))) {
    return std::unexpected(fmt::format("cannot remove {}: {}", path.string(),
                                       ec ? ec.message() : std::string("it is still there")));
  }
  return {};
}

std::expected<void, std::string> sweep_stale_staging(const fs::path& tree) {
  const std::string prefix = staging_prefix(tree);
  // Names are collected before anything is removed, because deleting entries during a directory
  // walk leaves open what the iterator will still show.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (auto it = fs::directory_iterator(tree.parent_path(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (is_staging_name(it->path().filename().string(), prefix)) {
      stale.push_back(it->path());
    }
  }
  if (ec) {
    return std::unexpected(
        fmt::format("cannot read {}: {}", tree.parent_path().string(), ec.message()));
  }
  for (const auto& path : stale) {
    // The first directory that cannot be removed ends the sweep; later ones stay for another run.
    if (auto removed = remove_tree(path); !removed) {
      return std::unexpected("a stale update directory remains: " + removed.error());
    }
  }
  return {};
}

}  // namespace vellan::updater
