/*
 * Starts the processes the notification tests talk to and ends them with the objects that own
 * them. Each constructor spawns its child with a piped standard output and blocks until the first
 * line arrives: the address from dbus-daemon, a ready report from the Python scripts. After that
 * the buses are reached through their address, while FakeServer keeps both pipes open to write
 * commands and read events. connections_of stands apart: it joins a running bus as one more client
 * and asks the daemon about the others.
 */
#include "bus_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vellan::notify::testing {
namespace {

// Blocks until a whole line is there and returns it without its line end. The end of the stream, a
// read error and an empty line all give an empty string, so callers take empty to mean that the
// child has nothing more to say.
std::string read_line(GDataInputStream* stream) {
  gsize length = 0;
  char* line = g_data_input_stream_read_line_utf8(stream, &length, nullptr, nullptr);
  if (line == nullptr) {
    return {};
  }
  std::string text(line, length);
  g_free(line);
  return text;
}

// Needs a non-empty argv. The pointers in args borrow from argv's strings, and the null at the end
// marks the end of the list for GLib. The caller owns the returned reference.
GSubprocess* spawn(GSubprocessFlags flags, const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& arg : argv) {
    args.push_back(arg.c_str());
  }
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
  if (process == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + argv.front() + ": " + text);
  }
  return process;
}

}  // namespace

TemporaryDir::TemporaryDir() {
  char* dir = g_dir_make_tmp("vellan-notify-XXXXXX", nullptr);
  if (dir == nullptr) {
    throw std::runtime_error("no temporary directory");
  }
  path_ = dir;
  g_free(dir);
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TemporaryDir::~TemporaryDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

PrivateBus::PrivateBus(const std::string& activated_server) {
  const std::string& dir = dir_.path();
  std::string services;
  // Without a service directory in the configuration the daemon has nothing it could activate.
  if (!activated_server.empty()) {
    std::filesystem::create_directory(dir + "/services");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the daemon starts; the same holds for bus.conf below.
    std::ofstream(dir + "/services/org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" << activated_server << "\n";
    services = "  <servicedir>" + dir + "/services</servicedir>\n";
  }
  const std::string config = dir + "/bus.conf";
  // The two limits are in milliseconds: 3600000 is one hour, the same as kLimitBeyondAnyTest.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
      << dir << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <limit name="auth_timeout">3600000</limit>
  <limit name="service_start_timeout">3600000</limit>
)" << services
      << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // With --nofork the daemon stays the spawned child itself, so daemon_ is the process that stop()
  // kills. --print-address=1 sends the address to standard output, the pipe read next.
  daemon_ = spawn(G_SUBPROCESS_FLAGS_STDOUT_PIPE,
                  {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
  address_ = read_line(out);
  g_object_unref(out);
  if (address_.empty()) {
    throw std::runtime_error("dbus-daemon did not start");
  }
}

// Returns only after the daemon has ended. daemon_ stays set, so the destructor comes through here
// again; on an ended process both calls have nothing left to do.
void PrivateBus::stop() {
  if (daemon_ != nullptr) {
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
  }
}

// The directory goes after this body, as a member, when the daemon no longer uses it.
PrivateBus::~PrivateBus() {
  stop();
  if (daemon_ != nullptr) {
    g_object_unref(daemon_);
  }
}

std::vector<BusConnection> connections_of(const std::string& address, pid_t pid) {
  GError* error = nullptr;
  // Opens a connection of its own instead of GLib's shared one. The message bus flag makes it
  // register with the daemon, which gives it the unique name read below.
  GDBusConnection* asking = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (asking == nullptr) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + text);
  }
  // Throws if the daemon answers with an error. The caller must unref the reply; floating
  // parameters are consumed by the call.
  const auto ask = [asking](const char* interface, const char* method, GVariant* parameters,
                            const char* reply_type) {
    GError* failed = nullptr;
    // No time-out of its own (GDBus's default would be 25 s): the daemon answers in the end.
    GVariant* reply = g_dbus_connection_call_sync(
        asking, "org.freedesktop.DBus", "/org/freedesktop/DBus", interface, method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &failed);
    if (reply == nullptr) {
      const std::string text = failed->message;
      g_error_free(failed);
      throw std::runtime_error(std::string(method) + " failed: " + text);
    }
    return reply;
  };
  const std::string own = g_dbus_connection_get_unique_name(asking);
  std::vector<BusConnection> found;
  GVariant* names = ask("org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const char* name = nullptr;
  while (g_variant_iter_loop(iter, "&s", &name) != 0) {
    // Unique names start with a colon and each connection has exactly one, so skipping the
    // well-known names counts no connection twice.
    if (name[0] != ':' || own == name) {
      continue;
    }
    GVariant* owner = ask("org.freedesktop.DBus", "GetConnectionUnixProcessID",
                          g_variant_new("(s)", name), "(u)");
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(owner_pid) == pid) {
      found.push_back({name, {}});
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  // The reply maps each unique name to its list of rules.
  GVariant* rules =
      ask("org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr, "(a{sas})");
  GVariantIter* by_name = nullptr;
  g_variant_get(rules, "(a{sas})", &by_name);
  GVariantIter* texts = nullptr;
  // The loop frees texts itself at each round, which holds only because it runs to its end without
  // a break. Names not in found are passed over, and a connection without rules keeps an empty
  // list.
  while (g_variant_iter_loop(by_name, "{&sas}", &name, &texts) != 0) {
    for (auto& connection : found) {
      if (connection.name == name) {
        const char* rule = nullptr;
        while (g_variant_iter_loop(texts, "&s", &rule) != 0) {
          connection.rules.emplace_back(rule);
        }
      }
    }
  }
  g_variant_iter_free(by_name);
  g_variant_unref(rules);
  // Left open, this connection would show up in a later query about the test's own process.
  g_dbus_connection_close_sync(asking, nullptr, nullptr);
  g_object_unref(asking);
  return found;
}

// Reads dir_ in the initializer, so dir_ must stay declared before address_. The script gets the
// bare socket path, clients the same path with its transport prefix.
SilentBus::SilentBus() : address_("unix:path=" + dir_.path() + "/bus") {
  process_ = spawn(G_SUBPROCESS_FLAGS_STDOUT_PIPE,
                   {"/usr/bin/python3", VELLAN_TESTS_DIR "/silent-bus.py", dir_.path() + "/bus"});
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  const std::string ready = read_line(out);
  g_object_unref(out);
  if (ready != "ready") {
    throw std::runtime_error("silent-bus.py did not start");
  }
}

SilentBus::~SilentBus() {
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

FakeServer::FakeServer(const std::string& bus_address, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   VELLAN_TESTS_DIR "/fake-notification-server.py"};
  // The options come first and the bus address last on the command line.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(bus_address);
  process_ = spawn(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      argv);
  events_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // Takes the ready event here, so a test's first next_event() returns what the server reports
  // afterwards.
  const auto ready = next_event();
  if (ready.value("event", "") != "ready") {
    throw std::runtime_error("the notification server did not start: " + ready.dump());
  }
}

FakeServer::~FakeServer() {
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(events_);
  g_object_unref(process_);
}

// The newline ends the command and the flush pushes it out at once. It does not wait for the
// server to act on it; a test learns that from next_event().
void FakeServer::send(const std::string& command) {
  const std::string line = command + "\n";
  GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
  if (g_output_stream_write_all(in, line.data(), line.size(), nullptr, nullptr, nullptr) == 0 ||
      g_output_stream_flush(in, nullptr, nullptr) == 0) {
    throw std::runtime_error("the notification server is gone");
  }
}

nlohmann::json FakeServer::next_event() {
  const std::string line = read_line(events_);
  // A line that is not JSON throws from parse.
  return line.empty() ? nlohmann::json{{"event", "eof"}} : nlohmann::json::parse(line);
}

// Does not end the server itself: without a command that makes it quit, this blocks.
void FakeServer::wait_exit() {
  g_subprocess_wait(process_, nullptr, nullptr);
}

}  // namespace vellan::notify::testing
