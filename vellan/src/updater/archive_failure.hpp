#pragma once
// What a libarchive failure is called in the updater's lines.

#include <string>
#include <string_view>

namespace vellan::updater {

// libarchive's `text` for its last failure (archive_error_string) when it has one; else the
// text of its error number (archive_errno) when that is a system error number; else `fallback`.
// libarchive has neither for some failures (a gzip stream cut short), and its own error numbers
// (ARCHIVE_ERRNO_MISC, -1) are no system errors.
[[nodiscard]] std::string archive_failure_text(const char* text, int error_number,
                                               std::string_view fallback);

}  // namespace vellan::updater
