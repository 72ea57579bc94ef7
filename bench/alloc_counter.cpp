#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

// libstdc++'s array and nothrow forms call the one above; the deletes must match malloc. GCC
// pairs these with operator new by name and cannot see that the new above uses malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace pw_bench {

AllocCount alloc_count() noexcept {
  return {g_calls.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

void AllocScope::report(benchmark::State& state) const {
  const AllocCount end = alloc_count();
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(end.calls - start_.calls),
                                                benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes"] = benchmark::Counter(static_cast<double>(end.bytes - start_.bytes),
                                                     benchmark::Counter::kAvgIterations);
}

}  // namespace pw_bench
