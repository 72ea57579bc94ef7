#include "tree_entry.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vellan::updater {
namespace fs = std::filesystem;
namespace {

// A value as a key file holds it: the backslash and the control characters escaped.
std::string key_file_value(std::string_view value) {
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
  const auto equals = line.find_first_not_of(" \t");
  return equals != std::string_view::npos && line[equals] == '=';
}

std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

std::string desktop_exec(const fs::path& program) {
  const std::string path = program.string();
  std::string out;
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
  std::string doubled;
  for (const char c : out) {
    doubled += c;
    if (c == '%') {
      doubled += '%';
    }
  }
  return doubled + " %u";
}

std::expected<void, std::string> point_tree_entry(const fs::path& root, const fs::path& program) {
  const std::string name = "share/applications/" + program.filename().string() + ".desktop";
  const fs::path entry = root / name;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  std::ifstream in(entry, std::ios::binary);
  std::ostringstream text;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group && is_exec_line(line)) {
      line = "Exec=" + key_file_value(desktop_exec(program));
    }
    text << line << '\n';
  }
  if (in.bad()) {
    return std::unexpected(fmt::format("cannot read {}", name));
  }
  const std::string content = text.str();
  const int fd = ::open(entry.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot write {}: {}", name, errno_text()));
  }
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const std::string why = written ? "" : errno_text();
  if (::close(fd) != 0 || !written) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", name, why.empty() ? errno_text() : why));
  }
  return {};
}

}  // namespace vellan::updater
