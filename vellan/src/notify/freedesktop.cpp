#include "notify/freedesktop.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "notify/bus_session.hpp"
#include "notify/notification_bus.hpp"

namespace vellan::notify {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";

// The icon for servers that find none by its name (dunst as Debian configures it, every server
// when the program lies outside the icon theme's directories): the file, else the pixels.
void add_image_hint(GVariantBuilder& hints, const NotificationSpec& spec) {
  if (!spec.icon_file.empty()) {
    g_variant_builder_add(&hints, "{sv}", "image-path",
                          g_variant_new_string(spec.icon_file.c_str()));
  } else if (const auto& image = spec.icon_image; image.valid()) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(),
                                                 image.rgba.size(), sizeof(std::uint8_t));
    // width, height, row stride, alpha, bits per sample, channels, pixels.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", image.width, image.height, image.width * 4,
                                        TRUE, 8, 4, pixels));
  }
}

GVariant* notify_parameters(const NotificationSpec& spec, const std::string& desktop_entry) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& action : spec.actions) {
    g_variant_builder_add(&actions, "s", action.id.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry.c_str()));
  add_image_hint(hints, spec);
  // replaces_id 0 (a new notification), the server's default expiry.
  return g_variant_new("(susssasa{sv}i)", spec.app_name.c_str(), 0U, spec.icon.c_str(),
                       spec.summary.c_str(), spec.body.c_str(), &actions, &hints, -1);
}

// Whether the server reads the body as markup ("body-markup" among its capabilities).
std::expected<bool, std::string> reads_markup(const BusSession& session, const std::string& owner) {
  const auto reply = call(
      session, {owner.c_str(), kServicePath, kServiceName, "GetCapabilities", nullptr, "(as)"});
  if (!reply) {
    return std::unexpected("the notification server's capabilities are unknown: " +
                           reply.error().message);
  }
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply->get(), "(as)", &capabilities);
  bool markup = false;
  const char* capability = nullptr;
  while (g_variant_iter_loop(capabilities, "&s", &capability) != 0) {
    markup = markup || std::string_view(capability) == "body-markup";
  }
  g_variant_iter_free(capabilities);
  return markup;
}

// The body as the server shows it literally: a server that reads markup gets it escaped.
std::string body_for(const std::string& body, bool markup) {
  if (!markup) {
    return body;
  }
  char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string text = escaped;
  g_free(escaped);
  return text;
}

// Asks the server to take notification `id` off the desktop; a failure changes nothing for
// the caller (the server may have closed it already).
void close_notification(const BusSession& session, const std::string& owner, std::uint32_t id) {
  (void)call(session, {owner.c_str(), kServicePath, kServiceName, "CloseNotification",
                       g_variant_new("(u)", id), nullptr});
}

class FreedesktopNotification final : public PreparedNotification {
 public:
  FreedesktopNotification(NotificationSpec spec, std::string desktop_entry,
                          std::shared_ptr<NotificationBus> bus)
      : spec_(std::move(spec)), desktop_entry_(std::move(desktop_entry)), bus_(std::move(bus)) {}

  void withdraw() override {
    withdrawn_ = true;
    bus_->wake();
  }

  std::expected<NotificationResponse, std::string> deliver() override {
    if (withdrawn_) {
      return NotificationResponse{};
    }
    const auto owner = bus_->server();
    if (!owner) {
      return std::unexpected(owner.error());
    }
    NotificationBus::Waiter waiter;
    const NotificationBus::Enlistment enlisted(*bus_, waiter, *owner);
    if (withdrawn_) {
      return NotificationResponse{};
    }
    const auto id = bus_->post(waiter, notify_parameters(spec_, desktop_entry_));
    if (!id) {
      return std::unexpected(id.error());
    }
    const auto heard = bus_->wait(waiter, withdrawn_);
    switch (heard.kind) {
      case NotificationBus::Heard::Kind::answer:
        // This delivery is the only listener for the notification's click: it goes with it.
        // (Servers close a notification after an action, but some keep it on screen.)
        if (heard.answer.kind == NotificationResponse::Kind::clicked ||
            heard.answer.kind == NotificationResponse::Kind::action) {
          close_notification(bus_->session(), *owner, *id);
        }
        return heard.answer;
      case NotificationBus::Heard::Kind::withdrawn:
        close_notification(bus_->session(), *owner, *id);
        return NotificationResponse{};
      case NotificationBus::Heard::Kind::server_left:
        return std::unexpected(std::string("the notification server left the bus"));
      case NotificationBus::Heard::Kind::closed:
        break;
    }
    return std::unexpected(std::string("the session bus connection closed"));
  }

 private:
  NotificationSpec spec_;
  std::string desktop_entry_;
  std::shared_ptr<NotificationBus> bus_;  // held from the preparation on
  std::atomic<bool> withdrawn_{false};
};

}  // namespace

std::expected<std::unique_ptr<PreparedNotification>, std::string> build_freedesktop_notification(
    const NotificationSpec& spec, std::string desktop_entry, const std::string& bus_address,
    std::chrono::milliseconds step_limit) {
  auto bus = NotificationBus::get(bus_address, step_limit);
  if (!bus) {
    return std::unexpected(bus.error());
  }
  const auto owner = (*bus)->server();
  if (!owner) {
    return std::unexpected(owner.error());
  }
  const auto markup = reads_markup((*bus)->session(), *owner);
  if (!markup) {
    return std::unexpected(markup.error());
  }
  NotificationSpec sent = spec;
  sent.body = body_for(spec.body, *markup);
  return std::make_unique<FreedesktopNotification>(std::move(sent), std::move(desktop_entry),
                                                   std::move(*bus));
}

}  // namespace vellan::notify
