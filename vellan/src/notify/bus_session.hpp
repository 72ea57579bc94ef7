#pragma once
// A private connection to a message bus whose signals, and its own "closed", are dispatched on
// a main context of its own, thread-default on the opening thread for the session's life. One
// blocked thread can then wait for bus events without the application's main loop, and learns
// when the bus goes away. Every bus step (connecting, each call) ends at the session's time
// limit, so a bus or peer that stops answering never holds the thread. Open, wait for events and
// destroy on one thread; calls (call, call_bus) may come from any thread meanwhile.

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace vellan::notify {

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus under XDG_RUNTIME_DIR.
// Never autolaunches a bus (that would leave a daemon behind).
[[nodiscard]] std::expected<std::string, std::string> session_bus_address();

class BusSession {
 public:
  // Connects within `limit`, which then bounds each call of the session.
  [[nodiscard]] static std::expected<std::unique_ptr<BusSession>, std::string> open(
      const std::string& address, std::chrono::milliseconds limit);
  ~BusSession();
  BusSession(const BusSession&) = delete;
  BusSession& operator=(const BusSession&) = delete;

  [[nodiscard]] GDBusConnection* connection() const { return connection_; }
  [[nodiscard]] GMainContext* context() const { return context_; }
  [[nodiscard]] std::chrono::milliseconds limit() const { return limit_; }
  // True once the connection has closed (the bus went away, or the session ends).
  [[nodiscard]] bool closed() const { return closed_; }
  // Dispatches the next event of the session's context, blocking until there is one.
  void wait_for_event() const;

 private:
  explicit BusSession(std::chrono::milliseconds limit);
  static void on_closed(GDBusConnection* connection, gboolean remote, GError* error, gpointer self);

  GMainContext* context_;
  std::chrono::milliseconds limit_;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  bool closed_ = false;
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

// A call that failed: the D-Bus error name the peer answered (empty when there was none) and
// a text; past the time limit the text names the method.
struct CallError {
  std::string name;
  std::string message;
};

struct Call {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* parameters;  // floating or null; consumed
  const char* reply_type;
};

// The failure of a call of `method` that waited at most `limit`; takes `error`.
[[nodiscard]] CallError call_error(GError* error, const char* method,
                                   std::chrono::milliseconds limit);

// Calls a method and waits for its reply at most the session's limit.
[[nodiscard]] std::expected<Reply, CallError> call(const BusSession& session, const Call& call);

// A call on the message bus itself (org.freedesktop.DBus).
[[nodiscard]] std::expected<Reply, CallError> call_bus(const BusSession& session,
                                                       const char* method, GVariant* parameters,
                                                       const char* reply_type);

}  // namespace vellan::notify
