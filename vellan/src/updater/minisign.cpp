/*
 * Turns minisign key and signature text into fixed-size fields and checks data against them with
 * libsodium. Both readers split the text into lines, test the comment prefixes, decode the Base64
 * lines to an exact byte count and then slice the result into arrays. The verifier takes those
 * parsed values and stops at the first failure, going from key id to data signature, then to the
 * signature over the trusted comment, and last to the version named in that comment. Failures come
 * back as error text.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellan::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure, so
// only a negative value counts as failed. The static keeps the first answer for the life of the
// process; a failed start is not tried again.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a file whose every line ends in a line feed (the last one may lack it).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\nb\n" gives two lines, and so does
  // "a\n\n", whose second line is empty. A carriage return stays part of its line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The Base64 alphabet and its padding. libsodium 1.0.18 decodes some bytes outside it as if they
// were letters ("\xd8ryb" reads as three bytes), so the text is checked before it is decoded.
bool in_base64_alphabet(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view base64) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("libsodium cannot start"));
  }
  if (!in_base64_alphabet(base64)) {
    return std::unexpected(std::string("not Base64"));
  }
  // Room for whole groups of four characters plus one spare group: 56 characters get 45 bytes, of
  // which a 42-byte record fills 42.
  std::vector<std::uint8_t> bytes(base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
  // characters, so the pointer must be compared with the end of the text. This variant also
  // demands the padding.
  if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return std::unexpected(std::string("not Base64"));
  }
  bytes.resize(length);
  return bytes;
}

// A Base64 line holding exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> decode_record(std::string_view line,
                                                                    std::size_t size,
                                                                    std::string_view what) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) {
    return std::unexpected(std::string(what) + " is malformed");
  }
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t offset) {
  // The caller guarantees that offset + N lies within `bytes`; the exact sizes enforced by
  // decode_record give that, as in 10 + 32 = 42 for the key.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

// Compares whole words, so "version:1.2" is not found in "version:1.2.3". A `field` that is empty
// or holds a blank never matches.
bool has_field(std::string_view comment, std::string_view field) {
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      return false;
    }
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == field) {
      return true;
    }
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end);
  }
  return false;
}

}  // namespace

bool trusted_comment_has(std::string_view comment, std::string_view field) {
  return has_field(comment, field);
}

std::expected<std::string, std::string> decode_base64_text(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return std::string(bytes->begin(), bytes->end());
}

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  // An extra blank line at the end counts as a third line and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the updater public key is not a minisign public key"));
  }
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  auto record = decode_record(lines[1], 42, "the updater public key");
  if (!record) {
    return std::unexpected(record.error());
  }
  if ((*record)[0] != 'E' || (*record)[1] != 'd') {
    return std::unexpected(std::string("the updater public key is not an Ed25519 key"));
  }
  MinisignPublicKey key;
  copy_into(key.key_id, *record, 2);
  copy_into(key.key, *record, 10);
  return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the update's signature is not a minisign signature"));
  }
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto record = decode_record(lines[1], 74, "the update's signature");
  if (!record) {
    return std::unexpected(record.error());
  }
  auto global = decode_record(lines[3], 64, "the update's signature");
  if (!global) {
    return std::unexpected(global.error());
  }
  MinisignSignature signature;
  // The signature itself says which form was signed; verify_minisign follows this flag when it
  // chooses between the hash and the raw data.
  if ((*record)[0] == 'E' && (*record)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*record)[0] == 'E' && (*record)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return std::unexpected(std::string("the update's signature has an unknown algorithm"));
  }
  copy_into(signature.key_id, *record, 2);
  copy_into(signature.signature, *record, 10);
  // The prefix is cut off because the global signature covers only the text after it. The copy
  // also frees the result from the lifetime of `text`.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data,
                                                 std::optional<std::string_view> signed_version) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("libsodium cannot start"));
  }
  // Matching ids prove nothing by themselves; the two signature checks below do that. This test
  // gives a clearer error for the wrong key.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  // Declared outside the branch because `message` may still view it when the signature is checked.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = data;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the update's signature does not verify"));
  }
  // Rebuilds what the global signature covers: the 64 signature bytes, then the comment. A comment
  // taken from another signature therefore fails here.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update's trusted comment does not verify"));
  }
  // Must come after the global check, since until then the comment is unproven text. Without a
  // `signed_version` the test is skipped; with "1.2.3" the comment must hold the word
  // "version:1.2.3".
  if (signed_version &&
      !has_field(signature.trusted_comment, "version:" + std::string(*signed_version))) {
    return std::unexpected("the update was not signed as version " + std::string(*signed_version));
  }
  return {};
}

}  // namespace vellan::updater
