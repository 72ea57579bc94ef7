#pragma once
// HTTPS GET with libcurl: certificate and host-name verification on, https only, redirects
// only to https, the body bounded in size and the request in time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vellan/updater.hpp"

namespace vellan::updater {

struct HttpGet {
  std::string url;
  std::string accept;
  std::size_t max_body = 0;  // a longer body fails the request
  // Hears the body of a 2xx answer: started, each chunk, finished. May be empty.
  DownloadObserver observer;
  // The whole request, redirects included, fails when it lasts longer; zero: no limit.
  std::chrono::milliseconds time_limit{0};
};

struct HttpAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;  // kept for 2xx answers only
};

// An answer with any status, or the transport's error text. A body the memory cannot hold fails
// the request (the program goes on). `ca_file` non-empty: trust only the authorities in it
// (tests).
[[nodiscard]] std::expected<HttpAnswer, std::string> http_get(const HttpGet& request,
                                                              const std::string& ca_file);

}  // namespace vellan::updater
