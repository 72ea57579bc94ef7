/*
 * Decides whether automatic updating may run by putting the application identifier, an environment
 * variable and the `updater` settings through a fixed series of checks. The first check that fails
 * returns its reason and ends the series, so a single reason comes back even when several apply.
 * Passing them all returns an empty result, which means enabled. The three-argument form works on
 * its arguments alone; the two-argument form reads the variable from the environment and delegates
 * to it.
 */
#include "desktop_updater/updater_gate.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <platform/url.hpp>

namespace pelliward {
namespace {

constexpr std::string_view kInternalSuffix = ".internal";
constexpr std::string_view kDisableVariable = "PELLIWARD_DISABLE_UPDATER";
constexpr std::string_view kPlaceholder = "PELLIWARD_UPDATER_PUBKEY_PLACEHOLDER";

// The gate's result holds a view of one of these texts, not a copy, so they must stay constants
// that live as long as the program.
constexpr std::string_view kInternalBuild = "internal build";
constexpr std::string_view kDisabledByEnvironment = "disabled by PELLIWARD_DISABLE_UPDATER";
constexpr std::string_view kNoConfiguration = "no updater configuration";
constexpr std::string_view kNoPublicKey = "updater public key is not configured";
constexpr std::string_view kEndpointsNotHttps = "updater endpoints must be HTTPS URLs";
constexpr std::string_view kUnsafeOptions = "unsafe updater options are not allowed";
constexpr std::string_view kUnsignedVersions = "updater must require signed versions";

constexpr std::array<std::string_view, 4> kUnsafeMembers = {
    "dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
    "dangerousAcceptInvalidHostnames", "allowDowngrades"};

// `text` without leading and trailing Unicode white space; nullopt when it is not valid UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text) {
  // The answer is a view into `text` and must not outlive it. For " yes\n", `first` becomes 1 and
  // `end` 4, which gives "yes".
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t first = -1;
  std::int32_t end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past one whole character and makes `c` negative on a malformed sequence. `end`
    // later takes the moved `i`, so a last character of several bytes is kept whole.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return std::nullopt;
    }
    if (!u_isUWhiteSpace(c)) {
      if (first < 0) {
        first = start;
      }
      end = i;
    }
  }
  // Blank text gives an empty view, not nullopt, which is kept for malformed UTF-8.
  if (first < 0) {
    return std::string_view{};
  }
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

bool disabled_by_environment(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  // The match is exact after trimming: " true " disables, while "TRUE", "0" and an empty value do
  // not.
  const auto trimmed = trim_white_space(*value);
  return trimmed && (*trimmed == "1" || *trimmed == "yes" || *trimmed == "true");
}

bool public_key_configured(const nlohmann::ordered_json& updater) {
  const auto key = updater.find("pubkey");
  if (key == updater.end() || !key->is_string()) {
    return false;
  }
  const auto& text = key->get_ref<const std::string&>();
  // The trimmed text only serves the blank test; the placeholder is searched for in the whole
  // text, so it is also found inside a longer value.
  const auto trimmed = trim_white_space(text);
  // A key that is not UTF-8 is no Base64 text either; the facility would refuse it.
  return trimmed && !trimmed->empty() && text.find(kPlaceholder) == std::string::npos;
}

bool is_json_true(const nlohmann::ordered_json& object, std::string_view member) {
  // A missing member, the string "true" and the number 1 all come out false.
  const auto it = object.find(member);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool updater_endpoints_are_https(const nlohmann::ordered_json& endpoints) {
  // all_of holds for an empty list, so the gate rejects that case itself before it calls this.
  return std::ranges::all_of(endpoints, [](const nlohmann::ordered_json& endpoint) {
    if (!endpoint.is_string()) {
      return false;
    }
    const auto url = platform::url::parse(endpoint.get_ref<const std::string&>());
    return url && url->scheme == "https" && url->host && !url->host->text.empty();
  });
}

UpdaterGateResult evaluate_updater_gate(std::string_view app_identifier,
                                        const PluginSettings& plugin_settings,
                                        const std::optional<std::string>& disable_variable) {
  if (app_identifier.ends_with(kInternalSuffix)) {
    return {kInternalBuild};
  }
  if (disabled_by_environment(disable_variable)) {
    return {kDisabledByEnvironment};
  }
  const auto entry = plugin_settings.find("updater");
  if (entry == plugin_settings.end() || entry->second.is_null()) {
    return {kNoConfiguration};
  }
  const nlohmann::ordered_json& updater = entry->second;
  // Settings that are not an object get the missing-key reason as well, and the lookups below can
  // rely on an object.
  if (!updater.is_object() || !public_key_configured(updater)) {
    return {kNoPublicKey};
  }
  const auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array() || endpoints->empty() ||
      !updater_endpoints_are_https(*endpoints)) {
    return {kEndpointsNotHttps};
  }
  for (const std::string_view member : kUnsafeMembers) {
    if (is_json_true(updater, member)) {
      return {kUnsafeOptions};
    }
  }
  if (!is_json_true(updater, "requireSignedVersion")) {
    return {kUnsignedVersions};
  }
  return {};
}

UpdaterGateResult evaluate_updater_gate(std::string_view app_identifier,
                                        const PluginSettings& plugin_settings) {
  // Stays nullopt when the variable is unset.
  std::optional<std::string> variable;
  // Read once, on the main thread during setup; nothing in the process sets variables.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* value = std::getenv(std::string(kDisableVariable).c_str())) {
    variable = value;
  }
  return evaluate_updater_gate(app_identifier, plugin_settings, variable);
}

}  // namespace pelliward
