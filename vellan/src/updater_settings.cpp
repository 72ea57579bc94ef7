/*
 * Turns the updater's JSON settings into an UpdaterSettings, stopping with an error at the first
 * member that is missing or of the wrong type; what the strings contain is not checked here.
 */
#include <utility>

#include "vellan/updater.hpp"

namespace vellan {

std::expected<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& updater,
                                                                  std::string current_version) {
  if (!updater.is_object()) {
    return std::unexpected(std::string("the updater settings are not an object"));
  }
  UpdaterSettings settings;
  settings.current_version = std::move(current_version);
  const auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array()) {
    return std::unexpected(std::string("the updater settings have no endpoints array"));
  }
  // An empty array passes and leaves the settings without endpoints; one element that is not a
  // string fails the whole read.
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) {
      return std::unexpected(std::string("an updater endpoint is not a string"));
    }
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  const auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string()) {
    return std::unexpected(std::string("the updater settings have no pubkey string"));
  }
  settings.pubkey = pubkey->get<std::string>();
  // The one optional member: when absent, the struct's own default stays, but null counts as
  // present and is an error.
  if (const auto require = updater.find("requireSignedVersion"); require != updater.end()) {
    if (!require->is_boolean()) {
      return std::unexpected(std::string("requireSignedVersion is not a boolean"));
    }
    settings.require_signed_version = require->get<bool>();
  }
  return settings;
}

}  // namespace vellan
