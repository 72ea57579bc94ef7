/*
 * Provides start-up with a fatal exit, a large-stack thread for one blocking piece of work, and
 * the assembly of the shell's application spec. register_program fills in the handlers while the
 * context may still be missing, holding a shared slot that setup opens only when the shell calls
 * it. apply_context later puts the context's own details into the same spec. The state pointer is
 * shared by the spec, the page-load handler and setup.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/app_state.hpp"
#include "app/setup.hpp"
#include "bridge/dispatcher.hpp"
#include "context/icon.hpp"
#include "window/window_handlers.hpp"

namespace pelliward {
namespace {

// Frees the thread attributes on every return path, and only if their initialisation succeeded.
class ThreadAttributes {
 public:
  ThreadAttributes() : ok_(pthread_attr_init(&attr_) == 0) {}
  ~ThreadAttributes() {
    if (ok_) {
      pthread_attr_destroy(&attr_);
    }
  }
  // A copy would destroy the same attributes a second time.
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  pthread_attr_t* get() noexcept { return &attr_; }

 private:
  // Must stay declared before ok_: members initialise in declaration order, so the other way round
  // attr_{} would clear what pthread_attr_init had just set up.
  pthread_attr_t attr_{};
  bool ok_;
};

// The thread-safe form: other threads may be reporting errors at the same time.
std::string error_text(int error) {
  std::array<char, 256> buffer{};
  // The GNU form returns the text, which may be a static string with the buffer left unused, so
  // the result is what counts.
  return ::strerror_r(error, buffer.data(), buffer.size());
}

// `arg` points at the `body` parameter of run_on_context_thread, which stays alive because that
// function joins this thread before it returns.
void* context_thread_main(void* arg) {
  // Fifteen characters give "generated vella"; pthread_setname_np refuses a longer name instead of
  // cutting it.
  const std::string name(kContextThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

void fatal(std::string_view message, std::string_view detail) {
  std::string line = "pelliward: ";
  line += message;
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  // One line, whatever the underlying description holds.
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  line += '\n';
  (void)std::fputs(line.c_str(), stderr);
  (void)std::fflush(stderr);
  std::abort();
}

std::expected<void, std::string> run_on_context_thread(std::function<void()> body) {
  ThreadAttributes attributes;
  if (!attributes.ok()) {
    return std::unexpected(std::string("cannot initialise thread attributes"));
  }
  // The pthread calls return the error number itself instead of setting errno, so the value goes
  // straight to error_text.
  if (const int error = pthread_attr_setstacksize(attributes.get(), kContextThreadStackBytes)) {
    return std::unexpected(error_text(error));
  }
  pthread_t thread{};
  if (const int error = pthread_create(&thread, attributes.get(), context_thread_main, &body)) {
    return std::unexpected(error_text(error));
  }
  if (const int error = pthread_join(thread, nullptr)) {
    return std::unexpected(error_text(error));
  }
  return {};
}

vellan::AppSpec register_program(const std::shared_ptr<AppState>& state, std::string bridge_script,
                                 std::shared_ptr<const ContextSlot> context,
                                 DetachedThreadStarter start_thread) {
  vellan::AppSpec builder;
  // 1. Single instance.
  builder.on_second_instance = focus_on_second_instance;
  // 2. Window events.
  builder.on_window_event = hide_main_on_close;
  // 3. Deep links of the program's own scheme.
  builder.deep_link_schemes = {"pelliward"};
  // 4. The shared state.
  builder.manage(state);
  // 5. Page loads.
  builder.on_page_load = [state](vellan::WebView& webview, const vellan::PageLoadEvent& event) {
    reset_handshake_on_load(*state, webview, event);
  };
  // 6. The external opener is part of every application of the shell (App::opener): nothing to
  // register.
  // 7. Commands.
  builder.command_handler = handle_invoke;
  // 8. Setup, which owns the bridge script from here on and gives it to the main window.
  builder.setup = [state, script = std::move(bridge_script), context = std::move(context),
                   start_thread = std::move(start_thread)](
                      vellan::App& app) mutable -> std::expected<void, std::string> {
    // Checked here because registration accepts the slot while it is still empty.
    if (!context->context) {
      return std::unexpected(std::string("the application context was not built"));
    }
    // Hands the script over and leaves a defined empty string behind in the handler.
    return setup_app(app, *state, std::exchange(script, std::string()), *context->context,
                     start_thread);
  };
  return builder;
}

void apply_context(vellan::AppSpec& builder, const ApplicationContext& context) {
  builder.identifier = context.config.app_identifier;
  builder.access_table = context.access_table;
  builder.assets = to_shell_assets(context.assets, context.config.content_security_policy);
  if (const auto& icon = context.default_window_icon) {
    builder.icon = shell_image(*icon);
  }
}

}  // namespace pelliward
