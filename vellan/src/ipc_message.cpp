#include "ipc_message.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <platform/crypto.hpp>
#include <platform/json.hpp>

#include "url_parts.hpp"

namespace vellan {
namespace {

const platform::json::Value* text_member(const platform::json::Value& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? &*it : nullptr;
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
  // Strict: with a member given twice it would be unclear which token or payload was meant.
  auto parsed = platform::json::parse_strict(message);
  if (!parsed || !parsed->is_object() || parsed->size() != 4) {
    return std::unexpected(std::string("invoke message is malformed"));
  }
  const auto* sent_token = text_member(*parsed, "token");
  const auto* origin = text_member(*parsed, "origin");
  const auto* command = text_member(*parsed, "command");
  const auto payload = parsed->find("payload");
  if (sent_token == nullptr || origin == nullptr || command == nullptr ||
      payload == parsed->end()) {
    return std::unexpected(std::string("invoke message is malformed"));
  }
  if (!platform::crypto::constant_time_equal(
          platform::crypto::bytes_of(sent_token->get_ref<const std::string&>()),
          platform::crypto::bytes_of(token))) {
    return std::unexpected(std::string("invoke from a frame without the shell's script"));
  }
  if (!top_url) {
    return std::unexpected(top_url.error());
  }
  const auto top_origin = serialized_origin(*top_url);
  if (!top_origin || *top_origin != origin->get_ref<const std::string&>()) {
    return std::unexpected(std::string("invoke from a document of another origin"));
  }
  return IpcCall{command->get<std::string>(), nlohmann::json(*payload)};
}

}  // namespace vellan
