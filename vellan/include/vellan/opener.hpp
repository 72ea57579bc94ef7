#pragma once
// Hands a URL to the desktop's default handler for its scheme (the system browser for https,
// the mail program for mailto, ...). Names no particular application.

#include <expected>
#include <string>
#include <string_view>

namespace vellan {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens `url` with the default handler. Any thread may call this; it does not wait for the
  // handler to finish. The error text is the desktop's own description of the failure.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace vellan
