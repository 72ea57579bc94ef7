// Signatures made by the real minisign tool verify, and every kind of tampering is caught.

#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace vellan::updater {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::run_tool;
using testing::ScratchDir;
using testing::write_file;

// The path must be absolute because run_tool hands it to posix_spawn, which does no PATH search.
constexpr const char* kMinisign = "/usr/bin/minisign";
constexpr std::string_view kArchive = "pretend this is a gzip-compressed tree\n";

// Each test gets its own directory with key pairs "a" and "b" and the archive. Signatures pass
// from sign to verify as text, so a test can alter one in between.
class MinisignVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the directory could not be made, and the relative names would then land
    // in the working directory. A fatal failure here also skips the test body.
    ASSERT_FALSE(dir.path().empty());
    for (const char* name : {"a", "b"}) {
      // -W leaves the secret key without a password, so no run waits for one; run_tool gives the
      // tool no terminal input.
      ASSERT_EQ(run_tool({kMinisign, "-G", "-W", "-p", path(name + std::string(".pub")), "-s",
                          path(name + std::string(".key"))}),
                0);
    }
    write_file(dir.path() / "archive", kArchive);
  }

  [[nodiscard]] std::string path(const std::string& name) const {
    return (dir.path() / name).string();
  }

  // The signature file's text for the archive, signed by `key` with `comment`.
  std::string sign(const std::string& key, const std::string& comment, bool legacy = false) {
    std::vector<std::string> argv = {kMinisign, "-S",
                                     "-s",      path(key + ".key"),
                                     "-m",      path("archive"),
                                     "-x",      path("archive.minisig"),
                                     "-t",      comment};
    if (legacy) {
      argv.emplace_back("-l");
    }
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // Each call reuses archive.minisig, so keep the returned text rather than the file.
    EXPECT_EQ(run_tool(argv), 0);
    return read_file(dir.path() / "archive.minisig");
  }

  // Stops at the first step that fails and passes on its message, so an error may come from either
  // reader or from the verification. `data` is what gets checked, whatever the file on disk holds.
  std::expected<void, std::string> verify(const std::string& key_name,
                                          const std::string& signature_text, std::string_view data,
                                          std::string_view version) {
    auto key = read_minisign_public_key(read_file(dir.path() / (key_name + ".pub")));
    if (!key) {
      return std::unexpected(key.error());
    }
    auto signature = read_minisign_signature(signature_text);
    if (!signature) {
      return std::unexpected(signature.error());
    }
    return verify_minisign(*key, *signature, bytes_of(data), version);
  }

  ScratchDir dir;
};

TEST_F(MinisignVerification, RealSignaturesVerify) {
  const std::string comment = "timestamp:1700000000\tfile:archive version:1.2.3";
  const auto prehashed = sign("a", comment);
  // Makes sure the default run gives the prehashed form, so that this half and the -l half cover
  // different ones.
  ASSERT_TRUE(read_minisign_signature(prehashed)->prehashed);
  EXPECT_TRUE(verify("a", prehashed, kArchive, "1.2.3").has_value());

  const auto legacy = sign("a", comment, true);
  ASSERT_FALSE(read_minisign_signature(legacy)->prehashed);
  EXPECT_TRUE(verify("a", legacy, kArchive, "1.2.3").has_value());
}

TEST_F(MinisignVerification, TamperingFails) {
  const std::string good_comment = "timestamp:1700000000 file:archive version:1.2.3";
  std::string changed_archive(kArchive);
  // Turns the 'n' of "pretend" into 'o'; the length stays the same.
  changed_archive[5] ^= 0x01;

  struct Case {
    const char* what;
    // A function, so that signing happens inside the loop, under the case's trace.
    std::function<std::string()> signature;
    std::string data;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"one changed byte of the archive", [&] { return sign("a", good_comment); }, changed_archive,
       "signature does not verify"},
      {"signed with another key", [&] { return sign("b", good_comment); }, std::string(kArchive),
       "another key"},
      {"an edited trusted comment",
       [&] {
         auto text = sign("a", good_comment);
         // "version:1.2.3" is 13 characters, and so is its replacement. The archive's own
         // signature is untouched; only the global signature covers the comment.
         text.replace(text.find("version:1.2.3"), 13, "version:9.9.9");
         return text;
       },
       std::string(kArchive), "trusted comment does not verify"},
      {"a trusted comment naming another version",
       [&] { return sign("a", "timestamp:1700000000 file:archive version:1.2.4"); },
       std::string(kArchive), "not signed as version 1.2.3"},
      {"a version only as part of a field",
       [&] { return sign("a", "timestamp:1700000000 file:archive xversion:1.2.3"); },
       std::string(kArchive), "not signed as version 1.2.3"},
      {"a truncated signature file",
       [&] {
         auto text = sign("a", good_comment);
         // Removes the newline and 19 of the last line's 88 Base64 characters. The 69 left are not
         // a multiple of four.
         return text.substr(0, text.size() - 20);
       },
       std::string(kArchive), "malformed"},
      {"a signature file without its global signature",
       [&] {
         auto text = sign("a", good_comment);
         // Searching from size - 2 skips the final newline and finds the one before the last line:
         // "a\nb\n" becomes "a\n".
         return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
       },
       std::string(kArchive), "not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = verify("a", c.signature(), c.data, "1.2.3");
    ASSERT_FALSE(result.has_value());
    // The message shows which check refused, so a case cannot pass for an unrelated reason.
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
}

TEST_F(MinisignVerification, VersionCheckIsOptional) {
  const auto signature = sign("a", "timestamp:1700000000 file:archive");
  EXPECT_FALSE(verify("a", signature, kArchive, "1.2.3").has_value());
  auto key = read_minisign_public_key(read_file(dir.path() / "a.pub"));
  auto parsed = read_minisign_signature(signature);
  ASSERT_TRUE(key && parsed);
  // With no version asked for, the same signature that was refused above is accepted.
  EXPECT_TRUE(verify_minisign(*key, *parsed, bytes_of(kArchive), std::nullopt).has_value());
}

TEST(MinisignReading, MalformedKeysAreRefused) {
  // "RWQ=" decodes to just "Ed", with no key id or key. "RWO" in place of "RWS" changes only the
  // second byte, from 'd' to 'c'.
  const std::vector<std::string> keys = {
      "",
      "untrusted comment: minisign public key\n",
      "untrusted comment: x\nRWQ=\n",
      // Right length, but a secret-key algorithm name instead of "Ed".
      "untrusted comment: x\nRWOolFx+3edH3CyzHxhfqj0iw3pcR8PT6LdSQ6r44A0Mwh1AaiFLDjma\n",
      "comment: x\nRWSolFx+3edH3CyzHxhfqj0iw3pcR8PT6LdSQ6r44A0Mwh1AaiFLDjma\n",
      "untrusted comment: x\nRWSolFx+3edH3CyzHxhfqj0iw3pcR8PT6LdSQ6r44A0Mwh1AaiFLDjma\nmore\n",
  };
  for (const auto& text : keys) {
    EXPECT_FALSE(read_minisign_public_key(text).has_value()) << text;
  }
  // The control: the same key line as in the last two refused texts, without their defects.
  EXPECT_TRUE(
      read_minisign_public_key(
          "untrusted comment: x\nRWSolFx+3edH3CyzHxhfqj0iw3pcR8PT6LdSQ6r44A0Mwh1AaiFLDjma\n")
          .has_value());
}

// Only the Base64 alphabet is read, in the settings' key, the feed's signature and the lines of
// both files; libsodium alone decodes some bytes outside it.
TEST(MinisignReading, BytesOutsideTheBase64AlphabetAreRefused) {
  EXPECT_EQ(decode_base64_text("cnli"), "ryb");
  const std::string key_line = "RWSolFx+3edH3CyzHxhfqj0iw3pcR8PT6LdSQ6r44A0Mwh1AaiFLDjma";
  // '-' and '_' belong to the URL-safe Base64 variant. Assigning '\0' keeps a std::string's
  // length, so the byte itself must cause the refusal.
  for (const char c : {'\x80', '\xb0', '\xd8', '\xff', '-', '_', ' ', '.', '\0'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    std::string text = "cnli";
    text[0] = c;
    EXPECT_FALSE(decode_base64_text(text).has_value());
    std::string line = key_line;
    line[20] = c;
    EXPECT_FALSE(read_minisign_public_key("untrusted comment: x\n" + line + "\n").has_value());
  }
}

}  // namespace
}  // namespace vellan::updater
