/*
 * Extracts the fingerprint from a bridge contract document in stages: strict parse, object check,
 * string member, then format. The first stage that fails ends the read with its own message.
 */
#include "bridge/contract_document.hpp"

#include <algorithm>
#include <platform/json/reader.hpp>

namespace pelliward {

bool is_fingerprint_text(std::string_view text) noexcept {
  constexpr std::size_t kFingerprintLength = 64;
  // The length test also refuses an empty text, for which all_of alone would be true.
  return text.size() == kFingerprintLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::expected<std::string, std::string> contract_fingerprint_of(std::string_view document) {
  const auto value = platform::json::parse_strict(document);
  if (!value) {
    return std::unexpected(value.error().message);
  }
  if (!value->is_object()) {
    return std::unexpected(std::string("the contract document is not an object"));
  }
  const auto it = value->find("contractFingerprint");
  // The type check keeps get<std::string>() from throwing on a number or null.
  if (it == value->end() || !it->is_string()) {
    return std::unexpected(std::string("the contract document has no fingerprint"));
  }
  std::string fingerprint = it->get<std::string>();
  if (!is_fingerprint_text(fingerprint)) {
    return std::unexpected(std::string("the contract fingerprint is malformed"));
  }
  return fingerprint;
}

}  // namespace pelliward
