#pragma once
// Shared by the updater's tests: a scratch directory, file helpers, and running a tool.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace vellan::updater::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellan-updater-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = std::filesystem::canonical(pattern);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) {
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::string content;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> buffer{};
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      content.append(buffer.data(), n);
    }
    std::fclose(in);
  }
  return content;
}

// Creates the missing directories on the way.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Runs `argv` (argv[0] an absolute path) without a shell, its output to /dev/null; the exit
// status, or -1 when it could not run.
inline int run_tool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// The bytes of a real executable of this machine (a different one for each `which`).
inline std::string native_program(int which) {
  return read_file(which == 0 ? "/bin/true" : "/bin/false");
}

// The same executable, marked as built for another machine (64-bit Arm).
inline std::string foreign_program() {
  std::string bytes = native_program(0);
  bytes[18] = static_cast<char>(183);  // e_machine = EM_AARCH64
  bytes[19] = 0;
  return bytes;
}

// The user tests run as when they must not be root: nobody.
constexpr uid_t kUnprivileged = 65534;

// Gives `root` and everything under it to the unprivileged user (when this process is root).
inline void give_away(const std::filesystem::path& root) {
  if (::geteuid() != 0) {
    return;
  }
  (void)::lchown(root.c_str(), kUnprivileged, kUnprivileged);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    (void)::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged);
  }
}

// Runs `body` in a child process once `prepare` has succeeded there, and returns the text it
// returned; "child failed" when it could not run.
inline std::string in_child(const std::function<bool()>& prepare,
                            const std::function<std::string()>& body) {
  std::array<int, 2> out{};
  if (::pipe(out.data()) != 0) {
    return "child failed";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!prepare()) {
      ::_exit(1);
    }
    const std::string text = body();
    const bool written =
        ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t n = 0; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "child failed";
  }
  return text;
}

// Runs `body` in a child process as the unprivileged user (as this user when not root) and
// returns the text it returned; "child failed" when it could not run. Permission bits bind an
// unprivileged user only, and real installs run as one.
inline std::string as_unprivileged(const std::function<std::string()>& body) {
  return in_child(
      [] {
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kUnprivileged) == 0 &&
                                    ::setuid(kUnprivileged) == 0);
      },
      body);
}

// Runs `body` in a child process with mounts of its own, in which `path` is mounted over itself
// (a bind mount: the same directory, now a mount point). "child failed" without the privilege.
inline std::string with_bind_mount(const std::filesystem::path& path,
                                   const std::function<std::string()>& body) {
  return in_child(
      [&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
      },
      body);
}

}  // namespace vellan::updater::testing
