#pragma once
// What the page-side IPC object sends to the native side, and the checks a message passes before
// any of it is acted on. No GTK here: the checks are plain functions over text.
//
// A message is the JSON text {"token", "origin", "command", "payload"}. The token is this
// process's own random value, known only to the page-side script that the shell injects into
// top-level documents: a message without it comes from a frame that never received that script.
// The origin is the one the script read when its document started; it must be the origin of the
// web view's current URL, so a document that is being replaced cannot call on behalf of the next.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellan {

struct IpcCall {
  std::string command;
  nlohmann::json payload;
};

// The token of this process: 64 lower-case hex digits from the OS random source, made on first
// use. Any thread. Aborts the process when no randomness can be had: without it no page could
// be told apart from a child frame.
[[nodiscard]] const std::string& ipc_token();

// Checks `message` against `token` (compared in constant time) and `top_url`, the web view's
// current URL (or why there is none). The error text is for the calling page only.
[[nodiscard]] std::expected<IpcCall, std::string> read_ipc_message(
    std::string_view message, std::string_view token,
    const std::expected<std::string, std::string>& top_url);

}  // namespace vellan
