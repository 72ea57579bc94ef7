#pragma once
// Whole small files the desktop reads (entries, icons), written so that a reader never sees half
// of one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vellan::desktop {

// The bytes of `file`, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& file);

// Makes `file` hold `bytes` unless it does already: written beside it and renamed over it, its
// directories made first. True when it was written. Blocks on the disk; any thread.
[[nodiscard]] std::expected<bool, std::string> write_if_changed(const std::filesystem::path& file,
                                                                const std::string& bytes);

}  // namespace vellan::desktop
