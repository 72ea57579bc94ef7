// The proofs the bridge script computes (shared vector file) verify on the native side, and a
// single changed byte of the request, the command or the nonce does not.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bridge/pipeline.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

// Reads the shared vectors and runs each case through authenticate_bridge_call, first unchanged
// and then with one byte altered. Parsing with exceptions off turns a missing or malformed file
// into a discarded value, which the test's is_object check reports before any member is read. The
// domain tag and secret are checked and loaded once, then used for all cases.
nlohmann::json load_vectors() {
  std::ifstream in(std::string(PW_TEST_DATA_DIR) + "/proof-vectors.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

TEST(ProofVectors, SharedVectorsVerifyAndChangedBytesFail) {
  const nlohmann::json vectors = load_vectors();
  ASSERT_TRUE(vectors.is_object()) << "tests/data/proof-vectors.json is missing or malformed";
  ASSERT_EQ(vectors.value("domainTag", ""), PROOF_DOMAIN_TAG);
  const auto bytes = vectors["secret"].get<std::vector<int>>();
  // The loop below indexes `bytes` by the secret's size, so a shorter list would be read past its
  // end.
  ASSERT_EQ(bytes.size(), kBridgeSecretSize);
  BridgeSecret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) {
    secret[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  // With no cases the loop would check nothing and the test would still pass.
  ASSERT_FALSE(vectors["cases"].empty());
  const std::expected<std::string, std::string> page{std::string(testing::kAppPage)};
  const auto authenticate = [&](const std::string& command, const std::string& request,
                                const std::string& nonce) {
    const nlohmann::json payload = {{"request", request}, {"proof", {{"nonce", nonce}}}};
    return authenticate_bridge_call(page, payload, secret, command);
  };
  for (const auto& vector : vectors["cases"]) {
    const auto command = vector["command"].get<std::string>();
    const auto request = vector["request"].get<std::string>();
    const auto nonce = vector["nonce"].get<std::string>();
    SCOPED_TRACE(command);
    const auto ok = authenticate(command, request, nonce);
    ASSERT_TRUE(ok.has_value()) << native_error_code_name(ok.error().code);
    // Success hands back the request text exactly as it was signed.
    EXPECT_EQ(*ok, request);

    std::string changed_request = request;
    // Swapping between two closers guarantees a different last byte at the same length.
    changed_request.back() = changed_request.back() == '}' ? ']' : '}';
    std::string changed_nonce = nonce;
    // The replacement is still a lower-case hex digit, so the nonce keeps its valid form and fails
    // on its value.
    changed_nonce.front() = changed_nonce.front() == 'a' ? 'b' : 'a';
    std::string changed_command = command;
    changed_command.back() = 'X';
    for (const auto& failed : {authenticate(command, changed_request, nonce),
                               authenticate(command, request, changed_nonce),
                               authenticate(changed_command, request, nonce)}) {
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().code, NativeErrorCode::kInvalidProof);
    }
  }
}

}  // namespace
}  // namespace pelliward
