/*
 * Builds the configuration and package metadata from compiled-in constants, and holds the version
 * parser the metadata depends on. The parser cuts the text from the right: build metadata, then
 * pre-release, then the three numbers, each checked as it is cut off. Both builders return an
 * error text when a constant does not parse, and nothing is kept between calls.
 */
#include "context/config.hpp"

#include <array>
#include <charconv>
#include <platform/url.hpp>

#include "app/app_identity.hpp"

namespace pelliward {
namespace {

// Deployment settings, given by the build (CMake cache variables PW_UPDATE_ENDPOINT and
// PW_UPDATER_PUBKEY): the feed's URL and the Base64 of the release key's minisign public-key
// file. The secret half of that key is never part of the repository.
constexpr std::string_view kUpdateEndpoint = PW_UPDATE_ENDPOINT;
constexpr std::string_view kUpdaterPublicKey = PW_UPDATER_PUBKEY;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "0" passes but "01" does not. A sign or letter stops from_chars early, so end falls short of the
// text's end, and a number above the uint64 maximum sets error.
std::optional<std::uint64_t> parse_numeric_identifier(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // With no dot left the count is npos, which takes the rest of the text. After a trailing dot,
    // as in "a.", start equals the size; substr then yields an empty part, which is refused.
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) {
      return false;
    }
    bool all_digits = true;
    for (char c : part) {
      const bool alnum = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') {
        return false;
      }
      all_digits = all_digits && is_digit(c);
    }
    // The rule applies to all-digit parts only: as a pre-release "01" is refused, while "0" and
    // "0a" pass.
    if (numeric_rule && all_digits && part.size() > 1 && part.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The plus must be looked for before the dash, because build metadata may itself contain "-": in
  // "1.0.0+a-b" the dash belongs to the build part.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    // Refuses "1.0.0+" here, since an empty field in the result means that the part is absent.
    if (!valid_identifiers(version.build_metadata, false)) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-a-b" has the pre-release "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) {
      return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const std::array<std::uint64_t*, 3> fields = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto value = parse_numeric_identifier(text.substr(0, dot));
    if (!value) {
      return std::nullopt;
    }
    *fields[i] = *value;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

// Puts the parts back in the order the parser expects, so a parsed version prints as the text it
// came from.
std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) {
    text += "-" + version.pre_release;
  }
  if (!version.build_metadata.empty()) {
    text += "+" + version.build_metadata;
  }
  return text;
}

std::expected<ApplicationConfig, std::string> make_application_config() {
  // The parsed URL is dropped; this only proves that the constant stored below as text is well
  // formed.
  if (!platform::url::parse(kDevUrl)) {
    return std::unexpected("the development URL does not parse");
  }
  ApplicationConfig config{
      .product_name = std::string(kProductName),
      .app_version = std::string(kAppVersion),
      .app_identifier = std::string(kAppIdentifier),
      .declared_windows = {},
      .content_security_policy = std::string(kContentSecurityPolicy),
      .capability_ids = {"bootstrap", "desktop-updater", "remote-production"},
      .dev_url = std::string(kDevUrl),
      .frontend_dist = "../dist",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .macos_minimum_system_version = "10.13",
      .plugin_settings = {},
  };

  nlohmann::ordered_json deep_link;
  // Indexing a missing member creates it, so this line makes the "desktop" object as well.
  deep_link["desktop"]["schemes"] = nlohmann::ordered_json::array({"pelliward"});
  nlohmann::ordered_json mobile;
  mobile["appLink"] = false;
  mobile["scheme"] = nlohmann::ordered_json::array({"pelliward"});
  deep_link["mobile"] = nlohmann::ordered_json::array({mobile});
  config.plugin_settings.emplace("deep-link", std::move(deep_link));

  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = std::string(kUpdaterPublicKey);
  updater["requireSignedVersion"] = true;
  updater["windows"]["installMode"] = "passive";
  config.plugin_settings.emplace("updater", std::move(updater));
  return config;
}

std::expected<PackageMetadata, std::string> make_package_metadata() {
  // The same constant is copied unparsed into app_version, so this is where a malformed version is
  // noticed.
  auto version = parse_semantic_version(kAppVersion);
  if (!version) {
    return std::unexpected("the application version is not a semantic version");
  }
  return PackageMetadata{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = "Pelliward",
      .description = "Controlled Vellan shell for Pelliward",
      .package_name = std::string(kPackageName),
  };
}

}  // namespace pelliward
