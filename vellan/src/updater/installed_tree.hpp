#pragma once
// The installed tree of a program: the directory `cmake --install` filled, marked as the
// program's own and listing every file it installed. Only such a tree, holding nothing but what
// its list names, is ever replaced whole.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellan::updater {

// Present in every tree the updater may replace.
[[nodiscard]] std::string tree_marker(std::string_view program);
// The list of the files installed into the tree (paths relative to it, one a line), written at
// install time. The list does not name itself.
[[nodiscard]] std::string tree_file_list(std::string_view program);

// The tree at `root` has the marker, lists bin/<program>, and holds exactly the files of its
// list and the directories that lead to them: no other program's file, no empty directory of
// someone else's, and no listed file missing.
[[nodiscard]] std::expected<void, std::string> check_tree_contents(
    const std::filesystem::path& root, std::string_view program);

// The tree `cmake --install` made that `program_path` (<prefix>/bin/<program>) runs from: it
// carries the marker and the list of installed files. A build directory is none. Says nothing
// about whether the tree may be replaced.
[[nodiscard]] std::expected<std::filesystem::path, std::string> installed_tree_of(
    const std::filesystem::path& program_path);

// The installed tree `program_path` (<prefix>/bin/<program>) belongs to, when this process may
// replace it: its contents pass check_tree_contents, nothing known in advance keeps it from being
// swapped (check_swappable), its parent directory is writable, and every directory in it can be
// emptied afterwards. Otherwise one line saying why: what the tree is not, or whose it is and
// the access updating needs.
[[nodiscard]] std::expected<std::filesystem::path, std::string> replaceable_tree_of(
    const std::filesystem::path& program_path);

}  // namespace vellan::updater
