// The real updater against a local HTTPS stand-in of the update host: the feed's endpoints in
// order, https only, the download's status, size and memory bounds, time limits, progress and
// signature.

#include "updater/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "support.hpp"
#include "updater/make_updater.hpp"

namespace vellan::updater {
namespace {

using testing::native_program;
using testing::read_file;
using testing::run_tool;
using testing::ScratchDir;
using testing::write_file;

std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class UpdateHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::filesystem::create_directories(dir_->path() / "www");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "/usr/bin/python3";
    std::string script = VELLAN_UPDATER_TESTS_DIR "/https-server.py";
    std::string root = dir_->path().string();
    std::array<char*, 4> argv = {python.data(), script.data(), root.data(), nullptr};
    ASSERT_EQ(posix_spawn(&server_, python.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    int port = 0;
    // Waits for the server, however long the certificates take on a loaded machine.
    ASSERT_EQ(std::fscanf(lines, "%d", &port), 1);
    std::fclose(lines);
    base_ = "https://localhost:" + std::to_string(port);

    make_tree(dir_->path() / "installed", native_program(0));
    for (const char* name : {"a", "b"}) {
      const auto key = (dir_->path() / name).string();
      ASSERT_EQ(run_tool({"/usr/bin/minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"}),
                0);
    }
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
    delete dir_;
  }

  static std::filesystem::path www(const std::string& name) { return dir_->path() / "www" / name; }
  static std::filesystem::path installed_program() {
    return dir_->path() / "installed/bin/pelliward";
  }

  // An installed tree of pelliward at `root` whose program is `program`.
  static void make_tree(const std::filesystem::path& root, const std::string& program) {
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "share/pelliward");
    write_file(root / "bin/pelliward", program);
    std::filesystem::permissions(root / "bin/pelliward", std::filesystem::perms(0755));
    write_file(root / "share/pelliward/installed-tree", "marker\n");
    write_file(root / "share/pelliward/installed-files",
               "bin/pelliward\nshare/pelliward/installed-tree\n");
  }
  static std::string url(const std::string& path) { return base_ + path; }
  static std::string ca() { return (dir_->path() / "ca.pem").string(); }

  // Publishes `content` as www/<name> signed by `key` for `version`; the feed's record of it.
  static UpdateRelease publish(const std::string& name, const std::string& content,
                               const std::string& key, const std::string& version) {
    write_file(www(name), content);
    const auto sig = (dir_->path() / (name + ".minisig")).string();
    EXPECT_EQ(run_tool({"/usr/bin/minisign", "-S", "-s", (dir_->path() / key).string() + ".key",
                        "-m", www(name).string(), "-x", sig, "-t",
                        "timestamp:1 file:" + name + " version:" + version}),
              0);
    return UpdateRelease{version, "", "", url("/strict/" + name), base64(read_file(sig))};
  }

  static std::unique_ptr<Updater> updater(std::vector<std::string> endpoints,
                                          std::string current = "0.1.8", bool trust = true,
                                          std::filesystem::path program = installed_program()) {
    UpdaterSettings settings{std::move(endpoints), base64(read_file(dir_->path() / "a.pub")), true,
                             std::move(current)};
    return make_updater(std::move(settings),
                        UpdaterEnvironment{std::move(program), trust ? ca() : ""});
  }

  static void write_feed(const std::string& name, const std::string& version) {
    write_file(www(name), R"({"version":")" + version +
                              R"(","platforms":{"linux-x86_64":{"url":"https://localhost/x",)"
                              R"("signature":"c2ln"}}})");
  }

  // In a child process: downloads `release` with room for the program and libcurl but not for
  // the body; 0 when that fails for want of memory.
  static int download_with_little_memory(const UpdateRelease& release) {
    std::ifstream status("/proc/self/status");
    std::size_t size_kib = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) {
        size_kib = std::stoul(line.substr(7));
      }
    }
    const rlimit limit{(size_kib << 10) + (std::size_t{128} << 20), RLIM_INFINITY};
    if (size_kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      return 2;
    }
    const auto archive = updater({})->download(release, nullptr);
    return !archive && archive.error().find("not enough memory") != std::string::npos ? 0 : 1;
  }

  static inline ScratchDir* dir_ = nullptr;
  static inline pid_t server_ = 0;
  static inline std::string base_;
};

TEST_F(UpdateHost, CheckTriesEachEndpointUntilOneAnswersAFeed) {
  write_feed("newer.json", "0.2.0");
  write_feed("same.json", "0.1.8");
  write_feed("older.json", "0.1.7");
  write_file(www("broken.json"), R"({"version":"0.2.0"})");

  const auto newer =
      updater({url("/status/404"), url("/broken.json"), url("/newer.json")})->check();
  ASSERT_TRUE(newer.has_value()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.2.0");

  for (const char* feed : {"/same.json", "/older.json"}) {
    const auto none = updater({url(feed)})->check();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value()) << feed;
  }
  // A redirect to another https address is followed.
  const auto redirected = updater({url("/redirect?to=" + url("/newer.json"))})->check();
  EXPECT_TRUE(redirected.has_value() && redirected->has_value());
  // The scheme is read without regard to case, as the updater gate reads it.
  std::string upper = url("/newer.json");
  upper.replace(0, 5, "HTTPS");
  const auto upper_case = updater({upper})->check();
  EXPECT_TRUE(upper_case.has_value() && upper_case->has_value())
      << (upper_case ? "no release" : upper_case.error());
}

// Whether the running program may replace its tree is known before any archive is fetched: a
// program that cannot install learns it from the check, with the reason, and downloads nothing.
TEST_F(UpdateHost, CheckRefusesANewerReleaseThisProgramCannotInstall) {
  write_feed("newer.json", "0.2.0");
  write_feed("same.json", "0.1.8");
  ScratchDir trees;
  make_tree(trees.path() / "shared", native_program(0));
  write_file(trees.path() / "shared/lib/libother.so.1", "another program's");
  make_tree(trees.path() / "unlisted", native_program(0));
  std::filesystem::remove(trees.path() / "unlisted/share/pelliward/installed-files");
  struct Case {
    const char* what;
    std::filesystem::path program;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"a build directory", trees.path() / "build/apps/pelliward", "not in a bin directory"},
      {"a prefix holding another program's files", trees.path() / "shared/bin/pelliward",
       "lib, which the program did not install"},
      {"a tree without its list", trees.path() / "unlisted/bin/pelliward",
       "no list of installed files"},
      {"a tree that is not there", trees.path() / "gone/bin/pelliward", "cannot be found"},
  };
  for (const auto& c : cases) {
    const auto newer = updater({url("/newer.json")}, "0.1.8", true, c.program)->check();
    ASSERT_FALSE(newer.has_value()) << c.what;
    EXPECT_NE(newer.error().find(c.error_part), std::string::npos)
        << c.what << ": " << newer.error();
    // With nothing newer there is nothing to say.
    const auto none = updater({url("/same.json")}, "0.1.8", true, c.program)->check();
    EXPECT_TRUE(none.has_value() && !none->has_value()) << c.what;
  }
}

TEST_F(UpdateHost, CheckRefusesWhatIsNotSafelyHttps) {
  write_feed("newer.json", "0.2.0");
  std::string http = url("/newer.json");
  http.replace(0, 5, "http");
  write_file(www("huge.json"), std::string(kMaxFeedBytes + 1, ' '));
  const std::vector<std::vector<std::string>> endpoint_lists = {
      {http},                                    // plain http
      {url("/redirect?to=" + http)},             // a redirect down to http
      {url("/huge.json")},                       // beyond the feed's bound
      {url("/status/500"), url("/status/204")},  // no feed at all
      {},
  };
  for (const auto& endpoints : endpoint_lists) {
    const auto result = updater(endpoints)->check();
    EXPECT_FALSE(result.has_value()) << (endpoints.empty() ? "none" : endpoints.front());
  }
  // A certificate the client does not trust.
  EXPECT_FALSE(updater({url("/newer.json")}, "0.1.8", false)->check().has_value());
}

TEST_F(UpdateHost, DownloadVerifiesAndReportsProgress) {
  const std::string content(300000, 'z');
  const auto release = publish("good.tar.gz", content, "a", "0.2.0");
  std::vector<DownloadEvent> events;
  const auto archive =
      updater({})->download(release, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(archive.has_value()) << archive.error();
  EXPECT_EQ(std::string(archive->begin(), archive->end()), content);

  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, content.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  const auto received = std::accumulate(events.begin() + 1, events.end() - 1, std::size_t{0},
                                        [](std::size_t sum, const DownloadEvent& e) {
                                          EXPECT_EQ(e.kind, DownloadEvent::Kind::chunk);
                                          return sum + e.chunk_length;
                                        });
  EXPECT_EQ(received, content.size());
}

TEST_F(UpdateHost, DownloadFailures) {
  auto missing = publish("missing.tar.gz", "x", "a", "0.2.0");
  missing.url = url("/status/404");
  const auto by_other_key = publish("other.tar.gz", "archive", "b", "0.2.0");
  auto other_version = publish("version.tar.gz", "archive", "a", "0.2.1");
  other_version.version = "0.2.0";
  auto not_strict = publish("plain.tar.gz", "archive", "a", "0.2.0");
  // Validly signed, but for another platform's archive, served under this entry's name.
  auto other_file = publish("pelliward-0.2.0-linux-aarch64.tar.gz", "archive", "a", "0.2.0");
  std::filesystem::copy_file(www("pelliward-0.2.0-linux-aarch64.tar.gz"),
                             www("pelliward-0.2.0-linux-x86_64.tar.gz"));
  other_file.url = url("/strict/pelliward-0.2.0-linux-x86_64.tar.gz");

  struct Case {
    const char* what;
    UpdateRelease release;
    std::string error;  // the whole text, or a part of it
  };
  const std::vector<Case> cases = {
      {"404", missing, "Download request failed with status: 404"},
      {"another key", by_other_key, "another key"},
      {"another signed version", other_version, "not signed as version 0.2.0"},
      {"another signed file", other_file,
       "not signed as the file \"pelliward-0.2.0-linux-x86_64.tar.gz\""},
      {"a signature that is not Base64", {"0.2.0", "", "", not_strict.url, "%%"}, "not Base64"},
  };
  for (const auto& c : cases) {
    const auto result = updater({})->download(c.release, nullptr);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.what << ": " << result.error();
  }
  EXPECT_EQ(updater({})->download(missing, nullptr).error(),
            "Download request failed with status: 404");
}

TEST_F(UpdateHost, DownloadAsksForOctetStreamAndIsBounded) {
  write_file(www("blob"), std::string(5000, 'b'));
  const auto fetch = [](const std::string& path, const std::string& accept, std::size_t max) {
    return http_get(HttpGet{url(path), accept, max, nullptr}, ca());
  };
  EXPECT_EQ(fetch("/strict/blob", "application/octet-stream", 5000)->status, 200);
  EXPECT_EQ(fetch("/strict/blob", "application/json", 5000)->status, 406);
  // Refused on what the server announces, before the body arrives.
  for (const char* path : {"/strict/blob", "/announce/4611686018427387904"}) {
    const auto bounded = fetch(path, "application/octet-stream", 4999);
    ASSERT_FALSE(bounded.has_value()) << path;
    EXPECT_NE(bounded.error().find("larger than the limit"), std::string::npos) << bounded.error();
  }
}

// g++ names the sanitizers in __SANITIZE_*__, clang answers through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PW_HTTP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PW_HTTP_TEST_SANITIZED 1
#endif
#endif

// An archive within the bound that the memory cannot hold fails the download; the program goes on.
TEST_F(UpdateHost, ABodyTheMemoryCannotHoldFailsTheDownload) {
#ifdef PW_HTTP_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory leaves no address-space limit to set";
#else
  auto release = publish("memory.tar.gz", "x", "a", "0.2.0");
  release.url = url("/bytes/" + std::to_string(std::size_t{256} << 20));
  EXPECT_EXIT(::_exit(download_with_little_memory(release)), ::testing::ExitedWithCode(0), "");
#endif
}

// A listening socket on 127.0.0.1 that never accepts: the kernel takes the connection, nobody
// ever answers on it.
class SilentHost {
 public:
  SilentHost() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";
  }
  ~SilentHost() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  // Empty when the socket could not be made.
  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  int fd_;
  std::string url_;
};

// The feed's limit holds the feed and the archive's the archive, and a host that would hold a
// pass for ever is given up on at the limit. Every exchange that must time out can never finish
// within its limit: the drips below last nearly three short limits at the least (the server sleeps
// between bytes), and the drip without end and the silent host never finish at all. The drips
// that must be read are far within the long limit, so no outcome depends on the machine's speed.
TEST_F(UpdateHost, TimeLimits) {
  using std::chrono::milliseconds;
  const milliseconds short_limit(500);
  const milliseconds long_limit(600000);
  // One byte every `3 * short_limit / size` seconds.
  const auto drip = [&](const std::string& name) {
    const double seconds = 3.0 * static_cast<double>(short_limit.count()) / 1000.0;
    return url(
        "/drip/" + name + "?every=" +
        std::to_string(seconds / static_cast<double>(std::filesystem::file_size(www(name)))));
  };
  write_feed("drip.json", "0.2.0");
  auto release = publish("drip.tar.gz", std::string(60, 'd'), "a", "0.2.0");
  release.url = drip("drip.tar.gz");
  const auto limited = [](const std::string& feed, milliseconds feed_limit,
                          milliseconds archive_limit) {
    UpdaterSettings settings{{feed}, base64(read_file(dir_->path() / "a.pub")), true, "0.1.8"};
    return make_updater(std::move(settings),
                        UpdaterEnvironment{installed_program(), ca(), feed_limit, archive_limit});
  };
  const auto timed_out = [](const auto& result) {
    return !result.has_value() && result.error().find("timed out") != std::string::npos;
  };
  const auto outcome = [](const auto& result) {
    return result.has_value() ? std::string("read") : result.error();
  };

  const auto short_feed = limited(drip("drip.json"), short_limit, long_limit);
  const auto feed = short_feed->check();
  EXPECT_TRUE(timed_out(feed)) << "short feed limit: " << outcome(feed);
  const auto archive = short_feed->download(release, nullptr);
  EXPECT_TRUE(archive.has_value()) << "long archive limit: " << outcome(archive);

  const auto short_archive = limited(drip("drip.json"), long_limit, short_limit);
  const auto read_feed = short_archive->check();
  EXPECT_TRUE(read_feed.has_value() && read_feed->has_value())
      << "long feed limit: " << outcome(read_feed);
  const auto cut_archive = short_archive->download(release, nullptr);
  EXPECT_TRUE(timed_out(cut_archive)) << "short archive limit: " << outcome(cut_archive);

  // Where a limit does not hold, the exchanges below would go on for ever.
  if (HasFailure()) {
    return;
  }
  const SilentHost silent;
  ASSERT_FALSE(silent.url().empty());
  for (const auto& host : {url("/endless?every=0.1"), silent.url()}) {
    const auto endless = limited(host, short_limit, short_limit);
    const auto never_fed = endless->check();
    EXPECT_TRUE(timed_out(never_fed)) << host << ": " << outcome(never_fed);
    auto at_host = release;
    at_host.url = host;
    const auto never_downloaded = endless->download(at_host, nullptr);
    EXPECT_TRUE(timed_out(never_downloaded)) << host << ": " << outcome(never_downloaded);
  }
}

// What scripts/package publishes is what the updater reads, verifies and installs.
TEST_F(UpdateHost, PackagedReleaseInstallsOverTheInstalledTree) {
  ScratchDir trees;
  const auto release_tree = trees.path() / "release";
  const auto installed = trees.path() / "installed";
  make_tree(release_tree, native_program(1));
  make_tree(installed, native_program(0));
  ASSERT_EQ(run_tool({"/bin/bash", VELLAN_SOURCE_DIR "/scripts/package", "--key",
                      (dir_->path() / "a.key").string(), "--base-url", url("/pkg"), "--out",
                      www("pkg").string(), "--tree", release_tree.string()}),
            0);
  std::filesystem::rename(www("pkg/latest.json"), www("latest.json"));

  UpdaterSettings settings{
      {url("/latest.json")}, base64(read_file(dir_->path() / "a.pub")), true, "0.0.1"};
  auto updater =
      make_updater(std::move(settings), UpdaterEnvironment{installed / "bin/pelliward", ca()});
  const auto release = updater->check();
  ASSERT_TRUE(release.has_value() && release->has_value()) << release.error();
  const auto archive = updater->download(**release, nullptr);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  ASSERT_TRUE(updater->install(**release, *archive).has_value());
  EXPECT_EQ(read_file(installed / "bin/pelliward"), native_program(1));
}

}  // namespace
}  // namespace vellan::updater
