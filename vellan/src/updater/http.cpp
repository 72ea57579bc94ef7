#include "http.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <array>
#include <memory>

namespace vellan::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A host that answers nothing for this long is given up on; a slow but moving download is not.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 120;

struct Transfer {
  CURL* curl = nullptr;
  const HttpGet* request = nullptr;
  HttpAnswer answer;
  bool started = false;
  bool too_large = false;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

void notify_started(Transfer& t) {
  if (t.started) {
    return;
  }
  t.started = true;
  if (t.request->observer) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::started;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      event.content_length = static_cast<std::uint64_t>(length);
    }
    t.request->observer(event);
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // Bodies of redirects and error answers are not kept.
  if (!is_success(status)) {
    return length;
  }
  notify_started(t);
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (t.answer.body.size() + length > t.request->max_body ||
      (announced > 0 && static_cast<std::uint64_t>(announced) > t.request->max_body)) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.answer.body.insert(t.answer.body.end(), data, data + length);
  if (t.request->observer) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::chunk;
    event.chunk_length = length;
    t.request->observer(event);
  }
  return length;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(const HttpGet& request,
                                                const std::string& ca_file) {
  if (!curl_ready()) {
    return std::unexpected(std::string("libcurl cannot start"));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return std::unexpected(std::string("libcurl cannot start"));
  }
  Transfer t;
  t.curl = curl.get();
  t.request = &request;
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  CURL* c = curl.get();
  bool ok = headers != nullptr;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  if (!ca_file.empty()) {
    set(CURLOPT_CAINFO, ca_file.c_str());
  }
  if (!ok) {
    return std::unexpected(std::string("libcurl refused the request's options"));
  }
  std::array<char, CURL_ERROR_SIZE> error{};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  const CURLcode result = curl_easy_perform(c);
  if (t.too_large) {
    return std::unexpected(
        fmt::format("{} is larger than the limit of {} bytes", request.url, request.max_body));
  }
  if (result != CURLE_OK) {
    return std::unexpected(fmt::format(
        "{}: {}", request.url, error[0] != '\0' ? error.data() : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
  if (is_success(t.answer.status)) {
    notify_started(t);
    if (request.observer) {
      DownloadEvent event;
      event.kind = DownloadEvent::Kind::finished;
      request.observer(event);
    }
  }
  return std::move(t.answer);
}

}  // namespace vellan::updater
