/*
 * Builds a request as JSON for a bridge command, chosen by name, with the caller's request id in
 * it. A test can change or remove one member, dump the result and sign that text, so that a
 * refusal points to the one change.
 */
#pragma once
// Valid request texts for every bridge command, so that a test can vary one thing at a time.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pelliward::testing {

inline nlohmann::json valid_request(std::string_view command, const std::string& request_id) {
  const std::string user = "6f1c1c3e-8d7a-4f57-9a55-0c2f3a8e9b10";
  // In these initializers a braced single value becomes an array of one element, so {2} is [2]. An
  // empty list has to be written as json::array(), because empty braces would not make an array.
  if (command == "native_handshake") {
    return {{"requestId", request_id},
            {"webRevision", "web-1"},
            {"supportedProtocolMajors", {2}},
            {"knownContractFingerprints", nlohmann::json::array()}};
  }
  if (command == "native_open_external") {
    return {{"requestId", request_id}, {"url", "https://example.com/help"}};
  }
  if (command == "native_drain_activations") {
    return {{"requestId", request_id}, {"acknowledgeActivationIds", nlohmann::json::array()}};
  }
  if (command == "native_declare_embedded_origins") {
    return {{"requestId", request_id}, {"origins", {"https://frames.example.com"}}};
  }
  if (command == "native_present_desktop_notification") {
    return {{"requestId", request_id}, {"eventId", "evt_1"}, {"workspaceId", "ws-1"}};
  }
  if (command == "native_revoke_stored_installation") {
    return {{"requestId", request_id}};
  }
  // A name that matches no branch, even a misspelt one, falls through to the last return and gets
  // the native_exchange_installation request.
  if (command == "native_revoke_installation") {
    return {{"requestId", request_id}, {"userId", user}};
  }
  if (command == "native_prepare_remote_notifications") {
    return {{"requestId", request_id}, {"userId", user}, {"workspaceId", "ws-1"}};
  }
  // native_exchange_installation
  return {{"requestId", request_id}, {"userId", user},
          {"workspaceId", "ws-1"},   {"challenge", std::string(43, 'A')},
          {"action", "register"},    {"environment", "production"}};
}

}  // namespace pelliward::testing
