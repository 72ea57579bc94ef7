// The compiled-in contract document: its form, its references and its agreement with the types.

#include "bridge/contract_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <platform/crypto.hpp>
#include <platform/json.hpp>
#include <set>
#include <string>

#include "contract_schema.hpp"

namespace pelliward {
namespace {

using platform::json::Value;

Value document() {
  auto value = platform::json::parse_strict(BRIDGE_CONTRACT_JSON);
  EXPECT_TRUE(value.has_value());
  return value.value_or(Value{});
}

TEST(ContractDocument, OneSortedCompactLineWithItsOwnFingerprint) {
  ASSERT_TRUE(BRIDGE_CONTRACT_JSON.ends_with("}\n"));
  const std::string_view line = BRIDGE_CONTRACT_JSON.substr(0, BRIDGE_CONTRACT_JSON.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string_view::npos);
  Value value = document();
  EXPECT_EQ(*platform::json::write_compact_sorted(value), line);

  const auto fingerprint = contract_fingerprint_of(BRIDGE_CONTRACT_JSON);
  ASSERT_TRUE(fingerprint.has_value());
  value.erase("contractFingerprint");
  const std::string unsigned_text = *platform::json::write_compact_sorted(value);
  EXPECT_EQ(*fingerprint, platform::crypto::hex_encode(
                              platform::crypto::sha256(platform::crypto::bytes_of(unsigned_text))));
  // The build's generator and the library agree, and the fingerprint the handshake answers
  // with is the one read from the document now.
  EXPECT_EQ(*protocol::generate_contract_document(), BRIDGE_CONTRACT_JSON);
  EXPECT_EQ(BRIDGE_CONTRACT_FINGERPRINT, *fingerprint);
}

TEST(ContractDocument, TopLevelMembers) {
  const Value value = document();
  EXPECT_EQ(value["appUrl"], "https://app.pelliward.com");
  EXPECT_EQ(value["stagingAppUrl"], "https://staging.pelliward.com");
  EXPECT_EQ(value["authCallbackUrl"], "pelliward://auth/callback");
  EXPECT_EQ(value["stagingAuthCallbackUrl"], "pelliward-dev://auth/callback");
  EXPECT_EQ(value["generatedFileWarning"],
            "Generated from apps/vellan/src-vellan/src/protocol.hpp. Do not edit manually.");
  EXPECT_EQ(value["platforms"], Value::parse(R"(["android","ios","macos","windows","linux"])"));
  EXPECT_EQ(value["protocolVersion"], Value::parse(R"({"major":2,"minor":5})"));
  const Value& schema = value["schema"];
  EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(schema["title"], "ContractSchema");
  EXPECT_EQ(schema["definitions"].size(), 34U);
  EXPECT_EQ(schema["properties"].size(), 23U);
  EXPECT_EQ(schema["required"].size(), 23U);
  EXPECT_EQ(value["commands"].size(), 9U);
  EXPECT_EQ(schema["definitions"]["NativeErrorCode"]["enum"].size(), 10U);
}

TEST(ContractDocument, EveryReferenceResolves) {
  const Value value = document();
  const Value& definitions = value["schema"]["definitions"];
  std::size_t refs = 0;
  const std::function<void(const Value&)> walk = [&](const Value& node) {
    if (node.is_object()) {
      if (const auto it = node.find("$ref"); it != node.end()) {
        const std::string ref = it->get<std::string>();
        ASSERT_TRUE(ref.starts_with("#/definitions/")) << ref;
        EXPECT_TRUE(definitions.contains(ref.substr(14))) << ref;
        ++refs;
      }
    }
    if (node.is_structured()) {
      for (const auto& child : node) {
        walk(child);
      }
    }
  };
  walk(value["schema"]);
  EXPECT_GT(refs, 40U);
  for (const auto& [name, command] : value["commands"].items()) {
    for (const char* side : {"request", "result"}) {
      const std::string pointer = command[side].get<std::string>();
      ASSERT_TRUE(pointer.starts_with("#/schema/definitions/")) << name;
      EXPECT_TRUE(definitions.contains(pointer.substr(21))) << pointer;
    }
  }
}

}  // namespace
}  // namespace pelliward
