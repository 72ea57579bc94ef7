/*
 * Makes one process per directory and identifier the primary, which listens on a Unix socket,
 * while later launches send it their arguments and working directory as JSON. acquire() and
 * hand_over() hold a file lock, so that among processes the search for a listener and the binding
 * of the socket count as one step. Received launches are read on the socket service's threads and
 * passed to the handler on the runtime. handler_ is kept after listening starts, because
 * hand_over() may have to listen again.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "vellan/runtime.hpp"

namespace vellan {
namespace {

// 1 << 20 is 1,048,576 bytes. A longer message is dropped whole.
constexpr gsize kMaxMessage = 1 << 20;

// Owns one descriptor. Moving leaves -1 behind, so it is closed once; take_lock() relies on this
// to return a lock that is still held.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(const char* what) {
  // Read first, since building the string below may change errno.
  const int error = errno;
  // strerror_r: the listener thread and the caller may both be reporting.
  std::array<char, 256> buffer{};
  return std::string(what) + ": " + ::strerror_r(error, buffer.data(), buffer.size());
}

// Connects to a listening instance; -1 when nobody listens there.
int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, and the zeroed struct supplies the final
  // NUL. acquire() has already refused paths that would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take just a part: if 4,000 of 10,000 bytes go through, the next round starts at
    // byte 4,000.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Holds the lock file's exclusive lock while it lives.
std::expected<Fd, std::string> take_lock(const std::filesystem::path& path) {
  // The lock goes when the descriptor is closed. O_CLOEXEC keeps it from passing to a program
  // started meanwhile, which would go on holding it.
  Fd lock(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    return std::unexpected(errno_text("single-instance lock"));
  }
  // Waits for as long as another launch holds the lock; a signal merely restarts the wait.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return std::unexpected(errno_text("single-instance lock"));
    }
  }
  return lock;
}

}  // namespace

struct SingleInstance::Service {
  GSocketService* service = nullptr;

  ~Service() {
    if (service != nullptr) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
    }
  }

  // Runs on a thread of the threaded socket service; hands the launch to the runtime.
  static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                         gpointer data) {
    const Handler& handler = *static_cast<const Handler*>(data);
    // Each read fails after 5 seconds of silence, so a silent sender does not occupy one of the
    // service's two threads for good.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    std::string message;
    std::array<char, 4096> buffer{};
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    for (;;) {
      const gssize n = g_input_stream_read(in, buffer.data(), buffer.size(), nullptr, nullptr);
      // 0 means that the sender has closed its end, which is what marks the end of a message. An
      // error ends the loop too; an object cut short lacks its closing brace and fails to parse
      // below.
      if (n <= 0) {
        break;
      }
      message.append(buffer.data(), static_cast<std::size_t>(n));
      if (message.size() > kMaxMessage) {
        return TRUE;
      }
    }
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
      return TRUE;
    }
    std::vector<std::string> args;
    std::string cwd;
    try {
      args = json.at("args").get<std::vector<std::string>>();
      cwd = json.at("cwd").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return TRUE;
    }
    if (handler) {
      // The task takes a copy of the handler, because it may run after the service and the handler
      // stored with the signal are gone.
      runtime().spawn([handler, args = std::move(args), cwd = std::move(cwd)]() mutable {
        handler(std::move(args), std::move(cwd));
      });
    }
    return TRUE;
  }
};

std::filesystem::path default_instance_dir() {
  return g_get_user_runtime_dir();
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::filesystem::path& dir, const std::string& identifier,
    const std::vector<std::string>& args, const std::string& cwd, Handler handler) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->socket_path_ = dir / (identifier + ".sock");
  // The array must also hold the final NUL: with the 108 bytes of Linux, a path of 107 passes and
  // one of 108 is refused.
  if (self->socket_path_.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected(std::string("single-instance socket path too long"));
  }
  std::error_code ignored;
  // A failure here shows up in the next step, when the lock file cannot be opened.
  std::filesystem::create_directories(dir, ignored);
  self->lock_path_ = dir / (identifier + ".lock");
  // Held until this function returns. Of two launches at the same moment, the second waits here
  // and then finds the first one listening.
  auto lock = take_lock(self->lock_path_);
  if (!lock) {
    return std::unexpected(lock.error());
  }

  // Somebody listens, so this launch hands itself over. Closing the connection on return ends the
  // message; no reply is read. The object returned has no service, so its release() leaves the
  // primary's socket file alone.
  if (const int fd = connect_to(self->socket_path_); fd >= 0) {
    Fd connection(fd);
    const nlohmann::json message = {{"args", args}, {"cwd", cwd}};
    if (!write_all(connection.get(), message.dump(-1, ' ', true))) {
      return std::unexpected(errno_text("single-instance hand-over"));
    }
    return self;
  }
  self->handler_ = std::move(handler);
  if (auto listening = self->listen(); !listening) {
    return std::unexpected(listening.error());
  }
  self->primary_ = true;
  return self;
}

// Called with the lock held and nobody listening: whatever socket file is left is stale.
std::expected<void, std::string> SingleInstance::listen() {
  ::unlink(socket_path_.c_str());
  auto service = std::make_unique<Service>();
  service->service = g_threaded_socket_service_new(2);
  GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(
      G_SOCKET_LISTENER(service->service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
      nullptr, nullptr, &error);
  g_object_unref(address);
  if (added == 0) {
    // Copied before g_clear_error() frees the message.
    std::string text = error != nullptr ? error->message : "cannot listen";
    g_clear_error(&error);
    return std::unexpected("single-instance socket: " + text);
  }
  ::chmod(socket_path_.c_str(), 0600);
  // The handler lives as long as the signal connection, which outlives every service thread
  // (each holds a reference of the service).
  g_signal_connect_data(
      service->service, "run", G_CALLBACK(Service::on_run), new Handler(handler_),
      [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
  g_socket_service_start(service->service);
  // Stored last: on the error path above, service_ stays empty and the local object cleans up.
  service_ = std::move(service);
  return {};
}

void SingleInstance::release() {
  if (service_) {
    service_.reset();
    ::unlink(socket_path_.c_str());
  }
}

std::expected<void, std::string> SingleInstance::hand_over(
    const std::function<std::expected<void, std::string>()>& start) {
  if (!service_) {
    return start();
  }
  // Held across the release, start() and a possible new listen(), so that a launch arriving in
  // between waits and does not become primary itself. For the same reason start() must not wait
  // for anything that needs this lock.
  auto lock = take_lock(lock_path_);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  release();
  auto started = start();
  if (!started) {
    // start() failed, so this process takes up its place again. The caller gets the error either
    // way, with a second part if listening failed as well.
    if (auto listening = listen(); !listening) {
      return std::unexpected(started.error() +
                             "; later launches no longer reach this one: " + listening.error());
    }
  }
  return started;
}

SingleInstance::~SingleInstance() {
  release();
}

}  // namespace vellan
