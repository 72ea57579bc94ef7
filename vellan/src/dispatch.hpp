#pragma once
// The path every invoke takes inside the shell, whichever backend received it: the access
// check, then the application's command handler, then the shell's own not-found answer.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "vellan/access.hpp"
#include "vellan/app.hpp"
#include "vellan/invoke.hpp"

namespace vellan {

// Runs on the thread that delivers invokes. `table` null skips the access check (the twin's
// tests of handlers alone). `sink` hears exactly one answer, possibly later on another thread.
void deliver_invoke(const std::shared_ptr<App>& app, const CommandAccessTable* table,
                    const CommandHandler& handler, std::shared_ptr<WebView> webview,
                    std::string command, nlohmann::json payload, AnswerChannel::Sink sink);

}  // namespace vellan
