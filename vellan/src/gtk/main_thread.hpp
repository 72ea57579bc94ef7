#pragma once
// The one way work reaches the GTK main loop from other threads.

#include <exception>
#include <functional>

namespace vellan::gtk {

// Records the calling thread as the main thread; called once by run() before the loop starts.
void mark_main_thread();
[[nodiscard]] bool on_main_thread();

[[noreturn]] void abort_with(const char* what) noexcept;

// Runs a callback of the program from a GLib/GTK C callback: no exception may unwind through
// C frames, and a failure that ends a thread ends the process.
template <class F>
decltype(auto) guarded(F&& fn) noexcept {
  try {
    return fn();
  } catch (const std::exception& e) {
    abort_with(e.what());
  } catch (...) {
    abort_with("unknown exception");
  }
}

// Queues `fn` on the default main context; it runs on the main thread, never inline.
void post_to_main(std::function<void()> fn);

}  // namespace vellan::gtk
