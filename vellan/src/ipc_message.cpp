#include "ipc_message.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <platform/crypto.hpp>
#include <platform/json.hpp>
#include <utility>

#include "url_parts.hpp"

namespace vellan {
namespace {

const platform::json::Value* text_member(const platform::json::Value& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Takes `literal` off the front of `rest`.
bool consume(std::string_view& rest, std::string_view literal) {
  if (!rest.starts_with(literal)) {
    return false;
  }
  rest.remove_prefix(literal.size());
  return true;
}

// The text of a JSON string whose opening quote is already consumed, when it needs no
// unescaping and is plain ASCII (as tokens, origins and command names are); then `rest` moves
// past the closing quote.
std::optional<std::string_view> plain_string(std::string_view& rest) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kLastAscii = 0x7F;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '"') {
      const std::string_view text = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      return text;
    }
    if (c == '\\' || c < kFirstPrintable || c >= kLastAscii) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// bugprone-exception-escape flags the implicit default constructor of any record holding a
// Value, for a check in nlohmann's default constructor that cannot fire (see parse_strict.cpp).
// NOLINTNEXTLINE(bugprone-exception-escape)
struct WrittenLayout {
  std::string_view token;
  std::string_view origin;
  std::string_view command;
  platform::json::Value payload;
};

// {"token":"…","origin":"…","command":"…","payload":…} exactly as the page-side script writes
// it. The payload is everything up to the closing brace and must be one strict JSON value, one
// level less deep than the whole message may be; so whatever this accepts, the full parse would
// read alike.
std::optional<WrittenLayout> read_written_layout(std::string_view rest) {
  WrittenLayout layout;
  std::optional<std::string_view> token;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> command;
  if (!consume(rest, R"({"token":")") || !(token = plain_string(rest)) ||
      !consume(rest, R"(,"origin":")") || !(origin = plain_string(rest)) ||
      !consume(rest, R"(,"command":")") || !(command = plain_string(rest)) ||
      !consume(rest, R"(,"payload":)") || !rest.ends_with('}')) {
    return std::nullopt;
  }
  rest.remove_suffix(1);
  auto payload = platform::json::parse_strict(rest, platform::json::kMaxParseDepth - 1);
  if (!payload) {
    return std::nullopt;
  }
  return WrittenLayout{*token, *origin, *command, std::move(*payload)};
}

// The token and origin checks, once the envelope is read.
std::expected<IpcCall, std::string> checked_call(
    std::string_view sent_token, std::string_view origin, std::string_view command,
    const platform::json::Value& payload, std::string_view token,
    const std::expected<std::string, std::string>& top_url) {
  if (!platform::crypto::constant_time_equal(platform::crypto::bytes_of(sent_token),
                                             platform::crypto::bytes_of(token))) {
    return std::unexpected(std::string("invoke from a frame without the shell's script"));
  }
  if (!top_url) {
    return std::unexpected(top_url.error());
  }
  const auto top_origin = serialized_origin(*top_url);
  if (!top_origin || *top_origin != origin) {
    return std::unexpected(std::string("invoke from a document of another origin"));
  }
  return IpcCall{std::string(command), nlohmann::json(payload)};
}

}  // namespace

const std::string& ipc_token() {
  static const std::string token = [] {
    std::array<std::uint8_t, 32> bytes{};
    if (auto filled = platform::crypto::random_bytes(bytes); !filled) {
      (void)std::fprintf(stderr, "no randomness for the page channel: %s\n",
                         filled.error().message.c_str());
      std::abort();
    }
    return platform::crypto::hex_encode(bytes);
  }();
  return token;
}

std::expected<IpcCall, std::string> read_ipc_message(
    std::string_view message, std::string_view token,
    const std::expected<std::string, std::string>& top_url) {
  const auto malformed = [] { return std::unexpected(std::string("invoke message is malformed")); };
  // The page-side script writes every message in one layout, read here without a tree for the
  // envelope; any other text takes the full strict parse, which decides the same way.
  if (auto written = read_written_layout(message)) {
    return checked_call(written->token, written->origin, written->command, written->payload, token,
                        top_url);
  }
  // Strict: with a member given twice it would be unclear which token or payload was meant.
  auto parsed = platform::json::parse_strict(message);
  if (!parsed || !parsed->is_object() || parsed->size() != 4) {
    return malformed();
  }
  const auto* sent_token = text_member(*parsed, "token");
  const auto* origin = text_member(*parsed, "origin");
  const auto* command = text_member(*parsed, "command");
  const auto payload = parsed->find("payload");
  if (sent_token == nullptr || origin == nullptr || command == nullptr ||
      payload == parsed->end()) {
    return malformed();
  }
  return checked_call(sent_token->get_ref<const std::string&>(),
                      origin->get_ref<const std::string&>(), command->get_ref<const std::string&>(),
                      *payload, token, top_url);
}

}  // namespace vellan
