#include "notify/freedesktop.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "notify/bus_session.hpp"

namespace vellan::notify {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
// NotificationClosed's reason for "dismissed by the user".
constexpr std::uint32_t kClosedByUser = 2;

// What the subscriptions of one delivery have heard; touched only on the delivering thread
// (the session's context dispatches every callback there, and only while the delivery waits,
// once Notify has answered: `id` is known by then).
struct Heard {
  std::string owner;  // the server's unique name
  std::optional<std::uint32_t> id;
  // The first answer about `id`. A server sends every client's ActionInvoked and
  // NotificationClosed, and a match rule cannot select a uint32 argument, so the others are
  // dropped here as they arrive.
  std::optional<NotificationResponse> answer;
  bool server_left = false;
  int live_subscriptions = 0;
};

void hear_answer(Heard& heard, std::uint32_t id, NotificationResponse response) {
  if (heard.id == id && !heard.answer) {
    heard.answer = std::move(response);
  }
}

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
               GVariant* parameters, gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  const std::string_view name = member;
  if (name == "NameOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (heard->owner != new_owner) {
      heard->server_left = true;
    }
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    std::uint32_t id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    const std::string_view action = key;
    hear_answer(*heard, id,
                action == "default" ? NotificationResponse{NotificationResponse::Kind::clicked, {}}
                                    : NotificationResponse{NotificationResponse::Kind::action,
                                                           std::string(action)});
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    hear_answer(*heard, id,
                {reason == kClosedByUser ? NotificationResponse::Kind::closed
                                         : NotificationResponse::Kind::none,
                 {}});
  }
}

void on_unsubscribed(gpointer data) {
  --static_cast<Heard*>(data)->live_subscriptions;
}

// The signal subscriptions of one delivery. Ends them and waits until GDBus lets go of
// `heard`, which must outlive it.
class Subscriptions {
 public:
  Subscriptions(const BusSession& session, Heard& heard) : session_(session), heard_(heard) {}
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
  ~Subscriptions() {
    for (const guint id : ids_) {
      g_dbus_connection_signal_unsubscribe(session_.connection(), id);
    }
    while (heard_.live_subscriptions > 0) {
      session_.wait_for_event();
    }
  }

  void add(const char* sender, const char* interface, const char* member, const char* path,
           const char* arg0) {
    ++heard_.live_subscriptions;
    ids_.push_back(g_dbus_connection_signal_subscribe(session_.connection(), sender, interface,
                                                      member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_signal, &heard_, on_unsubscribed));
  }

 private:
  const BusSession& session_;
  Heard& heard_;
  std::vector<guint> ids_;
};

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

// The owner of the notification service's name; `no_owner` is set when the bus says nobody
// has it.
std::expected<std::string, std::string> name_owner(const BusSession& session, bool* no_owner) {
  auto reply = call_bus(session, "GetNameOwner", g_variant_new("(s)", kServiceName), "(s)");
  if (!reply) {
    if (no_owner != nullptr) {
      *no_owner = reply.error().name == "org.freedesktop.DBus.Error.NameHasNoOwner";
    }
    return std::unexpected(reply.error().message);
  }
  const char* owner = nullptr;
  g_variant_get(reply->get(), "(&s)", &owner);
  return std::string(owner);
}

// The unique name of the notification server. A server that nobody runs yet is started when the
// bus can start it (desktops often start theirs through D-Bus activation on the first call).
std::expected<std::string, std::string> server_owner(const BusSession& session) {
  bool no_owner = false;
  auto owner = name_owner(session, &no_owner);
  if (owner || !no_owner) {
    return owner;
  }
  const auto started =
      call_bus(session, "StartServiceByName", g_variant_new("(su)", kServiceName, 0U), "(u)");
  if (!started) {
    if (started.error().name == "org.freedesktop.DBus.Error.ServiceUnknown") {
      return std::unexpected(std::string("no ") + kServiceName + " on the session bus");
    }
    return std::unexpected("the notification server could not be started: " +
                           started.error().message);
  }
  return name_owner(session, nullptr);
}

std::expected<std::uint32_t, std::string> post(const BusSession& session, const std::string& owner,
                                               GVariant* parameters) {
  const auto reply =
      call(session, {owner.c_str(), kServicePath, kServiceName, "Notify", parameters, "(u)"});
  if (!reply) {
    return std::unexpected("the notification was not posted: " + reply.error().message);
  }
  std::uint32_t id = 0;
  g_variant_get(reply->get(), "(u)", &id);
  return id;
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

// Wakes the session's context when `cancellable` is cancelled (from any thread), for as long as
// it lives. A handler of the cancellable's own rather than a cancellable source: GLib 2.74 loses
// a cancellable source that is destroyed while another thread cancels.
class WakeOnCancel {
 public:
  WakeOnCancel(const BusSession& session, GCancellable* cancellable)
      : cancellable_(cancellable),
        handler_(g_cancellable_connect(
            cancellable, G_CALLBACK(wake), g_main_context_ref(session.context()),
            [](gpointer context) { g_main_context_unref(static_cast<GMainContext*>(context)); })) {}
  // Returns once a handler running on another thread has finished.
  ~WakeOnCancel() { g_cancellable_disconnect(cancellable_, handler_); }
  WakeOnCancel(const WakeOnCancel&) = delete;
  WakeOnCancel& operator=(const WakeOnCancel&) = delete;

 private:
  static void wake(GCancellable* /*cancellable*/, gpointer context) {
    g_main_context_wakeup(static_cast<GMainContext*>(context));
  }

  GCancellable* cancellable_;
  gulong handler_;
};

class FreedesktopNotification final : public PreparedNotification {
 public:
  FreedesktopNotification(NotificationSpec spec, std::string desktop_entry, std::string address,
                          std::chrono::milliseconds step_limit)
      : spec_(std::move(spec)),
        desktop_entry_(std::move(desktop_entry)),
        address_(std::move(address)),
        step_limit_(step_limit),
        withdrawn_(g_cancellable_new()) {}
  ~FreedesktopNotification() override { g_object_unref(withdrawn_); }
  FreedesktopNotification(const FreedesktopNotification&) = delete;
  FreedesktopNotification& operator=(const FreedesktopNotification&) = delete;

  void withdraw() override { g_cancellable_cancel(withdrawn_); }

  std::expected<NotificationResponse, std::string> deliver() override {
    auto session = BusSession::open(address_, step_limit_);
    if (!session) {
      return std::unexpected(session.error());
    }
    Heard heard;
    Subscriptions subscriptions(**session, heard);
    // Watch the name before reading its owner, so that no departure falls between the two.
    subscriptions.add("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                      "/org/freedesktop/DBus", kServiceName);
    auto owner = server_owner(**session);
    if (!owner) {
      return std::unexpected(owner.error());
    }
    heard.owner = *owner;
    // Subscribed before posting: a server may answer before Notify's reply reaches us.
    subscriptions.add(heard.owner.c_str(), kServiceName, "ActionInvoked", kServicePath, nullptr);
    subscriptions.add(heard.owner.c_str(), kServiceName, "NotificationClosed", kServicePath,
                      nullptr);
    const WakeOnCancel wake(**session, withdrawn_);
    if (g_cancellable_is_cancelled(withdrawn_) != 0) {
      return NotificationResponse{};
    }
    const auto id = post(**session, heard.owner, notify_parameters(spec_, desktop_entry_));
    if (!id) {
      return std::unexpected(id.error());
    }
    heard.id = *id;
    for (;;) {
      if (heard.answer) {
        // This delivery is the only listener for the notification's click: it goes with it.
        // (Servers close a notification after an action, but some keep it on screen.)
        const auto kind = heard.answer->kind;
        if (kind == NotificationResponse::Kind::clicked ||
            kind == NotificationResponse::Kind::action) {
          close_notification(**session, heard.owner, *id);
        }
        return *heard.answer;
      }
      if (g_cancellable_is_cancelled(withdrawn_) != 0) {
        close_notification(**session, heard.owner, *id);
        return NotificationResponse{};
      }
      if (heard.server_left) {
        return std::unexpected(std::string("the notification server left the bus"));
      }
      if ((*session)->closed()) {
        return std::unexpected(std::string("the session bus connection closed"));
      }
      (*session)->wait_for_event();
    }
  }

 private:
  NotificationSpec spec_;
  std::string desktop_entry_;
  std::string address_;
  std::chrono::milliseconds step_limit_;
  GCancellable* withdrawn_;  // cancelled by withdraw()
};

}  // namespace

std::expected<std::unique_ptr<PreparedNotification>, std::string> build_freedesktop_notification(
    const NotificationSpec& spec, std::string desktop_entry, std::string bus_address,
    std::chrono::milliseconds step_limit) {
  auto session = BusSession::open(bus_address, step_limit);
  if (!session) {
    return std::unexpected(session.error());
  }
  const auto owner = server_owner(**session);
  if (!owner) {
    return std::unexpected(owner.error());
  }
  const auto markup = reads_markup(**session, *owner);
  if (!markup) {
    return std::unexpected(markup.error());
  }
  NotificationSpec sent = spec;
  sent.body = body_for(spec.body, *markup);
  return std::make_unique<FreedesktopNotification>(std::move(sent), std::move(desktop_entry),
                                                   std::move(bus_address), step_limit);
}

}  // namespace vellan::notify
