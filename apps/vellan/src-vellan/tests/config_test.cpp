/*
 * Pins the values compiled into the application: its configuration, plugin settings, package
 * metadata, version parser and the context built from all of these. Most checks compare with exact
 * literals or counts, so an intended change to a constant has to be made here too. URLs are parsed
 * and compared part by part, and the updater key is decoded down to its binary record with
 * base64_decode.
 */
#include "context/config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <platform/url.hpp>
#include <string>
#include <vector>

#include "context/context.hpp"

namespace pelliward {
namespace {

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  // Decoded data is shorter than its Base64 text, so the text's length is always enough room; the
  // real length is set afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  // With no end pointer given, libsodium fails unless the whole text is consumed. A trailing
  // newline is therefore an error, and the caller gets an empty vector.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

TEST(ApplicationConfig, HoldsTheCompiledInValues) {
  const auto config = make_application_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->product_name, "Pelliward");
  EXPECT_EQ(config->app_version, "0.1.8");
  EXPECT_TRUE(config->declared_windows.empty());
  EXPECT_EQ(config->content_security_policy.size(), 199U);
  // The comparison covers the order of the ids as well as the ids.
  EXPECT_EQ(config->capability_ids,
            (std::vector<std::string>{"bootstrap", "desktop-updater", "remote-production"}));
  EXPECT_EQ(config->frontend_dist, "../dist");
  EXPECT_EQ(config->macos_minimum_system_version, "10.13");
  const auto dev = platform::url::parse(config->dev_url);
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->scheme, "http");
  EXPECT_EQ(platform::url::effective_port(*dev), 1420);
  EXPECT_EQ(platform::url::pathname(*dev), "/");
}

TEST(ApplicationConfig, IdentifierIsReverseDnsAndKeepsUpdatingOn) {
  const auto config = make_application_config();
  ASSERT_TRUE(config.has_value());
  const std::string& id = config->app_identifier;
  EXPECT_FALSE(id.ends_with(".internal"));
  // Two dots mean at least three labels, as in "com.example.app".
  EXPECT_GE(std::ranges::count(id, '.'), 2);
  for (char c : id) {
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') << id;
  }
}

TEST(PluginSettings, DeepLinkDeclaresTheSchemeExactly) {
  const auto config = make_application_config();
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->plugin_settings.size(), 2U);
  // Comparing the dumped text catches an extra member as well as a wrong one. The names differ by
  // platform: "schemes" under desktop, "scheme" under mobile.
  EXPECT_EQ(
      config->plugin_settings.at("deep-link").dump(),
      R"({"desktop":{"schemes":["pelliward"]},"mobile":[{"appLink":false,"scheme":["pelliward"]}]})");
}

// The members the updater gate tests: a real public key, https endpoints only, signed versions
// required, none of the unsafe switches.
TEST(PluginSettings, UpdaterSettingsPassTheUpdaterGate) {
  const auto config = make_application_config();
  ASSERT_TRUE(config.has_value());
  const auto& updater = config->plugin_settings.at("updater");
  // The full list of keys is compared, so a switch added to the updater settings fails here even
  // if its value is harmless.
  std::vector<std::string> members;
  for (const auto& [key, value] : updater.items()) {
    members.push_back(key);
  }
  EXPECT_EQ(members,
            (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");

  ASSERT_EQ(updater.at("endpoints").size(), 1U);
  const auto endpoint = platform::url::parse(updater.at("endpoints")[0].get<std::string>());
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->scheme, "https");
  EXPECT_EQ(platform::url::pathname(*endpoint), "/desktop/latest.json");
  // The endpoint has to be a bare https address: no query, no fragment, and no user name or
  // password.
  EXPECT_FALSE(endpoint->query.has_value());
  EXPECT_FALSE(endpoint->fragment.has_value());
  EXPECT_FALSE(platform::url::includes_credentials(*endpoint));

  // The key is the Base64 text of a minisign public-key file: a comment line, then the Base64
  // record "Ed" + 8-byte key id + 32-byte Ed25519 key.
  const auto pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152U);
  EXPECT_EQ(pubkey.find("PLACEHOLDER"), std::string::npos);
  const auto file = base64_decode(pubkey);
  const std::string text(file.begin(), file.end());
  // These are ASSERTs because the slicing below relies on a first line and on a final newline.
  ASSERT_TRUE(text.starts_with("untrusted comment: ")) << text;
  ASSERT_TRUE(text.ends_with("\n"));
  const auto newline = text.find('\n');
  // Takes what lies between the first newline and the last one. With 10 characters and the first
  // newline at index 4, substr(5, 4) covers 5 to 8 and leaves out the newline at 9, which
  // base64_decode would refuse.
  const auto record = base64_decode(text.substr(newline + 1, text.size() - newline - 2));
  // 2 + 8 + 32 bytes; the check also guards the two index reads after it.
  ASSERT_EQ(record.size(), 42U);
  EXPECT_EQ(record[0], 'E');
  EXPECT_EQ(record[1], 'd');
}

TEST(PackageMetadata, VersionIsParsedFromTheAppVersion) {
  const auto package = make_package_metadata();
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(package->name, "Pelliward");
  // The two empty strings are the pre-release and build parts, which "0.1.8" doesn't have.
  EXPECT_EQ(package->version, (SemanticVersion{0, 1, 8, "", ""}));
  EXPECT_EQ(to_string(package->version), "0.1.8");
  EXPECT_EQ(package->authors, "Pelliward");
  EXPECT_EQ(package->description, "Controlled Vellan shell for Pelliward");
  EXPECT_FALSE(package->package_name.empty());
}

TEST(SemanticVersion, ParsesStrictly) {
  struct Row {
    std::string_view text;
    std::optional<SemanticVersion> parsed;
  };
  // The near misses mark the limits of the rules. "1.0.0-01" fails because a numeric pre-release
  // part may not start with zero, while "0a" passes because it holds a letter, and "007" passes
  // because build parts have no such rule. Missing, extra and empty parts fail too.
  const auto cases = std::to_array<Row>({
      {"0.1.8", SemanticVersion{0, 1, 8, "", ""}},
      {"10.20.30-rc.1+build.007", SemanticVersion{10, 20, 30, "rc.1", "build.007"}},
      {"1.0.0-0a.x-y", SemanticVersion{1, 0, 0, "0a.x-y", ""}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-a_b", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"1.0.x", std::nullopt},
      {"", std::nullopt},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text), c.parsed) << c.text;
    if (c.parsed) {
      // Accepted text has to come back unchanged, so neither the pre-release nor the build part
      // may be lost or rewritten.
      EXPECT_EQ(to_string(*c.parsed), c.text);
    }
  }
}

TEST(ApplicationContext, BuildsFromConstants) {
  const auto context = build_application_context(built_in_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.app_identifier, kAppIdentifier);
  EXPECT_EQ(context->assets.files.size(), 3U);
  // Exact totals: a command or a manifest added to the context has to be counted here.
  EXPECT_EQ(context->access_table.commands.size(), 14U);
  EXPECT_EQ(context->permission_catalog.manifests.size(), 15U);

  ASSERT_TRUE(context->default_window_icon.has_value());
  const auto& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  // 32 x 32 pixels of four bytes each; the loop below relies on this size when it reads up to i +
  // 3.
  ASSERT_EQ(icon.rgba.size(), 4096U);
  // The mark is drawn on a transparent ground in #3B82F6.
  EXPECT_EQ(icon.rgba[3], 0) << "the top-left corner is transparent";
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // The colour is checked on fully opaque pixels; partly transparent ones are passed over.
    if (icon.rgba[i + 3] == 255) {
      ++opaque;
      EXPECT_EQ(icon.rgba[i], 0x3B);
      EXPECT_EQ(icon.rgba[i + 1], 0x82);
      EXPECT_EQ(icon.rgba[i + 2], 0xF6);
    }
  }
  // Without a minimum, an icon with no opaque pixel would pass the loop with no colour checked.
  // The bound is about a tenth of the 1024 pixels.
  EXPECT_GT(opaque, 100U);
}

}  // namespace
}  // namespace pelliward
