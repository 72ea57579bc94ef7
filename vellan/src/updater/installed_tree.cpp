#include "installed_tree.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// Far above the list of any real release.
constexpr std::uintmax_t kMaxListBytes = std::uintmax_t{4} << 20;

struct Listed {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;  // every directory leading to a listed file
};

bool is_clean_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') {
    return false;
  }
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return true;
}

std::expected<Listed, std::string> read_list(const fs::path& root, std::string_view program) {
  const fs::path path = root / tree_file_list(program);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) ||
      fs::file_size(path, ec) > kMaxListBytes || ec) {
    return std::unexpected(fmt::format("no list of installed files ({})", tree_file_list(program)));
  }
  std::ifstream in(path, std::ios::binary);
  Listed listed;
  listed.files.insert(tree_file_list(program));
  for (std::string line; std::getline(in, line);) {
    if (!is_clean_relative(line)) {
      return std::unexpected(fmt::format("its list of installed files names \"{}\"", line));
    }
    for (auto slash = line.find('/'); slash != std::string::npos;
         slash = line.find('/', slash + 1)) {
      listed.directories.insert(line.substr(0, slash));
    }
    listed.files.insert(std::move(line));
  }
  if (in.bad()) {
    return std::unexpected(std::string("its list of installed files does not read"));
  }
  return listed;
}

// A directory this process can empty: its own, or one it may write and search.
bool can_empty(const fs::path& dir, const struct stat& info) {
  return info.st_uid == ::geteuid() ||
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::expected<void, std::string> check_contents(const fs::path& root, std::string_view program,
                                                bool must_empty) {
  const auto why = [&](const std::string& reason) {
    return std::unexpected(
        fmt::format("{} is not an installed tree of {} alone: {}", root.string(), program, reason));
  };
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(root / tree_marker(program), ec))) {
    return why("no " + tree_marker(program));
  }
  auto listed = read_list(root, program);
  if (!listed) {
    return why(listed.error());
  }
  const std::string program_path = "bin/" + std::string(program);
  if (!listed->files.contains(program_path)) {
    return why("its list of installed files does not name " + program_path);
  }
  struct stat info {};
  if (must_empty && (::lstat(root.c_str(), &info) != 0 || !can_empty(root, info))) {
    return why("its directory cannot be emptied by this user");
  }
  const std::size_t skip = root.string().size() + 1;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = it->path().string().substr(skip);
    if (::lstat(it->path().c_str(), &info) != 0) {
      return why(fmt::format("cannot read {}", relative));
    }
    const bool directory = S_ISDIR(info.st_mode);
    if (!(directory ? listed->directories : listed->files).contains(relative)) {
      return why(fmt::format("it holds {}, which the program did not install", relative));
    }
    if (directory && must_empty && !can_empty(it->path(), info)) {
      return why(fmt::format("its directory {} cannot be emptied by this user", relative));
    }
  }
  if (ec) {
    return why(fmt::format("cannot read it: {}", ec.message()));
  }
  return {};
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
  return check_contents(root, program, false);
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
  if (auto contents = check_contents(prefix, program_path.filename().string(), true); !contents) {
    return std::unexpected(contents.error());
  }
  // The new tree is made beside the old one and swapped with it.
  const fs::path parent = prefix.parent_path();
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::unexpected(
        fmt::format("{} cannot be replaced: its parent directory {} is not writable by this user",
                    prefix.string(), parent.string()));
  }
  return prefix;
}

}  // namespace vellan::updater
