/*
 * Decides what becomes of a URL by asking a row of small predicates about its parts.
 * classify_navigation takes a parsed URL, tries the rules that allow it to load here, then the
 * schemes that belong to the system, and blocks the rest. The predicates keep no state, so the
 * answer depends on the URL and the declared patterns passed in.
 */
#include "window/navigation.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "bridge/pipeline.hpp"

namespace pelliward {
namespace {

constexpr std::uint16_t kHttpsPort = 443;
// The closing slash is part of each prefix: "/turnstile/v0" matches, while "/turnstile" and
// "/turnstiles/v0" do not.
constexpr std::array<std::string_view, 2> kChallengePathPrefixes = {"/cdn-cgi/challenge-platform/",
                                                                    "/turnstile/"};

bool host_is(const platform::url::Url& url, std::string_view host) {
  return url.host && url.host->text == host;
}

// https at port 443 without user name or password: the shape every allowed remote page shares.
bool is_plain_https(const platform::url::Url& url) {
  // A password counts as soon as it is present, even when it is empty.
  return url.scheme == "https" && platform::url::effective_port(url) == kHttpsPort &&
         url.username.empty() && !url.password.has_value();
}

bool is_challenge_page(const platform::url::Url& url) {
  if (!is_plain_https(url) || !host_is(url, CHALLENGE_HOST)) {
    return false;
  }
  const std::string path = platform::url::pathname(url);
  return std::ranges::any_of(kChallengePathPrefixes,
                             [&path](std::string_view prefix) { return path.starts_with(prefix); });
}

bool is_blank_document(const platform::url::Url& url) {
  // A query or fragment disqualifies the page, so "about:blank#x" matches no rule and ends as
  // Block.
  if (url.scheme != "about" || url.query || url.fragment) {
    return false;
  }
  const auto* path = std::get_if<platform::url::OpaquePath>(&url.path);
  return (path != nullptr) && (*path == "blank" || *path == "srcdoc");
}

bool is_app_blob(const platform::url::Url& url) {
  if (url.scheme != "blob") {
    return false;
  }
  // A blob URL carries its creator's URL as its path, so that path is parsed again and the inner
  // origin decides.
  const auto inner = platform::url::parse(platform::url::pathname(url));
  return inner && is_trusted_app_origin(*inner);
}

bool matches_declared_origin(const platform::url::Url& url,
                             std::span<const OriginPattern> declared) {
  if (!is_plain_https(url) || !url.host || url.host->kind != platform::url::HostKind::domain) {
    return false;
  }
  const std::string_view host = url.host->text;
  return std::ranges::any_of(declared, [host](const OriginPattern& pattern) {
    // For the wildcard host "example.com" (11 characters), "a.example.com" has 13 and a "." at
    // index 13 - 11 - 1 = 1, so it matches. "badexample.com" has "d" at index 2 and does not. The
    // size test comes first, which keeps that index from wrapping below zero.
    if (!pattern.wildcard) {
      return host == pattern.host;
    }
    // A strict subdomain: at least one label and a "." in front of the pattern's host.
    return host.size() >= pattern.host.size() + 2 && host.ends_with(pattern.host) &&
           host[host.size() - pattern.host.size() - 1] == '.';
  });
}

}  // namespace

bool is_local_asset_origin(const platform::url::Url& url) noexcept {
  return url.scheme == "vellan" && host_is(url, "localhost");
}

NavigationDecision classify_navigation(const platform::url::Url& url,
                                       std::span<const OriginPattern> declared) {
  // These rules must precede the scheme test below: the https pages they allow would otherwise be
  // sent to the system browser.
  if (is_local_asset_origin(url) || is_trusted_app_origin(url) || is_challenge_page(url) ||
      is_blank_document(url) || is_app_blob(url) || matches_declared_origin(url, declared)) {
    return NavigationDecision::Allow;
  }
  // Plain http is not listed, so it falls through to Block.
  if (url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel") {
    return NavigationDecision::OpenExternally;
  }
  return NavigationDecision::Block;
}

}  // namespace pelliward
