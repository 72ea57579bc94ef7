#pragma once
// The directories an install works in beside the installed tree: named
// ".<tree>.update-XXXXXX", one per install, removed whole however their modes were left.

#include <expected>
#include <filesystem>
#include <string>

namespace vellan::updater {

// A new, empty staging directory beside `tree` (same file system, so the swap is a rename).
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_staging_dir(
    const std::filesystem::path& tree);

// Removes `path` and everything under it, also through directories left read-only or
// unreadable (they are opened up first when this user owns them). An error when anything
// remains.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Removes every staging directory of `tree` that an earlier install left behind (killed, or
// stopped by a power loss). The caller holds the install lock of `tree`'s parent, so no staging
// directory is in use.
[[nodiscard]] std::expected<void, std::string> sweep_stale_staging(
    const std::filesystem::path& tree);

}  // namespace vellan::updater
