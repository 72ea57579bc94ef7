/*
 * Converts between form-urlencoded text and name/value pairs. Parsing cuts the input into
 * sequences and decodes each side separately, so an encoded "&" or "=" cannot act as a separator.
 */
#include "platform/form_urlencoded.hpp"

#include <algorithm>

#include "percent_encoding.hpp"
#include "unicode.hpp"

namespace platform::url {
namespace {

std::string decode_component(std::string_view bytes) {
  std::string plus_as_space(bytes);
  // Must come before percent-decoding, otherwise an encoded plus would turn into a space:
  // "a+b%2Bc" becomes "a b+c".
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return detail::sanitize_utf8(detail::percent_decode(plus_as_space));
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    auto end = input.find('&', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    const auto sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) {
      continue;
    }
    const auto equals = sequence.find('=');
    // Without "=", the whole sequence is the name. "a=b=c" gives name "a" and value "b=c".
    const auto name = sequence.substr(0, equals);
    const auto value =
        equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const FormPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as a first-pair test because even an empty pair writes "=".
    if (!out.empty()) {
      out.push_back('&');
    }
    out += detail::percent_encode(name, detail::EncodeSet::form_urlencoded, true);
    out.push_back('=');
    out += detail::percent_encode(value, detail::EncodeSet::form_urlencoded, true);
  }
  return out;
}

}  // namespace platform::url
