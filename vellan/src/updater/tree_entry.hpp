#pragma once
// The installed tree's own desktop entry, share/applications/<program>.desktop, which names the
// tree's program by its absolute path (bin of a tree of its own is on nobody's PATH).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellan::updater {

// Exec's value that starts `program` with the URL it is handed: the program's path, quoted when
// it has a reserved character, "%" doubled, then " %u". As the value reads, before the key
// file's own escapes.
[[nodiscard]] std::string desktop_exec(const std::filesystem::path& program);

// The entry's name below a tree whose program is bin/<program>.
[[nodiscard]] std::string tree_entry_name(std::string_view program);

// Nothing when the tree at `root` has no desktop entry or one that is a regular file with one
// name; otherwise why not (a link, or something other than a file): such an entry cannot be
// pointed at the program.
[[nodiscard]] std::expected<void, std::string> check_tree_entry(const std::filesystem::path& root,
                                                                std::string_view program);

// Points the desktop entry of the tree at `root`, when it has one, at `program`: the Exec line
// of its [Desktop Entry] group is rewritten, every other line kept as it was. The new text goes
// into a new file of the entry's mode, renamed over the entry.
[[nodiscard]] std::expected<void, std::string> point_tree_entry(
    const std::filesystem::path& root, const std::filesystem::path& program);

}  // namespace vellan::updater
