/*
 * Parses version text strictly and orders two versions by precedence. The parser peels the text
 * from the right, first build metadata, then the pre-release, and what remains must be the three
 * core numbers. Comparison goes from the core numbers to the pre-release identifiers, and
 * is_newer_version joins both steps for two strings. Pre-release identifiers stay text throughout,
 * and their comparison relies on the parser having refused leading zeros.
 */
#include "semver.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

namespace vellan::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Digits without a leading zero. Pre-release identifiers of this form may be of any length: they
// are compared as numbers without being converted.
bool is_numeric_identifier(std::string_view s) {
  // "0" and "10" pass, "01" does not.
  return is_digits(s) && (s.size() == 1 || s.front() != '0');
}

// A core number (major, minor, patch): a numeric identifier that fits 64 bits.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!is_numeric_identifier(s)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  // from_chars reports a value too large for the type, so 18446744073709551616 (2^64) is refused
  // rather than wrapped.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// There is one more part than there are dots, and empty parts are kept: "1..2" gives "1", "" and
// "2", and an empty string gives one empty part. The identifier and number checks of the parser
// then refuse the empty ones.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) {
      return parts;
    }
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Both have no leading zero, so the longer one is the larger number.
    if (const auto by_length = a.size() <=> b.size(); by_length != 0) {
      return by_length;
    }
    // With equal lengths, text order is number order: "19" comes before "21". The length test has
    // already put "9" before "10".
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) {
    // Numeric identifiers have lower precedence than alphanumeric ones.
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(fmt::format("\"{}\" is not a semantic version", text));
  };
  std::string_view rest = text;
  // The plus sign is looked for first because build metadata may itself hold hyphens: in
  // "1.0.0+a-b" there is no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = split_dots(rest.substr(plus + 1));
    if (!std::all_of(build.begin(), build.end(), is_identifier)) {
      return invalid();
    }
    rest = rest.substr(0, plus);
  }
  SemVer version;
  // Only the first hyphen separates; later ones belong to an identifier, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto identifier : split_dots(rest.substr(dash + 1))) {
      // "01" is refused as a number with a leading zero, while "0a" passes because it is not all
      // digits.
      if (!is_identifier(identifier) ||
          (is_digits(identifier) && !is_numeric_identifier(identifier))) {
        return invalid();
      }
      version.prerelease.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) {
    return invalid();
  }
  const auto major = numeric(core[0]);
  const auto minor = numeric(core[1]);
  const auto patch = numeric(core[2]);
  if (!major || !minor || !patch) {
    return invalid();
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  // Compared as numbers from left to right, so 1.10.0 is above 1.9.3.
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A pre-release has lower precedence than the release itself.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // The first differing identifier decides; the counts matter only when all the shared positions
  // are equal.
  const auto n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) {
      return c;
    }
  }
  // The longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

std::expected<bool, std::string> is_newer_version(std::string_view candidate,
                                                  std::string_view current) {
  const auto a = parse_semver(candidate);
  if (!a) {
    return std::unexpected(a.error());
  }
  const auto b = parse_semver(current);
  if (!b) {
    return std::unexpected(b.error());
  }
  // An equal version gives false, just as an older one does, so 1.0.0+b is not newer than 1.0.0+a.
  return compare_precedence(*a, *b) == std::strong_ordering::greater;
}

}  // namespace vellan::updater
