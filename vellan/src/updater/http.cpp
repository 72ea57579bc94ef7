/*
 * Runs one blocking libcurl GET and collects a 2xx body in memory. http_get() sets up the handle,
 * and libcurl calls on_body() for each piece received, which take_body() checks, stores and
 * reports. They share one Transfer on http_get()'s stack. A callback can tell libcurl only that it
 * failed, so the reason is kept in Transfer::stop, which http_get() reads before the result code.
 * The observer runs on the calling thread and hears finished only after the whole transfer
 * succeeded.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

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
// Paired with the low-speed limit of 1 set below: the transfer ends when it averages under one
// byte per second for this long.
constexpr long kStallSeconds = 120;

// Why the body callback stopped the transfer.
enum class Stop : std::uint8_t { none, too_large, out_of_memory, observer_failed };

// State of one request, reached from the callback through CURLOPT_WRITEDATA. It borrows the handle
// and the request, so both must outlive the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const HttpGet* request = nullptr;
  HttpAnswer answer;
  bool started = false;
  Stop stop = Stop::none;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Sends the started event at most once. It is called for each kept chunk and again after the
// transfer, so a 2xx answer with an empty body still reports started before finished. Without an
// announced length, content_length stays untouched.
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

// Room for `more` bytes: the whole announced length at once (one allocation, and a length the
// memory cannot hold fails before anything is received), otherwise doubling, never past the bound.
void make_room(Transfer& t, std::size_t more, curl_off_t announced) {
  auto& body = t.answer.body;
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity()) {
    return;
  }
  if (announced > 0 && body.empty()) {
    body.reserve(std::max(needed, static_cast<std::size_t>(announced)));
    return;
  }
  // With 32768 bytes held at full capacity, 10000 more and a bound of 50000, doubling gives 65536
  // and the bound cuts it to 50000. That still covers the 42768 needed, because take_body() has
  // already refused anything past the bound.
  body.reserve(std::min(std::max(needed, body.capacity() * 2), t.request->max_body));
}

std::size_t take_body(Transfer& t, const char* data, std::size_t length) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // Bodies of redirects and error answers are not kept.
  if (!is_success(status)) {
    // Claiming the whole length keeps the transfer going; a smaller count would make libcurl
    // abort, and a redirect would not be followed.
    return length;
  }
  notify_started(t);
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // Checked before any room is made. An announced length over the bound fails at the first chunk
  // instead of after a long download.
  if (t.answer.body.size() + length > t.request->max_body ||
      (announced > 0 && static_cast<std::uint64_t>(announced) > t.request->max_body)) {
    t.stop = Stop::too_large;
    return CURL_WRITEFUNC_ERROR;
  }
  make_room(t, length, announced);
  t.answer.body.insert(t.answer.body.end(), data, data + length);
  if (t.request->observer) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::chunk;
    event.chunk_length = length;
    t.request->observer(event);
  }
  return length;
}

// Called by libcurl: nothing may be thrown through it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return take_body(t, data, size * count);
  } catch (const std::bad_alloc&) {
    t.stop = Stop::out_of_memory;
  } catch (...) {
    t.stop = Stop::observer_failed;
  }
  return CURL_WRITEFUNC_ERROR;
}

bool curl_ready() {
  // Initialised once, even when several threads arrive together; a failure is remembered for the
  // life of the process.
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
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  CURL* c = curl.get();
  bool ok = headers != nullptr;
  // After the first failure the remaining options are skipped, and the single check below then
  // stops the request before it is sent. Numbers need their L suffix because libcurl reads them as
  // long from variable arguments.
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
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  if (!ca_file.empty()) {
    set(CURLOPT_CAINFO, ca_file.c_str());
  }
  if (!ok) {
    return std::unexpected(std::string("libcurl refused the request's options"));
  }
  // Zeroed, so that an empty buffer after a failure selects the generic text of the result code.
  std::array<char, CURL_ERROR_SIZE> error{};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  const CURLcode result = curl_easy_perform(c);
  // Looked at before the result, which for a stopped callback would be just a write error.
  switch (t.stop) {
    case Stop::none:
      break;
    case Stop::too_large:
      return std::unexpected(
          fmt::format("{} is larger than the limit of {} bytes", request.url, request.max_body));
    case Stop::out_of_memory:
      // What was received goes first: the text below needs a little memory too.
      std::vector<std::uint8_t>().swap(t.answer.body);
      return std::unexpected(fmt::format("{}: not enough memory to hold the answer", request.url));
    case Stop::observer_failed:
      return std::unexpected(fmt::format("{}: the download's observer failed", request.url));
  }
  if (result != CURLE_OK) {
    // libcurl words a timeout differently at each stage ("SSL connection timeout", "Operation
    // timed out after ..."); the text says it plainly first.
    return std::unexpected(fmt::format(
        "{}: {}{}", request.url, result == CURLE_OPERATION_TIMEDOUT ? "timed out: " : "",
        error[0] != '\0' ? error.data() : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
  // A 404 or 500 is still an answer: it is returned with its status and an empty body, and no
  // events are sent.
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
