/*
 * Runs tasks on two thread pools, the second meant for work that blocks, so that such work does
 * not use up the workers. Both spawn calls go through Impl::post(), which keeps one count of
 * unfinished tasks for wait_idle(). A task that throws ends the process.
 */
#include "vellan/runtime.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace vellan {

struct Runtime::Impl {
  Impl(unsigned workers, unsigned blocking_threads)
      : worker_pool(std::max(1U, workers)), blocking_pool(std::max(1U, blocking_threads)) {}

  void post(boost::asio::thread_pool& pool, Task task) {
    {
      // Counted before the task is queued; otherwise it could finish first and take the count
      // below zero. A task that spawns another raises the count from 1 to 2 before its own end
      // lowers it, so wait_idle() covers both.
      std::lock_guard lock(mutex);
      ++in_flight;
    }
    boost::asio::post(pool, [this, task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "vellan runtime: task failed: %s\n", e.what());
        std::abort();
      } catch (...) {
        (void)std::fprintf(stderr, "vellan runtime: task failed\n");
        std::abort();
      }
      std::lock_guard lock(mutex);
      if (--in_flight == 0) {
        idle.notify_all();
      }
    });
  }

  std::mutex mutex;
  std::condition_variable idle;
  unsigned long in_flight = 0;
  boost::asio::thread_pool worker_pool;
  boost::asio::thread_pool blocking_pool;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(workers, blocking_threads)) {}

Runtime::~Runtime() {
  impl_->worker_pool.join();
  impl_->blocking_pool.join();
}

void Runtime::spawn(Task task) {
  impl_->post(impl_->worker_pool, std::move(task));
}

void Runtime::spawn_blocking(Task task) {
  impl_->post(impl_->blocking_pool, std::move(task));
}

void Runtime::wait_idle() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->in_flight == 0; });
}

Runtime& runtime() {
  // Deliberately leaked: detached tasks may still run while static destructors do.
  static Runtime* const instance = [] {
    // hardware_concurrency() may return 0 when the number is unknown.
    const unsigned cores = std::max(2U, std::thread::hardware_concurrency());
    return new Runtime(cores, 8);
  }();
  return *instance;
}

}  // namespace vellan
