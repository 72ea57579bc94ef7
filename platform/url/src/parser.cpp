// The basic URL parser's state machine (no state override: this library has no setters).

#include <cstdint>
#include <utility>

#include "host.hpp"
#include "percent_encoding.hpp"
#include "platform/url.hpp"
#include "unicode.hpp"

namespace platform::url {
namespace {

using detail::append_percent_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// States receive this value when the pointer stands past the last code point, so they can finish a
// pending buffer there just as at a delimiter.
constexpr char32_t kEof = 0xFFFFFFFF;

// Each state handles one code point and may choose the next state. A state that moves the pointer
// back by one before it returns leaves the same code point for its successor.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// "C:" passes in both modes; "C|" passes only when normalized_only is false.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only) {
  return s.size() == 2 && is_ascii_alpha(s[0]) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must end the text or be followed by a delimiter: "C:/x" and "C|" match, while "C:x"
// does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  const char32_t third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is lowercased, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// The encoded spellings reach this point as typed, because the path encode set leaves "%" alone.
// "%2E." therefore counts as "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// A hand-made base could pair a special scheme with an opaque path; treat that as an empty list
// rather than trusting it.
PathSegments& segments(Url& url) {
  if (!std::holds_alternative<PathSegments>(url.path)) {
    url.path = PathSegments{};
  }
  return std::get<PathSegments>(url.path);
}

// Drops the last segment, but a file path made up of just a drive letter stays, so ".." cannot
// climb above "C:". An empty path is left as it is.
void shorten_path(Url& url) {
  auto& path = segments(url);
  if (url.scheme == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) {
    path.pop_back();
  }
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::u32string preprocess(std::string_view input) {
  const std::u32string decoded = detail::decode_utf8(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) {
    ++begin;
  }
  while (end > begin && decoded[end - 1] <= 0x20) {
    --end;
  }
  std::u32string out;
  out.reserve(end - begin);
  // Runs after the trimming, and joins what stood on both sides: "ht", a newline and "tp" come out
  // as "http".
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// Parses one input. run() feeds the code point at pointer_ to the handler for state_, which edits
// url_, the buffers, the state and the pointer. run() moves its results out, so an instance serves
// for a single call. The base is borrowed, may be null, and must stay alive until run() returns.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  char32_t at(std::int64_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  // The text after the current code point, used for looking ahead.
  std::u32string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  // The text including the current code point, unlike remaining().
  std::u32string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool base_has_opaque_path() const { return base_ != nullptr && has_opaque_path(*base_); }

  // Each returns an error to stop parsing, or nothing to go on.
  std::optional<ParseError> step(char32_t c);
  std::optional<ParseError> scheme_start(char32_t c);
  std::optional<ParseError> scheme(char32_t c);
  std::optional<ParseError> no_scheme(char32_t c);
  void relative(char32_t c);
  void relative_slash(char32_t c);
  void authority(char32_t c);
  std::optional<ParseError> authority_end(char32_t c);
  std::optional<ParseError> host(char32_t c);
  std::optional<ParseError> port(char32_t c);
  void file(char32_t c);
  void file_slash(char32_t c);
  std::optional<ParseError> file_host(char32_t c);
  void path_start(char32_t c);
  void path(char32_t c);
  void opaque_path(char32_t c);

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Signed because it falls to -1 when a step at position 0 hands its code point on; run() then
  // adds one before the next read.
  std::int64_t pointer_ = 0;
  std::u32string buffer_;    // raw code points (scheme, authority, host, port, file host)
  std::string path_buffer_;  // the current path segment, already percent-encoded
  // Set at the first "@" of the authority. From then on an empty host is an error, and a further
  // "@" belongs to the credentials.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Set at the first ":" of the credentials and kept across later "@" signs, so what follows goes
  // on filling the password.
  bool password_token_seen_ = false;
  std::string password_;
};

std::expected<Url, ParseError> Parser::run() {
  url_.path = PathSegments{};
  const auto end = static_cast<std::int64_t>(input_.size());
  for (;;) {
    if (auto error = step(at(pointer_))) {
      return std::unexpected(*error);
    }
    // Tested after the step, so the end of input is itself a step with kEof. A handler that steps
    // back there brings pointer_ below `end`, and the loop goes round again so the next state sees
    // kEof too.
    if (pointer_ >= end) {
      break;
    }
    ++pointer_;
  }
  if (!password_.empty()) {
    url_.password = std::move(password_);
  }
  return std::move(url_);
}

// The dispatch of the URL Standard's state machine: one case per state, the short states inline
// so each reads like its step in the standard.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::optional<ParseError> Parser::step(char32_t c) {
  switch (state_) {
    case State::scheme_start:
      return scheme_start(c);
    case State::scheme:
      return scheme(c);
    case State::no_scheme:
      return no_scheme(c);
    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with(U"/")) {
        state_ = State::special_authority_ignore_slashes;
        // Skips the second slash, which the test above has already looked at.
        ++pointer_;
      } else {
        // The scheme equals the base's but no "//" follows, so "http:foo" is read as relative to
        // an http base.
        state_ = State::relative;
        --pointer_;
      }
      return std::nullopt;
    // scheme() has already consumed the first slash. A second one opens an authority; without it,
    // the text is a path.
    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return std::nullopt;
    case State::relative:
      relative(c);
      return std::nullopt;
    case State::relative_slash:
      relative_slash(c);
      return std::nullopt;
    case State::special_authority_slashes:
      // The next state is the same with or without the two slashes, so "http:example.com" still
      // yields a host.
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining().starts_with(U"/")) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return std::nullopt;
    case State::special_authority_ignore_slashes:
      // Stays here for as many slashes or backslashes as there are, then hands the first other
      // code point to the authority.
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return std::nullopt;
    case State::authority:
      // A backslash ends the authority for special schemes only; elsewhere it is ordinary text.
      if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        return authority_end(c);
      }
      authority(c);
      return std::nullopt;
    case State::host:
      return host(c);
    case State::port:
      return port(c);
    case State::file:
      file(c);
      return std::nullopt;
    case State::file_slash:
      file_slash(c);
      return std::nullopt;
    case State::file_host:
      return file_host(c);
    case State::path_start:
      path_start(c);
      return std::nullopt;
    case State::path:
      path(c);
      return std::nullopt;
    case State::opaque_path:
      opaque_path(c);
      return std::nullopt;
    // Each transition into this state or the fragment state first emplaces the optional, which the
    // dereferences here depend on.
    case State::query:
      if (c == '#') {
        url_.fragment.emplace();
        state_ = State::fragment;
      } else if (c != kEof) {
        append_percent_encoded(*url_.query, c,
                               special() ? EncodeSet::special_query : EncodeSet::query);
      }
      return std::nullopt;
    case State::fragment:
      if (c != kEof) {
        append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ParseError> Parser::scheme_start(char32_t c) {
  if (is_ascii_alpha(c)) {
    buffer_.push_back(ascii_lower(c));
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    --pointer_;
  }
  return std::nullopt;
}

std::optional<ParseError> Parser::scheme(char32_t c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(ascii_lower(c));
    return std::nullopt;
  }
  if (c != ':') {
    // Not a scheme after all: start over from the first code point.
    buffer_.clear();
    state_ = State::no_scheme;
    // run() adds one after this step, so reading resumes at position 0.
    pointer_ = -1;
    return std::nullopt;
  }
  url_.scheme = detail::encode_utf8(buffer_);
  buffer_.clear();
  // Tested ahead of the special schemes, so a file URL takes its own states whatever the base is.
  if (url_.scheme == "file") {
    state_ = State::file;
  } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
    state_ = State::special_relative_or_authority;
  } else if (special()) {
    // A special scheme that differs from the base's, or has no base, cannot be relative and must
    // have an authority.
    state_ = State::special_authority_slashes;
  } else if (remaining().starts_with(U"/")) {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    // No slash after the colon, as in "mailto:x": the rest is a single opaque text, not a list of
    // segments.
    url_.path = OpaquePath{};
    state_ = State::opaque_path;
  }
  return std::nullopt;
}

std::optional<ParseError> Parser::no_scheme(char32_t c) {
  // A base with an opaque path has no segments to resolve against, so just a fragment such as
  // "#top" can be applied to it.
  if (base_ == nullptr || (base_has_opaque_path() && c != '#')) {
    return ParseError::missing_scheme_non_relative_url;
  }
  if (base_has_opaque_path()) {
    url_.scheme = base_->scheme;
    url_.path = base_->path;
    url_.query = base_->query;
    url_.fragment.emplace();
    state_ = State::fragment;
  } else {
    state_ = base_->scheme != "file" ? State::relative : State::file;
    --pointer_;
  }
  return std::nullopt;
}

void Parser::relative(char32_t c) {
  // Must come first, because special() reads url_.scheme in the test below.
  url_.scheme = base_->scheme;
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::relative_slash;
    return;
  }
  url_.username = base_->username;
  password_ = base_->password.value_or("");
  url_.host = base_->host;
  url_.port = base_->port;
  // Everything is inherited first and the branches then replace what the input supplies. Empty
  // input takes none of them, so the result is the base with its query but without its fragment.
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c != kEof) {
    url_.query.reset();
    // The last base segment gives way to the new text: "c" against "/a/b?q" becomes "/a/c", and
    // the query goes.
    shorten_path(url_);
    state_ = State::path;
    --pointer_;
  }
}

void Parser::relative_slash(char32_t c) {
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    state_ = State::authority;
  } else {
    // A single slash keeps the base's authority. Its path was not copied, so the new path starts
    // from an empty list.
    url_.username = base_->username;
    password_ = base_->password.value_or("");
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::path;
    --pointer_;
  }
}

void Parser::authority(char32_t c) {
  if (c != '@') {
    buffer_.push_back(c);
    return;
  }
  if (at_sign_seen_) {
    // An earlier "@" turns out to be part of the credentials and is put back in encoded form:
    // "a@b@h" gives the username "a%40b". The "%" is not encoded again, as it is not in the
    // userinfo set.
    buffer_.insert(0, U"%40");
  }
  at_sign_seen_ = true;
  for (char32_t code_point : buffer_) {
    // Only the first colon separates. Later ones are encoded, so "u:p:q@" gives the password
    // "p%3Aq".
    if (code_point == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    append_percent_encoded(password_token_seen_ ? password_ : url_.username, code_point,
                           EncodeSet::userinfo);
  }
  buffer_.clear();
}

// The buffer holds just the text after the last "@", so its size says how far to go back. With
// three code points buffered and the pointer at 10, the pointer becomes 6, and run() moves it to
// 7, the first of the host.
std::optional<ParseError> Parser::authority_end(char32_t /*c*/) {
  if (at_sign_seen_ && buffer_.empty()) {
    return ParseError::host_missing;
  }
  // Back to the start of the host text, which the host state reads again.
  pointer_ -= static_cast<std::int64_t>(buffer_.size()) + 1;
  buffer_.clear();
  state_ = State::host;
  return std::nullopt;
}

std::optional<ParseError> Parser::host(char32_t c) {
  // Inside brackets a colon belongs to an IPv6 address and must not start a port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) {
      return ParseError::host_missing;
    }
    auto parsed = detail::parse_host(buffer_, !special());
    if (!parsed) {
      return parsed.error();
    }
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::port;
    return std::nullopt;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    // Leaves the delimiter for path_start, which decides by it between path, query and fragment.
    --pointer_;
    if (special() && buffer_.empty()) {
      return ParseError::host_missing;
    }
    auto parsed = detail::parse_host(buffer_, !special());
    if (!parsed) {
      return parsed.error();
    }
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = State::path_start;
    return std::nullopt;
  }
  // The brackets only switch the meaning of ":" here; they stay in the buffer that parse_host
  // receives.
  if (c == '[') {
    inside_brackets_ = true;
  }
  if (c == ']') {
    inside_brackets_ = false;
  }
  buffer_.push_back(c);
  return std::nullopt;
}

std::optional<ParseError> Parser::port(char32_t c) {
  if (is_ascii_digit(c)) {
    buffer_.push_back(c);
    return std::nullopt;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char32_t digit : buffer_) {
        value = value * 10 + (digit - U'0');
        // Testing after every digit stops a long run of digits before the 32-bit value can
        // overflow.
        if (value > 65535) {
          return ParseError::port_out_of_range;
        }
      }
      const auto number = static_cast<std::uint16_t>(value);
      // A port equal to the scheme's default is stored as absent, so both spellings give the same
      // URL.
      if (default_port(url_.scheme) == number) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return std::nullopt;
  }
  return ParseError::invalid_port;
}

void Parser::file(char32_t c) {
  url_.scheme = "file";
  // The value for a URL without a usable base; a file base replaces it further on.
  url_.host = Host{};
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
    return;
  }
  if (base_ == nullptr || base_->scheme != "file") {
    state_ = State::path;
    --pointer_;
    return;
  }
  url_.host = base_->host;
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c != kEof) {
    url_.query.reset();
    // Input that brings its own drive, such as "C|/y", must not be appended to the base's
    // directories, so the inherited path is cleared instead of shortened.
    if (!starts_with_windows_drive_letter(from_pointer())) {
      shorten_path(url_);
    } else {
      segments(url_).clear();
    }
    state_ = State::path;
    --pointer_;
  }
}

void Parser::file_slash(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(from_pointer())) {
      const auto* base_segments = std::get_if<PathSegments>(&base_->path);
      if (base_segments != nullptr && !base_segments->empty() &&
          is_normalized_drive_letter(base_segments->front())) {
        segments(url_).push_back(base_segments->front());
      }
    }
  }
  state_ = State::path;
  --pointer_;
}

std::optional<ParseError> Parser::file_host(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(c);
    return std::nullopt;
  }
  // Done before the branches because each successful one hands the delimiter to the next state.
  --pointer_;
  if (is_windows_drive_letter(buffer_, false)) {
    // The drive letter quirk: the buffer becomes the first path segment.
    path_buffer_ = detail::encode_utf8(buffer_);
    buffer_.clear();
    state_ = State::path;
    return std::nullopt;
  }
  if (buffer_.empty()) {
    url_.host = Host{};
  } else {
    auto parsed = detail::parse_host(buffer_, !special());
    if (!parsed) {
      return parsed.error();
    }
    if (parsed->text == "localhost") {
      parsed = Host{};
    }
    url_.host = std::move(*parsed);
    buffer_.clear();
  }
  state_ = State::path_start;
  return std::nullopt;
}

void Parser::path_start(char32_t c) {
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') {
      --pointer_;
    }
  } else if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c != kEof) {
    state_ = State::path;
    // A leading slash is consumed, since it introduces the first segment and would otherwise
    // produce an empty one.
    if (c != '/') {
      --pointer_;
    }
  }
}

void Parser::path(char32_t c) {
  const bool slash = c == '/' || (special() && c == '\\');
  // Ordinary code points only gather in path_buffer_. A slash, "?", "#" or the end closes the
  // segment, and the dot rules then apply to it as a whole.
  if (!slash && c != kEof && c != '?' && c != '#') {
    append_percent_encoded(path_buffer_, c, EncodeSet::path);
    return;
  }
  auto& path = segments(url_);
  if (is_double_dot(path_buffer_)) {
    shorten_path(url_);
    // Dots at the very end leave an empty segment so the trailing slash survives: "/a/b/.."
    // becomes "/a/" and "/a/." does too.
    if (!slash) {
      path.emplace_back();
    }
  } else if (is_single_dot(path_buffer_) && !slash) {
    path.emplace_back();
  } else if (!is_single_dot(path_buffer_)) {
    // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:", the
    // form shorten_path recognises.
    if (url_.scheme == "file" && path.empty() && path_buffer_.size() == 2 &&
        is_ascii_alpha(static_cast<unsigned char>(path_buffer_[0])) &&
        (path_buffer_[1] == ':' || path_buffer_[1] == '|')) {
      path_buffer_[1] = ':';
    }
    path.push_back(std::move(path_buffer_));
  }
  // Needed after the dot cases, which leave the text in place, and after the move, which leaves it
  // unspecified.
  path_buffer_.clear();
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  }
}

void Parser::opaque_path(char32_t c) {
  // scheme() is the one place that enters this state, and it stores an OpaquePath first, so this
  // get cannot throw.
  auto& text = std::get<OpaquePath>(url_.path);
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c == ' ') {
    // A space right before the query or fragment would otherwise be lost when they are removed.
    const auto rest = remaining();
    // In "a:b #c" the path becomes "b%20". With several spaces in a row, only the last one before
    // the delimiter is encoded.
    text += (rest.starts_with(U"?") || rest.starts_with(U"#")) ? "%20" : " ";
  } else if (c != kEof) {
    append_percent_encoded(text, c, EncodeSet::c0_control);
  }
}

}  // namespace

// The base is read only during the call; the returned URL holds copies of the parts it takes over.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

}  // namespace platform::url
