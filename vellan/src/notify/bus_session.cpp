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

std::string limit_text(std::chrono::milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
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

BusSession::BusSession(std::chrono::milliseconds limit)
    : context_(g_main_context_new()), limit_(limit) {
  g_main_context_push_thread_default(context_);
}

std::expected<std::unique_ptr<BusSession>, std::string> BusSession::open(
    const std::string& address, std::chrono::milliseconds limit) {
  std::unique_ptr<BusSession> session(new BusSession(limit));
  // Connected asynchronously on the session's context (thread-default now, so "closed" is
  // emitted there too), with a timer that cancels the handshake once past the limit.
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(data));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timer, session->context_);
  GAsyncResult* opened = nullptr;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
      },
      &opened);
  while (opened == nullptr) {
    g_main_context_iteration(session->context_, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  const bool timed_out = g_cancellable_is_cancelled(cancellable) != 0;
  g_object_unref(cancellable);
  GError* error = nullptr;
  session->connection_ = g_dbus_connection_new_for_address_finish(opened, &error);
  g_object_unref(opened);
  if (session->connection_ == nullptr) {
    return std::unexpected("cannot connect to the session bus: " +
                           (timed_out ? "no answer within " + limit_text(limit)
                                      : take_message(error, "unknown error")));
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

std::expected<Reply, CallError> call(const BusSession& session, const Call& call) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session.connection(), call.destination, call.path, call.interface, call.method,
      call.parameters, call.reply_type != nullptr ? G_VARIANT_TYPE(call.reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(session.limit().count()), nullptr, &error);
  if (reply != nullptr) {
    return Reply(reply);
  }
  return std::unexpected(call_error(error, call.method, session.limit()));
}

CallError call_error(GError* error, const char* method, std::chrono::milliseconds limit) {
  CallError failed;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != 0) {
    failed.message = std::string("no answer to ") + method + " within " + limit_text(limit);
  } else {
    if (char* name = g_dbus_error_get_remote_error(error); name != nullptr) {
      failed.name = name;
      g_free(name);
      g_dbus_error_strip_remote_error(error);
    }
    failed.message = error->message;
  }
  g_clear_error(&error);
  return failed;
}

std::expected<Reply, CallError> call_bus(const BusSession& session, const char* method,
                                         GVariant* parameters, const char* reply_type) {
  return call(session, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        method, parameters, reply_type});
}

}  // namespace vellan::notify
