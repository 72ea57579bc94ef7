// The invoke path through the headless twin: one answer per invoke, the shell's own answers,
// the calling window and managed state.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>

#include "vellan/headless/app.hpp"
#include "vellan/runtime.hpp"

namespace {

using vellan::Answer;
using Kind = vellan::Answer::Kind;

struct Counter {
  int value = 0;
};

// Each test gets a fresh app. The members are initialized in the order they are declared, so app
// must stay above main, which is created from it.
class InvokeTest : public ::testing::Test {
 public:
  std::shared_ptr<vellan::headless::HeadlessApp> app = vellan::headless::HeadlessApp::create();
  std::shared_ptr<vellan::headless::HeadlessWebView> main =
      app->add_window("main", "https://app.pelliward.com/");
};

TEST_F(InvokeTest, FirstAnswerWinsWhateverComesAfter) {
  struct Case {
    const char* name;
    std::function<void(vellan::Resolver&)> answer;
    Answer expected;
  };
  const auto cases = std::to_array<Case>({
      {"resolve twice",
       [](vellan::Resolver& r) {
         // The return value tells whether this call settled the invoke. A later call gets false
         // and leaves the first answer as it was.
         EXPECT_TRUE(r.resolve("1"));
         EXPECT_FALSE(r.resolve("2"));
       },
       {Kind::resolved, "1"}},
      {"resolve then reject",
       [](vellan::Resolver& r) {
         EXPECT_TRUE(r.resolve("null"));
         EXPECT_FALSE(r.reject("late"));
       },
       {Kind::resolved, "null"}},
      {"reject then resolve",
       [](vellan::Resolver& r) {
         EXPECT_TRUE(r.reject("no"));
         EXPECT_FALSE(r.resolve("{}"));
       },
       {Kind::rejected, "no"}},
      {"never answered", [](vellan::Resolver&) {}, {Kind::dropped, ""}},
  });
  for (const auto& c : cases) {
    app->set_command_handler([&](vellan::Invoke invoke) {
      c.answer(invoke.resolver());
      // True claims the command even when the case never answered. The invoke then ends with the
      // handler, and the caller sees a dropped answer instead of waiting forever.
      return true;
    });
    const auto pending = app->invoke(main, "cmd", nullptr);
    EXPECT_EQ(pending->get(), c.expected) << c.name;
    // A dropped invoke counts as one answer too, so the count is 1 in every case.
    EXPECT_EQ(pending->answer_count(), 1) << c.name;
  }
}

TEST_F(InvokeTest, ForeignNameIsRejectedByTheShellNamingTheCommand) {
  std::string seen;
  app->set_command_handler([&](vellan::Invoke invoke) {
    seen = invoke.command();
    // False says the command is not ours, and the shell then rejects the invoke itself. Nothing
    // here touches the resolver.
    return false;
  });
  const auto pending = app->invoke(main, "native_handshakeX", {{"a", 1}});
  EXPECT_EQ(seen, "native_handshakeX");
  ASSERT_TRUE(pending->get());
  EXPECT_EQ(pending->get()->kind, Kind::rejected);
  EXPECT_NE(pending->get()->text.find("native_handshakeX"), std::string::npos);
  EXPECT_EQ(pending->answer_count(), 1);
}

TEST_F(InvokeTest, CallingWindowNeedsAWindow) {
  // This web view never has a window, while "main" loses its window further down. Both must give
  // the same error, and both can still send invokes.
  auto detached = app->add_detached_webview("loose", "https://app.pelliward.com/");
  std::vector<std::string> results;
  app->set_command_handler([&](vellan::Invoke invoke) {
    auto calling = invoke.calling_window();
    results.push_back(calling ? calling->window->label() + "/" + calling->webview->label()
                              : "error:" + calling.error());
    // The first resolve returns true, which also serves as the handler's claim on the command.
    return invoke.resolver().resolve("null");
  });
  (void)app->invoke(main, "c", nullptr);
  (void)app->invoke(detached, "c", nullptr);
  app->remove_window("main");
  (void)app->invoke(main, "c", nullptr);
  EXPECT_EQ(results, (std::vector<std::string>{"main/main", "error:a web view without a window",
                                               "error:a web view without a window"}));
}

TEST_F(InvokeTest, ManagedStateIsFoundByTypeOnly) {
  auto counter = std::make_shared<Counter>();
  EXPECT_TRUE(app->manage(counter));
  // State is keyed by type, so a second Counter is refused. The pointer check in the handler shows
  // that the first one stays in place.
  EXPECT_FALSE(app->manage(std::make_shared<Counter>()));
  app->set_command_handler([&](vellan::Invoke invoke) {
    auto found = invoke.state<Counter>();
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(found ? found->get() : nullptr, counter.get());
    auto missing = invoke.state<std::string>();
    EXPECT_FALSE(missing.has_value());
    // The error travels back as the rejection text so that the test body can inspect it. Had the
    // state been found, the text would be empty and the searches below would fail.
    invoke.resolver().reject(missing ? "" : missing.error());
    return true;
  });
  const auto answer = app->invoke(main, "c", nullptr)->get();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->text.find("state not managed"), std::string::npos) << answer->text;
  EXPECT_NE(answer->text.find("std::"), std::string::npos) << answer->text;
}

TEST_F(InvokeTest, TaskAnswersLaterAndInAnyOrder) {
  // "slow" answers only once the test lets it, after "fast" has answered.
  auto go_on = std::make_shared<std::promise<void>>();
  app->set_command_handler([released = go_on->get_future().share()](vellan::Invoke invoke) {
    // The task outlives the handler call, so it takes the invoke with it. The shared pointer keeps
    // the resolver alive until the answer is given.
    vellan::runtime().spawn(
        [invoke = std::make_shared<vellan::Invoke>(std::move(invoke)), released] {
          if (invoke->command() == "slow") {
            released.wait();
          }
          // Answers are JSON text, so the command name comes back with its quotes: slow becomes
          // "slow".
          invoke->resolver().resolve(nlohmann::json(invoke->command()).dump());
        });
    return true;
  });
  // This task blocks its thread until released, so "fast" can finish only if the runtime runs
  // another task beside it.
  const auto slow = app->invoke(main, "slow", nullptr);
  const auto fast = app->invoke(main, "fast", nullptr);
  ASSERT_TRUE(fast->wait());
  // An empty result means there is no answer yet, which differs from a dropped one.
  EXPECT_FALSE(slow->get().has_value());
  // The release must come before wait_idle, which would otherwise wait on a task that cannot end.
  go_on->set_value();
  vellan::runtime().wait_idle();
  EXPECT_EQ(slow->get(), (Answer{Kind::resolved, "\"slow\""}));
  EXPECT_EQ(fast->get(), (Answer{Kind::resolved, "\"fast\""}));
}

TEST_F(InvokeTest, AccessTableRefusesBeforeTheHandlerAndReadsTheCallerUrl) {
  vellan::CommandAccessTable table;
  // The entry allows the command for the local context and "main" only, so the page's https
  // address does not match at first.
  table.commands["get_runtime_info"] = {{vellan::LocalContext{}, {"main"}, {}}};
  app->set_access_table(table);
  int calls = 0;
  app->set_command_handler([&](vellan::Invoke invoke) {
    ++calls;
    return invoke.resolver().resolve("1");
  });
  const auto remote = app->invoke(main, "get_runtime_info", nullptr)->get();
  main->set_url("vellan://localhost/index.html");
  const auto local = app->invoke(main, "get_runtime_info", nullptr)->get();
  // When the caller's URL cannot be read, the command is refused with that error's own text.
  main->set_url(std::unexpected(std::string("no url")));
  const auto unknown = app->invoke(main, "get_runtime_info", nullptr)->get();
  EXPECT_EQ(remote->kind, Kind::rejected);
  EXPECT_EQ(local, (Answer{Kind::resolved, "1"}));
  EXPECT_EQ(unknown, (Answer{Kind::rejected, "no url"}));
  // Only the local call got through; both refusals happened before the handler.
  EXPECT_EQ(calls, 1);
}

TEST_F(InvokeTest, EmitReachesPagesAndNativeListenersUntilUnlistened) {
  std::vector<nlohmann::json> heard;
  const auto id =
      app->listen("deep-link://new-url", [&](const nlohmann::json& p) { heard.push_back(p); });
  EXPECT_TRUE(app->emit("deep-link://new-url", nlohmann::json::array({"pelliward://a"})));
  // Nobody listens natively for this event, and emitting it still succeeds.
  EXPECT_TRUE(app->emit("pelliward://activation", nullptr));
  app->unlisten(id);
  EXPECT_TRUE(app->emit("deep-link://new-url", nlohmann::json::array({"pelliward://b"})));
  EXPECT_EQ(heard, (std::vector<nlohmann::json>{nlohmann::json::array({"pelliward://a"})}));
  // The record holds the third event as well: unlisten stops the native callback, not the emit.
  ASSERT_EQ(app->emitted().size(), 3U);
  EXPECT_EQ(app->emitted()[1].event, "pelliward://activation");
}

TEST_F(InvokeTest, EmitReportsAFailure) {
  std::vector<nlohmann::json> heard;
  // Listeners are registered even under the names emit refuses, so a wrong delivery would show up
  // in heard.
  for (const char* event : {"a:b", "a b", ""}) {
    app->listen(event, [&](const nlohmann::json& p) { heard.push_back(p); });
  }
  // No event name: nothing is sent anywhere.
  EXPECT_EQ(app->emit("a b", 1), std::unexpected(std::string("invalid event name \"a b\"")));
  EXPECT_FALSE(app->emit("", 2));
  EXPECT_TRUE(app->emitted().empty());
  EXPECT_TRUE(heard.empty());
  // A page that cannot be reached: the native listeners still hear it.
  app->set_emit_error("the web view is gone");
  // The error concerns the page alone, so a failed emit does not mean that nobody received the
  // payload: heard holds the 3.
  EXPECT_EQ(app->emit("a:b", 3), std::unexpected(std::string("the web view is gone")));
  EXPECT_EQ(heard, std::vector<nlohmann::json>{3});
}

TEST(EventScript, PayloadCannotBreakOutOfTheScript) {
  // The name and the payload both end up inside the script as JSON literals. Double quotes and
  // backslashes gain a backslash and U+2028 becomes an escape, while the single quote and the
  // closing tag stay unchanged because they cannot end a double-quoted string.
  const auto script = vellan::event_dispatch_script("e\"v", {{"k", "</script>\u2028'\"\\"}});
  EXPECT_EQ(script,
            "window.dispatchEvent(new CustomEvent(\"e\\\"v\", {detail: "
            "{\"k\":\"</script>\\u2028'\\\"\\\\\"}}));");
}

}  // namespace
