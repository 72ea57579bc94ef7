#include "app/monotonic_clock.hpp"

#include <ctime>

namespace pelliward {

std::chrono::steady_clock::time_point uptime_now() noexcept {
  timespec now{};
  // Cannot fail for CLOCK_MONOTONIC with a valid pointer.
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_boot));
}

}  // namespace pelliward
