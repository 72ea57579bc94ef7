/*
 * Plays several launches of one application inside a single process, against a temporary directory
 * that holds the lock and socket files named after the identifier. The first launch to acquire
 * leads and has its handler called; a later one with the same identifier passes on its arguments
 * and working directory. Delivery needs the default GLib main context to run, so a test pumps it
 * before reading the recorded launches.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

class SingleInstanceTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = "/tmp/vellan-instance-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template must be a writable string and
    // dir can only be set after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Iterates the default main context (which drives the listener) until `done`, however long
  // a loaded machine takes; a launch that never arrives holds the test until its time-out.
  template <class F>
  void pump_until(F done) {
    while (!done()) {
      // FALSE makes the iteration return at once when nothing is pending, so the condition is
      // polled about every millisecond.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  std::filesystem::path dir;
  std::mutex mutex;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  // Captures the fixture, so it must not be called once the fixture is gone; the instances are
  // locals of the test bodies and end earlier.
  vellan::SingleInstance::Handler record = [this](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mutex);
    launches.emplace_back(std::move(args), std::move(cwd));
  };
  size_t count() {
    std::lock_guard lock(mutex);
    return launches.size();
  }
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = vellan::SingleInstance::acquire(dir, "com.example.app", {"app"}, "/", record);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)->primary());
  const std::vector<std::string> args{"app", "pelliward://open?path=%2Fx", "--flag", "ü"};
  auto second = vellan::SingleInstance::acquire(dir, "com.example.app", args, "/home/u", nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE((*second)->primary());
  pump_until([&] { return count() > 0; });
  // Pumping stops at the first launch or later, so the exact count is checked before indexing.
  ASSERT_EQ(count(), 1U);
  EXPECT_EQ(launches[0].first, args);
  EXPECT_EQ(launches[0].second, "/home/u");
  // Another identifier is another application.
  auto other = vellan::SingleInstance::acquire(dir, "com.example.other", {}, "/", nullptr);
  ASSERT_TRUE(other);
  EXPECT_TRUE((*other)->primary());
}

TEST_F(SingleInstanceTest, StaleSocketAndReleasedInstanceLetTheNextLaunchLead) {
  // A socket file nobody listens on, as a crashed instance leaves it.
  const auto path = dir / "com.example.app.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  // Closing a Unix socket does not unlink its path, so the file is still there to get in the way
  // of the next bind.
  ASSERT_TRUE(std::filesystem::exists(path));

  auto first = vellan::SingleInstance::acquire(dir, "com.example.app", {}, "/", record);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)->primary());
  (*first)->release();
  // The first object is still in scope here, so the lead must have been given up by release() and
  // not by its destructor.
  auto next = vellan::SingleInstance::acquire(dir, "com.example.app", {}, "/", record);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE((*next)->primary());
  EXPECT_EQ(count(), 0U);
}

TEST_F(SingleInstanceTest, HandOverKeepsTheInstanceWhenTheNewProcessCannotStart) {
  auto first = vellan::SingleInstance::acquire(dir, "com.example.app", {}, "/", record);
  ASSERT_TRUE(first) << first.error();
  bool others_wait = false;
  auto handed = (*first)->hand_over([&]() -> std::expected<void, std::string> {
    // While the new process starts, no other launch may take the lead.
    const int fd = ::open((dir / "com.example.app.lock").c_str(), O_RDWR | O_CLOEXEC);
    // flock ties a lock to the open file description, so this separate open conflicts with a lock
    // held elsewhere in the same process. LOCK_NB turns the wait into EWOULDBLOCK.
    others_wait = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return std::unexpected(std::string("cannot start"));
  });
  // The callback's error has to come back unchanged, and the instance goes on leading.
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "cannot start");
  EXPECT_TRUE(others_wait);
  // A later launch still reaches it.
  auto later =
      vellan::SingleInstance::acquire(dir, "com.example.app", {"app", "--later"}, "/", nullptr);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE((*later)->primary());
  pump_until([&] { return count() > 0; });
  ASSERT_EQ(count(), 1U);
  EXPECT_EQ(launches[0].first, (std::vector<std::string>{"app", "--later"}));

  // Once the new process has started, the next launch leads.
  auto started = (*first)->hand_over([] { return std::expected<void, std::string>{}; });
  ASSERT_TRUE(started) << started.error();
  // The callback started no real process, so the lead is free and this launch can take it.
  auto next = vellan::SingleInstance::acquire(dir, "com.example.app", {}, "/", nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE((*next)->primary());
}

}  // namespace
