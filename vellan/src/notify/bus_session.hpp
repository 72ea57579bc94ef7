#pragma once
// A private connection to a message bus whose signals, and its own "closed", are dispatched on
// a main context of its own, thread-default on the opening thread for the session's life. One
// blocked thread can then wait for bus events without the application's main loop, and learns
// when the bus goes away. Open, use and destroy on one thread.

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

namespace vellan::notify {

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus under XDG_RUNTIME_DIR.
// Never autolaunches a bus (that would leave a daemon behind).
[[nodiscard]] std::expected<std::string, std::string> session_bus_address();

class BusSession {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<BusSession>, std::string> open(
      const std::string& address);
  ~BusSession();
  BusSession(const BusSession&) = delete;
  BusSession& operator=(const BusSession&) = delete;

  [[nodiscard]] GDBusConnection* connection() const { return connection_; }
  [[nodiscard]] GMainContext* context() const { return context_; }
  // True once the connection has closed (the bus went away, or the session ends).
  [[nodiscard]] bool closed() const { return closed_; }
  // Dispatches the next event of the session's context, blocking until there is one.
  void wait_for_event() const;

 private:
  BusSession();
  static void on_closed(GDBusConnection* connection, gboolean remote, GError* error, gpointer self);

  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  bool closed_ = false;
};

// The unique name that owns `name` on the bus, or an error when nobody does.
[[nodiscard]] std::expected<std::string, std::string> name_owner(const BusSession& session,
                                                                 const char* name);

}  // namespace vellan::notify
