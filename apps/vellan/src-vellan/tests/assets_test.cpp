/*
 * Compares the compiled-in asset table with the files in PW_DIST_DIR, which are read again while
 * the tests run. read_dist_file supplies the expected bytes and hash_source_of computes the
 * expected CSP source from them, so neither depends on the table under test. The tests then damage
 * a copy of the table to see that decoding refuses it, and go through the shell's view to see that
 * it gives the same files and hashes. The names in kScript and kStyle have to match the files in
 * that directory.
 */
#include "context/assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <fstream>
#include <platform/crypto.hpp>
#include <sstream>
#include <string>

#include "context/config.hpp"

namespace pelliward {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kScript = "assets/index-BJM741e2.js";
constexpr std::string_view kStyle = "assets/index-IQGPjzRH.css";

std::string read_dist_file(std::string_view path) {
  // Binary mode keeps line ends as they are, which the size and hash comparisons need. A file that
  // can't be opened gives an empty string, so a caller has to check for that.
  std::ifstream in(std::string(PW_DIST_DIR) + "/" + std::string(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::string hash_source_of(std::string_view text) {
  const auto digest = platform::crypto::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The buffer length includes the closing NUL that sodium_bin2base64 writes, which is why data()
  // can be read as a C string below.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)> base64{};
  sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64.data()) + "'";
}

TEST(LocalAssetTable, HoldsTheThreeFilesOfTheBootstrapPageCompressed) {
  const auto table = built_in_assets();
  ASSERT_EQ(table.files.size(), 3U);
  for (const auto path : {kIndex, kScript, kStyle}) {
    SCOPED_TRACE(path);
    const auto plain = read_dist_file(path);
    ASSERT_FALSE(plain.empty());
    // The table's keys start with "/", while get_asset takes the path without it.
    const auto stored = table.files.find("/" + std::string(path));
    ASSERT_NE(stored, table.files.end());
    EXPECT_LT(stored->second.brotli.size(), plain.size());
    EXPECT_EQ(get_asset(table, path), plain);
  }
  EXPECT_EQ(get_asset(table, "/index.html"), std::nullopt) << "paths are taken without '/'";
  EXPECT_EQ(get_asset(table, "index"), std::nullopt);
  EXPECT_EQ(get_asset(table, ""), std::nullopt);
}

TEST(LocalAssetTable, ScriptHashIsTheSha256OfTheScriptAsShipped) {
  const auto table = built_in_assets();
  ASSERT_EQ(table.global_hashes.size(), 1U);
  EXPECT_EQ(table.global_hashes[0].kind, vellan::CspHashSource::Kind::script);
  // 8 characters for the opening quote and "sha256-", 44 for the padded Base64 of 32 bytes and 1
  // for the closing quote.
  EXPECT_EQ(table.global_hashes[0].source.size(), 53U);
  EXPECT_EQ(table.global_hashes[0].source, hash_source_of(read_dist_file(kScript)));
  ASSERT_EQ(table.page_hashes.size(), 1U);
  EXPECT_TRUE(table.page_hashes.at("/index.html").empty()) << "the page has no inline code";

  // The global hash comes back for a path the table doesn't hold as well.
  for (const auto path : {kIndex, kScript, std::string_view("missing")}) {
    const auto hashes = asset_csp_hashes(table, path);
    ASSERT_EQ(hashes.size(), 1U) << path;
    EXPECT_EQ(hashes[0].source, table.global_hashes[0].source);
  }
  // The built-in page has no hashes of its own, so a copy gets one to make the order of the two
  // groups visible.
  auto with_inline = table;
  with_inline.page_hashes["/index.html"].push_back(
      {vellan::CspHashSource::Kind::style, "'sha256-inline'"});
  const auto hashes = asset_csp_hashes(with_inline, kIndex);
  ASSERT_EQ(hashes.size(), 2U);
  EXPECT_EQ(hashes[1].source, "'sha256-inline'") << "page sources follow the global ones";
}

TEST(LocalAssetTable, DecodingIsBoundedAndChecked) {
  auto table = built_in_assets();
  auto& script = table.files.at("/assets/index-BJM741e2.js");
  // plain_size bounds the decoder's output; one byte less than the real size makes the same stream
  // fail.
  script.plain_size -= 1;
  EXPECT_EQ(get_asset(table, kScript), std::nullopt) << "more output than recorded";
  // The size is put back first, so that the shortened stream is the sole cause of the next
  // failure.
  script.plain_size += 1;
  script.brotli = script.brotli.first(script.brotli.size() / 2);
  EXPECT_EQ(get_asset(table, kScript), std::nullopt) << "a truncated stream";
}

TEST(LocalAssetTable, ShellViewServesTheSameFilesAndPolicy) {
  const auto assets = to_shell_assets(built_in_assets(), kContentSecurityPolicy);
  EXPECT_EQ(assets.content_security_policy, kContentSecurityPolicy);
  EXPECT_EQ(kContentSecurityPolicy.size(), 199U);
  for (const auto path : {kIndex, kScript, kStyle}) {
    EXPECT_EQ(assets.get_asset(path), read_dist_file(path)) << path;
  }
  EXPECT_EQ(assets.get_asset("missing.html"), std::nullopt);
  const auto hashes = assets.csp_hashes(kIndex);
  ASSERT_EQ(hashes.size(), 1U);
  EXPECT_EQ(hashes[0].source, hash_source_of(read_dist_file(kScript)));
}

}  // namespace
}  // namespace pelliward
