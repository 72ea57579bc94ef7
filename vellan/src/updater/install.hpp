#pragma once
// Installing a release over the installed tree of the program: a gzip-compressed tar of the
// tree as `cmake --install` lays it out, extracted beside it and swapped in whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vellan::updater {

// Replaces the tree at `prefix`, whose program is bin/<program>, with the tree in `archive`.
// Only a tree replaceable_tree_of accepts is replaced; staging directories that earlier installs
// left beside it are removed first. On any failure the tree at `prefix` is left as it was and
// nothing else stays behind; success means the old tree is gone.
[[nodiscard]] std::expected<void, std::string> install_release(
    const std::filesystem::path& prefix, std::string_view program,
    std::span<const std::uint8_t> archive);

}  // namespace vellan::updater
