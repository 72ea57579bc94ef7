#pragma once
// One running instance per user and application identifier, with or without a D-Bus session
// bus: a Unix socket under the user's runtime directory. A later launch connects, hands over
// its arguments and working directory, and ends; a stale socket left by a crashed instance is
// replaced. flock on a lock file beside it orders two launches that race.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellan {

class SingleInstance {
 public:
  // Called on a worker of the runtime for each later launch.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Becomes the running instance (primary) or hands `args` and `cwd` to the running one
  // (forwarded). `dir` holds the socket and lock file.
  [[nodiscard]] static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& dir, const std::string& identifier,
      const std::vector<std::string>& args, const std::string& cwd, Handler handler);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] bool primary() const noexcept { return primary_; }

  // Stops listening and removes the socket, so that a process started now becomes primary.
  void release();

  // Hands the running instance to a process that `start` starts: stops listening, runs `start`,
  // and when it fails listens again and returns its failure. The lock is held meanwhile, so no
  // other launch can become primary in between. Not primary: only runs `start`. Called on one
  // thread, not together with release().
  [[nodiscard]] std::expected<void, std::string> hand_over(
      const std::function<std::expected<void, std::string>()>& start);

 private:
  struct Service;
  SingleInstance() = default;
  [[nodiscard]] std::expected<void, std::string> listen();

  bool primary_ = false;
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  Handler handler_;
  std::unique_ptr<Service> service_;
};

// The default directory: $XDG_RUNTIME_DIR, else GLib's fallback for it.
[[nodiscard]] std::filesystem::path default_instance_dir();

}  // namespace vellan
