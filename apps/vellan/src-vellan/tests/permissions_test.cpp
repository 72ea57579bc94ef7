#include "context/permissions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelliward {
namespace {

constexpr std::string_view kApp = "https://app.pelliward.com";
constexpr std::string_view kBootstrap = "vellan://localhost/index.html";

struct ExpectedGrant {
  std::string_view command;
  bool remote;
};

// The resolved table as the application must ship it.
constexpr auto kExpected = std::to_array<ExpectedGrant>({
    {"get_runtime_info", false},
    {"native_declare_embedded_origins", true},
    {"native_drain_activations", true},
    {"native_exchange_installation", true},
    {"native_handshake", true},
    {"native_open_external", true},
    {"native_prepare_remote_notifications", true},
    {"native_present_desktop_notification", true},
    {"native_revoke_installation", true},
    {"native_revoke_stored_installation", true},
    {"navigate_to_app", false},
    {"plugin:updater|check", false},
    {"plugin:updater|download_and_install", false},
    {"restart_after_update", false},
});

TEST(CommandAccessTable, HoldsExactlyTheFourteenCommandsWithOneGrantEach) {
  const auto table = build_command_access_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(table->denied.empty());
  ASSERT_EQ(table->commands.size(), std::size(kExpected));
  auto it = table->commands.begin();
  for (const auto& expected : kExpected) {
    SCOPED_TRACE(expected.command);
    ASSERT_EQ(it->first, expected.command);
    ASSERT_EQ(it->second.size(), 1U);
    const auto& grant = it->second.front();
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.webview_patterns.empty());
    if (expected.remote) {
      const auto* pattern = std::get_if<vellan::RemoteOriginPattern>(&grant.context);
      ASSERT_NE(pattern, nullptr);
      EXPECT_EQ(pattern->text, "https://app.pelliward.com/*");
    } else {
      EXPECT_TRUE(std::holds_alternative<vellan::LocalContext>(grant.context));
    }
    ++it;
  }
}

TEST(CommandAccessTable, RemotePatternMatchesOnlyTheProductionOriginAtPort443) {
  const auto pattern = build_remote_origin_pattern();
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  struct Row {
    std::string_view url;
    bool matches;
  };
  const auto cases = std::to_array<Row>({
      {"https://app.pelliward.com", true},
      {"https://app.pelliward.com/", true},
      {"https://app.pelliward.com:443/inbox", true},
      {"https://APP.Pelliward.com/a/b?c=d#e", true},
      {"https://app.pelliward.com/?#", true},
      {"https://app.pelliward.com:8443/", false},
      {"http://app.pelliward.com/", false},
      {"https://staging.pelliward.com/", false},
      {"https://app.pelliward.com.example.com/", false},
      {"https://pelliward.com/", false},
      {"vellan://localhost/index.html", false},
      {"not a url", false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
  }
}

TEST(CommandAccessTable, ShellCheckGrantsByOriginAndWindow) {
  const auto table = build_command_access_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::string app_page = std::string(kApp) + "/workspace/7?tab=chats#top";
  struct Row {
    std::string_view command;
    std::string_view window;
    std::string url;
    bool allowed;
  };
  const auto cases = std::to_array<Row>({
      // The bootstrap page reaches its local commands and the updater, nothing else.
      {"get_runtime_info", "main", std::string(kBootstrap), true},
      {"navigate_to_app", "main", "vellan://localhost/index.html?manual", true},
      {"restart_after_update", "main", std::string(kBootstrap), true},
      {"plugin:updater|check", "main", std::string(kBootstrap), true},
      {"plugin:updater|download_and_install", "main", std::string(kBootstrap), true},
      {"native_handshake", "main", std::string(kBootstrap), false},
      // The web application reaches the bridge commands only.
      {"native_handshake", "main", app_page, true},
      {"native_declare_embedded_origins", "main", std::string(kApp), true},
      {"get_runtime_info", "main", app_page, false},
      {"navigate_to_app", "main", app_page, false},
      {"restart_after_update", "main", app_page, false},
      {"plugin:updater|check", "main", app_page, false},
      // Only window "main".
      {"native_handshake", "other", app_page, false},
      {"native_handshake", "main-2", app_page, false},
      {"get_runtime_info", "Main", std::string(kBootstrap), false},
      // No other remote origin.
      {"native_handshake", "main", "https://staging.pelliward.com/", false},
      {"native_handshake", "main", "https://evil.example/", false},
      {"native_handshake", "main", "http://app.pelliward.com/", false},
      {"native_handshake", "main", "https://app.pelliward.com:444/", false},
      // Commands nobody is granted.
      {"plugin:window|close", "main", std::string(kBootstrap), false},
      {"plugin:event|emit", "main", app_page, false},
      {"native_unknown", "main", app_page, false},
  });
  for (const auto& c : cases) {
    const vellan::Caller caller{.window_label = std::string(c.window),
                                .webview_label = std::string(c.window),
                                .url = c.url};
    EXPECT_EQ(vellan::check_command_access(*table, c.command, caller).has_value(), c.allowed)
        << c.command << " from " << c.window << " at " << c.url;
  }
}

TEST(PermissionCatalog, AppManifestFollowsTheNamingRule) {
  const auto catalog = build_permission_catalog();
  std::vector<std::string> keys;
  for (const auto& [key, entries] : catalog.manifests) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                      "deep-link", "dialog", "opener", "updater"}));
  const auto& app = catalog.manifests.at("__app-acl__");
  ASSERT_EQ(app.size(), 27U);
  std::size_t singles = 0;
  for (const auto& entry : app) {
    SCOPED_TRACE(entry.identifier);
    for (const auto& [prefix, list, other] :
         {std::tuple{"allow-", &entry.allow, &entry.deny}, {"deny-", &entry.deny, &entry.allow}}) {
      if (entry.identifier.starts_with(prefix)) {
        ASSERT_EQ(list->size(), 1U);
        EXPECT_TRUE(other->empty());
        std::string suffix = list->front();
        std::ranges::replace(suffix, '_', '-');
        EXPECT_EQ(entry.identifier, prefix + suffix);
        ++singles;
      }
    }
  }
  EXPECT_EQ(singles, 24U);
  std::vector<std::string> previous;
  for (const auto& entry : app) {
    previous.push_back(entry.identifier);
  }
  EXPECT_TRUE(std::ranges::is_sorted(previous));
}

// Owns the file actions handed to posix_spawn.
class SpawnActions {
 public:
  SpawnActions() : ok_(posix_spawn_file_actions_init(&actions_) == 0) {}
  ~SpawnActions() {
    if (ok_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_;
};

// The generator refuses capability files that would grant something unintended.
class CapabilityGenerator : public ::testing::Test {
 public:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("pw_caps_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The generator's exit status; -1 when it could not be started or did not exit.
  int run(std::string_view name, std::string_view body) const {
    const auto file = dir / (std::string(name) + ".json");
    std::ofstream(file) << body;
    // Spawned directly, without a shell, so no path is ever read as shell syntax.
    std::string python = PW_PYTHON3;
    std::string generator = PW_ACCESS_TABLE_GENERATOR;
    std::string output = (dir / "out.cpp").string();
    std::string input = file.string();
    std::array<char*, 5> argv = {python.data(), generator.data(), output.data(), input.data(),
                                 nullptr};
    SpawnActions actions;
    // The rejections' messages are expected; keep them out of the test log.
    if (!actions.ok() || posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null",
                                                          O_WRONLY, 0) != 0) {
      return -1;
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, python.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
      return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
    }
    return WEXITSTATUS(status);
  }

  std::filesystem::path dir;
};

TEST_F(CapabilityGenerator, AcceptsAWellFormedCapability) {
  EXPECT_EQ(
      run("ok",
          R"({"identifier":"ok","windows":["main"],"permissions":["allow-navigate-to-app"]})"),
      0);
}

TEST_F(CapabilityGenerator, RejectsMalformedCapabilities) {
  struct Row {
    std::string_view why;
    std::string_view body;
  };
  const auto cases = std::to_array<Row>({
      {"unknown permission",
       R"({"identifier":"bad","windows":["main"],"permissions":["allow-everything"]})"},
      {"unknown plugin permission",
       R"({"identifier":"bad","windows":["main"],"permissions":["window:allow-close"]})"},
      {"unknown key",
       R"({"identifier":"bad","windows":["main"],"permissions":[],"platforms":["linux"]})"},
      {"identifier differs from file",
       R"({"identifier":"other","windows":["main"],"permissions":[]})"},
      {"no window", R"({"identifier":"bad","windows":[],"permissions":[]})"},
      {"duplicate key",
       R"({"identifier":"bad","windows":["main"],"windows":["x"],"permissions":[]})"},
      {"no page at all",
       R"({"identifier":"bad","local":false,"windows":["main"],"permissions":[]})"},
      {"not JSON", "{"},
  });
  for (const auto& c : cases) {
    EXPECT_NE(run("bad", c.body), 0) << c.why;
  }
}

}  // namespace
}  // namespace pelliward
