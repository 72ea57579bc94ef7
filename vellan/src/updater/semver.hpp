#pragma once
// Semantic Versioning 2.0.0: strict parsing and precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellan::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty: a release
  // Build metadata is read and dropped: it takes no part in precedence.
};

[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: equal versions (build metadata aside) compare equivalent.
[[nodiscard]] std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// True when `candidate` has higher precedence than `current`; an error when either does not
// parse.
[[nodiscard]] std::expected<bool, std::string> is_newer_version(std::string_view candidate,
                                                                std::string_view current);

}  // namespace vellan::updater
