#pragma once
// How a fuzz target reports a broken property: one line on standard error and abort(), which
// libFuzzer and the seed driver both treat as a finding (libFuzzer keeps the input).

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace pw_fuzz {

inline void check(bool holds, const char* property,
                  std::source_location where = std::source_location::current()) {
  if (!holds) {
    std::fprintf(stderr, "%s:%u: property broken: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), property);
    std::abort();
  }
}

}  // namespace pw_fuzz
