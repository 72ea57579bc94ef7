#pragma once
// application/x-www-form-urlencoded, as the URL Standard defines it. Pure, thread-safe.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::url {

// (name, value), both UTF-8.
using FormPair = std::pair<std::string, std::string>;

// Splits on "&", then on the first "="; "+" becomes a space; percent-decodes; decodes as UTF-8
// without BOM, replacing invalid sequences with U+FFFD. Empty sequences between "&" are skipped.
[[nodiscard]] std::vector<FormPair> parse_form_urlencoded(std::string_view input);

// name=value pairs joined with "&", each side percent-encoded with the form-urlencoded set and a
// space as "+". Input is taken as UTF-8; invalid sequences are encoded as U+FFFD.
[[nodiscard]] std::string serialize_form_urlencoded(std::span<const FormPair> pairs);

}  // namespace platform::url
