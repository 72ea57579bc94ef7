/*
 * Mirrors the icon files of one name from an installed tree's hicolor theme into the user's, and
 * finds the tree's largest PNG of that name. Both work from sets of paths relative to the theme
 * directory, so a file in the tree and its copy compare equal. Copying comes before removal, and
 * the theme directory is touched last, once the files are in place.
 */
#include "desktop/user_icons.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <set>

#include "desktop/files.hpp"
#include "updater/installed_tree.hpp"

namespace vellan::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 3> kIconTypes = {".png", ".svg", ".xpm"};

// Keeps the name inside its "apps" directory, since one with "/" would lead elsewhere.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

fs::path hicolor(const fs::path& data_dir) {
  return data_dir / "icons" / "hicolor";
}

// <dir>/apps/<name><type> for every directory <dir> of the theme at `theme` that holds one,
// relative to `theme`.
std::set<fs::path> icon_files(const fs::path& theme, std::string_view name) {
  std::set<fs::path> found;
  std::error_code ec;
  // A missing theme directory sets `ec`, so the result is empty rather than an error.
  for (auto it = fs::directory_iterator(theme, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    for (const auto type : kIconTypes) {
      const fs::path file =
          it->path().filename() / "apps" / (std::string(name) + std::string(type));
      std::error_code ignored;
      if (fs::is_regular_file(theme / file, ignored)) {
        found.insert(file);
      }
    }
  }
  return found;
}

// N for a theme directory named "NxN"; nothing for any other name ("scalable", "64x64@2").
std::optional<int> square_size(const std::string& dir) {
  const auto x = dir.find('x');
  if (x == std::string::npos || dir.substr(0, x) != dir.substr(x + 1)) {
    return std::nullopt;
  }
  int size = 0;
  const auto [end, error] = std::from_chars(dir.data(), dir.data() + x, size);
  // Equal halves need not be numbers: "x" has empty ones, "4ax4a" stops at the "a", and "0x0"
  // gives no usable size.
  if (error != std::errc() || end != dir.data() + x || size <= 0) {
    return std::nullopt;
  }
  return size;
}

}  // namespace

std::expected<void, std::string> sync_user_icons(const fs::path& tree, std::string_view name,
                                                 const fs::path& user_data_dir) {
  if (!plain_name(name)) {
    return {};
  }
  const fs::path from = hicolor(tree / "share");
  const fs::path to = hicolor(user_data_dir);
  const auto installed = icon_files(from, name);
  bool changed = false;
  for (const auto& file : installed) {
    const auto bytes = read_file(from / file);
    if (!bytes) {
      return std::unexpected("cannot read " + (from / file).string());
    }
    const auto written = write_if_changed(to / file, *bytes);
    if (!written) {
      return std::unexpected(written.error());
    }
    // The write has already run above, so the short circuit skips no file.
    changed = changed || *written;
  }
  for (const auto& file : icon_files(to, name)) {
    std::error_code ec;
    if (!installed.contains(file) && fs::remove(to / file, ec)) {
      changed = true;
    }
  }
  // Writes inside the size directories do not alter the time of the theme directory itself, so it
  // is set to now here.
  if (changed) {
    (void)::utimensat(AT_FDCWD, to.c_str(), nullptr, 0);
  }
  return {};
}

std::optional<fs::path> installed_icon_file(const fs::path& program, std::string_view name) {
  const auto tree = updater::installed_tree_of(program);
  if (!tree || !plain_name(name)) {
    return std::nullopt;
  }
  std::optional<fs::path> best;
  int best_size = 0;
  for (const auto& file : icon_files(hicolor(*tree / "share"), name)) {
    const auto size = square_size(file.begin()->string());
    // Sizes are compared as numbers because the set is in text order, with "256x256" before
    // "48x48"; a directory such as "scalable" has no size and is passed over.
    if (file.extension() == ".png" && size && *size > best_size) {
      best_size = *size;
      best = hicolor(*tree / "share") / file;
    }
  }
  return best;
}

}  // namespace vellan::desktop
