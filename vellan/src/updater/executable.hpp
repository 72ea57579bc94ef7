#pragma once
// Whether a release's program can run on this machine at all: an ELF executable of the same
// class, byte order and machine as the running program. The error says why not.

#include <expected>
#include <filesystem>
#include <string>

namespace vellan::updater {

[[nodiscard]] std::expected<void, std::string> check_runs_here(
    const std::filesystem::path& program);

}  // namespace vellan::updater
