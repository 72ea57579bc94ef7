// The desktop-notification request reader on arbitrary text: what it accepts keeps every rule of
// the request (ids, title and body together and within their bounds), and reads back the same
// once written as an object.

#include <cstddef>
#include <cstdint>
#include <fuzz_check.hpp>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/later_commands.hpp"
#include "bridge/validators.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelliward;  // NOLINT(google-build-using-namespace): the reader names only
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands in raw bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = read_present_desktop_notification_request(text);
  if (!request) {
    return 0;
  }
  pw_fuzz::check(validate_uuid(request->request_id).has_value(), "the request id is a UUID");
  pw_fuzz::check(
      validate_identifier(request->event_id) && validate_identifier(request->workspace_id),
      "both ids are identifiers");
  pw_fuzz::check(request->title.has_value() == request->body.has_value(),
                 "title and body come both or neither");
  if (request->title) {
    pw_fuzz::check(request->title->size() <= MAX_NOTIFICATION_TITLE_BYTES &&
                       request->body->size() <= MAX_NOTIFICATION_BODY_BYTES,
                   "title and body within their bounds");
  }
  nlohmann::json object = {{"requestId", request->request_id},
                           {"eventId", request->event_id},
                           {"workspaceId", request->workspace_id}};
  if (request->title) {
    object["title"] = *request->title;
    object["body"] = *request->body;
  }
  const auto again = read_present_desktop_notification_request(object.dump());
  pw_fuzz::check(again.has_value(), "the request written as an object is read again");
  pw_fuzz::check(again->request_id == request->request_id && again->event_id == request->event_id &&
                     again->workspace_id == request->workspace_id &&
                     again->title == request->title && again->body == request->body,
                 "and reads back the same");
  return 0;
}
