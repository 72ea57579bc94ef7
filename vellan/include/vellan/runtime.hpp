#pragma once
// The asynchronous runtime: a worker pool for detached tasks, a blocking pool for work that
// may block on the disk or other processes, and a way for a plain thread to wait for a task.
// Backed by two Boost.Asio thread pools; nothing here is a scheduler of its own.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace vellan {

class Runtime {
 public:
  using Task = std::function<void()>;

  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker; nobody waits for it. Any thread may call this. A task that throws
  // ends the process (no failure may silently end a thread of the program).
  void spawn(Task task);

  // Runs `task` on the blocking pool. Any thread may call this.
  void spawn_blocking(Task task);

  // Runs `fn` on a worker and hands back its result. The caller may wait on the future.
  template <class F>
  [[nodiscard]] auto spawn_with_result(F fn) -> std::future<std::invoke_result_t<F>> {
    return post_packaged(std::move(fn), false);
  }

  // Runs `fn` on the blocking pool and hands back its result.
  template <class F>
  [[nodiscard]] auto spawn_blocking_with_result(F fn) -> std::future<std::invoke_result_t<F>> {
    return post_packaged(std::move(fn), true);
  }

  // Blocks the calling plain thread until `fn`, run on a worker, finishes; returns its result.
  // Never call this from a worker or the main thread: a task that needs the main loop or a
  // free worker would wait forever.
  template <class F>
  auto block_on(F fn) -> std::invoke_result_t<F> {
    return spawn_with_result(std::move(fn)).get();
  }

  // Waits until every task spawned so far (and every task those spawn) has finished.
  // For tests and orderly shut-down; never call it from inside a task.
  void wait_idle();

 private:
  template <class F>
  auto post_packaged(F fn, bool blocking) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    Task run = [task] { (*task)(); };
    if (blocking) {
      spawn_blocking(std::move(run));
    } else {
      spawn(std::move(run));
    }
    return future;
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime, created on first use (thread-safe) and never destroyed before exit.
Runtime& runtime();

}  // namespace vellan
