#pragma once
// A private message bus and the stand-in notification server for tests of the facility.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellan::notify::testing {

// A step limit no test comes near (CTest ends a test long before): where a test is not about
// time limits, a step that is answered never meets it, however loaded the machine.
inline constexpr std::chrono::milliseconds kLimitBeyondAnyTest = std::chrono::hours(1);

// A temporary directory, removed with everything in it at the end.
class TemporaryDir {
 public:
  TemporaryDir();
  ~TemporaryDir();
  TemporaryDir(const TemporaryDir&) = delete;
  TemporaryDir& operator=(const TemporaryDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A dbus-daemon of its own; ends with the object. With `activated_server` (the Exec= line of
// a service file) it starts that command when org.freedesktop.Notifications is first called,
// as desktops start their notification server; otherwise it activates nothing. The daemon's own
// time limits (a client's authentication, a started server's taking its name) are beyond any
// test too.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& activated_server = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }
  // Ends the daemon: every connection to it closes.
  void stop();

 private:
  TemporaryDir dir_;
  std::string address_;
  GSubprocess* daemon_ = nullptr;
};

// One connection to a bus as the bus daemon sees it: its unique name and its match rules.
struct BusConnection {
  std::string name;
  std::vector<std::string> rules;
};

// The connections process `pid` holds on the dbus-daemon at `address`, with their match rules
// (read through the daemon's statistics interface); the connection that asks is left out.
[[nodiscard]] std::vector<BusConnection> connections_of(const std::string& address, pid_t pid);

// silent-bus.py on a socket of its own: a bus that lets a client connect, then never answers.
class SilentBus {
 public:
  SilentBus();
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  TemporaryDir dir_;
  std::string address_;
  GSubprocess* process_ = nullptr;
};

// fake-notification-server.py on `bus`: commands in, one JSON event per line out.
class FakeServer {
 public:
  // `options`: those of fake-notification-server.py (--caps, --silent, --auto).
  explicit FakeServer(const std::string& bus_address, const std::vector<std::string>& options = {});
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
