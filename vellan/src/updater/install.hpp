#pragma once
// Installing a release over the installed tree of the program: a gzip-compressed tar of the
// tree as `cmake --install` lays it out, extracted beside it and swapped in whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vellan/updater.hpp"

namespace vellan::updater {

// Replaces the tree at `prefix`, whose program is bin/<program>, with the tree in `archive`.
// Only a tree replaceable_tree_of accepts is replaced; staging directories that earlier installs
// left beside it are removed first. On any failure the tree at `prefix` is left as it was and
// nothing else stays behind. Success means the new tree is in place; the old one is gone unless
// the result names it.
[[nodiscard]] std::expected<Installed, std::string> install_release(
    const std::filesystem::path& prefix, std::string_view program,
    std::span<const std::uint8_t> archive);

// Removes what earlier installs left beside the tree at `prefix`, as an install does first, so
// that a leftover that cannot be removed is found before anything is downloaded.
[[nodiscard]] std::expected<void, std::string> sweep_beside(const std::filesystem::path& prefix);

}  // namespace vellan::updater
