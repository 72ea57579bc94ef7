/*
 * Tries the explanations from most to least specific; an error number of 0 or -1 goes on to the
 * fallback.
 */
#include "archive_failure.hpp"

#include <system_error>

namespace vellan::updater {

std::string archive_failure_text(const char* text, int error_number, std::string_view fallback) {
  if (text != nullptr && *text != '\0') {
    return text;
  }
  if (error_number > 0) {
    return std::error_code(error_number, std::generic_category()).message();
  }
  return std::string(fallback);
}

}  // namespace vellan::updater
