/*
 * Answers the page's two updater commands in two stages. handle_updater_command checks the
 * arguments on the caller's thread, then moves the invoke into a blocking-pool task, where check
 * or download_and_install builds an updater and does the slow work. A check that finds a release
 * stores it under a fresh number, and the page sends that number back to have this very release
 * installed, so an install needs an earlier check. The table of releases and the settings live in
 * one state object managed by the app; until it is registered, both commands are handed back.
 */
#include "updater_commands.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vellan/diagnostic.hpp"
#include "vellan/runtime.hpp"

namespace vellan {
namespace {

// The releases the page has been told about, by handle. The page never closes a handle; the
// table holds one small record per check.
struct UpdaterCommandState {
  explicit UpdaterCommandState(UpdaterSettings registered) : settings(std::move(registered)) {}
  const UpdaterSettings settings;
  // Guards next_handle and releases, which pool tasks and the command handler use from different
  // threads; settings is const and is read without it.
  std::mutex mutex;
  std::uint64_t next_handle = 1;
  std::map<std::uint64_t, UpdateRelease> releases;
};

// Takes a non-negative integer however the JSON value stores it: 7 gives 7, while -1, 7.0, "7" and
// a missing member give nullopt.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    return it->get<std::uint64_t>();
  }
  // Only a signed value gets here. Its sign is tested before the cast, which would turn -1 into
  // 18446744073709551615.
  const auto value = it->get<std::int64_t>();
  return value < 0 ? std::nullopt : std::optional(static_cast<std::uint64_t>(value));
}

nlohmann::json text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// What the page learns of a release: its handle for download_and_install and its description.
std::string describe(std::uint64_t handle, const UpdateRelease& release) {
  // Non-ASCII text is escaped, and with the replace handler a byte in the notes that is not valid
  // UTF-8 becomes U+FFFD, where the default handler would throw.
  return nlohmann::json{{"rid", handle},
                        {"version", release.version},
                        {"notes", text_or_null(release.notes)},
                        {"pubDate", text_or_null(release.pub_date)}}
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The progress messages go to the calling page only, as events named after its channel.
DownloadObserver channel_observer(std::weak_ptr<WebView> webview, std::uint64_t channel) {
  const std::string event = fmt::format("vellan:channel:{}", channel);
  return [webview = std::move(webview), event](const DownloadEvent& e) {
    // The view is held only while one event is sent, so a running download does not keep a closed
    // window alive; its later messages are dropped.
    auto view = webview.lock();
    if (!view) {
      return;
    }
    EventPayload message;
    switch (e.kind) {
      case DownloadEvent::Kind::started:
        message = {{"kind", "started"},
                   {"contentLength",
                    e.content_length ? EventPayload(*e.content_length) : EventPayload(nullptr)}};
        break;
      case DownloadEvent::Kind::chunk:
        message = {{"kind", "chunk"}, {"chunkLength", e.chunk_length}};
        break;
      case DownloadEvent::Kind::finished:
        message = {{"kind", "finished"}};
        break;
    }
    (void)view->evaluate_script(event_dispatch_script(event, message));
  };
}

void check(Invoke invoke, const std::shared_ptr<UpdaterCommandState>& state) {
  auto updater = invoke.app().build_updater();
  if (!updater) {
    invoke.resolver().reject(updater.error());
    return;
  }
  // The result has two layers: an error when the check failed, and an empty optional when it
  // worked but found no update, which the page sees as null.
  auto release = (*updater)->check();
  if (!release) {
    invoke.resolver().reject(release.error());
    return;
  }
  if (!*release) {
    invoke.resolver().resolve("null");
    return;
  }
  std::uint64_t handle = 0;
  {
    // The number is taken and the release stored under one lock, and before the page is answered,
    // so a handle the page knows is already in the table.
    std::lock_guard lock(state->mutex);
    handle = state->next_handle++;
    state->releases.emplace(handle, **release);
  }
  invoke.resolver().resolve(describe(handle, **release));
}

void download_and_install(Invoke invoke, const UpdateRelease& release, std::uint64_t channel) {
  auto updater = invoke.app().build_updater();
  if (!updater) {
    invoke.resolver().reject(updater.error());
    return;
  }
  // Installing starts only from a complete download result; a failure in either step rejects with
  // that step's own error and ends the command.
  auto archive = (*updater)->download(release, channel_observer(invoke.webview(), channel));
  if (!archive) {
    invoke.resolver().reject(archive.error());
    return;
  }
  auto installed = (*updater)->install(release, *archive);
  if (!installed) {
    invoke.resolver().reject(installed.error());
    return;
  }
  // The new tree is in place: the page goes on to restart into it. What stayed behind is said
  // once, on one line.
  if (!installed->left_behind.empty()) {
    const std::string line = left_behind_line(installed->left_behind) + "\n";
    (void)std::fputs(line.c_str(), stderr);
    (void)std::fflush(stderr);
  }
  invoke.resolver().resolve("null");
}

}  // namespace

std::string left_behind_line(std::string_view left_behind) {
  return diagnostic_line("Pelliward update installed, but the old tree remains: ", left_behind);
}

std::expected<void, std::string> register_updater_settings(App& app, UpdaterSettings settings) {
  if (!app.manage(std::make_shared<UpdaterCommandState>(std::move(settings)))) {
    return std::unexpected(std::string("the updater is already registered"));
  }
  return {};
}

std::optional<UpdaterSettings> registered_updater_settings(const App& app) {
  auto state = app.state<UpdaterCommandState>();
  return state ? std::optional((*state)->settings) : std::nullopt;
}

// Each return of false comes before the invoke is moved or answered, so the caller can still pass
// it on. Once the arguments are looked at the result is true, even for a rejection.
bool handle_updater_command(Invoke& invoke) {
  const std::string& name = invoke.command();
  if (name != kUpdaterCheckCommand && name != kUpdaterInstallCommand) {
    return false;
  }
  if (!invoke.app_handle()) {
    return false;
  }
  auto state = invoke.app().state<UpdaterCommandState>();
  if (!state) {
    return false;
  }
  const nlohmann::json& args = invoke.payload();
  if (name == kUpdaterCheckCommand) {
    if (!args.is_object() || !args.empty()) {
      invoke.resolver().reject("invalid args for command check: expected an empty object");
      return true;
    }
    // The lambda is not mutable, yet the invoke can be moved out through the shared_ptr; the task
    // can therefore run only once. The captured state pointer keeps the table alive until then.
    runtime().spawn_blocking([invoke = std::make_shared<Invoke>(std::move(invoke)),
                              state = std::move(*state)] { check(std::move(*invoke), state); });
    return true;
  }
  // The contains test has to come first: on a const object, operator[] with a missing key is
  // undefined.
  const auto channel = args.is_object() && args.contains("onEvent") && args["onEvent"].is_object()
                           ? unsigned_member(args["onEvent"], "channel")
                           : std::nullopt;
  const auto handle = args.is_object() ? unsigned_member(args, "rid") : std::nullopt;
  // A set channel proves that onEvent is an object, so its size is read only then. The sizes
  // refuse extra members: {"onEvent": {"channel": 3}, "rid": 1} passes, and one more key on either
  // level fails.
  if (!channel || !handle || args.size() != 2 || args["onEvent"].size() != 1) {
    invoke.resolver().reject(
        "invalid args for command download_and_install: expected {onEvent: {channel}, rid}");
    return true;
  }
  // The release is copied out so that the lock is not held during the download. The entry stays in
  // the table, so a page can use the same handle again after a failed install.
  std::optional<UpdateRelease> release;
  {
    std::lock_guard lock((*state)->mutex);
    if (const auto it = (*state)->releases.find(*handle); it != (*state)->releases.end()) {
      release = it->second;
    }
  }
  if (!release) {
    invoke.resolver().reject(fmt::format("no update with handle {}", *handle));
    return true;
  }
  runtime().spawn_blocking(
      [invoke = std::make_shared<Invoke>(std::move(invoke)), release = std::move(*release),
       channel = *channel] { download_and_install(std::move(*invoke), release, channel); });
  return true;
}

}  // namespace vellan
