/*
 * Takes one invoke from access check to answer: a refused caller is rejected before any handler
 * runs, then the updater commands and the application's handler are tried in turn, and a command
 * neither takes is rejected as not found.
 */
#include "dispatch.hpp"

#include <utility>

#include "updater_commands.hpp"

namespace vellan {

void deliver_invoke(const std::shared_ptr<App>& app, const CommandAccessTable* table,
                    const CommandHandler& handler, std::shared_ptr<WebView> webview,
                    std::string command, nlohmann::json payload, AnswerChannel::Sink sink) {
  auto channel = std::make_shared<AnswerChannel>(std::move(sink));
  if (table != nullptr) {
    Caller caller;
    if (webview) {
      caller.webview_label = webview->label();
      if (auto window = webview->window()) {
        caller.window_label = window->label();
      }
      // Access depends on the page's URL, so a failure to read it rejects the invoke.
      auto url = webview->current_url();
      if (!url) {
        channel->answer(Answer{Answer::Kind::rejected, url.error()});
        return;
      }
      caller.url = std::move(*url);
    }
    if (auto allowed = check_command_access(*table, command, caller); !allowed) {
      channel->answer(Answer{Answer::Kind::rejected, allowed.error()});
      return;
    }
  }
  // Copied first, since command is moved into the invoke and the not-found answer still needs it.
  const std::string name = command;
  Invoke invoke(app, std::move(command), std::move(payload), std::move(webview), Resolver(channel));
  // The shell's own commands come before the application's.
  if (handle_updater_command(invoke)) {
    return;
  }
  // An empty handler counts as not handled.
  const bool handled = handler && handler(std::move(invoke));
  if (!handled) {
    channel->answer(Answer{Answer::Kind::rejected, command_not_found_error(name)});
  }
}

}  // namespace vellan
