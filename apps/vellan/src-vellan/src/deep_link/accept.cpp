/*
 * Decides what a parsed link becomes, giving no value as soon as one rule fails. accept_deep_link
 * sorts links by host and path: an auth callback goes to build_auth_callback_url, which copies a
 * few known parameters onto the login page's URL, and an open link goes through accept_open_link
 * to sanitize_open_path, which rebuilds path and query from checked pieces. The navigation target
 * is then parsed from that rebuilt text, not from the link, so both fields of an OpenOutcome
 * agree. The only state kept between calls is the parsed application origin.
 */
#include "deep_link/accept.hpp"

#include <algorithm>
#include <array>
#include <platform/form_urlencoded.hpp>
#include <string_view>
#include <vector>

#include "app/app_identity.hpp"
#include "bridge/pipeline.hpp"

namespace pelliward {
namespace {

using platform::url::FormPair;
using platform::url::Url;

// Compared with the lower-cased first segment, so an entry with a capital letter would never
// match.
constexpr std::array<std::string_view, 7> kReservedFirstSegments = {
    "api", "auth", "login", "oauth", "_next", "dev", "internal"};

// None may occur anywhere in a query key: they name what must not travel in a link's query.
constexpr std::array<std::string_view, 20> kSensitiveQueryWords = {
    "token", "secret",   "password", "code",  "key",   "auth",     "session",
    "body",  "payload",  "message",  "text",  "next",  "redirect", "return",
    "url",   "callback", "state",    "nonce", "email", "phone"};

// Parsed on the first call; initialisation of a function-local static is thread-safe, so callers
// need no lock.
const Url& app_origin_url() {
  static const Url base = *platform::url::parse(kAppOrigin);
  return base;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// 1 to `max` characters of A-Z, a-z, 0-9, "_" and "-".
bool is_token(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-';
  });
}

// The first character must be a lower-case letter, later ones may be capitals: "tabId" passes.
// Sensitive words match as substrings of the lower-cased key, so harmless keys go too: "monkey"
// contains "key" and "author" contains "auth".
bool is_query_key(std::string_view key) {
  if (key.empty() || key.size() > MAX_QUERY_KEY_BYTES || key.front() < 'a' || key.front() > 'z' ||
      !std::all_of(key.begin(), key.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; })) {
    return false;
  }
  const std::string lower = ascii_lower(key);
  return std::none_of(kSensitiveQueryWords.begin(), kSensitiveQueryWords.end(),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// C0 controls, DEL and the C1 controls (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F" in UTF-8; the
// decoded parameter is always valid UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    // Looks at the byte after 0xC2 because that lead byte also starts printable characters: C2 85
    // is refused, C2 A0 (no-break space) passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

bool host_is(const Url& link, std::string_view host) {
  return link.host && link.host->text == host;
}

std::optional<OpenOutcome> accept_open_link(const Url& link) {
  if (link.fragment) {
    return std::nullopt;
  }
  const std::vector<FormPair> pairs = platform::url::parse_form_urlencoded(link.query.value_or(""));
  // Exactly one pair, so a repeated "path" is refused instead of one of the two being picked.
  if (pairs.size() != 1 || pairs[0].first != "path") {
    return std::nullopt;
  }
  const std::string& value = pairs[0].second;
  // A value such as "//host/x" would replace the host when resolved against the origin, and URL
  // parsing reads a backslash as a slash in web addresses, so both are refused before resolving.
  if (value.empty() || value.size() > MAX_OPEN_PATH_BYTES || value.front() != '/' ||
      value.starts_with("//") || value.find('\\') != std::string::npos ||
      has_control_character(value)) {
    return std::nullopt;
  }
  // Resolving first removes dot segments, so the checks see the final path: "/docs/../api" is
  // judged as "/api" and refused for its first segment.
  const auto resolved = platform::url::parse(value, &app_origin_url());
  if (!resolved || !is_trusted_app_origin(*resolved) || resolved->fragment) {
    return std::nullopt;
  }
  auto path = sanitize_open_path(*resolved);
  if (!path) {
    return std::nullopt;
  }
  auto target = platform::url::parse(*path, &app_origin_url());
  if (!target) {
    return std::nullopt;
  }
  return OpenOutcome{std::move(*path), std::move(*target)};
}

}  // namespace

std::optional<DeepLinkOutcome> accept_deep_link(const Url& link) {
  if (link.scheme != "pelliward" || !link.username.empty() || link.password || link.port ||
      !link.host) {
    return std::nullopt;
  }
  const std::string path = platform::url::pathname(link);
  // Once host and path match the callback, a refusal is final; the link is not tried as an open
  // link.
  if (path == "/callback" && host_is(link, "auth")) {
    if (auto login = build_auth_callback_url(link)) {
      return LoginOutcome{std::move(*login)};
    }
    return std::nullopt;
  }
  if ((path.empty() || path == "/") && host_is(link, "open")) {
    if (auto open = accept_open_link(link)) {
      return std::move(*open);
    }
  }
  return std::nullopt;
}

// Reads the parameters from the query or the fragment, whichever is present; having both, or
// neither, refuses the link. Each known name may appear once, and an unknown name refuses the
// whole link.
std::optional<Url> build_auth_callback_url(const Url& link) {
  if (link.query && link.fragment) {
    return std::nullopt;
  }
  const std::optional<std::string>& text = link.query ? link.query : link.fragment;
  if (!text) {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 4> kNames = {"code", "error", "error_code",
                                                      "error_description"};
  // Parallel to kNames: slot i holds the value of name i, and the structured binding further down
  // relies on the same order.
  std::array<std::optional<std::string>, 4> found;
  for (auto& [key, value] : platform::url::parse_form_urlencoded(*text)) {
    if (value.empty() || value.size() > MAX_AUTH_PARAM_BYTES ||
        value.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    const auto* const name = std::find(kNames.begin(), kNames.end(), key);
    if (name == kNames.end()) {
      return std::nullopt;
    }
    auto& slot = found[static_cast<std::size_t>(name - kNames.begin())];
    if (slot) {
      return std::nullopt;
    }
    slot = std::move(value);
  }
  const auto& [code, error, error_code, error_description] = found;
  // Equal presence means both or neither; exactly one of code and error must be there.
  if (code.has_value() == error.has_value()) {
    return std::nullopt;
  }
  // Error details make sense only beside an error, and a code from the fragment is not taken.
  if (code && (error_code || error_description || link.fragment)) {
    return std::nullopt;
  }
  std::vector<FormPair> pairs;
  // Writes the pairs in the order of kNames, whatever order the link had:
  // "error_description=x&error=y" becomes "error=y&error_description=x".
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (found[i]) {
      pairs.emplace_back(std::string(kNames[i]), *found[i]);
    }
  }
  auto login = platform::url::parse("/login", &app_origin_url());
  if (!login) {
    return std::nullopt;
  }
  login->query = platform::url::serialize_form_urlencoded(pairs);
  return std::move(*login);
}

// Expects the caller to have checked the origin, as accept_open_link does: scheme, host and
// fragment are not looked at here.
std::optional<std::string> sanitize_open_path(const Url& resolved) {
  std::string out = "/";
  const auto* segments = std::get_if<platform::url::PathSegments>(&resolved.path);
  if (segments == nullptr) {
    return std::nullopt;
  }
  if (platform::url::pathname(resolved) != "/") {
    if (segments->empty()) {
      return std::nullopt;
    }
    // Lower-cased so that "/API/x" is refused like "/api/x". Later segments are not compared, so
    // "/docs/api" passes this test.
    const std::string first = ascii_lower(segments->front());
    if (std::find(kReservedFirstSegments.begin(), kReservedFirstSegments.end(), first) !=
        kReservedFirstSegments.end()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < segments->size(); ++i) {
      // An empty segment is no token, so "/docs/" is refused for its trailing slash; so is a
      // segment with a dot or a percent escape.
      if (!is_token((*segments)[i], MAX_PATH_SEGMENT_CHARS)) {
        return std::nullopt;
      }
      if (i > 0) {
        out += '/';
      }
      out += (*segments)[i];
    }
  }
  if (resolved.query) {
    const std::vector<FormPair> pairs = platform::url::parse_form_urlencoded(*resolved.query);
    if (pairs.empty() || pairs.size() > MAX_OPEN_QUERY_PAIRS) {
      return std::nullopt;
    }
    for (auto pair = pairs.begin(); pair != pairs.end(); ++pair) {
      // Searches only the pairs before this one, so a key is not counted as a repeat of itself.
      const bool repeated = std::any_of(pairs.begin(), pair, [&](const FormPair& earlier) {
        return earlier.first == pair->first;
      });
      if (repeated || !is_query_key(pair->first) ||
          !is_token(pair->second, MAX_QUERY_VALUE_CHARS)) {
        return std::nullopt;
      }
    }
    out += '?';
    // Accepted keys and values hold only letters, digits, "_" and "-", which form encoding leaves
    // as they are.
    out += platform::url::serialize_form_urlencoded(pairs);
  }
  // The number of segments has no limit of its own, so the total is checked here. The query alone
  // stays below it: at most 8 * (32 + 1 + 128) + 7 = 1295 bytes after the "?".
  if (out.size() > MAX_OPEN_PATH_BYTES) {
    return std::nullopt;
  }
  return out;
}

}  // namespace pelliward
