#pragma once
// A private message bus and the stand-in notification server for tests of the facility.

#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vellan::notify::testing {

// A dbus-daemon of its own that activates no services; ends with the object.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }
  // Ends the daemon: every connection to it closes.
  void stop();

 private:
  std::string dir_;
  std::string address_;
  GSubprocess* daemon_ = nullptr;
};

// fake-notification-server.py on `bus`: commands in, one JSON event per line out.
class FakeServer {
 public:
  explicit FakeServer(const std::string& bus_address);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  void send(const std::string& command);
  // The next event the server reports (blocking); {"event": "eof"} once it has exited.
  [[nodiscard]] nlohmann::json next_event();
  // Waits for the server process to end.
  void wait_exit();

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* events_ = nullptr;
};

}  // namespace vellan::notify::testing
