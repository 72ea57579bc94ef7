/*
 * Checks and rewrites the desktop entry that a program tree carries, so that its Exec line names
 * the given program path. The path is escaped twice, first by the quoting rules of Exec and then
 * by those of key files, and that order matters. Rewriting copies the entry line by line in
 * memory, writes a temporary file beside it and renames that into place. A tree without an entry
 * is accepted by both the check and the rewrite.
 */
#include "tree_entry.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// A value as a key file holds it: the backslash and the control characters escaped.
std::string key_file_value(std::string_view value) {
  // Applied to an already quoted Exec value, so backslashes added there are doubled: a dollar sign
  // becomes \$ and then \\$ in the file.
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "Exec", blanks, then "=".
bool is_exec_line(std::string_view line) {
  if (!line.starts_with("Exec")) {
    return false;
  }
  line.remove_prefix(4);
  // "Exec =" matches, while "ExecFoo=" does not, because the first character after the name that
  // is not a blank must be the equals sign.
  const auto equals = line.find_first_not_of(" \t");
  return equals != std::string_view::npos && line[equals] == '=';
}

// Call it straight after the failing call, before anything else can change errno.
std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

std::string desktop_exec(const fs::path& program) {
  const std::string path = program.string();
  std::string out;
  // A path without these characters is written bare. "/opt/a b/x" is put in double quotes, inside
  // which only four characters need a backslash.
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) {
    out = path;
  } else {
    out = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
  }
  // A lone percent sign would start a field code, so each one in the path is doubled. This has to
  // happen before " %u" is added, as that one must remain a field code.
  std::string doubled;
  for (const char c : out) {
    doubled += c;
    if (c == '%') {
      doubled += '%';
    }
  }
  return doubled + " %u";
}

std::string tree_entry_name(std::string_view program) {
  return "share/applications/" + std::string(program) + ".desktop";
}

std::expected<void, std::string> check_tree_entry(const fs::path& root, std::string_view program) {
  const std::string name = tree_entry_name(program);
  struct stat info {};
  if (::lstat((root / name).c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected(fmt::format("cannot read {}: {}", name, errno_text()));
  }
  // A link count above 1 means that another name shares this file's data.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    return std::unexpected(fmt::format(
        "its desktop entry {} is not a file of its own ({})", name,
        S_ISLNK(info.st_mode) ? "a symbolic link"
                              : (S_ISREG(info.st_mode) ? "a hard link" : "not a regular file")));
  }
  return {};
}

std::expected<void, std::string> point_tree_entry(const fs::path& root, const fs::path& program) {
  const std::string name = tree_entry_name(program.filename().string());
  const fs::path entry = root / name;
  struct stat info {};
  // With no regular file there, nothing is to be rewritten, and that counts as success.
  if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  std::ifstream in(entry, std::ios::binary);
  std::ostringstream text;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      // Every group header updates the flag, so Exec lines in other groups, such as those of extra
      // actions, are copied unchanged.
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group && is_exec_line(line)) {
      line = "Exec=" + key_file_value(desktop_exec(program));
    }
    // A last line that lacked its line feed gains one.
    text << line << '\n';
  }
  if (in.bad()) {
    return std::unexpected(fmt::format("cannot read {}", name));
  }
  // A new file renamed over the entry: whatever the old one shared its data with stays as it
  // was, and the entry is either the old text or the new one, never a part of it.
  std::string temporary =
      (entry.parent_path() / ("." + entry.filename().string() + ".XXXXXX")).string();
  // The temporary file lies in the entry's own directory, so the rename stays within one file
  // system and replaces the entry in one step.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot write {}: {}", name, errno_text()));
  }
  const std::string content = text.str();
  // mkostemp creates the file with mode 0600, hence the old entry's mode is put back. A short
  // write counts as a failure.
  const bool written =
      ::fchmod(fd, info.st_mode & 07777) == 0 &&
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The text is taken before close, which may overwrite errno.
  const std::string why = written ? "" : errno_text();
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), entry.c_str()) != 0) {
    // An empty `why` means that close or rename failed, so errno is still theirs; it must be read
    // before unlink runs.
    const std::string reason = why.empty() ? errno_text() : why;
    (void)::unlink(temporary.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", name, reason));
  }
  return {};
}

}  // namespace vellan::updater
