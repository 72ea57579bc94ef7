#include "sodium_init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace platform::crypto::detail {

void ensure_sodium() {
  // A function-local static is initialised exactly once even under concurrent first calls.
  // sodium_init fails only when the library cannot set itself up at all; no hash or compare in
  // this program could then be trusted, so that is fatal rather than a value to pass around.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      static_cast<void>(std::fputs("libsodium failed to initialise\n", stderr));
      std::abort();
    }
    return true;
  }();
  static_cast<void>(ready);
}

}  // namespace platform::crypto::detail
