// Declared embedded origins: the host and list rules, the command, and the stored file.

#include "bridge/embedded_origins.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bridge_test_support.hpp"
#include "origins_files.hpp"

namespace pelliward {
namespace {

namespace fs = std::filesystem;
using testing::BridgeHarness;
using testing::expect_failure;
using testing::fresh_id;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string label(std::size_t n) {
  // NOLINTNEXTLINE(modernize-return-braced-init-list): braces would pick the initializer list.
  return std::string(n, 'a');
}

TEST(OriginHost, Rules) {
  // 253 bytes made of 63-byte labels: 63*3 + 61 + 3 dots.
  const std::string host253 = label(63) + "." + label(63) + "." + label(63) + "." + label(61);
  ASSERT_EQ(host253.size(), 253U);
  // The pairs sit on both sides of each limit. Adding "a" to the 253-byte host gives 254 bytes,
  // but its last label grows only from 61 to 62, so the total length alone refuses it. A 63-byte
  // label passes and a 64-byte one does not. The name localhost is refused as the last label but
  // accepted in front, and a single label such as "com" is not enough.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"example.com", true},
      {"a-b.example.com", true},
      {"localhost.example.com", true},
      {"xn--bcher-kva.example", true},
      {host253, true},
      {host253 + "a", false},
      {label(63) + ".com", true},
      {label(64) + ".com", false},
      {"com", false},
      {"", false},
      {"127.0.0.1", false},
      {"example.localhost", false},
      {"example.", false},
      {".example.com", false},
      {"a..com", false},
      {"-a.com", false},
      {"a-.com", false},
      {"Example.com", false},
      {"a_b.com", false},
      {"*.example.com", false},
      {"example.com:443", false},
      {"bücher.example", false},
  };
  for (const auto& [host, valid] : cases) {
    EXPECT_EQ(is_valid_origin_host(host), valid) << host;
  }
}

TEST(OriginPatterns, ListRules) {
  const auto parse = [](std::vector<std::string> texts) { return parse_origin_patterns(texts); };
  // The repeated text is dropped and the first position kept, so four texts give three patterns.
  // The wildcard and the plain example.com both stay, because they differ in the flag.
  const auto both = parse({"https://a.example.com", "https://*.example.com",
                           "https://a.example.com", "https://example.com"});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(*both, (std::vector<OriginPattern>{
                       {false, "a.example.com"}, {true, "example.com"}, {false, "example.com"}}));
  for (const char* bad :
       {"http://example.com", "HTTPS://example.com", "https://Example.com", "https://example.com/",
        "https://example.com:443", "https://example.com.", "https://*.com", "https://*.",
        "https://", "https://*example.com", "https://a-.example.com", "https://1.2.3.4"}) {
    // A good origin comes first each time, so the failure shows that one bad text refuses the
    // whole list instead of being skipped.
    EXPECT_FALSE(parse({"https://fine.example", bad}).has_value()) << bad;
  }
  std::vector<std::string> sixteen;
  sixteen.reserve(16);
  for (int i = 0; i < 16; ++i) {
    // The hosts h0 to h15 are all different, so the sixteen that are accepted are not reduced by
    // duplicate removal.
    sixteen.push_back("https://h" + std::to_string(i) + ".example.com");
  }
  EXPECT_TRUE(parse(sixteen).has_value());
  // Seventeen texts are refused even when a duplicate would leave sixteen.
  sixteen.push_back(sixteen.front());
  EXPECT_FALSE(parse(sixteen).has_value());
  // An empty list is valid input and parses to an empty result, which is what lets a page withdraw
  // its origins.
  EXPECT_EQ(parse({})->size(), 0U);
  // The reverse of parsing: the flag becomes the "*." prefix again, giving the form that is
  // written to the file.
  EXPECT_EQ(origin_pattern_text({true, "example.com"}), "https://*.example.com");
}

std::string declare(const std::string& id, std::vector<std::string> origins) {
  return nlohmann::json{{"requestId", id}, {"origins", std::move(origins)}}.dump();
}

TEST(DeclareEmbeddedOrigins, ReplacesTheListAndStoresItWhenItChanges) {
  TempDir dir;
  BridgeHarness harness;
  // Loading also sets the directory that later declarations store to. Neither it nor its parent
  // exists yet, so the first store has to create both levels.
  load_stored_origins(*harness.state->embedded_origins, dir.path() / "nested");
  EXPECT_FALSE(fs::exists(dir.path()));  // loading never writes
  harness.handshake_at(5);
  // Each declaration carries a fresh request id, so that sending an equal list again tests the
  // comparison of lists and not the refusal of a repeated request.
  const auto send = [&](std::vector<std::string> origins) {
    return harness.envelope("native_declare_embedded_origins",
                            declare(fresh_id(), std::move(origins)));
  };
  const fs::path file = dir.path() / "nested" / "embedded-origins.json";

  // An empty declaration over an empty list changes nothing: no file.
  EXPECT_EQ(send({})["status"], "success");
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(
      send({"https://a.example.com", "https://*.example.com", "https://a.example.com"})["status"],
      "success");
  // Three texts were sent and two are stored: the file holds the list after duplicates are
  // removed, in the order declared.
  EXPECT_EQ(read_file(file), R"({"origins":["https://a.example.com","https://*.example.com"]})");
  EXPECT_EQ(embedded_origin_list(*harness.state->embedded_origins).size(), 2U);

  // An equal declaration leaves the file alone, even when it was deleted meanwhile.
  fs::remove(file);
  EXPECT_EQ(send({"https://a.example.com", "https://*.example.com"})["status"], "success");
  EXPECT_FALSE(fs::exists(file));

  // Another order is a change.
  EXPECT_EQ(send({"https://*.example.com", "https://a.example.com"})["status"], "success");
  EXPECT_EQ(read_file(file), R"({"origins":["https://*.example.com","https://a.example.com"]})");

  EXPECT_EQ(send({})["status"], "success");
  // Clearing a list that held entries is a change, so the file is rewritten with an empty array
  // and not deleted.
  EXPECT_EQ(read_file(file), R"({"origins":[]})");
  // No temporary file may remain beside the stored one after the writes above.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(DeclareEmbeddedOrigins, RefusalsAndMemoryOnlyWithoutDirectory) {
  BridgeHarness harness;
  harness.handshake_at(5);
  // The last case is one origin repeated 17 times. It would shrink to a single entry, but the
  // count is checked before duplicates are removed.
  for (const auto& origins : std::vector<std::vector<std::string>>{
           {"https://ok.example.com", "https://bad-.example.com"},
           {"https://1.2.3.4"},
           std::vector<std::string>(17, "https://a.example.com")}) {
    expect_failure(
        harness.envelope("native_declare_embedded_origins", declare(fresh_id(), origins)),
        "INVALID_ARGUMENT", "");
  }
  // This harness never called load_stored_origins, so no directory was set. The declaration still
  // succeeds and replaces the list in memory.
  EXPECT_EQ(harness.envelope("native_declare_embedded_origins",
                             declare(fresh_id(), {"https://a.example.com"}))["status"],
            "success");
  EXPECT_EQ(embedded_origin_list(*harness.state->embedded_origins),
            (std::vector<OriginPattern>{{false, "a.example.com"}}));
}

TEST(StoredOrigins, LoadingCases) {
  // The number is how many origins survive loading. One fault anywhere, such as a non-string
  // entry, a bad host, a second origins member or text after the end, gives 0 and not the entries
  // that were good. The array form is accepted with exactly one element, so the same array with a
  // second element loads nothing.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"origins":["https://a.example.com","https://*.b.example"]})", 2},
      {R"( {"version":3,"origins":["https://a.example.com"],"x":{"y":[1]}} )", 1},
      {R"([["https://a.example.com"]])", 1},
      {R"({"origins":[]})", 0},
      // Members of other names are skipped whatever they hold: repeated names, and nesting
      // deeper than any request may go.
      {R"({"x":{"k":1,"k":2},"origins":["https://a.example.com"],"x":)" + std::string(80, '[') +
           std::string(80, ']') + "}",
       1},
      {R"({"origins":["https://a.example.com"],"origins":["https://a.example.com"]})", 0},
      {R"({"origins":["https://a.example.com",5]})", 0},
      {R"({"origins":["https://a.example.com","https://bad_.example.com"]})", 0},
      {R"({"other":[]})", 0},
      {R"([["https://a.example.com"],[]])", 0},
      {R"({"origins":["https://a.example.com"]} x)", 0},
      {"not json", 0},
  };
  for (const auto& [text, count] : cases) {
    TempDir dir;
    write_file(dir.file(), text);
    EmbeddedOrigins origins;
    // The list starts with an old entry, so an expected count of 0 proves that a refused file
    // clears the list and does not just leave it alone.
    origins.list = {{false, "stale.example.com"}};
    load_stored_origins(origins, dir.path());
    EXPECT_EQ(origins.list.size(), count) << text;
    // The directory is taken over even when the text was refused.
    EXPECT_EQ(origins.data_directory, dir.path());
    EXPECT_EQ(read_file(dir.file()), text);  // never rewritten by loading
  }
  // The limit of sixteen counts texts in the stored file too: 17 copies of one origin load
  // nothing, though they would reduce to one.
  std::vector<std::string> seventeen(17, "https://a.example.com");
  TempDir dir;
  write_file(dir.file(), nlohmann::json{{"origins", seventeen}}.dump());
  EmbeddedOrigins origins;
  load_stored_origins(origins, dir.path());
  EXPECT_TRUE(origins.list.empty());

  TempDir missing;
  // A directory that does not exist is no error: the list is empty, and the path replaces the one
  // set by the load before.
  load_stored_origins(origins, missing.path());
  EXPECT_TRUE(origins.list.empty());
  EXPECT_EQ(origins.data_directory, missing.path());
}

}  // namespace
}  // namespace pelliward
