// url_wpt_runner FILE...: runs URL test data files in the urltestdata format and prints one line
// per failing case, then "N passed, M failed". Exits non-zero when any case failed.

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "wpt_cases.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: url_wpt_runner FILE...\n");
    return 2;
  }
  platform::url::wpt::RunResult total;
  for (int i = 1; i < argc; ++i) {
    auto result = platform::url::wpt::run_urltestdata_file(argv[i]);
    if (!result) {
      fmt::print(stderr, "{}\n", result.error());
      return 2;
    }
    total.passed += result->passed;
    for (auto& failure : result->failures) {
      total.failures.push_back(std::move(failure));
    }
  }
  fmt::print("{}", platform::url::wpt::format_report(total));
  return total.failures.empty() ? 0 : 1;
}
