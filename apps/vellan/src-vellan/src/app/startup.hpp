#pragma once
// The pieces of start-up that `run` puts together: fatal diagnostics, the context thread and the
// program's registrations with the shell.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vellan/builder.hpp>

#include "context/context.hpp"
#include "desktop_updater/updater_setup.hpp"

namespace pelliward {

struct AppState;

// Writes one diagnostic line, "pelliward: " + message (+ ": " + detail when there is one), to
// standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message, std::string_view detail = {});

inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
// Linux keeps at most 15 bytes of a thread name; the thread gets the first 15 of this.
inline constexpr std::string_view kContextThreadName = "generated vellan context creation";

// Runs `body` on a thread of its own with an 8 MiB stack, named after the context thread, and
// waits for it. The error is the operating system's text when the thread cannot be started.
[[nodiscard]] std::expected<void, std::string> run_on_context_thread(std::function<void()> body);

// The finished application context, filled by `run` after the context thread and before the
// application is built; setup reads it afterwards.
struct ContextSlot {
  std::optional<ApplicationContext> context;
};

// A builder with the shell's defaults and the program's eight registrations, in order: single
// instance, window events, deep links, `AppState`, page loads, external opener, command
// handler, setup (which owns the filled bridge script). Setup starts the updater thread with
// `start_thread` (tests pass one that records instead).
[[nodiscard]] vellan::AppSpec register_program(
    const std::shared_ptr<AppState>& state, std::string bridge_script,
    std::shared_ptr<const ContextSlot> context,
    DetachedThreadStarter start_thread = start_detached_thread);

// Adds what the context says about the application: identifier, permission set, the
// built-in assets with their policy and the default window icon.
void apply_context(vellan::AppSpec& builder, const ApplicationContext& context);

}  // namespace pelliward
