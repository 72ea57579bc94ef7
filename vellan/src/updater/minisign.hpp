#pragma once
// Minisign public keys and signatures, read strictly and verified with libsodium.
//   public key file:  "untrusted comment: ...\n" + Base64("Ed" | key id[8] | Ed25519 key[32]) +
//   "\n" signature file:   "untrusted comment: ...\n" + Base64(alg[2] | key id[8] | signature[64])
//   + "\n"
//                     "trusted comment: <text>\n" + Base64(global signature[64]) + "\n"
// alg "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file itself; the global
// signature covers the signature bytes followed by the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellan::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From the text of a public-key file.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> read_minisign_public_key(
    std::string_view text);
// From the text of a signature file.
[[nodiscard]] std::expected<MinisignSignature, std::string> read_minisign_signature(
    std::string_view text);

// The Base64 setting or feed field holding a file's text, decoded.
[[nodiscard]] std::expected<std::string, std::string> decode_base64_text(std::string_view base64);

// The trusted comment holds `field` as one of its blank-separated fields.
[[nodiscard]] bool trusted_comment_has(std::string_view comment, std::string_view field);

// Checks `data` against `signature` made with `key`; with `signed_version`, the trusted comment
// must also carry the field "version:<signed_version>".
[[nodiscard]] std::expected<void, std::string> verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& signature,
    std::span<const std::uint8_t> data, std::optional<std::string_view> signed_version);

}  // namespace vellan::updater
