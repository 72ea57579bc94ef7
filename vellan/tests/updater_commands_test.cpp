// The page-side updater commands, answered by the shell once the updater is registered: check
// hands out a handle, download_and_install takes it, progress goes to the caller's channel.

#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "vellan/access.hpp"
#include "vellan/headless/app.hpp"

namespace {

using vellan::Answer;
using vellan::DownloadEvent;
using vellan::UpdateRelease;
using vellan::headless::HeadlessApp;

constexpr const char* kCheck = "plugin:updater|check";
constexpr const char* kInstall = "plugin:updater|download_and_install";
// Both windows in these tests load this address. The access table test admits "main" through a
// LocalContext entry, so the address has to count as local there.
constexpr const char* kPage = "vellan://localhost/index.html";

// What the fake updater does, and what it was asked.
struct Script {
  std::mutex mutex;
  // A default-constructed expected holds a value, here an empty optional, so an unset script would
  // report that there is no update. SetUp replaces this with kRelease.
  std::expected<std::optional<UpdateRelease>, std::string> check;
  // The two bytes match the sizes in the progress events of the fake, and their count comes back
  // in the "install 0.2.0 2" entry.
  std::expected<std::vector<std::uint8_t>, std::string> download = std::vector<std::uint8_t>{1, 2};
  // Starts as a value-initialised Installed, so an install succeeds unless a test puts an error or
  // a leftover text here.
  std::expected<vellan::Installed, std::string> install;
  // One entry for each call in order, with the version and, for an install, the archive size.
  // Comparing the whole list also proves which steps did not run.
  std::vector<std::string> calls;
};

// Keeps no state of its own: results are read from the shared Script at the time of each call, so
// a test can change an outcome between two commands even if the shell holds on to the updater.
class FakeUpdater final : public vellan::Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<std::optional<UpdateRelease>, std::string> check() override {
    std::lock_guard lock(script_->mutex);
    script_->calls.emplace_back("check");
    return script_->check;
  }
  std::expected<std::vector<std::uint8_t>, std::string> download(
      const UpdateRelease& release, const vellan::DownloadObserver& observer) override {
    {
      // The inner scope releases the mutex before the observer runs. The observer is the shell's
      // code, and std::mutex is not recursive, so holding the lock across it could deadlock if the
      // callback came back to this fake.
      std::lock_guard lock(script_->mutex);
      script_->calls.push_back("download " + release.version);
    }
    // These three events are sent whatever the script holds, so a scripted download error arrives
    // after "finished". The second field is the total length and the third the chunk length.
    observer({DownloadEvent::Kind::started, 2, 0});
    observer({DownloadEvent::Kind::chunk, std::nullopt, 2});
    observer({DownloadEvent::Kind::finished, std::nullopt, 0});
    std::lock_guard lock(script_->mutex);
    return script_->download;
  }
  std::expected<vellan::Installed, std::string> install(
      const UpdateRelease& release, std::span<const std::uint8_t> archive) override {
    std::lock_guard lock(script_->mutex);
    // The size recorded is that of the span the shell passes in, which shows that the downloaded
    // bytes reached the install.
    script_->calls.push_back("install " + release.version + " " + std::to_string(archive.size()));
    return script_->install;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The empty third field is the publication date, which the check command must present as a JSON
// null and not as an empty string.
const UpdateRelease kRelease{"0.2.0", "Fixes", "", "https://updates.example/a.tar.gz", "c2ln"};

class UpdaterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    script->check = std::optional(kRelease);
    // The init capture copies the shared pointer instead of capturing the fixture, so an updater
    // made here keeps the Script alive by itself, and all of them see the same one.
    app->set_updater_factory([script = script] {
      return std::expected<std::unique_ptr<vellan::Updater>, std::string>(
          std::make_unique<FakeUpdater>(script));
    });
    ASSERT_TRUE(
        app->register_updater({{"https://updates.example/latest.json"}, "key", true, "0.1.8"}));
  }

  // Sends the command from the "main" window and blocks until it is answered. If the wait yields
  // nothing, a default Answer stands in, so the comparison in the test fails instead of an empty
  // optional being read.
  Answer call(const std::string& command, nlohmann::json args) {
    return app->invoke(page, command, std::move(args))->wait().value_or(Answer{});
  }

  // Returns a copy made under the lock, so the test compares a list that cannot change meanwhile.
  std::vector<std::string> calls() {
    std::lock_guard lock(script->mutex);
    return script->calls;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Must stay above page, whose initialiser calls add_window on it; members are initialised in the
  // order of their declaration.
  std::shared_ptr<HeadlessApp> app = HeadlessApp::create();
  std::shared_ptr<vellan::headless::HeadlessWebView> page = app->add_window("main", kPage);
};

TEST_F(UpdaterCommands, CheckThenDownloadAndInstall) {
  const auto other = app->add_window("other", kPage);
  const auto described = call(kCheck, nlohmann::json::object());
  ASSERT_EQ(described.kind, Answer::Kind::resolved) << described.text;
  const auto update = nlohmann::json::parse(described.text);
  EXPECT_EQ(update["version"], "0.2.0");
  EXPECT_EQ(update["notes"], "Fixes");
  EXPECT_TRUE(update["pubDate"].is_null());
  ASSERT_TRUE(update["rid"].is_number_unsigned());

  const auto installed = call(kInstall, {{"onEvent", {{"channel", 7}}}, {"rid", update["rid"]}});
  EXPECT_EQ(installed, (Answer{Answer::Kind::resolved, "null"}));
  // A single "check" shows that the install works from the release kept behind the handle and does
  // not ask the feed again.
  EXPECT_EQ(calls(), (std::vector<std::string>{"check", "download 0.2.0", "install 0.2.0 2"}));

  // Progress reaches the calling page's channel, and only that page.
  const auto scripts = page->scripts();
  // One script for each event of the fake. A length the event does not carry is left out of the
  // message, so "finished" has only its kind.
  ASSERT_EQ(scripts.size(), 3U);
  EXPECT_EQ(scripts[0], vellan::event_dispatch_script("vellan:channel:7",
                                                      {{"kind", "started"}, {"contentLength", 2}}));
  EXPECT_EQ(scripts[1], vellan::event_dispatch_script("vellan:channel:7",
                                                      {{"kind", "chunk"}, {"chunkLength", 2}}));
  EXPECT_EQ(scripts[2], vellan::event_dispatch_script("vellan:channel:7", {{"kind", "finished"}}));
  EXPECT_TRUE(other->scripts().empty());
}

TEST_F(UpdaterCommands, NoUpdateIsNull) {
  // The expected holds a value and the optional inside is empty: having no update is a success,
  // not a rejection.
  script->check = std::optional<UpdateRelease>();
  EXPECT_EQ(call(kCheck, nlohmann::json::object()), (Answer{Answer::Kind::resolved, "null"}));
}

// Installed, though the old tree stays: the page goes on to its restart, and the program says
// once, on one line, what stayed, in the words and escapes of the update passes' own line.
TEST_F(UpdaterCommands, AnInstallThatLeavesTheOldTreeResolves) {
  struct Row {
    const char* left_behind;
    const char* shown;
  };
  // The first literal of the second path ends after \xa9 because a hex escape takes every hex
  // digit that follows, and the "f" of "fixe" would be read as part of it.
  const auto rows = std::to_array<Row>({
      {"cannot remove /opt/.pelliward.update-Ab12Cd:\ndenied",
       "cannot remove /opt/.pelliward.update-Ab12Cd:\\x0adenied"},
      // A path in UTF-8 stays as it is; a control character and a backslash are escaped.
      {"cannot remove /opt/pr\xc3\xa9"
       "fixe \xe2\x82\xac/.pelliward.update-X\x1b[2J: a\\b",
       "cannot remove /opt/pr\xc3\xa9"
       "fixe \xe2\x82\xac/.pelliward.update-X\\x1b[2J: a\\\\b"},
  });
  // One handle serves both rows, so an install must leave it usable.
  const auto rid = nlohmann::json::parse(call(kCheck, nlohmann::json::object()).text)["rid"];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.left_behind);
    script->install = vellan::Installed{row.left_behind};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(kInstall, {{"onEvent", {{"channel", 1}}}, {"rid", rid}}),
              (Answer{Answer::Kind::resolved, "null"}));
    // The captured text is compared as a whole, so a second line or a repeated message fails too.
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        std::string("Pelliward update installed, but the old tree remains: ") + row.shown + "\n");
  }
}

TEST_F(UpdaterCommands, FailuresRejectWithTheFacilityText) {
  const auto rid = nlohmann::json::parse(call(kCheck, nlohmann::json::object()).text)["rid"];
  const nlohmann::json args = {{"onEvent", {{"channel", 1}}}, {"rid", rid}};

  // The failed download must end the command: the list checked below has no install after the
  // first download.
  script->download = std::unexpected(std::string("Download request failed with status: 404"));
  EXPECT_EQ(call(kInstall, args),
            (Answer{Answer::Kind::rejected, "Download request failed with status: 404"}));
  // One byte instead of two, so the list reads "install 0.2.0 1" and the archive size is seen to
  // follow the download. The same handle still works after the failure before it.
  script->download = std::vector<std::uint8_t>{1};
  script->install = std::unexpected(std::string("cannot swap"));
  EXPECT_EQ(call(kInstall, args), (Answer{Answer::Kind::rejected, "cannot swap"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"check", "download 0.2.0", "download 0.2.0",
                                               "install 0.2.0 1"}));

  script->check = std::unexpected(std::string("feed unreachable"));
  EXPECT_EQ(call(kCheck, nlohmann::json::object()),
            (Answer{Answer::Kind::rejected, "feed unreachable"}));

  // Arguments the page never sends, and a handle never handed out.
  for (const auto& bad :
       std::vector<nlohmann::json>{{{"rid", rid}},
                                   {{"onEvent", {{"channel", 1}}}, {"rid", rid}, {"extra", 1}},
                                   {{"onEvent", {{"channel", -1}}}, {"rid", rid}},
                                   {{"onEvent", {{"channel", 1}}}, {"rid", "1"}},
                                   {{"onEvent", {{"channel", 1}}}, {"rid", 999}}}) {
    EXPECT_EQ(call(kInstall, bad).kind, Answer::Kind::rejected) << bad.dump();
  }
  EXPECT_EQ(call(kCheck, {{"headers", {}}}).kind, Answer::Kind::rejected);
  // Five entries are two checks, two downloads and one install, so none of the malformed calls
  // reached the updater.
  EXPECT_EQ(calls().size(), 5U);

  // The settings stay registered, but without a factory no updater can be made, and the check has
  // to answer with a rejection.
  app->set_updater_factory(nullptr);
  EXPECT_EQ(call(kCheck, nlohmann::json::object()).kind, Answer::Kind::rejected);
}

TEST_F(UpdaterCommands, AccessTableComesFirst) {
  vellan::CommandAccessTable table;
  // The only entry allows the check to "main" alone. The install has no entry, so it is refused
  // even from that window.
  table.commands[kCheck] = {{vellan::LocalContext{}, {"main"}, {}}};
  app->set_access_table(table);
  const auto other = app->add_window("other", kPage);
  const auto refused = app->invoke(other, kCheck, nlohmann::json::object())->wait();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, Answer::Kind::rejected);
  EXPECT_EQ(call(kInstall, {{"onEvent", {{"channel", 1}}}, {"rid", 1}}).kind,
            Answer::Kind::rejected);
  // Must come before the last check, which is allowed and adds an entry. Empty here means the
  // refusals came before any updater call.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(call(kCheck, nlohmann::json::object()).kind, Answer::Kind::resolved);
}

TEST(UpdaterRegistration, CommandsExistOnlyOnceRegistered) {
  auto app = HeadlessApp::create();
  auto page = app->add_window("main", kPage);
  const auto answer = app->invoke(page, kCheck, nlohmann::json::object())->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (Answer{Answer::Kind::rejected, vellan::command_not_found_error(kCheck)}));
  EXPECT_FALSE(app->build_updater().has_value());
  EXPECT_FALSE(app->registered_updater().has_value());

  ASSERT_TRUE(app->register_updater({{"https://u/latest.json"}, "k", true, "0.1.8"}));
  // A later registration fails, and the endpoints read back next are still those of the first.
  EXPECT_FALSE(app->register_updater({}).has_value());
  EXPECT_EQ(app->registered_updater()->endpoints,
            std::vector<std::string>{"https://u/latest.json"});
}

TEST(UpdaterSettingsReader, ReadsTheConfigurationEntry) {
  // The version is passed beside the entry, not read from it. The "windows" key shows that
  // settings without a field here do not make the entry invalid.
  const auto settings =
      vellan::read_updater_settings({{"endpoints", {"https://u/desktop/latest.json"}},
                                     {"pubkey", "cHVi"},
                                     {"requireSignedVersion", true},
                                     {"windows", {{"installMode", "passive"}}}},
                                    "0.1.8");
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://u/desktop/latest.json"});
  EXPECT_EQ(settings->pubkey, "cHVi");
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_EQ(settings->current_version, "0.1.8");

  // In turn: null, not an object, no endpoints, an endpoint that is not a string, no key, and a
  // flag that is not a boolean.
  for (const auto& bad : std::vector<nlohmann::json>{
           nullptr,
           "x",
           {{"pubkey", "k"}},
           {{"endpoints", {1}}, {"pubkey", "k"}},
           {{"endpoints", {"https://u"}}},
           {{"endpoints", {"https://u"}}, {"pubkey", "k"}, {"requireSignedVersion", "yes"}}}) {
    EXPECT_FALSE(vellan::read_updater_settings(bad, "0.1.8").has_value()) << bad.dump();
  }
}

}  // namespace
