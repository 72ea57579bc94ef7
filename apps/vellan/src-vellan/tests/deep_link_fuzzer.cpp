// Any text as a "pelliward:" link, and as a path on the production origin: what is accepted
// stays within the rules, the sanitised path is a fixpoint of the sanitiser, and an accepted
// open link always makes an activation the store takes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <platform/form_urlencoded.hpp>
#include <platform/url.hpp>
#include <string>
#include <string_view>

#include "activations/activations.hpp"
#include "bridge/pipeline.hpp"
#include "deep_link/accept.hpp"
#include "deep_link/deep_link_activation.hpp"

namespace {

using pelliward::OpenOutcome;
using platform::url::Url;

// Parsed once, on first use, and then shared by all inputs of the run. It serves both as the base
// for arbitrary text and as the base on which a sanitised path is resolved again.
const Url& app_origin() {
  static const Url base = *platform::url::parse("https://app.pelliward.com");
  return base;
}

// The properties of every sanitised path, whatever it was made from.
void check_sanitized(const std::string& path) {
  // The empty test comes first because front() needs at least one character.
  pw_fuzz::check(!path.empty() && path.front() == '/' && path.size() <= 2048,
                 "a sanitised path starts with / and fits 2048 bytes");
  pw_fuzz::check(std::all_of(path.begin(), path.end(),
                             [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '/' ||
                                      c == '?' || c == '=' || c == '&';
                             }),
                 "a sanitised path holds only unreserved characters and its delimiters");
  // The checks above would let "//chats" through, since it starts with "/" and holds only allowed
  // characters. Resolved as a link it names the host "chats", so only this step shows that the
  // path stays on the origin.
  const auto resolved = platform::url::parse(path, &app_origin());
  pw_fuzz::check(resolved.has_value() && pelliward::is_trusted_app_origin(*resolved),
                 "a sanitised path stays on the production origin");
  // The sanitiser returns an optional, so a refusal of its own output fails here just as a changed
  // text does.
  pw_fuzz::check(pelliward::sanitize_open_path(*resolved) == path,
                 "sanitising a sanitised path changes nothing");
  if (const auto query = path.find('?'); query != std::string::npos) {
    for (const auto& [key, value] : platform::url::parse_form_urlencoded(path.substr(query + 1))) {
      for (std::string_view word : {"token", "code", "auth", "url", "key", "text", "state"}) {
        // Compared in lower case and as a substring, so a key such as "monKey" would count for its
        // "key". Adding 32 turns 'A' (65) into 'a' (97) without regard to the locale.
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        pw_fuzz::check(lower.find(word) == std::string::npos,
                       "no sensitive word inside a kept query key");
      }
    }
  }
}

void check_outcome(const pelliward::DeepLinkOutcome& outcome) {
  if (const auto* login = std::get_if<pelliward::LoginOutcome>(&outcome)) {
    const std::string href = platform::url::href(login->url);
    pw_fuzz::check(href.starts_with("https://app.pelliward.com/login?") && !login->url.fragment,
                   "a login URL is the production /login with a query and no fragment");
    pw_fuzz::check(!pelliward::make_deep_link_activation(outcome), "a login makes no activation");
    return;
  }
  const auto& open = std::get<OpenOutcome>(outcome);
  check_sanitized(open.path);
  // Comparing the whole text also rules out a user name, port or fragment in the target.
  pw_fuzz::check(platform::url::href(open.target) == "https://app.pelliward.com" + open.path,
                 "the target is the sanitised path on the production origin");
  const auto activation = pelliward::make_deep_link_activation(outcome);
  pw_fuzz::check(activation.has_value(), "an open link makes an activation");
  // A fresh store for each outcome, so no earlier input can make this activation a duplicate or
  // find the store full.
  pelliward::ActivationStore store;
  pw_fuzz::check(pelliward::enqueue_activation(store, *activation).has_value(),
                 "the store takes the activation of an accepted open link");
}

}  // namespace

// libFuzzer calls this once per input. The bytes are not zero-terminated and may contain zeros, so
// the view carries the length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Parsed without a base, the text has to be an absolute URL to get any further.
  if (const auto link = platform::url::parse(text)) {
    if (const auto outcome = pelliward::accept_deep_link(*link)) {
      check_outcome(*outcome);
    }
  }
  // The same text is now read as a link on the app's page: "chats" becomes "/chats" there, while
  // an absolute URL ignores the base and is dropped here if its origin is another one.
  if (const auto resolved = platform::url::parse(text, &app_origin());
      resolved && pelliward::is_trusted_app_origin(*resolved)) {
    if (const auto path = pelliward::sanitize_open_path(*resolved)) {
      check_sanitized(*path);
    }
  }
  return 0;
}
