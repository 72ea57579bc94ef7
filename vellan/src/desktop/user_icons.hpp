#pragma once
// The program's icon as its installed tree holds it (<tree>/share/icons/hicolor/<size>/apps/
// <name>.png, .svg or .xpm). A desktop finds icons by name only through the icon theme's search
// path ($XDG_DATA_HOME/icons, then each of $XDG_DATA_DIRS/icons), on which a prefix of the
// program's own (/opt/<program>) never lies.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellan::desktop {

// Copies each icon file of `name` in the tree's hicolor theme to the same place under
// <user_data_dir>/icons/hicolor (rewritten only when it differs) and removes the copies there of
// `name` that the tree no longer has; nothing else under that directory is touched. When
// something changed, the theme directory's time is renewed, which tells running desktops to look
// again. A name that is not a plain file name (empty, or with "/") does nothing. Blocks on the
// disk; any thread.
[[nodiscard]] std::expected<void, std::string> sync_user_icons(
    const std::filesystem::path& tree, std::string_view name,
    const std::filesystem::path& user_data_dir);

// The largest PNG of `name` in the hicolor theme of the installed tree that `program`
// (<tree>/bin/<program>) runs from; nothing for a program outside an installed tree or a tree
// without one. Blocks on the disk; any thread.
[[nodiscard]] std::optional<std::filesystem::path> installed_icon_file(
    const std::filesystem::path& program, std::string_view name);

}  // namespace vellan::desktop
