#pragma once
// Whether a tree can be swapped for a new one made beside it, as far as that can be known before
// anything is made or downloaded.

#include <expected>
#include <filesystem>
#include <string>

namespace vellan::updater {

// Refuses, saying why, a tree that is a mount point (a bind mount included), a tree or parent
// directory marked immutable or append-only, and a tree in a sticky directory when this user
// owns neither of them.
[[nodiscard]] std::expected<void, std::string> check_swappable(const std::filesystem::path& tree);

}  // namespace vellan::updater
