#pragma once
// Counts calls of the global operator new in this process, so that a benchmark can report how
// many heap allocations (and bytes) one iteration makes. Over-aligned allocations are not
// counted; nothing on the measured paths asks for them.

#include <benchmark/benchmark.h>

#include <cstdint>

namespace pw_bench {

struct AllocCount {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};

[[nodiscard]] AllocCount alloc_count() noexcept;

// Reads the counter on construction; `report` adds "allocs" and "alloc_bytes" per iteration.
class AllocScope {
 public:
  AllocScope() : start_(alloc_count()) {}
  void report(benchmark::State& state) const;

 private:
  AllocCount start_;
};

}  // namespace pw_bench
