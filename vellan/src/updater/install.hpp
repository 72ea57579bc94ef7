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

// Present in every tree the updater may replace (installed with the program). A prefix shared
// with other software, such as /usr, never qualifies: its bin directory holds more than the
// program.
[[nodiscard]] std::string tree_marker(std::string_view program);

// The installed tree `program_path` (<prefix>/bin/<program>) belongs to.
[[nodiscard]] std::expected<std::filesystem::path, std::string> installed_tree_of(
    const std::filesystem::path& program_path);

// Replaces the tree at `prefix`, whose program is bin/<program>, with the tree in `archive`.
// On any failure the tree at `prefix` is left as it was and nothing else stays behind.
[[nodiscard]] std::expected<void, std::string> install_release(
    const std::filesystem::path& prefix, std::string_view program,
    std::span<const std::uint8_t> archive);

}  // namespace vellan::updater
