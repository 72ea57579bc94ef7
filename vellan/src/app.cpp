#include "vellan/app.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vellan {

namespace {

bool is_event_name(std::string_view event) {
  return !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

}  // namespace

std::expected<void, std::string> App::emit(std::string_view event, const EventPayload& payload) {
  if (!is_event_name(event)) {
    return std::unexpected(fmt::format("invalid event name \"{}\"", event));
  }
  auto pages = emit_to_pages(event, payload);
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) {
        handlers.push_back(entry.second);
      }
    }
  }
  // Called outside the lock so that a listener may listen, unlisten or emit in turn.
  for (const auto& handler : handlers) {
    handler(payload);
  }
  return pages;
}

ListenerId App::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

std::string event_dispatch_script(std::string_view event, const EventPayload& payload) {
  const auto ascii = [](const EventPayload& value) {
    return value.dump(-1, ' ', true, EventPayload::error_handler_t::replace);
  };
  return "window.dispatchEvent(new CustomEvent(" + ascii(EventPayload(std::string(event))) +
         ", {detail: " + ascii(payload) + "}));";
}

}  // namespace vellan

namespace vellan {

// The environment is only read: nothing in the process sets variables, so getenv cannot race.
std::expected<std::filesystem::path, std::string> xdg_data_dir(std::string_view identifier) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above; the environment is never written.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / identifier;
  }
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): never written.
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(std::string("home directory not found"));
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace vellan
