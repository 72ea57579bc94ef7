#pragma once
// Makes an installed program's desktop entry known to the user's desktop. A prefix of the
// program's own (/opt/<program>) lies on no desktop's XDG_DATA_DIRS, so its entry there is
// found by nobody: the user's applications directory is searched by every desktop.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vellan::desktop {

// For a program that runs from its installed tree (<tree>/bin/<name>, see the updater's
// installed_tree_of; a build directory is none): writes <user data dir>/applications/<name>
// .desktop, a copy of <tree>/share/applications/<name>.desktop whose Exec starts `program`
// itself (rewritten only when it differs), after the entry's icon (its Icon name) has been put
// into the user's icon theme (sync_user_icons), then makes that entry the default handler of
// x-scheme-handler/<scheme> for each scheme the desktop has no handler for. The user data dir
// and the user's MIME defaults are GLib's (XDG_DATA_HOME, XDG_CONFIG_HOME). Outside the tree,
// so an update that replaces the tree leaves it be, and it names the program by a path an
// update keeps. False when the program is not installed (nothing is done); an error when a
// step fails. Blocks on the disk; any thread.
[[nodiscard]] std::expected<bool, std::string> register_user_entry(
    const std::filesystem::path& program, const std::vector<std::string>& schemes);

}  // namespace vellan::desktop
