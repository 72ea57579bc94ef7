/*
 * Names a type readably in an error, keeping the mangled name when demangling fails.
 */
#include "vellan/state.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace vellan {

std::string state_not_managed_error(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, so free must release it.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  const std::string name = status == 0 && demangled ? demangled.get() : type.name();
  return "state not managed: " + name;
}

}  // namespace vellan
