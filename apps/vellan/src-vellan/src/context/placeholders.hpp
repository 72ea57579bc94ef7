#pragma once
// Filling the placeholders of the page-script templates.

#include <string>
#include <string_view>

namespace pelliward {

// Replaces every occurrence of `placeholder` in `text`; text inserted is never searched again.
inline void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

}  // namespace pelliward
