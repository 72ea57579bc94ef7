// The stored embedded-origins file on a hostile or failing disk: what loading reads, how
// persisting creates, flushes and replaces the file, and writers killed at random moments.
// Its own executable: it forks writers, and it replaces fsync and renameat to see the order in
// which persisting calls them.

#include "bridge/stored_origins_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/embedded_origins.hpp"
#include "origins_files.hpp"

namespace {

// What the replaced fsync and renameat saw while `recording` was set; with `failing_fsync` set,
// fsync fails as a disk error would make it.
bool recording = false;
bool failing_fsync = false;
std::vector<std::string> calls;

std::string path_of(int fd) {
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return n < 0 ? "?" : std::string(target.data(), static_cast<std::size_t>(n));
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,cert-dcl58-cpp)
extern "C" int fsync(int fd) {
  if (recording) {
    calls.push_back("fsync " + path_of(fd));
  }
  if (failing_fsync) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  if (recording) {
    calls.push_back("renameat " + path_of(old_dir) + "/" + old_name + " " + path_of(new_dir) + "/" +
                    new_name);
  }
  return static_cast<int>(::syscall(SYS_renameat, old_dir, old_name, new_dir, new_name));
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name,cert-dcl58-cpp)

namespace pelliward {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kStored = R"({"origins":["https://a.example.com"]})";

// Sets the time `path` last changed to `ago` before now.
void age(const fs::path& path, std::chrono::minutes ago) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch() - ago);
  const std::array<timespec, 2> times = {timespec{seconds.count(), 0},
                                         timespec{seconds.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0);
}

std::size_t loaded_count(const fs::path& directory) {
  EmbeddedOrigins origins;
  origins.list = {{false, "stale.example.com"}};
  load_stored_origins(origins, directory);
  EXPECT_EQ(origins.data_directory, directory);
  return origins.list.size();
}

TEST(StoredOriginsFile, LoadsOnlyARegularFileUpToTheLimit) {
  TempDir elsewhere;
  write_file(elsewhere.file(), std::string(kStored));

  // A link at the file's name is not followed, wherever it points.
  TempDir linked;
  fs::create_directories(linked.path());
  fs::create_symlink(elsewhere.file(), linked.file());
  EXPECT_EQ(loaded_count(linked.path()), 0U);

  // A directory in its place.
  TempDir directory;
  fs::create_directories(directory.file());
  EXPECT_EQ(loaded_count(directory.path()), 0U);

  // Up to 64 KiB loads; one byte more loads as empty.
  std::string padded(kStored);
  padded.resize(kMaxStoredOriginsBytes, ' ');
  TempDir at_limit;
  write_file(at_limit.file(), padded);
  EXPECT_EQ(loaded_count(at_limit.path()), 1U);
  TempDir over_limit;
  write_file(over_limit.file(), padded + " ");
  EXPECT_EQ(loaded_count(over_limit.path()), 0U);
}

TEST(StoredOriginsFile, ALinkToAnEndlessDeviceLoadsAsEmpty) {
  TempDir dir;
  fs::create_directories(dir.path());
  fs::create_symlink("/dev/zero", dir.file());
  EXPECT_EQ(loaded_count(dir.path()), 0U);
}

TEST(StoredOriginsFile, AFifoLoadsAsEmptyWithoutBlocking) {
  TempDir dir;
  fs::create_directories(dir.path());
  ASSERT_EQ(::mkfifo(dir.file().c_str(), 0600), 0);
  // Nothing ever writes to it: a load that blocks on it holds the test until its time-out.
  EXPECT_EQ(loaded_count(dir.path()), 0U);
}

std::string stored_text(const std::vector<OriginPattern>& list) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const auto& pattern : list) {
    texts.push_back(origin_pattern_text(pattern));
  }
  std::string json;
  EXPECT_TRUE(write_stored_origins(texts, json));
  return json;
}

TEST(StoredOriginsFile, PersistingNeverWritesThroughWhatLiesAtATemporaryName) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere.file(), "outside the data directory");
  fs::create_directories(dir.path());
  const fs::path planted = dir.file().string() + ".tmp";
  fs::create_symlink(elsewhere.file(), planted);

  const std::vector<OriginPattern> list = {{false, "new.example.com"}};
  persist_embedded_origins(list, dir.path());
  EXPECT_EQ(read_file(elsewhere.file()), "outside the data directory");
  EXPECT_FALSE(fs::is_symlink(dir.file()));
  EXPECT_EQ(read_file(dir.file()), stored_text(list));
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST(StoredOriginsFile, FlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  TempDir dir;
  fs::create_directories(dir.path());
  const std::vector<OriginPattern> list = {{true, "example.com"}};
  calls.clear();
  recording = true;
  persist_embedded_origins(list, dir.path());
  recording = false;
  ASSERT_EQ(calls.size(), 3U) << ::testing::PrintToString(calls);
  const std::string directory = fs::canonical(dir.path()).string();
  const std::string prefix = directory + "/embedded-origins.json.";
  // fsync of the temporary file, the rename onto the file's name, fsync of the directory.
  EXPECT_TRUE(calls[0].starts_with("fsync " + prefix)) << calls[0];
  const std::string temporary = calls[0].substr(6);
  EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
  EXPECT_EQ(calls[1], "renameat " + temporary + " " + directory + "/embedded-origins.json");
  EXPECT_EQ(calls[2], "fsync " + directory);
  EXPECT_EQ(read_file(dir.file()), stored_text(list));
}

std::vector<fs::path> names_in(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

TEST(StoredOriginsFile, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A non-empty directory at the file's name makes the rename fail.
  fs::create_directories(dir.file() / "keep");
  persist_embedded_origins(std::vector<OriginPattern>{{false, "new.example.com"}}, dir.path());
  EXPECT_TRUE(fs::is_directory(dir.file() / "keep"));
  EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"embedded-origins.json"});
}

TEST(StoredOriginsFile, ADiskErrorKeepsTheOldFileButNotTheAnswerOrTheList) {
  TempDir dir;
  write_file(dir.file(), std::string(kStored));
  testing::BridgeHarness harness;
  load_stored_origins(*harness.state->embedded_origins, dir.path());
  harness.handshake_at(5);
  const std::string request = nlohmann::json{
      {"requestId", testing::fresh_id()},
      {"origins",
       {"https://b.example.com"}}}.dump();
  failing_fsync = true;
  const auto answer = harness.envelope("native_declare_embedded_origins", request);
  failing_fsync = false;
  EXPECT_EQ(answer["status"], "success") << answer.dump();
  EXPECT_EQ(embedded_origin_list(*harness.state->embedded_origins),
            (std::vector<OriginPattern>{{false, "b.example.com"}}));
  EXPECT_EQ(read_file(dir.file()), kStored);
  EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"embedded-origins.json"});
}

// Forks a process that persists `list` again and again until it is killed; returns once it has
// begun, so that a kill soon after lands among its writes however long the start took.
pid_t start_writer(const fs::path& directory, const std::vector<OriginPattern>& list) {
  std::array<int, 2> started{};
  if (::pipe(started.data()) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(started[0]);
    persist_embedded_origins(list, directory);
    (void)::write(started[1], "1", 1);
    ::close(started[1]);
    while (true) {
      persist_embedded_origins(list, directory);
    }
  }
  ::close(started[1]);
  char byte = 0;
  while (pid > 0 && ::read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  return pid;
}

TEST(StoredOriginsFile, WritersKilledAtRandomMomentsLeaveOneCompleteList) {
  TempDir dir;
  const std::vector<OriginPattern> initial = {{false, "initial.example.com"}};
  const std::vector<OriginPattern> first = {{false, "a.example.com"}, {true, "first.example"}};
  std::vector<OriginPattern> second;
  for (int i = 0; i < 16; ++i) {
    second.push_back({false, "host" + std::to_string(i) + ".second.example.com"});
  }
  persist_embedded_origins(initial, dir.path());
  const std::array<std::string, 3> complete = {stored_text(initial), stored_text(first),
                                               stored_text(second)};

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 3000);
  constexpr int kRounds = 300;
  // Past kRounds only until some kill has left a half-written file for the sweep below: on a
  // loaded machine whole runs of kills can land between writes.
  constexpr int kMostRounds = 3000;
  const auto left_something = [&dir] {
    return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()) > 1;
  };
  int broken = 0;
  int rounds = 0;
  std::string example;
  for (; rounds < kRounds || (rounds < kMostRounds && !left_something()); ++rounds) {
    const pid_t a = start_writer(dir.path(), first);
    const pid_t b = start_writer(dir.path(), second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // The moment of the kill is what varies; nothing waits on the writers' progress.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(a, SIGKILL);
    ::kill(b, SIGKILL);
    ::waitpid(a, nullptr, 0);
    ::waitpid(b, nullptr, 0);
    const std::string text = read_file(dir.file());
    if (std::find(complete.begin(), complete.end(), text) == complete.end()) {
      ++broken;
      example = text;
    }
  }
  EXPECT_EQ(broken, 0) << "of " << rounds << " rounds; one left: \"" << example << "\"";

  // What the killed writers left is removed at the next start, once it is a minute old.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path() != dir.file()) {
      left.push_back(entry.path());
      age(entry.path(), std::chrono::minutes(2));
    }
  }
  EXPECT_FALSE(left.empty()) << "no kill came mid-write";
  remove_stale_temporaries(dir.path(), kEmbeddedOriginsFileName);
  EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"embedded-origins.json"});
}

TEST(StoredOriginsFile, OnlyStaleTemporaryFilesOfItsOwnNamingAreRemoved) {
  TempDir dir;
  write_file(dir.file(), std::string(kStored));
  const std::string temporary = "embedded-origins.json.0123456789abcdef.tmp";
  struct Row {
    std::string name;
    std::chrono::minutes age;
    bool locked;  // held by a writer that is still writing
    bool removed;
  };
  const auto rows = std::to_array<Row>({
      {temporary, std::chrono::minutes(2), false, true},
      {"embedded-origins.json.fedcba9876543210.tmp", std::chrono::minutes(0), false, false},
      {"embedded-origins.json.00000000000000ff.tmp", std::chrono::minutes(30), true, false},
      {"embedded-origins.json.0123456789ABCDEF.tmp", std::chrono::minutes(2), false, false},
      {"embedded-origins.json.0123456789abcde.tmp", std::chrono::minutes(2), false, false},
      {"embedded-origins.json.tmp", std::chrono::minutes(2), false, false},
      {"other.json.0123456789abcdef.tmp", std::chrono::minutes(2), false, false},
  });
  std::vector<int> held;
  for (const auto& row : rows) {
    write_file(dir.path() / row.name, "{");
    age(dir.path() / row.name, row.age);
    if (row.locked) {
      held.push_back(::open((dir.path() / row.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
  }
  // A directory of the same naming is no file of a writer.
  fs::create_directories(dir.path() / "embedded-origins.json.aaaaaaaaaaaaaaaa.tmp");
  age(dir.path() / "embedded-origins.json.aaaaaaaaaaaaaaaa.tmp", std::chrono::minutes(2));

  remove_stale_temporaries(dir.path(), kEmbeddedOriginsFileName);
  for (const auto& row : rows) {
    EXPECT_EQ(fs::exists(dir.path() / row.name), !row.removed) << row.name;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "embedded-origins.json.aaaaaaaaaaaaaaaa.tmp"));
  EXPECT_EQ(read_file(dir.file()), kStored);
  for (const int fd : held) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace pelliward
