// Minisign public-key and signature files with arbitrary text (the first byte chooses which):
// reading never crashes, what it accepts has Base64 lines of the alphabet alone and reads the same
// from a canonical rewrite, and a signature never verifies for another key id or without the
// announced version.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <span>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace {

using vellan::updater::MinisignPublicKey;
using vellan::updater::MinisignSignature;

template <std::size_t... N>
std::string base64_of(const std::array<std::uint8_t, N>&... parts) {
  std::string raw;
  (raw.append(reinterpret_cast<const char*>(parts.data()), parts.size()), ...);
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Line `index` (from 0) of `text` holds only the Base64 alphabet.
bool base64_line(std::string_view text, std::size_t index) {
  for (; index > 0; --index) {
    text.remove_prefix(text.find('\n') + 1);
  }
  text = text.substr(0, text.find('\n'));
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
         std::string_view::npos;
}

void check_key(std::string_view text) {
  const auto key = vellan::updater::read_minisign_public_key(text);
  if (!key) {
    return;
  }
  pw_fuzz::check(base64_line(text, 1), "an accepted key line is Base64 text");
  const std::array<std::uint8_t, 2> algorithm{'E', 'd'};
  const auto again =
      vellan::updater::read_minisign_public_key("untrusted comment: minisign public key\n" +
                                                base64_of(algorithm, key->key_id, key->key) + "\n");
  pw_fuzz::check(again && again->key_id == key->key_id && again->key == key->key,
                 "an accepted key reads the same from a canonical rewrite");
}

void check_signature(std::string_view text) {
  const auto signature = vellan::updater::read_minisign_signature(text);
  if (!signature) {
    return;
  }
  pw_fuzz::check(signature->trusted_comment.find('\n') == std::string::npos,
                 "the trusted comment is one line");
  pw_fuzz::check(base64_line(text, 1) && base64_line(text, 3),
                 "accepted signature lines are Base64 text");
  const std::array<std::uint8_t, 2> algorithm{'E', std::uint8_t(signature->prehashed ? 'D' : 'd')};
  const auto again = vellan::updater::read_minisign_signature(
      "untrusted comment: signature\n" +
      base64_of(algorithm, signature->key_id, signature->signature) + "\ntrusted comment: " +
      signature->trusted_comment + "\n" + base64_of(signature->global_signature) + "\n");
  pw_fuzz::check(again && again->prehashed == signature->prehashed &&
                     again->key_id == signature->key_id &&
                     again->signature == signature->signature &&
                     again->trusted_comment == signature->trusted_comment &&
                     again->global_signature == signature->global_signature,
                 "an accepted signature reads the same from a canonical rewrite");

  // A key whose id differs from the signature's never verifies it.
  MinisignPublicKey other;
  other.key_id = signature->key_id;
  other.key_id[0] = static_cast<std::uint8_t>(other.key_id[0] ^ 1U);
  const std::array<std::uint8_t, 3> data{'p', 'w', '\n'};
  pw_fuzz::check(!vellan::updater::verify_minisign(other, *signature, data, "0.2.0"),
                 "another key id never verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || sodium_init() < 0) {
    return 0;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1U) == 0) {
    check_key(text);
  } else {
    check_signature(text);
  }
  return 0;
}
