/*
 * Answers the page's handshake: authenticates the call, reads and checks the request, refuses a
 * replayed id, then picks a protocol minor from the contract fingerprints the page lists. The
 * outcome is a ready answer, an upgrade-required answer or an error, and a separate writer turns
 * it into envelope text. Only the ready path writes the shared protocol state, the negotiated
 * minor and the completion flag, which the gate of the other bridge commands reads.
 */
#include "bridge/handshake.hpp"

#include <algorithm>
#include <utility>

#include "app/app_identity.hpp"
#include "app/app_state.hpp"
#include "bridge/contract_document.hpp"
#include "bridge/pipeline.hpp"
#include "bridge/request_reader.hpp"
#include "bridge/validators.hpp"

namespace pelliward {
namespace {

constexpr std::size_t kMaxWebRevisionBytes = 128;
constexpr std::size_t kMaxMajors = 32;
constexpr std::size_t kMaxFingerprints = 32;
constexpr std::uint16_t kCapabilityVersion = 1;
constexpr std::uint16_t kNotificationPresentationMinor = 3;
// A "ready" answer is about 1.2 KB: one buffer from the start instead of four growths.
constexpr std::size_t kAnswerReserve = 2048;

// Compares whole strings exactly, so a fingerprint in another letter case does not match.
bool lists(std::span<const std::string> list, std::string_view fingerprint) {
  return std::find(list.begin(), list.end(), fingerprint) != list.end();
}

void write_protocol_version(platform::json::Writer& writer, std::string_view name,
                            std::uint16_t major, std::uint16_t minor) {
  writer.key(name)
      .begin_object()
      .key("major")
      .unsigned_integer(major)
      .key("minor")
      .unsigned_integer(minor);
  writer.end_object();
}

void write_capability_state(platform::json::Writer& writer, std::string_view name, bool available) {
  writer.key(name)
      .begin_object()
      .key("state")
      .string(available ? "available" : "unavailable")
      .key("version")
      .unsigned_integer(kCapabilityVersion)
      .end_object();
}

// Writes one entry for each member of the manifest, so the page also sees what is unavailable. The
// minor is the negotiated one, not the highest this build speaks: at minor 2
// notificationPresentation is "unavailable", at 3 or 4 it is "available". A member with no rule
// here is reported as unavailable.
void write_capabilities(platform::json::Writer& writer, std::uint16_t minor) {
  writer.key("capabilities").begin_object();
  for (const auto& member : protocol::kCapabilityManifestMembers) {
    bool available = member.name == "externalUrl" || member.name == "activations";
    if (member.name == "notificationPresentation") {
      available = minor >= kNotificationPresentationMinor;
    }
    write_capability_state(writer, member.name, available);
  }
  writer.end_object();
}

void write_ready(platform::json::Writer& writer, const HandshakeReady& ready) {
  writer.begin_object();
  writer.key("kind").string("ready");
  writer.key("requestId").string(ready.request_id);
  write_protocol_version(writer, "protocolVersion", NATIVE_PROTOCOL_MAJOR, ready.minor);
  // The fingerprint both sides agreed on, which is an older revision when the page does not list
  // the current one.
  writer.key("contractFingerprint").string(ready.contract_fingerprint);
  writer.key("platform").string(kPlatform);
  writer.key("environment").string(kEnvironment);
  writer.key("appVersion").string(kAppVersion);
  writer.key("buildNumber").string(kAppVersion);
  writer.key("appUrl").string(kAppOrigin);
  writer.key("authCallbackUrl").string(kAuthCallbackUrl);
  writer.key("debug").boolean(false);
  write_capabilities(writer, ready.minor);
  writer.end_object();
}

void write_upgrade_required(platform::json::Writer& writer,
                            const HandshakeUpgradeRequired& upgrade) {
  writer.begin_object();
  writer.key("kind").string("upgradeRequired");
  writer.key("requestId").string(upgrade.request_id);
  // No minor was agreed, so this gives the build's own version, unlike the ready answer, which
  // gives the negotiated minor.
  write_protocol_version(writer, "nativeProtocolVersion", NATIVE_PROTOCOL_MAJOR,
                         NATIVE_PROTOCOL_MINOR);
  writer.key("minimumWebProtocolMajor").unsigned_integer(NATIVE_PROTOCOL_MAJOR);
  writer.key("safeAction").string("useBrowser");
  writer.end_object();
}

CommandResult<HandshakeResult> failure(std::string request_id, NativeError error) {
  return {std::move(request_id), std::unexpected(std::move(error))};
}

}  // namespace

std::expected<HandshakeRequest, NativeError> read_handshake_request(std::string_view text) {
  auto value = read_request_value(text, protocol::kHandshakeRequest);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  HandshakeRequest request;
  // The member getters and conversions report a mismatch by throwing; the catch turns that into an
  // invalid-argument error, so no exception of theirs leaves the reader.
  try {
    request.request_id = string_member(*value, "requestId");
    request.web_revision = string_member(*value, "webRevision");
    for (const auto& major : value->at("supportedProtocolMajors")) {
      request.supported_protocol_majors.push_back(major.get<std::uint16_t>());
    }
    request.known_contract_fingerprints = string_array_member(*value, "knownContractFingerprints");
  } catch (const std::exception&) {
    return invalid_argument();
  }
  if (!validate_uuid(request.request_id)) {
    return invalid_argument();
  }
  if (request.web_revision.size() > kMaxWebRevisionBytes) {
    return invalid_argument();
  }
  // At least one major is required, while an empty fingerprint list passes: it is a well-formed
  // request that negotiation then answers with upgrade required.
  if (request.supported_protocol_majors.empty() ||
      request.supported_protocol_majors.size() > kMaxMajors) {
    return invalid_argument();
  }
  if (request.known_contract_fingerprints.size() > kMaxFingerprints) {
    return invalid_argument();
  }
  // One malformed entry refuses the whole request, even when another entry would have matched.
  for (const std::string& fingerprint : request.known_contract_fingerprints) {
    if (!is_fingerprint_text(fingerprint)) {
      return invalid_argument();
    }
  }
  return request;
}

std::optional<Negotiated> negotiate(std::span<const std::uint16_t> supported_majors,
                                    std::span<const std::string> known_fingerprints,
                                    std::string_view current_fingerprint) {
  // The major is settled first: without it no fingerprint counts, not even the current one.
  if (std::find(supported_majors.begin(), supported_majors.end(), NATIVE_PROTOCOL_MAJOR) ==
      supported_majors.end()) {
    return std::nullopt;
  }
  // The current contract wins wherever it stands in the page's list, so it must be tried before
  // the older revisions.
  if (lists(known_fingerprints, current_fingerprint)) {
    return Negotiated{NATIVE_PROTOCOL_MINOR, std::string(current_fingerprint)};
  }
  // Of the two minor-4 revisions, the one the page lists first wins.
  for (const std::string& listed : known_fingerprints) {
    // Entries 0 and 1 of the table must stay the two minor-4 revisions, because both the indexes
    // and the 4 below are fixed here; the table loop further down starts at entry 2 for the same
    // reason.
    if (listed == KNOWN_CONTRACT_FINGERPRINTS[0].fingerprint ||
        listed == KNOWN_CONTRACT_FINGERPRINTS[1].fingerprint) {
      return Negotiated{4, listed};
    }
  }
  // Below minor 4, the table's order decides between revisions of one minor.
  for (std::size_t entry = 2; entry < KNOWN_CONTRACT_FINGERPRINTS.size(); ++entry) {
    // The outer loop walks the table, not the page's list, so the page's order has no effect here.
    // A page that lists the minor-2 revision first and a minor-3 revision second meets the minor-3
    // entry first and gets minor 3.
    const KnownFingerprint& known = KNOWN_CONTRACT_FINGERPRINTS[entry];
    if (lists(known_fingerprints, known.fingerprint)) {
      return Negotiated{known.minor, std::string(known.fingerprint)};
    }
  }
  return std::nullopt;
}

CommandResult<HandshakeResult> native_handshake(const BridgeCall& call, const AppState& state,
                                                std::string_view current_fingerprint) {
  auto text = authenticate_bridge_call(call.current_url, call.payload, *state.bridge_secret,
                                       "native_handshake");
  if (!text) {
    // The request id is still unknown or unchecked up to the replay check, so these early failures
    // carry an empty one.
    return failure("", std::move(text.error()));
  }
  auto request = read_handshake_request(*text);
  if (!request) {
    return failure("", std::move(request.error()));
  }
  // The reader has already refused a malformed id; this second call is for the parsed value, which
  // the replay check takes.
  const auto id = validate_uuid(request->request_id);
  if (!id) {
    return failure("", id.error());
  }
  if (auto fresh = check_replay(*state.replay_cache, *id); !fresh) {
    return failure(request->request_id, std::move(fresh.error()));
  }
  // Checked before negotiating, because a malformed current fingerprint is a fault of this build
  // and not of the page. The id has been read by now, so the failure can carry it.
  if (!is_fingerprint_text(current_fingerprint)) {
    return failure(request->request_id, make_native_error(NativeErrorCode::kInternal, false));
  }
  const auto negotiated = negotiate(request->supported_protocol_majors,
                                    request->known_contract_fingerprints, current_fingerprint);
  if (!negotiated) {
    // Upgrade required travels as a successful outcome, not as an error, and returns before the
    // stores below, so it leaves the protocol state as it was.
    return {request->request_id, HandshakeResult{HandshakeUpgradeRequired{request->request_id}}};
  }
  // The gate reads the flag first, so the minor is stored before the flag is set.
  state.negotiated_minor->store(negotiated->minor);
  state.handshake_complete->store(true);
  return {request->request_id,
          HandshakeResult{
              HandshakeReady{request->request_id, negotiated->minor, negotiated->fingerprint}}};
}

std::expected<std::string, platform::json::WriteError> write_handshake_result(
    const CommandResult<HandshakeResult>& result) {
  platform::json::Writer writer(kAnswerReserve);
  writer.begin_object();
  if (!result.outcome) {
    write_envelope_head(writer, result.request_id, &result.outcome.error());
  } else {
    write_envelope_head(writer, result.request_id, nullptr);
    writer.key("value");
    // The "value" key is already written, so each branch must write exactly one complete object.
    // The else branch takes any type but HandshakeReady, so a third alternative in the variant
    // would need its own branch here.
    std::visit(
        [&writer](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, HandshakeReady>) {
            write_ready(writer, value);
          } else {
            write_upgrade_required(writer, value);
          }
        },
        *result.outcome);
  }
  writer.end_object();
  return std::move(writer).finish();
}

}  // namespace pelliward
