/*
 * Checks that waiting for idle also covers work queued by running work, and that blocking calls
 * run off the caller's thread and hand back their results.
 */
#include "vellan/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Runtime, WaitIdleCoversTasksSpawnedByTasks) {
  vellan::Runtime rt(2, 2);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rt.spawn_blocking([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++done;
      });
      ++done;
    });
  }
  // Each of the 20 tasks counts once itself and once through its nested blocking task, so a wait
  // that missed nested work could read less than 40.
  rt.wait_idle();
  EXPECT_EQ(done.load(), 40);
}

TEST(Runtime, BlockOnRunsElsewhereAndReturnsTheResult) {
  const auto caller = std::this_thread::get_id();
  auto [value, ran_on] =
      vellan::runtime().block_on([] { return std::make_pair(42, std::this_thread::get_id()); });
  EXPECT_EQ(value, 42);
  EXPECT_NE(ran_on, caller);
  auto blocking = vellan::runtime().spawn_blocking_with_result([] { return std::string("b"); });
  EXPECT_EQ(blocking.get(), "b");
}

}  // namespace
