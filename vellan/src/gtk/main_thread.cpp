/*
 * Runs posted functions once each on the default main context and records which thread counts as
 * main.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vellan::gtk {
namespace {

// A default id matches no running thread, so on_main_thread() is false until this is set.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_once(gpointer data) {
  guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void abort_with(const char* what) noexcept {
  (void)std::fprintf(stderr, "vellan: a callback failed: %s\n", what);
  std::abort();
}

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> fn) {
  // Default priority puts the call ahead of ordinary idle work; destroy frees the heap copy when
  // the source goes, run or not.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace vellan::gtk
