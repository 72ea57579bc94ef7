#include "notify/bus_session.hpp"

#include <cstdlib>
#include <filesystem>

namespace vellan::notify {
namespace {

std::string take_message(GError* error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<std::string, std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const auto bus = std::filesystem::path(runtime) / "bus";
    std::error_code error;
    if (std::filesystem::exists(bus, error)) {
      return "unix:path=" + bus.string();
    }
  }
  return std::unexpected(std::string("no D-Bus session bus"));
}

BusSession::BusSession() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

std::expected<std::unique_ptr<BusSession>, std::string> BusSession::open(
    const std::string& address) {
  std::unique_ptr<BusSession> session(new BusSession());
  GError* error = nullptr;
  // Built while the session's context is thread-default: "closed" is emitted there.
  session->connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (session->connection_ == nullptr) {
    return std::unexpected("cannot connect to the session bus: " +
                           take_message(error, "unknown error"));
  }
  session->closed_handler_ =
      g_signal_connect(session->connection_, "closed", G_CALLBACK(on_closed), session.get());
  return session;
}

BusSession::~BusSession() {
  if (connection_ != nullptr) {
    if (!closed_ && g_dbus_connection_is_closed(connection_) == 0) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    // "closed" is emitted exactly once, on this context; after it nothing of the connection
    // is left queued here.
    while (!closed_) {
      g_main_context_iteration(context_, TRUE);
    }
    g_signal_handler_disconnect(connection_, closed_handler_);
    g_object_unref(connection_);
  }
  while (g_main_context_iteration(context_, FALSE) != 0) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void BusSession::wait_for_event() const {
  g_main_context_iteration(context_, TRUE);
}

void BusSession::on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  static_cast<BusSession*>(self)->closed_ = true;
}

std::expected<std::string, std::string> name_owner(const BusSession& session, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::unexpected(std::string("no ") + name + " on the session bus");
  }
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

}  // namespace vellan::notify
