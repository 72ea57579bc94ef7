// Real windows under a display: pages served on the local asset origin and by a local HTTP
// server, invokes through the page-side IPC object, handlers, events, single instance.

#include <elf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "gtk_fixture.hpp"
#include "vellan/runtime.hpp"

namespace {

using nlohmann::json;
using vellan::testing::local_assets;
using vellan::testing::Pages;
using vellan::testing::Reports;
using vellan::testing::run_app;

// The asset origin is given this exact text and the first test compares the received header with
// it. Since script-src has 'self' without 'unsafe-inline', a page on the local origin must load
// its code from a .js file; a script written into such a page does not run.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'";

// Builds the application most tests start from. "report" and "done" are granted to the local
// origin here; a test that invokes another command has to add its grant to access_table before
// run_app, or the call is refused. An empty label becomes "main" and an empty url "index.html", so
// a caller sets just the window fields it cares about.
vellan::AppSpec app_with(Pages pages, std::shared_ptr<Reports> reports,
                         vellan::WindowConfig window = {}) {
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test";
  registration.assets = local_assets(std::move(pages), kPolicy);
  registration.command_handler = vellan::testing::reporting_handler(reports);
  registration.access_table.commands["report"] = {vellan::testing::local_grant()};
  registration.access_table.commands["done"] = {vellan::testing::local_grant()};
  if (window.label.empty()) {
    window.label = "main";
  }
  if (window.url.empty()) {
    window.url = "index.html";
  }
  // The window configuration is captured by value because setup runs inside run_app, after this
  // function has returned. A window that cannot be built becomes the setup's error instead of
  // leaving a loop without a window.
  registration.setup = [window](vellan::App& app) -> std::expected<void, std::string> {
    auto built = app.create_window(window);
    if (!built) {
      return std::unexpected(built.error());
    }
    return {};
  };
  return registration;
}

// The page fetches its own address to read the policy header, which script cannot see on the
// document itself. app.js is deferred, so it runs after the parser has passed the inline script: a
// false "inline" means that script was refused, not that its turn had not come.
TEST(GtkWindow, LocalOriginServesThePolicyAndRefusesInlineScript) {
  auto reports = std::make_shared<Reports>();
  const Pages pages = {
      {"index.html",
       "<!doctype html><html><head><script src=\"/app.js\" defer></script>"
       "<script>window.inlineRan = true;</script></head><body></body></html>"},
      {"app.js",
       "(async () => {"
       "  const ipc = window.__VELLAN_IPC__;"
       "  const response = await fetch(location.href);"
       "  await ipc.invoke('report', {csp: response.headers.get('content-security-policy'),"
       "    inline: window.inlineRan === true, url: location.href});"
       "  await ipc.invoke('done');"
       "})();"},
  };
  // A "report" adds its payload to items in the order of the calls, while "done" leaves no entry.
  // The size is asserted before items[0] is read, so a page that failed early gives a failed test
  // and not a read past the end.
  ASSERT_EQ(run_app(app_with(pages, reports)), 0);
  ASSERT_EQ(reports->items.size(), 1U);
  const auto& report = reports->items[0];
  EXPECT_EQ(report["csp"], kPolicy);
  EXPECT_EQ(report["inline"], false);
  EXPECT_EQ(report["url"], "vellan://localhost/index.html");
}

// The scripts leave their traces in window.order. If the flagged scripts had not run before
// page.js, its first push would throw and no report would arrive. The report waits for the load
// event because by then the iframe's document has loaded as well. A missing frame.order is sent as
// null, since JSON drops undefined members and the const lookup below needs the key to exist.
TEST(GtkWindow, InitScriptsRunFirstInOrderAndMainFrameOnlyWhenFlagged) {
  auto reports = std::make_shared<Reports>();
  const Pages pages = {
      {"index.html",
       "<!doctype html><html><head><script src=\"/page.js\"></script></head>"
       "<body><iframe src=\"/frame.html\"></iframe></body></html>"},
      {"frame.html", "<!doctype html><p>frame</p>"},
      {"page.js",
       "window.order.push('page');"
       "window.addEventListener('load', async () => {"
       "  const frame = window.frames[0];"
       "  await window.__VELLAN_IPC__.invoke('report', {order: window.order,"
       "    frameOrder: frame.order === undefined ? null : frame.order,"
       "    frameAll: frame.allFrames === true, frameIpc: frame.__VELLAN_IPC__ !== undefined});"
       "  await window.__VELLAN_IPC__.invoke('done');"
       "});"},
  };
  vellan::WindowConfig window;
  // The flag is true for a script of the main frame alone and false for one that also runs in
  // child frames. So the top document has "first" and "second" before its own "page", while the
  // iframe has no order array but does see allFrames.
  window.init_scripts = {{"window.order = ['first'];", true},
                         {"window.order.push('second');", true},
                         {"window.allFrames = true;", false}};
  ASSERT_EQ(run_app(app_with(pages, reports, window)), 0);
  ASSERT_EQ(reports->items.size(), 1U);
  const auto& report = reports->items[0];
  EXPECT_EQ(report["order"], json::array({"first", "second", "page"}));
  EXPECT_EQ(report["frameOrder"], nullptr);
  EXPECT_EQ(report["frameAll"], true);
  // The page-side IPC object is missing in the iframe even though that frame has the same origin
  // as the top document.
  EXPECT_EQ(report["frameIpc"], false);
}

// The page drives the steps: index.html reports its order, asks for the replacement, reports the
// outcome, reports its order again and then moves to next.html, which reports and ends the run.
// That makes four reports, in this order. Both pages share one document text, so a difference
// between them comes from the init scripts.
TEST(GtkWindow, ReplacedInitScriptRunsFromTheNextDocumentInItsPlace) {
  auto reports = std::make_shared<Reports>();
  const std::string document =
      "<!doctype html><html><head><script src=\"/page.js\"></script></head>"
      "<body><iframe src=\"/frame.html\"></iframe></body></html>";
  const Pages pages = {
      {"index.html", document},
      {"next.html", document},
      {"frame.html", "<!doctype html><p>frame</p>"},
      {"page.js",
       "window.order.push('page');"
       "window.addEventListener('load', async () => {"
       "  const ipc = window.__VELLAN_IPC__;"
       "  const frame = window.frames[0];"
       "  await ipc.invoke('report', {path: location.pathname, order: window.order,"
       "    frameOrder: frame.order === undefined ? null : frame.order});"
       "  if (location.pathname === '/index.html') {"
       "    await ipc.invoke('report', {replace: await ipc.invoke('replace')});"
       "    await ipc.invoke('report', {orderAfterReplace: window.order});"
       "    location.href = '/next.html';"
       "  } else {"
       "    await ipc.invoke('done');"
       "  }"
       "});"},
  };
  vellan::WindowConfig window;
  // The third script builds the array itself when there is none. In the iframe the first two do
  // not run, so its order is just "all-frames"; in the top document the array exists already and
  // the name is appended after "second".
  window.init_scripts = {{"window.order = ['first'];", true},
                         {"window.order.push('second');", true},
                         {"(window.order = window.order || []).push('all-frames');", false}};
  auto registration = app_with(pages, reports, window);
  // app_with grants just "report" and "done", so the extra command needs its own grant or the
  // page's invoke would be rejected before the handler sees it.
  registration.access_table.commands["replace"] = {vellan::testing::local_grant()};
  registration.command_handler =
      vellan::testing::reporting_handler(reports, [](vellan::Invoke invoke) {
        // The callback returns false for commands it does not answer, which leaves "report" and
        // "done" to the reporting handler around it, and true once it has resolved the invoke.
        if (invoke.command() != "replace") {
          return false;
        }
        const auto& view = invoke.webview();
        // Three scripts have the indexes 0 to 2, so 3 is the first one outside. The call must
        // return an error and add nothing: a script taken in by mistake would show up as "outside"
        // in the order that next.html reports.
        const auto outside = view->replace_init_script(3, {"window.order.push('outside');", true});
        // The shell's IPC object must still be there when the replacement runs.
        const auto replaced = view->replace_init_script(
            1, {"window.order.push(window.__VELLAN_IPC__ ? 'replaced' : 'replaced-before-ipc');",
                true});
        // Both outcomes go back to the page, which passes them on in its second report. An empty
        // "outside" would mean that the bad index had been accepted, so the test compares the
        // whole error text. resolve takes JSON text, hence the dump().
        invoke.resolver().resolve(json{
            {"outside", outside ? "" : outside.error()},
            {"replaced",
             replaced.has_value()}}.dump());
        return true;
      });
  ASSERT_EQ(run_app(registration), 0);
  ASSERT_EQ(reports->items.size(), 4U);
  EXPECT_EQ(reports->items[0]["path"], "/index.html");
  EXPECT_EQ(reports->items[0]["order"], json::array({"first", "second", "all-frames", "page"}));
  EXPECT_EQ(reports->items[0]["frameOrder"], json::array({"all-frames"}));
  EXPECT_EQ(reports->items[1]["replace"],
            json({{"outside", "the web view has no init script 3"}, {"replaced", true}}));
  // The document already shown keeps what it ran.
  EXPECT_EQ(reports->items[2]["orderAfterReplace"],
            json::array({"first", "second", "all-frames", "page"}));
  EXPECT_EQ(reports->items[3]["path"], "/next.html");
  // The replacement stands where "second" stood, between "first" and "all-frames". Had it been
  // appended instead, "replaced" would come after "all-frames".
  EXPECT_EQ(reports->items[3]["order"], json::array({"first", "replaced", "all-frames", "page"}));
  EXPECT_EQ(reports->items[3]["frameOrder"], json::array({"all-frames"}));
}

// Cancelling is seen from inside the page: its script goes on after the blocked navigation and
// still reports /index.html. Had the navigation gone through, the document would have been
// replaced during the first sleep and the report would not come from it.
TEST(GtkWindow, NavigationAndNewWindowHandlersSeeUrlsAndCancel) {
  auto reports = std::make_shared<Reports>();
  auto seen = std::make_shared<std::vector<std::string>>();
  auto new_windows = std::make_shared<std::vector<std::string>>();
  const Pages pages = {
      {"index.html",
       "<!doctype html><html><head><script src=\"/page.js\"></script></head>"
       "<body></body></html>"},
      {"page.js",
       "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));"
       "window.addEventListener('load', async () => {"
       "  location.href = '/blocked.html';"
       "  await sleep(300);"
       "  window.open('https://example.invalid/popup');"
       "  const a = document.createElement('a');"
       "  a.href = 'https://example.invalid/blank'; a.target = '_blank';"
       "  document.body.appendChild(a); a.click();"
       "  await sleep(300);"
       "  await window.__VELLAN_IPC__.invoke('report', {path: location.pathname});"
       "  await window.__VELLAN_IPC__.invoke('done');"
       "});"},
  };
  vellan::WindowConfig window;
  // Returning false cancels the navigation. The window's first load passes through here too, which
  // is why index.html heads the expected list.
  window.on_navigation = [seen](const std::string& url) {
    seen->push_back(url);
    return url.find("blocked") == std::string::npos;
  };
  // This handler gets the address and returns nothing. Both ways of asking for a window end here,
  // window.open and a click on a link with target _blank.
  window.on_new_window = [new_windows](const std::string& url) { new_windows->push_back(url); };
  auto registration = app_with(pages, reports, window);
  std::shared_ptr<vellan::App> app_seen;
  auto setup = registration.setup;
  auto windows_after = std::make_shared<int>(-1);
  registration.command_handler = vellan::testing::reporting_handler(reports);
  registration.setup = [setup](vellan::App& app) { return setup(app); };
  ASSERT_EQ(run_app(registration), 0);
  ASSERT_EQ(reports->items.size(), 1U);
  EXPECT_EQ(reports->items[0]["path"], "/index.html");
  // The two popup addresses are absent from this list: requests for a new window go to
  // on_new_window and do not count as navigations of this one.
  EXPECT_EQ(*seen, (std::vector<std::string>{"vellan://localhost/index.html",
                                             "vellan://localhost/blocked.html"}));
  EXPECT_EQ(*new_windows, (std::vector<std::string>{"https://example.invalid/popup",
                                                    "https://example.invalid/blank"}));
}

// What a frame tries that never received the page-side object: its own object, a message
// posted straight to the handler with a guessed token, and (cross-origin only) its parent's
// object. Each outcome goes to the parent.
constexpr const char* kChildPage =
    "<!doctype html><script>"
    "const outcome = async (f) => { try { return {resolved: await f()}; }"
    "  catch (e) { return {rejected: String(e && e.message || e)}; } };"
    "const forge = (command) => window.webkit.messageHandlers.vellanIpc.postMessage("
    "  JSON.stringify({token: '0'.repeat(64), origin: location.origin, command,"
    "                  payload: {from: 'child'}}));"
    "(async () => {"
    "  const result = {origin: location.origin, own: typeof window.__VELLAN_IPC__,"
    "    forged: await outcome(() => forge('report'))};"
    "  if (location.search === '?parent') {"
    "    result.viaParent = await outcome(() => parent.__VELLAN_IPC__.invoke('report',"
    "      {from: 'child'}));"
    "  }"
    "  parent.postMessage(result, '*');"
    "})();"
    "</script>";

// The local page makes its calls, reports, and moves to remote.html. When that page has loaded,
// the load hook points its two iframes at child.html. Each child posts its outcomes to the parent,
// and after the second message the remote page tries "echo", reports and ends the run. So items[0]
// is the local report and items[1] the remote one.
TEST(GtkWindow, InvokesPassOnlyFromGrantedOriginsAndNeverFromFrames) {
  auto reports = std::make_shared<Reports>();
  // The tab at 127.0.0.1 with two child frames: one of its own origin, one at localhost.
  vellan::testing::PageServer server(Pages{
      {"remote.html",
       "<!doctype html><script>"
       "const ipc = window.__VELLAN_IPC__;"
       "const children = [];"
       "window.addEventListener('message', async (event) => {"
       "  children.push(event.data);"
       "  if (children.length < 2) return;"
       "  let echo;"
       "  try { echo = {resolved: await ipc.invoke('echo', {x: 1})}; }"
       "  catch (e) { echo = {rejected: String(e)}; }"
       "  await ipc.invoke('report', {page: 'remote', echo, children});"
       "  await ipc.invoke('done');"
       "});"
       "</script><iframe id=same></iframe><iframe id=cross></iframe>"},
      {"child.html", kChildPage},
  });
  ASSERT_GT(server.port(), 0);
  const std::string port = std::to_string(server.port());
  const std::string remote = "http://127.0.0.1:" + port + "/";
  const std::string same_child = remote + "child.html";
  // The ?parent query is what makes kChildPage try its parent's object, so the viaParent result
  // comes from the localhost child alone.
  const std::string cross_child = "http://localhost:" + port + "/child.html?parent";
  vellan::testing::Pages pages = {
      {"index.html", "<!doctype html><html><head><script src=\"/page.js\"></script></head></html>"},
      {"page.js",
       "(async () => {"
       "  const ipc = window.__VELLAN_IPC__;"
       "  const outcome = async (p) => { try { return {resolved: await p}; }"
       "    catch (e) { return {rejected: String(e)}; } };"
       "  const post = (message) => outcome(window.webkit.messageHandlers.vellanIpc"
       "    .postMessage(message));"
       "  await ipc.invoke('report', {page: 'local',"
       "    echo: await outcome(ipc.invoke('echo', {x: [1, '\\u00fc'], y: null})),"
       "    secret: await outcome(ipc.invoke('secret')),"
       "    foreign: await outcome(ipc.invoke('granted_but_unhandled')),"
       "    unserializable: await outcome(ipc.invoke('echo', () => 1)),"
       "    forged: await post(JSON.stringify({token: 'f'.repeat(64), origin: location.origin,"
       "      command: 'report', payload: {from: 'forged'}})),"
       "    notText: await post({command: 'report', payload: {from: 'object'}})});"
       "  location.href = '" +
           remote +
           "remote.html';"
           "})();"},
  };
  auto registration = app_with(pages, reports);
  // "echo" returns the payload it was sent, so what the page gets back has crossed the bridge in
  // both directions.
  registration.command_handler =
      vellan::testing::reporting_handler(reports, [](vellan::Invoke invoke) {
        if (invoke.command() != "echo") {
          return false;
        }
        return invoke.resolver().resolve(invoke.payload().dump());
      });
  // "secret" is left without a grant while "granted_but_unhandled" has a grant and no handler. The
  // page must see the two apart: the first is refused as not allowed, the second as not found.
  registration.access_table.commands["echo"] = {vellan::testing::local_grant()};
  registration.access_table.commands["granted_but_unhandled"] = {vellan::testing::local_grant()};
  // These grants are added to the local ones from app_with. The remote page may call "report" and
  // "done" so that it can tell its result and end the run; "echo" stays local, and its rejection
  // is what the remote page has to report.
  registration.access_table.commands["report"].push_back(vellan::testing::remote_grant(remote));
  registration.access_table.commands["done"].push_back(vellan::testing::remote_grant(remote));
  // The child frames are added once the remote page has loaded.
  registration.on_page_load = [same_child, cross_child](vellan::WebView& view,
                                                        const vellan::PageLoadEvent& event) {
    // The hook is also called for other pages and other stages of a load, so it acts on the
    // finished load of remote.html alone. By then the page's message listener is in place and
    // cannot miss a child's answer.
    if (event.kind == vellan::PageLoadEvent::Kind::finished &&
        event.url.find("remote.html") != std::string::npos) {
      (void)view.evaluate_script("document.getElementById('same').src = '" + same_child +
                                 "'; document.getElementById('cross').src = '" + cross_child +
                                 "';");
    }
  };
  ASSERT_EQ(run_app(registration), 0);
  ASSERT_EQ(reports->items.size(), 2U);
  const auto& local = reports->items[0];
  // The value mixes a nested array, a letter outside ASCII and a null, and has to come back equal.
  // The page source spells the letter as a script escape, so the source text itself stays plain
  // ASCII.
  EXPECT_EQ(local["echo"]["resolved"], json::parse(R"({"x":[1,"ü"],"y":null})"));
  EXPECT_NE(local["secret"]["rejected"].get<std::string>().find("not allowed"), std::string::npos)
      << local;
  EXPECT_NE(local["foreign"]["rejected"].get<std::string>().find("not found"), std::string::npos)
      << local;
  // The page passes a function as payload, which has no JSON form. The promise has to reject; a
  // call that stayed pending would keep the page from ever sending this report.
  EXPECT_TRUE(local["unserializable"].contains("rejected")) << local;
  // The top document itself cannot skip the page-side object either.
  EXPECT_TRUE(local["forged"].contains("rejected")) << local;
  EXPECT_TRUE(local["notText"].contains("rejected")) << local;
  const auto& from_remote = reports->items[1];
  EXPECT_EQ(from_remote["page"], "remote");
  EXPECT_TRUE(from_remote["echo"].contains("rejected")) << from_remote;
  ASSERT_EQ(from_remote["children"].size(), 2U) << from_remote;
  // The children answer in either order, so the test collects their origins in a set. Two
  // different entries prove that one answer came from each host name and not two from the same
  // child.
  std::set<std::string> origins;
  for (const auto& child : from_remote["children"]) {
    origins.insert(child["origin"].get<std::string>());
    EXPECT_EQ(child["own"], "undefined") << child;
    // The text of the rejection is checked and not just its presence: the forged message has to
    // fail because the frame did not get the shell's script, and not for some other reason such as
    // a missing grant.
    EXPECT_NE(child["forged"]["rejected"].get<std::string>().find("without the shell's script"),
              std::string::npos)
        << child;
    if (child.contains("viaParent")) {
      EXPECT_TRUE(child["viaParent"].contains("rejected")) << child;
    }
  }
  EXPECT_EQ(origins,
            (std::set<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port}));
  // The payloads of the forged calls carry a "from" member ("child", "forged" or "object") and the
  // genuine reports do not. One entry with that member would mean that a call got past the bridge.
  for (const auto& item : reports->items) {
    EXPECT_FALSE(item.contains("from")) << "a forged call reached the handler";
  }
}

// The built-in pages render without the engine's compositor, a page of any other origin with
// the engine's default; the setting follows each page as it commits.
TEST(GtkWindow, BuiltInPagesRenderWithoutTheCompositorOthersAsTheEngineWould) {
  // A new settings object shows the engine's own default for this machine. webkit_settings_new
  // hands over a reference, which the unique_ptr gives back through g_object_unref.
  const std::unique_ptr<WebKitSettings, decltype(&g_object_unref)> fresh(webkit_settings_new(),
                                                                         &g_object_unref);
  const auto engine_default = webkit_settings_get_hardware_acceleration_policy(fresh.get());
  // With a default of NEVER the built-in and the remote pages would show the same value, and the
  // test could not tell whether the setting changes at all.
  if (engine_default == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    GTEST_SKIP() << "the engine renders without its compositor here anyway";
  }
  // The route is local, remote, local again, so the policy has to change in both directions: going
  // back to a built-in page must switch the compositor off once more. This server is given no
  // policy text, and its page can carry its script inline.
  vellan::testing::PageServer server(Pages{
      {"remote.html",
       "<!doctype html><script>"
       "window.__VELLAN_IPC__.invoke('report', {page: 'remote'})"
       "  .then(() => { location.href = 'vellan://localhost/back.html'; });"
       "</script>"},
  });
  ASSERT_GT(server.port(), 0);
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const Pages pages = {
      {"index.html", "<!doctype html><script src=\"/index.js\"></script>"},
      {"index.js",
       "window.__VELLAN_IPC__.invoke('report', {page: 'local'})"
       "  .then(() => { location.href = '" +
           remote + "remote.html'; });"},
      {"back.html", "<!doctype html><script src=\"/back.js\"></script>"},
      {"back.js",
       "window.__VELLAN_IPC__.invoke('report', {page: 'back'})"
       "  .then(() => window.__VELLAN_IPC__.invoke('done'));"},
  };
  auto reports = std::make_shared<Reports>();
  auto registration = app_with(pages, reports);
  // Each report is answered on the main thread; the policy in force then is the one the page
  // that reports was committed with.
  auto policies = std::make_shared<std::vector<std::pair<std::string, int>>>();
  // The handler from app_with is copied into `inner` while the lambda is being built, before the
  // assignment replaces it. The new handler looks at the policy first and then passes the invoke
  // on, because inner takes it by move.
  registration.command_handler = [reports, policies,
                                  inner = registration.command_handler](vellan::Invoke invoke) {
    if (invoke.command() == "report") {
      GList* all = gtk_window_list_toplevels();
      for (GList* it = all; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        // The web view is the direct child of its window. Other toplevels, or ones without a
        // child, are skipped, so one application window gives one entry per report.
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
          policies->emplace_back(invoke.payload()["page"].get<std::string>(),
                                 webkit_settings_get_hardware_acceleration_policy(
                                     webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child))));
        }
      }
      // The list belongs to the caller and the windows in it do not: g_list_free releases the list
      // nodes alone.
      g_list_free(all);
    }
    return inner(std::move(invoke));
  };
  // The remote page needs "report" alone. "done" is invoked by back.html, which is on the local
  // origin and covered by the grant from app_with.
  registration.access_table.commands["report"].push_back(vellan::testing::remote_grant(remote));
  ASSERT_EQ(run_app(registration), 0);
  const int never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  // The policies are held as plain ints so that the enum values can sit in a pair and be printed
  // when the comparison fails.
  EXPECT_EQ(*policies, (std::vector<std::pair<std::string, int>>{
                           {"local", never}, {"remote", engine_default}, {"back", never}}));
}

// A window asks for 1280x820 (at least 320x480): it keeps that size where the screen has room,
// else takes the screen's work area, centred. with-display.sh makes the screen VELLAN_SCREEN.
TEST(GtkWindow, FitsTheScreen) {
  // One row pairs a screen size with the frame the window should get on it: x, y, width, height.
  struct Case {
    int screen_width, screen_height;
    GdkRectangle window;
  };
  // On 1366x768 the width fits, so x = (1366 - 1280) / 2 = 43, while 820 is too tall and the
  // height becomes 768 at y = 0. On 1920x1080 both fit: x = (1920 - 1280) / 2 = 320 and y = (1080
  // - 820) / 2 = 130. On 1280x800 the width fits exactly and the height is cut to 800.
  const std::vector<Case> cases = {
      {1280, 800, {0, 0, 1280, 800}},
      {1366, 768, {43, 0, 1280, 768}},
      {1920, 1080, {320, 130, 1280, 820}},
  };
  auto reports = std::make_shared<Reports>();
  const Pages pages = {
      {"index.html", "<!doctype html><script src=\"/page.js\"></script>"},
      {"page.js", "window.__VELLAN_IPC__.invoke('ready');"},
  };
  vellan::WindowConfig window;
  window.title = "Fit";
  window.width = 1280;
  window.height = 820;
  window.min_width = 320;
  window.min_height = 480;
  auto registration = app_with(pages, reports, window);
  // Both rectangles start as zeros and are filled by the handler. If the window were not found,
  // `placed` would stay 0x0 and the last comparison would fail, since no row has an empty window.
  auto screen = std::make_shared<GdkRectangle>();
  auto placed = std::make_shared<GdkRectangle>();
  registration.command_handler =
      vellan::testing::reporting_handler(reports, [screen, placed](vellan::Invoke invoke) {
        if (invoke.command() != "ready") {
          return false;
        }
        // The first frame was drawn before the page loaded: the window is on the screen.
        GdkDisplay* display = gdk_display_get_default();
        // The screen is measured in the running application and not taken from the environment, so
        // the row is chosen by the size that the window was really placed on.
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), screen.get());
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          // The title picks the window out of the toplevels. The frame extents are in screen
          // coordinates and include what a window manager draws around the window, so they can be
          // compared with the screen size directly.
          if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "Fit") == 0) {
            gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(it->data)), placed.get());
          }
        }
        g_list_free(windows);
        // The page gets its answer before the loop is told to end; this application ends by
        // exit(0) here and not by "done".
        invoke.resolver().resolve("null");
        invoke.app().exit(0);
        return true;
      });
  registration.access_table.commands["ready"] = {vellan::testing::local_grant()};
  ASSERT_EQ(run_app(registration), 0);
  // A run checks the single row that fits its screen, so covering the table takes one run per
  // screen size. A screen that has no row fails the test instead of passing unchecked.
  const auto it = std::find_if(cases.begin(), cases.end(), [&](const Case& c) {
    return c.screen_width == screen->width && c.screen_height == screen->height;
  });
  ASSERT_NE(it, cases.end()) << "no case for a " << screen->width << "x" << screen->height
                             << " screen";
  using Geometry = std::tuple<int, int, int, int>;
  // GdkRectangle is a C struct without an equality operator. Tuples can be compared in one step,
  // and the test library prints all four numbers on a mismatch.
  EXPECT_EQ(Geometry(placed->x, placed->y, placed->width, placed->height),
            Geometry(it->window.x, it->window.y, it->window.width, it->window.height));
}

// An event reaches the pages it is granted to, and the native listeners; one granted to other
// pages only reaches the native listeners.
TEST(GtkWindow, EmittedEventsReachGrantedPagesAndNativeListeners) {
  // The page adds both event listeners and only then invokes "ready", and the worker emits after
  // that call. So an event cannot be lost because the page was not listening yet. The first
  // "vellan-test" event makes the page report and end the run.
  auto reports = std::make_shared<Reports>();
  const Pages pages = {
      {"index.html", "<!doctype html><html><head><script src=\"/page.js\"></script></head></html>"},
      {"page.js",
       "const other = [];"
       "window.addEventListener('vellan-other', (event) => other.push(event.detail));"
       "window.addEventListener('vellan-test', async (event) => {"
       "  await window.__VELLAN_IPC__.invoke('report', {detail: event.detail, other});"
       "  await window.__VELLAN_IPC__.invoke('done');"
       "});"
       "window.__VELLAN_IPC__.invoke('ready');"},
  };
  auto heard = std::make_shared<std::vector<json>>();
  // The text holds what breaks when a payload is pasted unescaped into script: a closing script
  // tag ends an inline script, and U+2028 is a line terminator in JavaScript. The letter outside
  // ASCII checks the encoding as well.
  const json payload = {{"n", 1}, {"text", "ü</script>\u2028"}};
  auto registration = app_with(pages, reports);
  registration.command_handler =
      vellan::testing::reporting_handler(reports, [payload, heard](vellan::Invoke invoke) {
        if (invoke.command() != "ready") {
          return false;
        }
        invoke.resolver().resolve("null");
        // From a worker, as the program's tasks do; the page would hear the first one first.
        vellan::runtime().spawn([app = invoke.app_handle(), payload, heard] {
          // The event meant for other pages goes first. If the page received it by mistake, it
          // would already be in `other` when "vellan-test" triggers the report.
          if (!app->emit("vellan-other", "not for this page") ||
              !app->emit("vellan-test", payload)) {
            // A failed emission adds an entry of its own, so the comparison of `heard` at the end
            // fails and shows why.
            heard->push_back("an emission failed");
          }
        });
        return true;
      });
  registration.access_table.commands["ready"] = {vellan::testing::local_grant()};
  registration.access_table.events["vellan-test"] = {vellan::testing::local_grant()};
  // The event is granted to an origin that this page does not have. The native listeners below
  // hear it all the same, because grants decide about pages and not about listeners in the
  // program.
  registration.access_table.events["vellan-other"] = {
      vellan::testing::remote_grant("https://app.example/")};
  registration.managed.push_back([heard](vellan::App& app) {
    app.listen("vellan-test", [heard](const json& p) { heard->push_back(p); });
    app.listen("vellan-other", [heard](const json& p) { heard->push_back(p); });
  });
  ASSERT_EQ(run_app(registration), 0);
  // The page may have answered before the worker got to the native listeners.
  vellan::runtime().wait_idle();
  // A single report also shows that "vellan-test" reached the page once: a second delivery would
  // have its own handler call and could add another.
  ASSERT_EQ(reports->items.size(), 1U);
  EXPECT_EQ(reports->items[0]["detail"], payload);
  EXPECT_EQ(reports->items[0]["other"], json::array());
  EXPECT_EQ(*heard, (std::vector<json>{"not for this page", payload}));
}

// The updater's own commands reach the shell through the page's IPC object once the updater is
// registered: a feed that cannot be reached, and a handle never handed out, come back as
// rejections the page can show.
TEST(GtkWindow, UpdaterCommandsAnswerThePageOnlyWhenRegistered) {
  // `outcome` turns a rejection into an ordinary value. Without it the first refused call would
  // throw, and neither the second result nor the closing "done" would reach the test.
  const Pages pages = {
      {"index.html", "<!doctype html><html><head><script src=\"/page.js\"></script></head></html>"},
      {"page.js",
       "const ipc = window.__VELLAN_IPC__;"
       "const outcome = (p) => p.then((v) => ({resolved: v}), (e) => ({rejected: String(e)}));"
       "(async () => {"
       "  await ipc.invoke('report', {"
       "    check: await outcome(ipc.invoke('plugin:updater|check', {})),"
       "    install: await outcome(ipc.invoke('plugin:updater|download_and_install',"
       "                                      {onEvent: {channel: 1}, rid: 1}))});"
       "  await ipc.invoke('done');"
       "})();"},
  };
  // The same pages run twice, with new reports and a new application in each pass, so nothing from
  // the registered pass is left over in the other one.
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    auto reports = std::make_shared<Reports>();
    auto registration = app_with(pages, reports);
    for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
      // The grants are made in both passes. Without them the unregistered pass would be stopped by
      // the access table, and the test could not show that the command itself is unknown.
      registration.access_table.commands[command] = {vellan::testing::local_grant()};
    }
    if (registered) {
      // The earlier setup is copied into the capture before it is replaced. The updater is
      // registered first and the window built afterwards, so the page cannot invoke a command that
      // is not there yet. A failed registration ends the setup with its error.
      registration.setup =
          [setup = registration.setup](vellan::App& app) -> std::expected<void, std::string> {
        // Port 9 on the loopback refuses at once.
        if (auto done =
                app.register_updater({{"https://127.0.0.1:9/latest.json"}, "", true, "0.1.8"});
            !done) {
          return done;
        }
        return setup(app);
      };
    }
    ASSERT_EQ(run_app(registration), 0);
    ASSERT_EQ(reports->items.size(), 1U);
    const auto& report = reports->items[0];
    if (registered) {
      // The rejection has to name the host and port that could not be reached, so the page can
      // show something useful. For the install the page sends rid 1, and since its check failed no
      // handle was given out: the error names that same 1.
      EXPECT_NE(report["check"].value("rejected", "").find("127.0.0.1:9"), std::string::npos)
          << report.dump();
      EXPECT_EQ(report["install"], json({{"rejected", "no update with handle 1"}}));
    } else {
      EXPECT_EQ(report["check"],
                json({{"rejected", vellan::command_not_found_error("plugin:updater|check")}}));
    }
  }
}

// The first page's "ready" starts a worker that makes the window calls and notes a word per step.
// Its last act is to navigate to second.html, whose script reports and ends the run, so all steps
// are noted before the loop can end.
TEST(GtkWindow, WindowCallsFromWorkersAreCarriedOutByTheLoop) {
  auto reports = std::make_shared<Reports>();
  struct Seen {
    std::vector<std::string> steps;
  };
  auto seen = std::make_shared<Seen>();
  const Pages pages = {
      {"index.html", "<!doctype html><script src=\"/first.js\"></script>"},
      {"first.js", "window.__VELLAN_IPC__.invoke('ready');"},
      {"second.html", "<!doctype html><script src=\"/second.js\"></script>"},
      {"second.js",
       "window.__VELLAN_IPC__.invoke('report', {url: location.href})"
       "  .then(() => window.__VELLAN_IPC__.invoke('done'));"},
  };
  auto registration = app_with(pages, reports);
  registration.access_table.commands["ready"] = {vellan::testing::local_grant()};
  registration.command_handler =
      vellan::testing::reporting_handler(reports, [seen](vellan::Invoke invoke) {
        if (invoke.command() != "ready") {
          return false;
        }
        invoke.resolver().resolve("null");
        // The worker is needed for the waiting too: its probes block until the loop has run them,
        // and a handler that blocked on the main thread would hold up that very loop.
        vellan::runtime().spawn([app = invoke.app_handle(), seen] {
          auto window = app->find_window("main");
          auto view = app->find_webview("main");
          // Waits until the loop has carried out what was posted before.
          auto on_main = [&](std::function<std::string()> probe) {
            // run_on_main hands the probe to the loop, and the promise carries its result back to
            // the waiting worker. When get() returns, window calls posted earlier have been
            // carried out as well.
            std::promise<std::string> done;
            app->run_on_main([&] { done.set_value(probe()); });
            return done.get_future().get();
          };
          // Reads the real state from GTK, which must be done on the main thread, and finds the
          // window by its title. "none" means that no such window exists, which is kept apart from
          // "hidden".
          auto visible = [&] {
            return on_main([] {
              GList* all = gtk_window_list_toplevels();
              std::string state = "none";
              for (GList* it = all; it != nullptr; it = it->next) {
                if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "Shell test") == 0) {
                  state = gtk_widget_get_visible(GTK_WIDGET(it->data)) ? "shown" : "hidden";
                }
              }
              g_list_free(all);
              return state;
            });
          };
          auto& steps = seen->steps;
          steps.push_back(view->current_url().value_or("no url"));
          // A call that reports failure is noted under its own name, so the list of steps tells
          // whether the call was refused or was accepted without an effect.
          steps.push_back(window->hide() ? visible() : "hide failed");
          // The chain stops at the first call that fails. The window's visibility is read just
          // when showing, unminimizing and focusing were all accepted.
          steps.push_back(window->show() && window->unminimize() && window->set_focus()
                              ? visible()
                              : "show failed");
          steps.push_back(window->set_background_color({7, 16, 31, 255}) &&
                                  view->set_background_color({7, 16, 31, 255})
                              ? "coloured"
                              : "colour failed");
          (void)window->set_theme(vellan::Theme::dark);
          // The dark theme is expected back directly after it was set. After the theme is cleared,
          // the worker first sends an empty probe through the loop, and then expects the light
          // theme of the display that the tests run under.
          steps.push_back(window->theme() == vellan::Theme::dark ? "dark" : "not dark");
          (void)window->set_theme(std::nullopt);
          (void)on_main([] { return std::string(); });
          steps.push_back(window->theme() == vellan::Theme::light ? "light" : "not light");
          (void)view->navigate("vellan://localhost/second.html");
        });
        return true;
      });
  // Replaces the setup from app_with, because this test needs a title to find the window by and a
  // second attempt to build it.
  registration.setup = [](vellan::App& app) -> std::expected<void, std::string> {
    vellan::WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    config.title = "Shell test";
    config.min_width = 320;
    config.min_height = 480;
    auto built = app.create_window(config);
    if (!built) {
      return std::unexpected(built.error());
    }
    // A label names one window, and find_window relies on that, so the second request with the
    // same configuration has to fail. Should it succeed, the setup returns an error and the run
    // does not end with 0.
    if (app.create_window(config)) {
      return std::unexpected(std::string("a second window with the same label was built"));
    }
    return {};
  };
  ASSERT_EQ(run_app(registration), 0);
  EXPECT_EQ(seen->steps, (std::vector<std::string>{"vellan://localhost/index.html", "hidden",
                                                   "shown", "coloured", "dark", "light"}));
  ASSERT_EQ(reports->items.size(), 1U);
  EXPECT_EQ(reports->items[0]["url"], "vellan://localhost/second.html");
}

// The first load holds the loop while the web process starts; it starts once the window is shown
// and before the window's first frame, as in a bare window. A navigation asked for right after
// building the window replaces the first page.
TEST(GtkWindow, FirstLoadStartsOnceTheWindowIsShownAndBeforeItsFirstFrame) {
  // Both pages use the same script, which reports the address it runs at. The report therefore
  // tells which of the two pages was the one that loaded.
  const Pages pages = {
      {"index.html", "<!doctype html><script src=\"/page.js\"></script>"},
      {"second.html", "<!doctype html><script src=\"/page.js\"></script>"},
      {"page.js",
       "window.__VELLAN_IPC__.invoke('report', {url: location.href})"
       "  .then(() => window.__VELLAN_IPC__.invoke('done'));"},
  };
  for (const bool navigate_at_once : {false, true}) {
    SCOPED_TRACE(navigate_at_once ? "navigated at once" : "first page");
    // The starting text "no frame" stays when no frame was painted at all. An empty string means
    // that a frame came while the view was not loading, so a failure shows which of the two
    // happened.
    struct Seen {
      std::string url_at_setup;
      bool mapped_at_setup = false;
      std::string uri_at_first_frame = "no frame";
    };
    auto seen = std::make_shared<Seen>();
    auto reports = std::make_shared<Reports>();
    auto registration = app_with(pages, reports);
    registration.setup = [seen,
                          navigate_at_once](vellan::App& app) -> std::expected<void, std::string> {
      vellan::WindowConfig config;
      config.label = "main";
      config.url = "index.html";
      config.title = "First frame";
      auto built = app.create_window(config);
      if (!built) {
        return std::unexpected(built.error());
      }
      // Where the page is headed already counts as where it is.
      seen->url_at_setup = (*built)->webview()->current_url().value_or("no url");
      GtkWidget* window = nullptr;
      GList* all = gtk_window_list_toplevels();
      for (GList* it = all; it != nullptr; it = it->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "First frame") == 0) {
          window = GTK_WIDGET(it->data);
        }
      }
      g_list_free(all);
      // GTK gives a widget a frame clock once it is realized. A null clock means that the window
      // was not found or not realized yet, and the setup ends with an error because the first
      // frame could not be observed.
      GdkFrameClock* clock = window != nullptr ? gtk_widget_get_frame_clock(window) : nullptr;
      if (clock == nullptr) {
        return std::unexpected(std::string("no realized toplevel titled \"First frame\""));
      }
      seen->mapped_at_setup = gtk_widget_get_mapped(window) != 0;
      // State for the paint callback. It lives on the heap because the callback runs after setup
      // has returned, and the signal connection owns it: the destroy function given below deletes
      // it when the connection goes away.
      struct FirstFrame {
        std::shared_ptr<Seen> seen;
        WebKitWebView* view;
        gulong handler = 0;
      };
      auto* first = new FirstFrame{seen, WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)))};
      // The handler id is known only when the connect call returns. Storing it afterwards is early
      // enough, because a frame is painted by the loop and not during this call.
      first->handler = g_signal_connect_data(
          clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frames, gpointer data) {
            auto* state = static_cast<FirstFrame*>(data);
            const char* uri = webkit_web_view_get_uri(state->view);
            // The address counts only while the view is still loading. That proves that the load
            // had begun before the first frame; an address alone could also belong to a page that
            // had already finished.
            state->seen->uri_at_first_frame =
                webkit_web_view_is_loading(state->view) != 0 && uri != nullptr ? uri : "";
            // after-paint is emitted for every frame, and disconnecting here keeps the later ones
            // from overwriting the first. It comes last because the state is owned by the
            // connection.
            g_signal_handler_disconnect(frames, state->handler);
          }),
          first, +[](gpointer data, GClosure*) { delete static_cast<FirstFrame*>(data); },
          GConnectFlags{});
      // The second page is asked for while the first load is still pending. Its result is also the
      // setup's result, so a refused navigation fails the run.
      if (navigate_at_once) {
        return (*built)->webview()->navigate("vellan://localhost/second.html");
      }
      return {};
    };
    ASSERT_EQ(run_app(registration), 0);
    EXPECT_EQ(seen->url_at_setup, "vellan://localhost/index.html");
    EXPECT_TRUE(seen->mapped_at_setup);
    ASSERT_EQ(reports->items.size(), 1U);
    // After an immediate navigation the address at the first frame is not checked, just the page
    // that finally reported. The single report also shows that index.html did not run its script
    // in that pass.
    if (navigate_at_once) {
      EXPECT_EQ(reports->items[0]["url"], "vellan://localhost/second.html");
    } else {
      EXPECT_EQ(seen->uri_at_first_frame, "vellan://localhost/index.html");
      EXPECT_EQ(reports->items[0]["url"], "vellan://localhost/index.html");
    }
  }
}

// The desktop's own lookup is used, not a hook in the program: the test writes a small browser
// script, a desktop entry for it and a default for https, then opens an address and reads what the
// script was given.
TEST(GtkWindow, OpenerHandsUrlsToTheDefaultHandlerExactly) {
  // A stand-in browser, made the default https handler in the private XDG directories.
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The test overwrites the list of default applications, so it insists on both directories being
  // set and does not fall back to those of the user's account.
  ASSERT_TRUE(data != nullptr && config != nullptr) << "run under with-display.sh";
  const std::filesystem::path apps = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(apps);
  const auto opened = std::filesystem::path(data) / "opened.txt";
  const auto browser = std::filesystem::path(data) / "fake-browser";
  // The script appends its first argument to opened.txt, one line per call. The stream is a
  // temporary and is closed at the end of the statement, so the script is complete on disk before
  // anything can run it.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  // %u makes the launcher pass a single address as one argument, which the script then sees as $1,
  // even when the address contains a space.
  std::ofstream(apps / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(std::filesystem::path(config) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";

  struct Seen {
    std::expected<void, std::string> https;
    std::expected<void, std::string> unknown;
  };
  auto seen = std::make_shared<Seen>();
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test.opener";
  registration.setup = [seen](vellan::App& app) -> std::expected<void, std::string> {
    // The calls are made from a worker, and the shared handle keeps the application alive for it.
    // exit(0) comes after both results have been stored, so the test can read them once run_app
    // has returned.
    vellan::runtime().spawn([seen, handle = app.shared_from_this()] {
      seen->https = handle->opener().open_url("https://example.com/a b?q=1&r=\u00fc#f");
      // No application is registered for this scheme, so the opener has to return an error and
      // must not claim success.
      seen->unknown = handle->opener().open_url("nohandler-scheme:thing");
      handle->exit(0);
    });
    return {};
  };
  ASSERT_EQ(run_app(registration), 0);
  EXPECT_TRUE(seen->https.has_value()) << seen->https.error();
  EXPECT_FALSE(seen->unknown.has_value());
  // The browser runs on its own: until it has written what it was given.
  std::string line;
  while (line.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(opened);
    std::getline(in, line);
  }
  // The space and the letter outside ASCII arrive as they were written. An opener that normalised
  // the address would turn the space into %20 and fail here.
  EXPECT_EQ(line, "https://example.com/a b?q=1&r=\u00fc#f");
}

// main looks for this variable before it starts the tests. When it is present, the test binary
// acts as the second launch of the application; its value does not matter.
constexpr const char* kSecondLaunchEnv = "VELLAN_TEST_SECOND_LAUNCH";

// The first instance and the second launch are built from the same specification. They must share
// the identifier, since that is how the later launch finds the one that runs. The empty hook is
// replaced by tests that want to see the second launch.
vellan::AppSpec instance_app() {
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test.instance";
  registration.deep_link_schemes = {"pelliward"};
  registration.on_second_instance = [](vellan::App&, std::vector<std::string>, std::string) {};
  return registration;
}

// The first instance starts its own binary again from a thread. The second process hands over its
// arguments and directory, the hook stores them and ends the first one, and the address among the
// arguments also arrives as a deep link event.
TEST(GtkWindow, SecondLaunchReachesTheFirstInstanceWithItsArguments) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<json> links;
    int child_status = -1;
  };
  auto seen = std::make_shared<Seen>();
  auto registration = instance_app();
  registration.on_second_instance = [seen](vellan::App& app, std::vector<std::string> args,
                                           std::string cwd) {
    {
      // The inner block releases the lock before exit is called. The mutex guards the fields
      // because the detached launcher thread writes to the same object as the loop.
      std::lock_guard lock(seen->mutex);
      seen->args = std::move(args);
      seen->cwd = std::move(cwd);
    }
    app.exit(0);
  };
  registration.setup = [seen](vellan::App& app) -> std::expected<void, std::string> {
    app.listen(std::string(vellan::kDeepLinkEvent), [seen](const json& links) {
      std::lock_guard lock(seen->mutex);
      seen->links.push_back(links);
    });
    // A second launch of this very binary, acting as the application.
    std::thread([seen] {
      // The shell changes to / so that the reported directory differs from the test's own. The
      // path names this process by its id, because /proc/self inside the new shell would mean the
      // shell and not the test binary.
      const std::string command = "cd / && " + std::string(kSecondLaunchEnv) + "=1 /proc/" +
                                  std::to_string(::getpid()) +
                                  "/exe 'pelliward://open?path=%2Fa' --flag";
      // std::system blocks until the second launch has ended, and the first instance has to keep
      // answering meanwhile. That is why this runs on a thread of its own and not in setup.
      const int status = std::system(command.c_str());
      std::lock_guard lock(seen->mutex);
      seen->child_status = status;
    }).detach();
    return {};
  };
  ASSERT_EQ(run_app(registration), 0);
  std::lock_guard lock(seen->mutex);
  // The first argument is the program's own path, so the address and the flag make three.
  ASSERT_EQ(seen->args.size(), 3U);
  EXPECT_EQ(seen->args[1], "pelliward://open?path=%2Fa");
  EXPECT_EQ(seen->args[2], "--flag");
  EXPECT_EQ(seen->cwd, "/");
  // One event arrives, carrying an array with the one address. %2F is still encoded, and "--flag"
  // was not taken for a link.
  EXPECT_EQ(seen->links, std::vector<json>{json::array({"pelliward://open?path=%2Fa"})});
}

// The value is the path of the marker file. A restarted process inherits the environment, so main
// sends it into restart_app again with the same path.
constexpr const char* kRestartEnv = "VELLAN_TEST_RESTART_MARKER";

// The application of the restart test: its first process restarts, the new one records that
// it ran as the running instance (both use the single-instance facility).
int restart_app(const char* marker, int argc, char** argv) {
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test.restart";
  registration.on_second_instance = [](vellan::App&, std::vector<std::string>, std::string) {};
  registration.setup = [marker](vellan::App& app) -> std::expected<void, std::string> {
    // The marker tells the two processes apart: the first finds none, writes it and restarts, and
    // the next finds it and records that it ran. Writing before the restart matters, since
    // otherwise the new process would take itself for the first and restart again.
    if (!std::filesystem::exists(marker)) {
      std::ofstream(marker) << "first";
      // When the restart fails the process ends with 1, which the test sees as a non-zero status
      // of its command.
      if (!app.restart()) {
        app.exit(1);
      }
    } else {
      // Opening the file truncates it, so "restarted" replaces "first". This is written in setup,
      // which runs in the process that became the running instance.
      std::ofstream(marker) << "restarted";
      app.exit(0);
    }
    return {};
  };
  return vellan::gtk::run(std::move(registration), argc, argv);
}

TEST(GtkWindow, RestartStartsANewProcessThatBecomesTheRunningInstance) {
  const auto marker =
      std::filesystem::temp_directory_path() / ("vellan-restart-" + std::to_string(::getpid()));
  // Process ids are used again, and a marker left by an earlier run would send the first process
  // straight to the branch of the second one.
  std::filesystem::remove(marker);
  const std::string command = std::string(kRestartEnv) + "=" + marker.string() + " /proc/" +
                              std::to_string(::getpid()) + "/exe";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The new process outlives the first: until it has written its line.
  std::string content;
  // Until the new process has written, the file holds "first" or, just after it was opened,
  // nothing. Both keep the loop going; it ends on the complete word alone.
  while (content != "restarted") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(marker);
    std::getline(in, content);
  }
  std::filesystem::remove(marker);
  EXPECT_EQ(content, "restarted");
}

// The value is the path of the file into which restart_fails_app writes the outcome of its
// restart.
constexpr const char* kRestartFailsEnv = "VELLAN_TEST_RESTART_FAILS";

// Puts at `program` a copy of the running binary that passes every check made before a restart
// (an ELF executable of this machine) but cannot start: its program loader does not exist.
bool replace_with_unstartable_copy(const std::filesystem::path& program) {
  // The whole binary is read into memory, changed there and written out under another name, so the
  // running file itself is not touched.
  std::ostringstream read;
  read << std::ifstream("/proc/self/exe", std::ios::binary).rdbuf();
  std::string bytes = std::move(read).str();
  Elf64_Ehdr header{};
  if (bytes.size() < sizeof(header)) {
    return false;
  }
  // The structures are copied out of the byte string and not read through a cast pointer, because
  // the string promises no alignment for them.
  std::memcpy(&header, bytes.data(), sizeof(header));
  bool broken = false;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    // Program headers are entries of equal size in a row. With e_phoff 64 and e_phentsize 56,
    // entry 2 starts at 64 + 2 * 56 = 176. An entry that would reach past the end of the file
    // stops the work before anything is written.
    const std::size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof(segment) > bytes.size()) {
      return false;
    }
    std::memcpy(&segment, bytes.data() + at, sizeof(segment));
    // The PT_INTERP segment holds the path of the program loader. Changing one byte of it keeps
    // all sizes and the ELF header as they were, so the file still looks like a proper executable
    // until the kernel looks for the loader.
    if (segment.p_type == PT_INTERP && segment.p_offset + 1 < bytes.size()) {
      bytes[segment.p_offset + 1] = '!';  // "/lib64/ld-..." becomes "/!ib64/ld-..."
      broken = true;
    }
  }
  // The running file cannot be written; a new one takes its name.
  const auto next = program.string() + ".next";
  std::ofstream(next, std::ios::binary) << bytes;
  std::filesystem::permissions(next, std::filesystem::perms::owner_all);
  // The rename gives the name to the new file while the running process keeps the old one. So
  // /proc/<pid>/exe still starts the working binary afterwards, which restart_fails_app relies on
  // for its later launch.
  std::filesystem::rename(next, program);
  // False means that no loader entry was found, as in a statically linked binary. The copy would
  // then start normally and the test could not make the restart fail.
  return broken;
}

// The application of the failed-restart test, started from a copy of the test binary that it
// then replaces with one that cannot start. Once its restart has failed, a later launch must
// still reach it; it exits 0 when one does, 2 when a later launch led instead.
int restart_fails_app(const char* result, int argc, char** argv) {
  // The specification is shared with the second launch in main, so the launch started below looks
  // for this very instance.
  auto registration = instance_app();
  registration.on_second_instance = [](vellan::App& app, std::vector<std::string>, std::string) {
    app.exit(0);
  };
  registration.setup = [result](vellan::App& app) -> std::expected<void, std::string> {
    // The link is resolved before the replacement, so it gives the path of the copy that the test
    // made in its temporary directory.
    if (!replace_with_unstartable_copy(std::filesystem::read_symlink("/proc/self/exe"))) {
      return std::unexpected(std::string("no program loader to break"));
    }
    // The outcome goes into a file because the test runs in another process. On success the word
    // "restarted" is written, which does not contain the error text that the test looks for.
    auto restarted = app.restart();
    std::ofstream(result) << (restarted ? std::string("restarted") : restarted.error());
    std::thread([handle = app.shared_from_this()] {
      // The launch inherits the variable that led here, but main checks the second-launch variable
      // first, so it acts as a second launch. If it reaches this instance the hook exits with 0;
      // if it leads itself, it ends with 7 and the check below turns that into exit code 2.
      const std::string command =
          std::string(kSecondLaunchEnv) + "=1 /proc/" + std::to_string(::getpid()) + "/exe";
      if (std::system(command.c_str()) != 0) {
        handle->exit(2);
      }
    }).detach();
    return {};
  };
  return vellan::gtk::run(std::move(registration), argc, argv);
}

TEST(GtkWindow, RestartThatCannotStartTheNewProgramKeepsTheRunningInstance) {
  // mkdtemp writes the final name over the X characters, so it needs a string that it can modify,
  // and the path is taken from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vellan-restart-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // The application replaces its own program file, so it has to run from a copy. The test binary
  // is still needed by the other tests.
  std::filesystem::copy_file("/proc/self/exe", dir / "app");
  std::filesystem::permissions(dir / "app", std::filesystem::perms::owner_all);
  // The C locale keeps the system's error text in English, because the test looks for an English
  // phrase in it.
  const std::string command = "LC_ALL=C " + std::string(kRestartFailsEnv) + "=" +
                              (dir / "result").string() + " " + (dir / "app").string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::string result;
  std::getline(std::ifstream(dir / "result"), result);
  std::filesystem::remove_all(dir);
  // Refused by the start itself, not by the checks before it.
  EXPECT_NE(result.find("Failed to execute child process"), std::string::npos) << result;
}

// As with the second launch, the presence of the variable is what counts; main passes no value on.
constexpr const char* kSetupFailsEnv = "VELLAN_TEST_SETUP_FAILS";

// Its setup fails with a text naming the launch's deep links.
int failing_app(int argc, char** argv) {
  // The abort is expected: no core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test.setup";
  registration.deep_link_schemes = {"pelliward"};
  registration.setup = [](vellan::App& app) -> std::expected<void, std::string> {
    // The links are read only when the call succeeded and there are links in the result. In the
    // other cases an empty list is used, and the text is then just "links=".
    auto links = app.launch_deep_links();
    std::string text = "links=";
    for (const auto& link : links&&* links ? **links : std::vector<std::string>{}) {
      text += link + ";";
    }
    return std::unexpected(text);
  };
  return vellan::gtk::run(std::move(registration), argc, argv);
}

TEST(GtkWindow, SetupErrorStopsTheProgramWithItsMessage) {
  // The launch passes one address with the declared scheme and one https address. Only the first
  // may show up in the message. The error stream is joined to the output because popen reads
  // standard output alone.
  const std::string command = std::string(kSetupFailsEnv) + "=1 /proc/" +
                              std::to_string(::getpid()) +
                              "/exe pelliward://auth/callback?code=1 https://x/ 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string output;
  char buffer[512];
  // fgets returns pieces of at most 511 characters, so a long line arrives in parts that are
  // joined again before the search.
  while (std::fgets(buffer, sizeof(buffer), out) != nullptr) {
    output += buffer;
  }
  const int status = ::pclose(out);
  EXPECT_NE(output.find("Failed to setup app: links=pelliward://auth/callback?code=1;\n"),
            std::string::npos)
      << output;
  // Aborted (a shell in between reports that as 128 + SIGABRT).
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT))
      << status;
}

// Whether a shared object whose file name starts with `name` is mapped into this process.
bool library_mapped(const std::string& name) {
  // Lines of the map file end in the path of the mapped file. The text after the last slash is
  // compared by its beginning, so a name ending in ".so" also matches a file with a version after
  // it. Lines without a path have no slash and are skipped.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) {
      return true;
    }
  }
  return false;
}

// Written without a version number, because library_mapped compares the beginning of the file
// name.
constexpr const char* kTrayLibrary = "libayatana-appindicator3.so";

// The tray's library is loaded only once a host that can show the item is there.
TEST(GtkWindow, TrayWithoutAHostOrABusAndDialogsAnsweredOffTheMainThread) {
  // library_mapped starts as true and answered_off_main as false, the values that fail the test.
  // If the dialog's callback did not run, the test could not pass by accident. The flag is atomic
  // since it is set on another thread than the one that reads it.
  struct Seen {
    std::string tray_error;
    std::string no_bus_error;
    std::string off_main_error;
    bool library_mapped = true;
    std::atomic<bool> answered_off_main{false};
    vellan::DialogAnswer answer;
  };
  auto seen = std::make_shared<Seen>();
  vellan::AppSpec registration;
  registration.identifier = "org.vellan.test.tray";
  registration.setup = [seen](vellan::App& app) -> std::expected<void, std::string> {
    // The icon is raw pixels with four bytes each, so 16 x 16 needs 1024 bytes. The same
    // configuration is used for all three attempts, so their results differ by circumstances
    // alone.
    vellan::TrayConfig tray{{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16},
                            "Tip",
                            {{"open", "Open", true}},
                            nullptr};
    auto built = app.create_tray(tray);
    seen->tray_error = built ? "built" : built.error();
    // The address is copied into a string because setenv may invalidate the pointer that getenv
    // returned. It is put back right after the second attempt, so the rest of the test has its bus
    // again.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    auto no_bus = app.create_tray(tray);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    seen->no_bus_error = no_bus ? "built" : no_bus.error();
    // GTK is the main thread's: a tray asked for elsewhere is refused.
    auto off_main = std::async(std::launch::async, [&app, &tray] { return app.create_tray(tray); });
    // launch::async forces a thread of its own; a deferred task would run here, on the main
    // thread, and the refusal would not be tested. get() waits for it, so the references to app
    // and tray stay valid.
    const auto elsewhere = off_main.get();
    seen->off_main_error = elsewhere ? "built" : elsewhere.error();

    // The id of the main thread is taken here, in setup, to be compared later with the thread that
    // delivers the answer.
    const auto main_thread = std::this_thread::get_id();
    app.show_message_dialog(
        {"Title", "Message", vellan::MessageDialog::Kind::info, "Restart now", "Later"},
        [seen, main_thread, &app](vellan::DialogAnswer answer) {
          // The results are stored before exit is called, so they are complete when run_app
          // returns and the test reads them.
          seen->answer = answer;
          // The loop has run for a while by now.
          seen->library_mapped = library_mapped(kTrayLibrary);
          seen->answered_off_main = std::this_thread::get_id() != main_thread;
          app.exit(0);
        });
    // Press the dialog's OK button once it is on screen, however long that takes.
    g_timeout_add(
        200,
        [](gpointer) {
          // The timer runs on the loop every 200 ms. It looks for the message dialog by type and
          // title and keeps going until it finds it, then answers once and removes itself.
          GList* windows = gtk_window_list_toplevels();
          gboolean again = G_SOURCE_CONTINUE;
          for (GList* it = windows; it != nullptr; it = it->next) {
            if (GTK_IS_MESSAGE_DIALOG(it->data) &&
                g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "Title") == 0) {
              gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
              again = G_SOURCE_REMOVE;
            }
          }
          g_list_free(windows);
          return again;
        },
        nullptr);
    return {};
  };
  ASSERT_EQ(run_app(registration), 0);
  // No tray host yet: the item is built all the same and waits for one.
  EXPECT_EQ(seen->tray_error, "built");
  EXPECT_EQ(seen->no_bus_error, "no D-Bus session bus");
  EXPECT_EQ(seen->off_main_error, "trays are built on the main thread");
  EXPECT_FALSE(seen->library_mapped);
  EXPECT_TRUE(seen->answered_off_main);
  EXPECT_EQ(seen->answer.kind, vellan::DialogAnswer::Kind::ok);
}

// The item registers with a tray host that runs already, and with one that starts only later
// (a panel that comes up after the program at login); clicks on its menu reach the handler.
TEST(GtkWindow, TrayRegistersWithAHostAndReportsMenuClicks) {
  // Each pass runs a whole application and its own host process. In the first pass setup waits for
  // the host before it builds the tray; in the second the host starts after the tray exists.
  for (const bool host_first : {true, false}) {
    SCOPED_TRACE(host_first ? "host first" : "host later");
    // Shared between the reader thread, the setup and the menu handler. The mutex guards the
    // fields, and `changed` wakes a waiting setup when a line arrives or the output ends.
    struct Host {
      std::mutex mutex;
      std::condition_variable changed;
      std::vector<std::string> lines;
      std::string clicked;
      bool ended = false;  // the host's output has ended
      std::thread reader;
    };
    auto host = std::make_shared<Host>();
    // The stand-in host prints "ready" once it owns the watcher name, then the item it saw.
    const auto start_host = [host] {
      host->reader = std::thread([host] {
        const std::string command =
            std::string("/usr/bin/python3 ") + VELLAN_TESTS_DIR + "/fake-tray-host.py 'Open It'";
        FILE* out = ::popen(command.c_str(), "r");
        char line[4096];
        while (out != nullptr && std::fgets(line, sizeof(line), out) != nullptr) {
          std::lock_guard lock(host->mutex);
          host->lines.emplace_back(line);
          host->changed.notify_all();
        }
        if (out != nullptr) {
          ::pclose(out);
        }
        std::lock_guard lock(host->mutex);
        // Set after the child has been collected, also when popen itself failed. Without this last
        // notice host_started would wait forever for a host that ended without printing anything.
        host->ended = true;
        host->changed.notify_all();
      });
    };
    // Until the host says it is ready, or ends without a word.
    const auto host_started = [host] {
      std::unique_lock lock(host->mutex);
      // The predicate covers both ends of the wait, so a line that came before the wait began is
      // not missed. No line at all means that the host failed to start.
      host->changed.wait(lock, [&] { return !host->lines.empty() || host->ended; });
      return !host->lines.empty();
    };
    if (host_first) {
      start_host();
    }
    vellan::AppSpec registration;
    registration.identifier = "org.vellan.test.tray";
    registration.setup = [&](vellan::App& app) -> std::expected<void, std::string> {
      if (host_first && !host_started()) {
        return std::unexpected(std::string("the stand-in tray host did not start"));
      }
      // The icon has 22 x 22 x 4 = 1936 bytes. One menu entry is enabled and one is not, so the
      // host can check that both states arrive. The handler receives the entry's id and not its
      // label.
      auto tray = app.create_tray({{std::vector<std::uint8_t>(22 * 22 * 4, 128), 22, 22},
                                   "Tip text",
                                   {{"open-id", "Open It", true}, {"off-id", "Off", false}},
                                   [host](vellan::App& running, const std::string& id) {
                                     {
                                       std::lock_guard lock(host->mutex);
                                       host->clicked = id;
                                     }
                                     running.exit(0);
                                   }});
      if (!tray) {
        // The failure is recorded and the loop ended with 1. An error returned from setup would
        // abort the whole test program, as the setup error test shows, and the remaining tests
        // would not run.
        ADD_FAILURE() << tray.error();
        app.exit(1);
        return {};
      }
      // Kept alive until the loop ends.
      app.manage(*tray);
      if (!host_first) {
        start_host();
      }
      return {};
    };
    const int status = run_app(registration);
    // Joined before any check, because an ASSERT that returned early would destroy a thread still
    // joinable and end the program. In the second pass the thread exists only if setup got as far
    // as starting the host. After the join the lines can be read without the lock.
    if (host->reader.joinable()) {
      host->reader.join();
    }
    ASSERT_EQ(status, 0);
    // The first line is the "ready" word and the second the JSON description of the item the host
    // saw.
    ASSERT_EQ(host->lines.size(), 2U);
    EXPECT_EQ(host->clicked, "open-id");
    const auto seen = json::parse(host->lines[1]);
    EXPECT_EQ(seen["title"], "Tip text");
    EXPECT_EQ(seen["items"], json::parse(R"([{"label":"Open It","enabled":true},
                                             {"label":"Off","enabled":false}])"));
  }
}

}  // namespace

// The tests start this same binary in other roles, chosen by environment variables. They are
// handled before the test library sees the arguments, so the application receives them unchanged.
int main(int argc, char** argv) {
  // This has to be the first check. The launch made by restart_fails_app carries that role's
  // variable as well, and with another order it would run the restart application again.
  if (std::getenv(kSecondLaunchEnv) != nullptr) {
    auto registration = instance_app();
    // Reaching setup means this launch wrongly became the running instance.
    registration.setup = [](vellan::App&) -> std::expected<void, std::string> { std::_Exit(7); };
    // If another instance is found, the arguments go to it and this process ends normally. The 7
    // from setup shows up as a non-zero status in the std::system call of the process that started
    // it.
    return vellan::gtk::run(std::move(registration), argc, argv);
  }
  if (std::getenv(kSetupFailsEnv) != nullptr) {
    return failing_app(argc, argv);
  }
  // The variable's value is the file that the role works with, so the path travels with the
  // environment and the argument list stays free.
  if (const char* marker = std::getenv(kRestartEnv)) {
    return restart_app(marker, argc, argv);
  }
  if (const char* result = std::getenv(kRestartFailsEnv)) {
    return restart_fails_app(result, argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
