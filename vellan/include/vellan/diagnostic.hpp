#pragma once
// Diagnostic lines for standard error that carry text from elsewhere (a feed, an update host, a
// path on disk).

#include <string>
#include <string_view>

namespace vellan {

// `head` followed by `text`, as one line that is safe on a terminal and reads back as it was:
// control characters (line breaks, escape, C1 and format characters included) and bytes that are
// not UTF-8 are written as \xNN, and a backslash as \\, so that the text "\x0a" and a real line
// break never print alike; other text, UTF-8 included, stays as it is. No line break at the end.
[[nodiscard]] std::string diagnostic_line(std::string_view head, std::string_view text);

}  // namespace vellan
