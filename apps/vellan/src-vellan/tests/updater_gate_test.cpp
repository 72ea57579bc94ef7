// The updater gate: which identifier, environment and `updater` settings enable automatic
// updating, and which reason each refusal prints.

#include "desktop_updater/updater_gate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "context/config.hpp"

namespace pelliward {
namespace {

// Part of the base settings, so rows that leave `pubkey` alone get past the key check and can
// reach the reason they are about.
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREM0N0U3REQ3RTVDOTRBOApSV1NvbEZ4KzNlZEgz"
    "Q3l6SHhoZnFqMGl3M3BjUjhQVDZMZFNRNnI0NEEwTXdoMUFhaUZMRGptYQo=";

// One case: identifier, variable and one edit to otherwise accepted settings, with the expected
// outcome. Since a row makes at most one edit, a refusal can be traced to it.
struct GateRow {
  const char* name;
  const char* identifier;
  // nullopt is an unset variable, which is distinct from a set but empty one; the table expects
  // both to leave updating enabled.
  std::optional<std::string> variable;
  // A JSON patch-like edit: the `updater` value, or one member of it replaced ("-": removed).
  const char* member;  // nullptr: replace the whole `updater` value with `value`
  // nullptr keeps the base settings unedited, whatever `member` says.
  const char* value;   // JSON text, "-" to remove
  // nullopt means the gate must enable updating.
  std::optional<std::string_view> reason;
};

// Builds the settings anew for each row, so an edit never carries over into the next one.
PluginSettings settings_for(const GateRow& row) {
  // The braces around the single URL make it a JSON array; a bare string there is the refused
  // "endpoints not an array" case.
  nlohmann::ordered_json updater = {
      {"endpoints", {"https://updates.pelliward.com/desktop/latest.json"}},
      {"pubkey", kKey},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}}};
  // Another plugin's entry is there from the start, so a row without `updater` still passes
  // settings that are not empty.
  PluginSettings settings{{"deep-link", nlohmann::ordered_json::object()}};
  // The null test must come first, because a string_view cannot be built from nullptr. "-" is
  // handled before parsing since it is not valid JSON.
  if (row.value != nullptr && std::string_view(row.value) == "-") {
    if (row.member == nullptr) {
      // Returns before the emplace, so the key is absent altogether; the "null" row instead stores
      // a JSON null under it. Both expect kNoConfig.
      return settings;
    }
    updater.erase(row.member);
  } else if (row.value != nullptr) {
    // Malformed text throws here and fails the test, so a string value needs its own quotes inside
    // the raw literal, as in R"("x")".
    auto value = nlohmann::ordered_json::parse(row.value);
    if (row.member == nullptr) {
      updater = std::move(value);
    } else {
      // Replaces a member such as `pubkey`, or adds one the base lacks, such as `allowDowngrades`.
      updater[row.member] = std::move(value);
    }
  }
  settings.emplace("updater", std::move(updater));
  return settings;
}

// The reasons are compared as whole texts, so rewording one in the gate means changing it here
// too.
constexpr std::string_view kInternal = "internal build";
constexpr std::string_view kByVariable = "disabled by PELLIWARD_DISABLE_UPDATER";
constexpr std::string_view kNoConfig = "no updater configuration";
constexpr std::string_view kNoKey = "updater public key is not configured";
constexpr std::string_view kNotHttps = "updater endpoints must be HTTPS URLs";
constexpr std::string_view kUnsafe = "unsafe updater options are not allowed";
constexpr std::string_view kUnsigned = "updater must require signed versions";

constexpr const char* kApp = "com.pelliward.desktop";

TEST(UpdaterGate, DecidesByIdentifierEnvironmentAndSettingsInOrder) {
  // A hex escape takes in every hex digit that follows; it ends before "yes" only because y is not
  // one.
  const std::string nbsp_yes = "\xC2\xA0yes\xE3\x80\x80";  // no-break space, ideographic space
  // Rows with two causes fix the order: "x.internal" without settings reports kInternal, and "[]",
  // which lacks key and endpoints alike, reports kNoKey. Only a JSON true counts as true, so the
  // string "true" leaves `allowDowngrades` harmless but fails `requireSignedVersion`.
  const auto rows = std::to_array<GateRow>({
      {"shipped configuration", kApp, std::nullopt, nullptr, nullptr, std::nullopt},
      {"internal build", "com.pelliward.desktop.internal", std::nullopt, nullptr, nullptr,
       kInternal},
      {"internal wins over the variable", "com.pelliward.internal", "1", nullptr, nullptr,
       kInternal},
      {"internal wins over a missing configuration", "x.internal", std::nullopt, nullptr, "-",
       kInternal},
      {"suffix in capitals is no internal build", "com.pelliward.INTERNAL", std::nullopt, nullptr,
       nullptr, std::nullopt},
      {"variable 1", kApp, "1", nullptr, nullptr, kByVariable},
      {"variable true", kApp, "true", nullptr, nullptr, kByVariable},
      {"variable yes between blanks", kApp, " yes ", nullptr, nullptr, kByVariable},
      {"variable yes between Unicode spaces", kApp, nbsp_yes, nullptr, nullptr, kByVariable},
      {"variable YES", kApp, "YES", nullptr, nullptr, std::nullopt},
      {"variable 0", kApp, "0", nullptr, nullptr, std::nullopt},
      {"variable false", kApp, "false", nullptr, nullptr, std::nullopt},
      {"variable empty", kApp, "", nullptr, nullptr, std::nullopt},
      {"variable not UTF-8", kApp, "yes\xFF", nullptr, nullptr, std::nullopt},
      {"no updater entry", kApp, std::nullopt, nullptr, "-", kNoConfig},
      {"updater null", kApp, std::nullopt, nullptr, "null", kNoConfig},
      {"updater a string", kApp, std::nullopt, nullptr, R"("x")", kNoKey},
      {"updater an array", kApp, std::nullopt, nullptr, "[]", kNoKey},
      {"pubkey missing", kApp, std::nullopt, "pubkey", "-", kNoKey},
      {"pubkey not a string", kApp, std::nullopt, "pubkey", "42", kNoKey},
      {"pubkey of spaces", kApp, std::nullopt, "pubkey", R"("   ")", kNoKey},
      {"pubkey embeds the placeholder", kApp, std::nullopt, "pubkey",
       R"("abcPELLIWARD_UPDATER_PUBKEY_PLACEHOLDERdef")", kNoKey},
      {"endpoints missing", kApp, std::nullopt, "endpoints", "-", kNotHttps},
      {"endpoints not an array", kApp, std::nullopt, "endpoints",
       R"("https://updates.pelliward.com/desktop/latest.json")", kNotHttps},
      {"endpoints empty", kApp, std::nullopt, "endpoints", "[]", kNotHttps},
      {"endpoint http", kApp, std::nullopt, "endpoints",
       R"(["http://updates.pelliward.com/desktop/latest.json"])", kNotHttps},
      {"endpoint without host", kApp, std::nullopt, "endpoints", R"(["https://"])", kNotHttps},
      {"endpoint a number", kApp, std::nullopt, "endpoints", "[443]", kNotHttps},
      {"second endpoint bad", kApp, std::nullopt, "endpoints",
       R"(["https://a.example/desktop/latest.json", "ftp://b.example/"])", kNotHttps},
      {"scheme in capitals with a host", kApp, std::nullopt, "endpoints",
       R"(["HTTPS://Updates.Pelliward.com/desktop/latest.json"])", std::nullopt},
      {"insecure transport", kApp, std::nullopt, "dangerousInsecureTransportProtocol", "true",
       kUnsafe},
      {"invalid certificates", kApp, std::nullopt, "dangerousAcceptInvalidCerts", "true", kUnsafe},
      {"invalid host names", kApp, std::nullopt, "dangerousAcceptInvalidHostnames", "true",
       kUnsafe},
      {"downgrades", kApp, std::nullopt, "allowDowngrades", "true", kUnsafe},
      {"downgrades as a string", kApp, std::nullopt, "allowDowngrades", R"("true")", std::nullopt},
      {"unsafe option false", kApp, std::nullopt, "dangerousAcceptInvalidCerts", "false",
       std::nullopt},
      {"signed versions missing", kApp, std::nullopt, "requireSignedVersion", "-", kUnsigned},
      {"signed versions false", kApp, std::nullopt, "requireSignedVersion", "false", kUnsigned},
      {"signed versions as a string", kApp, std::nullopt, "requireSignedVersion", R"("true")",
       kUnsigned},
  });
  for (const GateRow& row : rows) {
    const auto result = evaluate_updater_gate(row.identifier, settings_for(row), row.variable);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name
    // tells which one failed.
    EXPECT_EQ(result.disabled_reason, row.reason) << row.name;
    EXPECT_EQ(result.enabled(), !row.reason.has_value()) << row.name;
  }
}

// Checks the application's real configuration; the table above uses its own handwritten settings
// and would not notice a change there.
TEST(UpdaterGate, TheShippedConfigurationEnablesUpdating) {
  const auto config = make_application_config();
  // Stops the test here, as the next statement dereferences `config`.
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(evaluate_updater_gate(config->app_identifier, config->plugin_settings, std::nullopt)
                  .enabled());
}

}  // namespace
}  // namespace pelliward
