/*
 * Picks from a program's arguments those that are URLs of one of the given schemes, unchanged and
 * in their order.
 */
#include "vellan/builder.hpp"

#include <algorithm>
#include <cctype>

namespace vellan {
namespace {

// The scheme of an absolute URL text, lower-cased; empty when the text has none.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return {};
  }
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A scheme starts with a letter, so "2fa:x" has none, and a blank or "/" before the colon
    // rules the text out as well.
    const bool ok = std::isalpha(c) != 0 ||
                    (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) {
      return {};
    }
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

}  // namespace

std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    const auto scheme = scheme_of(arg);
    // The scheme is lower-cased by now, so "Notes:open" matches "notes"; an upper-case entry in
    // `schemes` never matches.
    if (!scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
      links.push_back(arg);
    }
  }
  return links;
}

}  // namespace vellan
