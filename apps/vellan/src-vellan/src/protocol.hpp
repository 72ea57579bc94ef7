/*
 * Describes the JSON exchanged with the web application as compile-time tables, then declares the
 * plain structs that hold decoded requests. The tables are built bottom up: lists of texts become
 * enums, enums and scalars become types, member arrays point at those types, and records and
 * unions are put together from them. Three catalogues close the tables: one collects the named
 * definitions, and the other two refer to definitions by name to form the schema's properties and
 * the command list. Nothing here is mutable, but a renamed definition has to be carried into the
 * catalogue strings by hand.
 */
#pragma once
// The bridge contract: every type that crosses the bridge, described once. The request readers
// read against these descriptions, and the contract document's JSON Schema is generated from
// them at build time, so the two cannot drift apart.
//
// Member order is declaration order: the positional (array) form of a request lists its values
// in this order.

#include <array>
#include <cstdint>
#include <optional>
#include <platform/json/types.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_identity.hpp"

namespace pelliward::protocol {

namespace pj = platform::json;

// ---- enumerations -------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 2> kActivationKindValues = {"deepLink",
                                                                          "notification"};
inline constexpr pj::EnumType kActivationKind{"ActivationKind", kActivationKindValues};

// Same order as the ApnsEnvironment enum class further down: sandbox is 0 and production is 1. A
// value added or moved here needs the same change there.
inline constexpr std::array<std::string_view, 2> kApnsEnvironmentValues = {"sandbox", "production"};
inline constexpr pj::EnumType kApnsEnvironment{"ApnsEnvironment", kApnsEnvironmentValues};

// The version number sits beside the state in kCapabilityState, whichever of these three is
// reported.
inline constexpr std::array<std::string_view, 3> kCapabilityAvailabilityValues = {
    "available", "unavailable", "requiresUpgrade"};
inline constexpr pj::EnumType kCapabilityAvailability{"CapabilityAvailability",
                                                      kCapabilityAvailabilityValues};

// Same order as the InstallationAction enum class: register is 0 and rotate is 1. Keep the two in
// step.
inline constexpr std::array<std::string_view, 2> kInstallationActionValues = {"register", "rotate"};
inline constexpr pj::EnumType kInstallationAction{"InstallationAction", kInstallationActionValues};

// Not interchangeable with kApnsEnvironmentValues: "production" occurs in both lists, but at index
// 0 here and index 1 there, and the other value differs.
inline constexpr std::array<std::string_view, 2> kNativeEnvironmentValues = {"production",
                                                                             "staging"};
inline constexpr pj::EnumType kNativeEnvironment{"NativeEnvironment", kNativeEnvironmentValues};

// The explicit count works in one direction: an eleventh text fails to compile, while removing one
// without lowering the count leaves an empty string_view at the end. The same holds for the other
// counted lists of texts.
inline constexpr std::array<std::string_view, 10> kNativeErrorCodeValues = {
    "INVALID_ARGUMENT",  "UNAUTHORIZED_ORIGIN", "INVALID_PROOF",
    "PROTOCOL_MISMATCH", "UNSUPPORTED",         "REPLAYED",
    "TIMEOUT",           "ROTATION_REQUIRED",   "INSTALLATION_STATE_UNKNOWN",
    "INTERNAL"};
inline constexpr pj::EnumType kNativeErrorCode{"NativeErrorCode", kNativeErrorCodeValues};

inline constexpr std::array<std::string_view, 5> kNativePlatformValues = {"android", "ios", "macos",
                                                                          "windows", "linux"};
inline constexpr pj::EnumType kNativePlatform{"NativePlatform", kNativePlatformValues};

// Sent in the upgradeRequired answer of the handshake, as its safeAction.
inline constexpr std::array<std::string_view, 2> kSafeActionValues = {"upgradeNativeApp",
                                                                      "useBrowser"};
inline constexpr pj::EnumType kSafeAction{"SafeAction", kSafeActionValues};

// Members refer to a pj::Type by address, so an enum needs a named wrapper before a record can use
// it. Being inline, each wrapper has one address across all translation units.
inline constexpr pj::Type kActivationKindType = pj::enum_of(kActivationKind);
inline constexpr pj::Type kApnsEnvironmentType = pj::enum_of(kApnsEnvironment);
inline constexpr pj::Type kCapabilityAvailabilityType = pj::enum_of(kCapabilityAvailability);
inline constexpr pj::Type kInstallationActionType = pj::enum_of(kInstallationAction);
inline constexpr pj::Type kNativeEnvironmentType = pj::enum_of(kNativeEnvironment);
inline constexpr pj::Type kNativeErrorCodeType = pj::enum_of(kNativeErrorCode);
inline constexpr pj::Type kNativePlatformType = pj::enum_of(kNativePlatform);
inline constexpr pj::Type kSafeActionType = pj::enum_of(kSafeAction);

// No bound is passed here, unlike for kOriginsArray and kAcknowledgedIdsArray below, so these two
// descriptions state no maximum length of their own.
inline constexpr pj::Type kStringArray = pj::array_of(pj::string_type);
inline constexpr pj::Type kUint16Array = pj::array_of(pj::uint16_type);

// ---- requests -----------------------------------------------------------------------------

inline constexpr std::uint32_t kMaxDeclaredOrigins = 16;
// Limits the acknowledgements sent in one request only; the activations that come back
// (kActivationArray) are described without a bound.
inline constexpr std::uint32_t kMaxAcknowledgedActivations = 32;

// With 16 as the maximum, a list of 16 origins fits the description and one of 17 does not. The
// limit lives only here: the native record holds the origins in a plain vector, which has no such
// limit.
inline constexpr pj::Type kOriginsArray = pj::array_of(pj::string_type, kMaxDeclaredOrigins);
inline constexpr std::array<pj::Member, 2> kDeclareEmbeddedOriginsMembers = {{
    {"requestId", &pj::string_type},
    {"origins", &kOriginsArray},
}};
// The long text is data and belongs to the description, so editing it changes the contract's
// content and not just its documentation.
inline constexpr pj::RecordType kDeclareEmbeddedOriginsRequest{
    "DeclareEmbeddedOriginsRequest", true,
    "The origins are the web application's content-security-policy frame-src origins, each "
    "https://host or https://*.domain, declared after a 2.5 handshake so that the shell keeps "
    "those frames inside the application; the list replaces the previous declaration.",
    kDeclareEmbeddedOriginsMembers};

inline constexpr pj::Type kAcknowledgedIdsArray =
    pj::array_of(pj::string_type, kMaxAcknowledgedActivations);
// One call works in both directions: it acknowledges activations by id, and its answer is an array
// of activation envelopes, whose activationId is the text to acknowledge.
inline constexpr std::array<pj::Member, 2> kDrainActivationsMembers = {{
    {"requestId", &pj::string_type},
    {"acknowledgeActivationIds", &kAcknowledgedIdsArray},
}};
inline constexpr pj::RecordType kDrainActivationsRequest{"DrainActivationsRequest", true, "",
                                                         kDrainActivationsMembers};

// In the positional form action is the fifth value and installationId the seventh, so inserting a
// member shifts all those after it. The first four are all strings: swapping two of them would
// still fit the types and go unnoticed. installationId, the one member marked with a trailing
// true, is a std::optional in the native record.
inline constexpr std::array<pj::Member, 7> kExchangeInstallationMembers = {{
    {"requestId", &pj::string_type},
    {"userId", &pj::string_type},
    {"workspaceId", &pj::string_type},
    {"challenge", &pj::string_type},
    {"action", &kInstallationActionType},
    {"environment", &kApnsEnvironmentType},
    {"installationId", &pj::string_or_null_type, true},
}};
inline constexpr pj::RecordType kExchangeInstallationRequest{"ExchangeInstallationRequest", true,
                                                             "", kExchangeInstallationMembers};

// The web application names whole majors only; a minor first appears in the answer. Sending [2]
// names the one major that a ready answer can carry (kReadyMajors).
inline constexpr std::array<pj::Member, 4> kHandshakeRequestMembers = {{
    {"requestId", &pj::string_type},
    {"webRevision", &pj::string_type},
    {"supportedProtocolMajors", &kUint16Array},
    {"knownContractFingerprints", &kStringArray},
}};
inline constexpr pj::RecordType kHandshakeRequest{"HandshakeRequest", true, "",
                                                  kHandshakeRequestMembers};

// url is described as a plain string, so neither its scheme nor its host is settled by this
// description.
inline constexpr std::array<pj::Member, 2> kOpenExternalMembers = {{
    {"requestId", &pj::string_type},
    {"url", &pj::string_type},
}};
inline constexpr pj::RecordType kOpenExternalRequest{"OpenExternalRequest", true, "",
                                                     kOpenExternalMembers};

// Shares userId and workspaceId with the exchange request but carries no challenge and no action.
inline constexpr std::array<pj::Member, 3> kPrepareRemoteNotificationsMembers = {{
    {"requestId", &pj::string_type},
    {"userId", &pj::string_type},
    {"workspaceId", &pj::string_type},
}};
inline constexpr pj::RecordType kPrepareRemoteNotificationsRequest{
    "PrepareRemoteNotificationsRequest", true, "", kPrepareRemoteNotificationsMembers};

// The event comes before the workspace here, while NotificationKey holds the workspace first. Both
// are strings, so code that builds a key from this request by position would swap them without a
// compile error. The two members marked true, title and body, accept null and are std::optional in
// the native record.
inline constexpr std::array<pj::Member, 5> kPresentDesktopNotificationMembers = {{
    {"requestId", &pj::string_type},
    {"eventId", &pj::string_type},
    {"workspaceId", &pj::string_type},
    {"title", &pj::string_or_null_type, true},
    {"body", &pj::string_or_null_type, true},
}};
inline constexpr pj::RecordType kPresentDesktopNotificationRequest{
    "PresentDesktopNotificationRequest", true, "", kPresentDesktopNotificationMembers};

inline constexpr std::array<pj::Member, 2> kRevokeInstallationMembers = {{
    {"requestId", &pj::string_type},
    {"userId", &pj::string_type},
}};
inline constexpr pj::RecordType kRevokeInstallationRequest{"RevokeInstallationRequest", true, "",
                                                           kRevokeInstallationMembers};

// The request names neither a user nor an installation, unlike kRevokeInstallationMembers, which
// carries a userId.
inline constexpr std::array<pj::Member, 1> kRevokeStoredInstallationMembers = {{
    {"requestId", &pj::string_type},
}};
inline constexpr pj::RecordType kRevokeStoredInstallationRequest{
    "RevokeStoredInstallationRequest", true, "", kRevokeStoredInstallationMembers};

// ---- other records --------------------------------------------------------------------------

inline constexpr pj::Type kPathConst = pj::constant_of("path");
// The constant `kind` tells the variants of kActivationTarget apart. Here "path" is both the value
// of kind and the name of a member, as in {"kind":"path","path":"/inbox"}.
inline constexpr std::array<pj::Member, 2> kPathTargetMembers = {{
    {"kind", &kPathConst},
    {"path", &pj::string_type},
}};
inline constexpr pj::RecordType kPathTarget{"", true, "", kPathTargetMembers};

inline constexpr pj::Type kNotificationConst = pj::constant_of("notification");
// The five members marked true use string_type, not the string_or_null_type of title and body in
// the presentation request, so null is not among the values described for them.
inline constexpr std::array<pj::Member, 8> kNotificationTargetMembers = {{
    {"kind", &kNotificationConst},
    {"eventId", &pj::string_type},
    {"workspaceId", &pj::string_type},
    {"connectedAccountId", &pj::string_type, true},
    {"chatId", &pj::string_type, true},
    {"messageId", &pj::string_type, true},
    {"ticketId", &pj::string_type, true},
    {"reminderId", &pj::string_type, true},
}};
inline constexpr pj::RecordType kNotificationTarget{"", true, "", kNotificationTargetMembers};

// The variants are reached through this array and have no entry in kDefinitions. A new sort of
// target needs its own `kind` constant, a record and a place here.
inline constexpr std::array<const pj::RecordType*, 2> kActivationTargetVariants = {
    &kPathTarget, &kNotificationTarget};
inline constexpr pj::UnionType kActivationTarget{"ActivationTarget", kActivationTargetVariants};
inline constexpr pj::Type kActivationTargetType = pj::union_of(kActivationTarget);

// The envelope's kind and the target's kind are separate vocabularies: "deepLink" occurs only in
// the envelope and "path" only in the target, while "notification" occurs in both. The time needs
// 64 bits, since present-day Unix milliseconds (above 1,700,000,000,000) are far beyond the 32-bit
// limit of 4,294,967,295.
inline constexpr std::array<pj::Member, 4> kActivationEnvelopeMembers = {{
    {"activationId", &pj::string_type},
    {"kind", &kActivationKindType},
    {"receivedAtUnixMs", &pj::uint64_type},
    {"target", &kActivationTargetType},
}};
inline constexpr pj::RecordType kActivationEnvelope{"ActivationEnvelope", true, "",
                                                    kActivationEnvelopeMembers};
inline constexpr pj::Type kActivationEnvelopeType = pj::record_of(kActivationEnvelope);

inline constexpr std::array<pj::Member, 2> kCapabilityStateMembers = {{
    {"state", &kCapabilityAvailabilityType},
    {"version", &pj::uint16_type},
}};
inline constexpr pj::RecordType kCapabilityState{"CapabilityState", false, "",
                                                 kCapabilityStateMembers};
inline constexpr pj::Type kCapabilityStateType = pj::record_of(kCapabilityState);

// All the members share one type, so each capability is reported in the same shape, for example
// "badge": {"state":"available","version":1}. A new capability needs an entry here and a count
// raised to 14.
inline constexpr std::array<pj::Member, 13> kCapabilityManifestMembers = {{
    {"externalUrl", &kCapabilityStateType},
    {"activations", &kCapabilityStateType},
    {"installation", &kCapabilityStateType},
    {"notificationPermission", &kCapabilityStateType},
    {"remoteNotificationRegistration", &kCapabilityStateType},
    {"notificationPresentation", &kCapabilityStateType},
    {"badge", &kCapabilityStateType},
    {"share", &kCapabilityStateType},
    {"fileSelection", &kCapabilityStateType},
    {"download", &kCapabilityStateType},
    {"lifecycle", &kCapabilityStateType},
    {"networkState", &kCapabilityStateType},
    {"desktopWindow", &kCapabilityStateType},
}};
inline constexpr pj::RecordType kCapabilityManifest{"CapabilityManifest", false, "",
                                                    kCapabilityManifestMembers};
inline constexpr pj::Type kCapabilityManifestType = pj::record_of(kCapabilityManifest);

// installationId is a plain string in this result, whereas the result of preparing remote
// notifications also allows null.
inline constexpr std::array<pj::Member, 2> kExchangeInstallationResultMembers = {{
    {"installationId", &pj::string_type},
    {"registered", &pj::boolean_type},
}};
inline constexpr pj::RecordType kExchangeInstallationResult{"ExchangeInstallationResult", true, "",
                                                            kExchangeInstallationResultMembers};

// correlationId belongs to the error itself; the requestId of the failed call sits one level up,
// in kFailureMembers. Code that matches answers to requests needs the outer one.
inline constexpr std::array<pj::Member, 4> kNativeErrorMembers = {{
    {"code", &kNativeErrorCodeType},
    {"message", &pj::string_type},
    {"retryable", &pj::boolean_type},
    {"correlationId", &pj::string_type},
}};
inline constexpr pj::RecordType kNativeError{"NativeError", false, "", kNativeErrorMembers};
inline constexpr pj::Type kNativeErrorType = pj::record_of(kNativeError);

// The description does not tie the two members together: a null installationId with ready set to
// true would fit it as well as any other pair.
inline constexpr std::array<pj::Member, 2> kPrepareRemoteNotificationsResultMembers = {{
    {"installationId", &pj::string_or_null_type, true},
    {"ready", &pj::boolean_type},
}};
inline constexpr pj::RecordType kPrepareRemoteNotificationsResult{
    "PrepareRemoteNotificationsResult", true, "", kPrepareRemoteNotificationsResultMembers};

// The general version pair, open to any two 16-bit numbers. kReadyProtocolVersionMembers has the
// same shape with a fixed set of values.
inline constexpr std::array<pj::Member, 2> kProtocolVersionMembers = {{
    {"major", &pj::uint16_type},
    {"minor", &pj::uint16_type},
}};
inline constexpr pj::RecordType kProtocolVersion{"ProtocolVersion", false, "",
                                                 kProtocolVersionMembers};
inline constexpr pj::Type kProtocolVersionType = pj::record_of(kProtocolVersion);

// ---- unions ---------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 2> kAppUrlValues = {kAppOrigin, kStagingAppOrigin};
// The permitted texts come from app_identity.hpp, so changing an origin there also changes the
// contract, with no edit here.
inline constexpr pj::EnumType kAppUrlEnum{"", kAppUrlValues};
inline constexpr pj::Type kAppUrlType = pj::enum_of(kAppUrlEnum);
inline constexpr std::array<std::string_view, 2> kAuthCallbackValues = {kAuthCallbackUrl,
                                                                        kStagingAuthCallbackUrl};
// A separate enum from kAppUrlEnum, so the description alone would accept a production appUrl
// beside a staging callback. Keeping both on one environment is up to the code that fills the
// answer.
inline constexpr pj::EnumType kAuthCallbackEnum{"", kAuthCallbackValues};
inline constexpr pj::Type kAuthCallbackType = pj::enum_of(kAuthCallbackEnum);

inline constexpr std::array<std::uint16_t, 1> kReadyMajors = {2};
// Together with kReadyMajors this admits versions 2.0 to 2.5: 2.3 fits, while 2.6 and 3.0 do not.
// Supporting a further minor means adding it here and raising the count to 7.
inline constexpr std::array<std::uint16_t, 6> kReadyMinors = {0, 1, 2, 3, 4, 5};
inline constexpr pj::Type kReadyMajorType = pj::uint16_one_of(kReadyMajors);
inline constexpr pj::Type kReadyMinorType = pj::uint16_one_of(kReadyMinors);
inline constexpr std::array<pj::Member, 2> kReadyProtocolVersionMembers = {{
    {"major", &kReadyMajorType},
    {"minor", &kReadyMinorType},
}};
inline constexpr pj::RecordType kReadyProtocolVersion{"", false, "", kReadyProtocolVersionMembers};
inline constexpr pj::Type kReadyProtocolVersionType = pj::record_of(kReadyProtocolVersion);

inline constexpr pj::Type kReadyConst = pj::constant_of("ready");
// `environment` uses the production/staging enum here, while the member of the same name in the
// exchange request uses the sandbox/production one. Every value is checked against its own list,
// so "staging" fits here and not there.
inline constexpr std::array<pj::Member, 12> kHandshakeReadyMembers = {{
    {"kind", &kReadyConst},
    {"requestId", &pj::string_type},
    {"protocolVersion", &kReadyProtocolVersionType},
    {"contractFingerprint", &pj::string_type},
    {"platform", &kNativePlatformType},
    {"environment", &kNativeEnvironmentType},
    {"appVersion", &pj::string_type},
    {"buildNumber", &pj::string_type},
    {"appUrl", &kAppUrlType},
    {"authCallbackUrl", &kAuthCallbackType},
    {"debug", &pj::boolean_type},
    {"capabilities", &kCapabilityManifestType},
}};
inline constexpr pj::RecordType kHandshakeReady{"", false, "", kHandshakeReadyMembers};

inline constexpr pj::Type kUpgradeRequiredConst = pj::constant_of("upgradeRequired");
// nativeProtocolVersion uses the open kProtocolVersionType, so this answer can state a version
// that a ready answer cannot, such as 3.0.
inline constexpr std::array<pj::Member, 5> kHandshakeUpgradeMembers = {{
    {"kind", &kUpgradeRequiredConst},
    {"requestId", &pj::string_type},
    {"nativeProtocolVersion", &kProtocolVersionType},
    {"minimumWebProtocolMajor", &pj::uint16_type},
    {"safeAction", &kSafeActionType},
}};
inline constexpr pj::RecordType kHandshakeUpgrade{"", false, "", kHandshakeUpgradeMembers};

// The handshake answers with this union directly, not inside a CommandResult: the variants differ
// by `kind` instead of `status`, and there is no failure variant.
inline constexpr std::array<const pj::RecordType*, 2> kHandshakeResultVariants = {
    &kHandshakeReady, &kHandshakeUpgrade};
inline constexpr pj::UnionType kHandshakeResult{"HandshakeResult", kHandshakeResultVariants};

inline constexpr pj::Type kRevokedConst = pj::constant_of("revoked");
inline constexpr pj::Type kAbsentConst = pj::constant_of("absent");
// This `status` is nested inside the answer envelope, which has a `status` of its own. Absence of
// an installation is thus a success:
// {"status":"success","requestId":"r1","value":{"status":"absent"}}.
inline constexpr std::array<pj::Member, 2> kRevokedWithIdMembers = {{
    {"installationId", &pj::string_type},
    {"status", &kRevokedConst},
}};
inline constexpr pj::RecordType kRevokedWithId{"", true, "", kRevokedWithIdMembers};
// Absence carries no installationId, so a consumer has to look at `status` before it reads the id.
inline constexpr std::array<pj::Member, 1> kAbsentMembers = {{{"status", &kAbsentConst}}};
inline constexpr pj::RecordType kAbsent{"", true, "", kAbsentMembers};
inline constexpr std::array<const pj::RecordType*, 2> kRevokeInstallationResultVariants = {
    &kRevokedWithId, &kAbsent};
inline constexpr pj::UnionType kRevokeInstallationResult{"RevokeInstallationResult",
                                                         kRevokeInstallationResultVariants};

// Reuses the constant of kRevokedWithId but leaves out the id, so code shared between the two
// revocations cannot count on an installationId.
inline constexpr std::array<pj::Member, 1> kRevokedMembers = {{{"status", &kRevokedConst}}};
inline constexpr pj::RecordType kRevoked{"", true, "", kRevokedMembers};
// A union of one variant: {"status":"revoked"} is the only value described, with no "absent" form
// as in kRevokeInstallationResult.
inline constexpr std::array<const pj::RecordType*, 1> kRevokeStoredInstallationResultVariants = {
    &kRevoked};
inline constexpr pj::UnionType kRevokeStoredInstallationResult{
    "RevokeStoredInstallationResult", kRevokeStoredInstallationResultVariants};

// CommandResult_for_X: the answer envelope around a value of type X.
inline constexpr pj::Type kSuccessConst = pj::constant_of("success");
inline constexpr pj::Type kFailureConst = pj::constant_of("failure");
// A failed call looks like {"status":"failure","requestId":"r1","error":{...}}: `error` stands
// where a success has `value`, and the first two members are the same in both.
inline constexpr std::array<pj::Member, 3> kFailureMembers = {{
    {"status", &kFailureConst},
    {"requestId", &pj::string_type},
    {"error", &kNativeErrorType},
}};
// Not a template, because its shape does not depend on the value type; every command result shares
// this one record.
inline constexpr pj::RecordType kFailureVariant{"", false, "", kFailureMembers};

// The parameter is a reference, so its argument must be an object with static storage, such as the
// namespace-scope constants here; a temporary from pj::array_of(...) would not compile. Each
// distinct pj::Type object yields its own member array, whose third entry points at that object.
template <const pj::Type& Value>
inline constexpr std::array<pj::Member, 3> kSuccessMembers = {{
    {"status", &kSuccessConst},
    {"requestId", &pj::string_type},
    {"value", &Value},
}};
template <const pj::Type& Value>
inline constexpr pj::RecordType kSuccessVariant{"", false, "", kSuccessMembers<Value>};
// Success comes first and failure second in every command result, each told apart by its `status`
// constant.
template <const pj::Type& Value>
inline constexpr std::array<const pj::RecordType*, 2> kCommandResultVariants = {
    &kSuccessVariant<Value>, &kFailureVariant};

// Named so that it can be the template argument below; the same goes for the four wrappers that
// follow.
inline constexpr pj::Type kActivationArray = pj::array_of(kActivationEnvelopeType);
inline constexpr pj::Type kExchangeInstallationResultType =
    pj::record_of(kExchangeInstallationResult);
inline constexpr pj::Type kPrepareRemoteNotificationsResultType =
    pj::record_of(kPrepareRemoteNotificationsResult);
inline constexpr pj::Type kRevokeInstallationResultType = pj::union_of(kRevokeInstallationResult);
inline constexpr pj::Type kRevokeStoredInstallationResultType =
    pj::union_of(kRevokeStoredInstallationResult);

// Named after the contract's own type names ("CommandResult_for_Null", ...).
// NOLINTBEGIN(readability-identifier-naming)
inline constexpr pj::UnionType kCommandResult_for_Array_of_ActivationEnvelope{
    "CommandResult_for_Array_of_ActivationEnvelope", kCommandResultVariants<kActivationArray>};
inline constexpr pj::UnionType kCommandResult_for_ExchangeInstallationResult{
    "CommandResult_for_ExchangeInstallationResult",
    kCommandResultVariants<kExchangeInstallationResultType>};
// For commands that answer without data. `value` is still listed as a member and holds null, so a
// success keeps the same three members as in the other results.
inline constexpr pj::UnionType kCommandResult_for_Null{"CommandResult_for_Null",
                                                       kCommandResultVariants<pj::null_type>};
inline constexpr pj::UnionType kCommandResult_for_PrepareRemoteNotificationsResult{
    "CommandResult_for_PrepareRemoteNotificationsResult",
    kCommandResultVariants<kPrepareRemoteNotificationsResultType>};
inline constexpr pj::UnionType kCommandResult_for_RevokeInstallationResult{
    "CommandResult_for_RevokeInstallationResult",
    kCommandResultVariants<kRevokeInstallationResultType>};
inline constexpr pj::UnionType kCommandResult_for_RevokeStoredInstallationResult{
    "CommandResult_for_RevokeStoredInstallationResult",
    kCommandResultVariants<kRevokeStoredInstallationResultType>};
// NOLINTEND(readability-identifier-naming)

// ---- the catalogue the contract document is generated from ----------------------------------

// A named definition of the schema: exactly one of the three pointers is set.
struct Definition {
  // Each entry names one pointer and the others stay null through these initialisers, so a
  // consumer learns the sort of definition by testing which pointer is set.
  const pj::EnumType* enumeration = nullptr;
  const pj::RecordType* record = nullptr;
  const pj::UnionType* union_type = nullptr;
};

// Holds 8 enums, 16 records and 10 unions. A new named type must be added here and the count
// raised: an extra entry fails to compile, but a count that is too high leaves an entry with three
// null pointers, which breaks the rule stated for Definition.
inline constexpr std::array<Definition, 34> kDefinitions = {{
    {.enumeration = &kActivationKind},
    {.enumeration = &kApnsEnvironment},
    {.enumeration = &kCapabilityAvailability},
    {.enumeration = &kInstallationAction},
    {.enumeration = &kNativeEnvironment},
    {.enumeration = &kNativeErrorCode},
    {.enumeration = &kNativePlatform},
    {.enumeration = &kSafeAction},
    {.record = &kDeclareEmbeddedOriginsRequest},
    {.record = &kDrainActivationsRequest},
    {.record = &kExchangeInstallationRequest},
    {.record = &kHandshakeRequest},
    {.record = &kOpenExternalRequest},
    {.record = &kPrepareRemoteNotificationsRequest},
    {.record = &kPresentDesktopNotificationRequest},
    {.record = &kRevokeInstallationRequest},
    {.record = &kRevokeStoredInstallationRequest},
    {.record = &kActivationEnvelope},
    {.record = &kCapabilityManifest},
    {.record = &kCapabilityState},
    {.record = &kExchangeInstallationResult},
    {.record = &kNativeError},
    {.record = &kPrepareRemoteNotificationsResult},
    {.record = &kProtocolVersion},
    {.union_type = &kActivationTarget},
    {.union_type = &kHandshakeResult},
    {.union_type = &kRevokeInstallationResult},
    {.union_type = &kRevokeStoredInstallationResult},
    {.union_type = &kCommandResult_for_Array_of_ActivationEnvelope},
    {.union_type = &kCommandResult_for_ExchangeInstallationResult},
    {.union_type = &kCommandResult_for_Null},
    {.union_type = &kCommandResult_for_PrepareRemoteNotificationsResult},
    {.union_type = &kCommandResult_for_RevokeInstallationResult},
    {.union_type = &kCommandResult_for_RevokeStoredInstallationResult},
}};

// The top-level schema properties: property name and definition name.
struct SchemaProperty {
  std::string_view name;
  // Must equal the name given to a definition listed in kDefinitions. It is plain text, so a
  // misspelt name still compiles here.
  std::string_view definition;
};

// Two properties for each of the 9 bridge commands, its request and its result, plus 5 for shared
// types: activationEnvelope, capabilityManifest, capabilityState, nativeError and protocolVersion.
// A new command therefore adds two entries and takes the count to 25.
inline constexpr std::array<SchemaProperty, 23> kSchemaProperties = {{
    {"activationEnvelope", "ActivationEnvelope"},
    {"capabilityManifest", "CapabilityManifest"},
    {"capabilityState", "CapabilityState"},
    {"declareEmbeddedOriginsRequest", "DeclareEmbeddedOriginsRequest"},
    {"declareEmbeddedOriginsResult", "CommandResult_for_Null"},
    {"drainActivationsRequest", "DrainActivationsRequest"},
    {"drainActivationsResult", "CommandResult_for_Array_of_ActivationEnvelope"},
    {"exchangeInstallationRequest", "ExchangeInstallationRequest"},
    {"exchangeInstallationResult", "CommandResult_for_ExchangeInstallationResult"},
    {"handshakeRequest", "HandshakeRequest"},
    {"handshakeResult", "HandshakeResult"},
    {"nativeError", "NativeError"},
    {"openExternalRequest", "OpenExternalRequest"},
    {"openExternalResult", "CommandResult_for_Null"},
    {"prepareRemoteNotificationsRequest", "PrepareRemoteNotificationsRequest"},
    {"prepareRemoteNotificationsResult", "CommandResult_for_PrepareRemoteNotificationsResult"},
    {"presentDesktopNotificationRequest", "PresentDesktopNotificationRequest"},
    {"presentDesktopNotificationResult", "CommandResult_for_Null"},
    {"protocolVersion", "ProtocolVersion"},
    {"revokeInstallationRequest", "RevokeInstallationRequest"},
    {"revokeInstallationResult", "CommandResult_for_RevokeInstallationResult"},
    {"revokeStoredInstallationRequest", "RevokeStoredInstallationRequest"},
    {"revokeStoredInstallationResult", "CommandResult_for_RevokeStoredInstallationResult"},
}};

// The bridge commands with their request type and the definition of their answer.
struct CommandContract {
  std::string_view name;
  // A pointer, so renaming the request constant is caught by the compiler, unlike the answer's
  // name below.
  const pj::RecordType* request = nullptr;
  // Names a union in kDefinitions, and has to agree with the command's ...Result entry in
  // kSchemaProperties.
  std::string_view result;
};

// The handshake is the one command whose result is not a CommandResult. A new command needs its
// request and its result in kDefinitions, two entries in kSchemaProperties and one here with the
// count raised to 10.
inline constexpr std::array<CommandContract, 9> kBridgeCommands = {{
    {"native_declare_embedded_origins", &kDeclareEmbeddedOriginsRequest, "CommandResult_for_Null"},
    {"native_drain_activations", &kDrainActivationsRequest,
     "CommandResult_for_Array_of_ActivationEnvelope"},
    {"native_exchange_installation", &kExchangeInstallationRequest,
     "CommandResult_for_ExchangeInstallationResult"},
    {"native_handshake", &kHandshakeRequest, "HandshakeResult"},
    {"native_open_external", &kOpenExternalRequest, "CommandResult_for_Null"},
    {"native_prepare_remote_notifications", &kPrepareRemoteNotificationsRequest,
     "CommandResult_for_PrepareRemoteNotificationsResult"},
    {"native_present_desktop_notification", &kPresentDesktopNotificationRequest,
     "CommandResult_for_Null"},
    {"native_revoke_installation", &kRevokeInstallationRequest,
     "CommandResult_for_RevokeInstallationResult"},
    {"native_revoke_stored_installation", &kRevokeStoredInstallationRequest,
     "CommandResult_for_RevokeStoredInstallationResult"},
}};

// This file, as the contract document names its source.
inline constexpr std::string_view kSourceFile = "apps/vellan/src-vellan/src/protocol.hpp";

}  // namespace pelliward::protocol

namespace pelliward {

// Native records of the requests, filled by the readers from the described JSON.

struct HandshakeRequest {
  // The fields follow the order of kHandshakeRequestMembers, with snake_case names for the
  // camelCase JSON ones. The struct and its description are separate declarations, so a member
  // added to one needs adding to the other; this holds for the structs below too.
  std::string request_id;
  std::string web_revision;
  std::vector<std::uint16_t> supported_protocol_majors;
  std::vector<std::string> known_contract_fingerprints;
};

struct OpenExternalRequest {
  std::string request_id;
  std::string url;
};

struct DeclareEmbeddedOriginsRequest {
  std::string request_id;
  // Each declaration replaces the one before, so this is the complete list and not an addition to
  // it.
  std::vector<std::string> origins;
};

struct DrainActivationsRequest {
  std::string request_id;
  std::vector<std::string> acknowledge_activation_ids;
};

// event_id and workspace_id together make up the NotificationKey that admission uses to recognise
// a repeated notification; title and body play no part in that, so a repeat with a changed text
// still counts as a duplicate.
struct PresentDesktopNotificationRequest {
  std::string request_id;
  std::string event_id;
  std::string workspace_id;
  // Empty optional and empty string are different states here, so test has_value() before using
  // the text; the same goes for body.
  std::optional<std::string> title;
  std::optional<std::string> body;
};

// The enumerators stand in the order of kInstallationActionValues, as those of ApnsEnvironment do
// for kApnsEnvironmentValues.
enum class InstallationAction : std::uint8_t { kRegister, kRotate };
enum class ApnsEnvironment : std::uint8_t { kSandbox, kProduction };

struct ExchangeInstallationRequest {
  std::string request_id;
  std::string user_id;
  std::string workspace_id;
  std::string challenge;
  // The initialisers give a fresh record definite values in place of indeterminate ones. Finding
  // kRegister or kSandbox in a record therefore does not prove that a request was read into it.
  InstallationAction action = InstallationAction::kRegister;
  ApnsEnvironment environment = ApnsEnvironment::kSandbox;
  // Optional because the description allows null for it; the other texts of this request are plain
  // strings.
  std::optional<std::string> installation_id;
};

struct PrepareRemoteNotificationsRequest {
  std::string request_id;
  std::string user_id;
  std::string workspace_id;
};

struct RevokeInstallationRequest {
  std::string request_id;
  std::string user_id;
};

// Holds nothing but the id that the answer repeats, so the request gives the command no user to
// compare with.
struct RevokeStoredInstallationRequest {
  std::string request_id;
};

}  // namespace pelliward
