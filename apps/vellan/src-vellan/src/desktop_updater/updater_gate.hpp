#pragma once
// Whether this build and its configuration make automatic updating safe: enabled, or disabled
// with one fixed reason. Decided once per run, during setup.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/config.hpp"

namespace pelliward {

struct UpdaterGateResult {
  // nullopt: enabled. Otherwise the reason, which is only ever printed.
  std::optional<std::string_view> disabled_reason;

  [[nodiscard]] bool enabled() const noexcept { return !disabled_reason.has_value(); }
};

// True when every element is a string that parses as a URL with the scheme "https" and a host.
[[nodiscard]] bool updater_endpoints_are_https(const nlohmann::ordered_json& endpoints);

// `disable_variable`: the raw value of PELLIWARD_DISABLE_UPDATER, nullopt when unset. Cannot
// fail: every unexpected shape of the settings is one of the reasons.
[[nodiscard]] UpdaterGateResult evaluate_updater_gate(
    std::string_view app_identifier, const PluginSettings& plugin_settings,
    const std::optional<std::string>& disable_variable);

// The same, reading the variable from the process environment.
[[nodiscard]] UpdaterGateResult evaluate_updater_gate(std::string_view app_identifier,
                                                      const PluginSettings& plugin_settings);

}  // namespace pelliward
