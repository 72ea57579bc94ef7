#pragma once
// Which "pelliward:" links the program acts on, and what each becomes: the auth callback turns
// into the web application's "/login" URL; an open link into a rebuilt path inside the web
// application. Everything else is dropped. Pure functions, any thread.

#include <optional>
#include <platform/url.hpp>
#include <string>
#include <variant>

namespace pelliward {

inline constexpr std::size_t MAX_AUTH_PARAM_BYTES = 4096;
inline constexpr std::size_t MAX_OPEN_PATH_BYTES = 2048;
inline constexpr std::size_t MAX_PATH_SEGMENT_CHARS = 128;
inline constexpr std::size_t MAX_OPEN_QUERY_PAIRS = 8;
inline constexpr std::size_t MAX_QUERY_KEY_BYTES = 32;
inline constexpr std::size_t MAX_QUERY_VALUE_CHARS = 128;

struct LoginOutcome {
  platform::url::Url url;
};

struct OpenOutcome {
  std::string path;           // sanitised, starts with "/"
  platform::url::Url target;  // `path` resolved against the production origin
};

using DeepLinkOutcome = std::variant<LoginOutcome, OpenOutcome>;

// The outcome of one link, or none when the link is refused.
[[nodiscard]] std::optional<DeepLinkOutcome> accept_deep_link(const platform::url::Url& link);

// The login URL carrying the callback's code, or its error with details; none for anything
// else (a code is taken from the query only).
[[nodiscard]] std::optional<platform::url::Url> build_auth_callback_url(
    const platform::url::Url& link);

// The path and query of a URL on the production origin, rebuilt from the few characters and
// keys a page link needs; none when anything falls outside them.
[[nodiscard]] std::optional<std::string> sanitize_open_path(const platform::url::Url& resolved);

}  // namespace pelliward
