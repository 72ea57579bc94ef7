import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";

import { later, loadPage, runtimeInfo } from "./page_harness.mjs";

const ok = (value) => () => value;
const reject = (value) => () => Promise.reject(value);

// Starts the page and runs it until get_runtime_info has been invoked; returns the page and the
// virtual time of that call, from which the launch timers count.
async function startPage(options) {
  const page = loadPage(options);
  assert.equal(page.loadError, null);
  await page.clock.advance(100);
  const info = page.calls.find((c) => c.command === "get_runtime_info");
  assert.ok(info, "get_runtime_info was invoked");
  return { page, t0: info.at };
}

async function advanceTo(page, at) {
  await page.clock.advance(at - page.clock.now);
}

function assertNoBridgeCommand(page) {
  for (const { command } of page.calls) {
    assert.ok(!command.startsWith("native_"), `the page invoked ${command}`);
  }
}

describe("bootstrap page markup", () => {
  const html = readFileSync(new URL("../../../dist/index.html", import.meta.url), "utf8");

  it("loads its script and then its style sheet by absolute path, with no inline script", () => {
    const script = html.indexOf('<script type="module" crossorigin src="/assets/index-BJM741e2.js">');
    const style = html.indexOf('<link rel="stylesheet" crossorigin href="/assets/index-IQGPjzRH.css"');
    assert.ok(script > 0 && style > script);
    assert.equal(html.match(/<script\b/g).length, 1);
  });

  it("holds the elements the script drives, in their starting state", () => {
    assert.match(html, /<p id="status">Preparing your workspace<\/p>\s*<p id="status-detail" hidden><\/p>/);
    assert.match(html, /<button id="update" type="button" hidden>Check for updates<\/button>/);
    assert.match(html, /<button id="retry" type="button" hidden>Try again<\/button>/);
    assert.ok(html.indexOf('id="update"') < html.indexOf('id="retry"'));
  });
});

describe("bootstrap page start", () => {
  it("shows the loading state and waits two frames before asking for runtime information", async () => {
    const page = loadPage({
      commands: { get_runtime_info: ok(runtimeInfo()), navigate_to_app: ok(null) },
    });
    assert.equal(page.loadError, null);
    assert.equal(page.body.dataset.state, "loading");
    assert.equal(page.body.dataset.phase, undefined);
    assert.equal(page.elements.status.textContent, "Preparing your workspace");
    assert.equal(page.elements.retry.hidden, true);
    assert.equal(page.elements.update.hidden, true);

    await page.clock.advance(16);
    assert.deepEqual(page.calls, [], "one frame is not enough");
    await page.clock.advance(16);
    assert.deepEqual(
      page.calls.map((c) => c.command),
      ["get_runtime_info", "navigate_to_app"],
      "navigate_to_app follows at once, without waiting for the launch timers",
    );
    assert.equal(page.calls[0].at, page.calls[1].at);
    assertNoBridgeCommand(page);
  });

  it("in manual mode shows the loading state and invokes nothing", async () => {
    const page = loadPage({
      search: "?manual=1",
      commands: { get_runtime_info: ok(runtimeInfo()), navigate_to_app: ok(null) },
    });
    await page.clock.advance(5000);
    assert.deepEqual(page.calls, []);
    assert.equal(page.body.dataset.state, "loading");
    assert.equal(page.elements.status.textContent, "Preparing your workspace");
    assert.equal(page.elements.retry.hidden, true);
    assert.equal(page.elements.update.hidden, true);
  });

  it("stops at a missing element and invokes nothing", async () => {
    const page = loadPage({ omit: ["update"], commands: { get_runtime_info: ok(runtimeInfo()) } });
    assert.equal(page.loadError?.message, "Missing bootstrap element: update");
    await page.clock.advance(5000);
    assert.deepEqual(page.calls, []);
  });

  it("shows the iPhone-version message with no way out", async () => {
    const { page } = await startPage({
      commands: {
        get_runtime_info: ok(runtimeInfo({ iosAppOnMac: true, updaterEnabled: true })),
        navigate_to_app: ok(null),
      },
    });
    await page.clock.advance(5000);
    assert.deepEqual(
      page.calls.map((c) => c.command),
      ["get_runtime_info"],
    );
    assert.equal(page.body.dataset.state, "error");
    assert.match(
      page.elements.status.textContent,
      /^This is the iPhone version of Pelliward\. On Mac, install Pelliward for macOS from [a-z0-9.-]+\.$/,
    );
    assert.equal(page.elements.retry.hidden, true);
    assert.equal(page.elements.update.hidden, true);
  });
});

describe("launch timing", () => {
  const cases = [
    { name: "full launch time", remaining: 1500, reducedMotion: false, leaving: 1200, connecting: 1500 },
    { name: "reduced motion: no fade", remaining: 1500, reducedMotion: true, leaving: 1500, connecting: 1500 },
    { name: "shorter than the fade", remaining: 200, reducedMotion: false, leaving: 0, connecting: 200 },
    { name: "nothing left", remaining: 0, reducedMotion: false, leaving: 0, connecting: 0 },
  ];
  for (const c of cases) {
    it(`${c.name}: leaving at ${c.leaving} ms, connecting at ${c.connecting} ms`, async () => {
      const { page, t0 } = await startPage({
        reducedMotion: c.reducedMotion,
        commands: {
          get_runtime_info: ok(runtimeInfo({ launchRemainingMs: c.remaining })),
          navigate_to_app: ok(null),
        },
      });
      if (c.leaving > 0) {
        await advanceTo(page, t0 + c.leaving - 1);
        assert.equal(page.body.dataset.phase, undefined);
      }
      if (c.leaving < c.connecting) {
        await advanceTo(page, t0 + c.leaving);
        assert.equal(page.body.dataset.phase, "leaving");
        await advanceTo(page, t0 + c.connecting - 1);
        assert.equal(page.body.dataset.phase, "leaving");
        assert.equal(page.elements.status.textContent, "Preparing your workspace");
      }
      await advanceTo(page, t0 + c.connecting);
      assert.equal(page.body.dataset.phase, "connecting");
      assert.equal(page.elements.status.textContent, "Connecting to Pelliward");
      assert.equal(page.body.dataset.state, "loading");
      await page.clock.advance(10000);
      assert.deepEqual(page.errors, [], "a successful navigation shows no error");
      assert.equal(page.elements.retry.hidden, true);
    });
  }
});

describe("error display", () => {
  const cases = [
    { updaterEnabled: false, updateShown: false },
    { updaterEnabled: true, updateShown: true },
    { updaterEnabled: "true", updateShown: false },
  ];
  for (const c of cases) {
    it(`navigate_to_app failing at 100 ms shows the error at 1500 ms (updaterEnabled ${JSON.stringify(c.updaterEnabled)})`, async () => {
      const failure = "Navigation to Pelliward failed.";
      const { page, t0 } = await startPage({
        commands: {
          get_runtime_info: ok(runtimeInfo({ updaterEnabled: c.updaterEnabled })),
          navigate_to_app: later(100, failure, true),
        },
      });
      await advanceTo(page, t0 + 1499);
      assert.equal(page.body.dataset.state, "loading", "no error before the launch screen ends");
      assert.deepEqual(page.errors, []);

      await advanceTo(page, t0 + 1500);
      assert.equal(page.body.dataset.state, "error");
      assert.equal(page.body.dataset.phase, "connecting");
      assert.equal(page.elements.status.textContent, "We could not open Pelliward");
      assert.equal(page.elements.retry.hidden, false);
      assert.equal(page.elements.update.hidden, !c.updateShown);
      assert.deepEqual(page.errors, [["Pelliward bootstrap failed", failure]]);
    });
  }

  it("a refused get_runtime_info shows the error without waiting and without the update button", async () => {
    const page = loadPage({ commands: { navigate_to_app: ok(null) } });
    await page.clock.advance(40);
    assert.equal(page.body.dataset.state, "error");
    assert.equal(page.body.dataset.phase, undefined);
    assert.equal(page.elements.retry.hidden, false);
    assert.equal(page.elements.update.hidden, true);
    assert.deepEqual(
      page.calls.map((c) => c.command),
      ["get_runtime_info"],
    );
    assert.equal(page.errors.length, 1);
    assert.equal(page.errors[0][0], "Pelliward bootstrap failed");
  });

  it("a load of the web application that fails shows the error once the launch screen ends; retry tries again", async () => {
    const { page, t0 } = await startPage({
      commands: { get_runtime_info: ok(runtimeInfo({ updaterEnabled: true })), navigate_to_app: ok(null) },
    });
    // navigate_to_app succeeded; the load it started fails at 200 ms and the page is kept.
    await advanceTo(page, t0 + 200);
    page.dispatch("pelliward://launch-failed", "Error resolving \u201capp.pelliward.com\u201d");
    await advanceTo(page, t0 + 1499);
    assert.equal(page.body.dataset.state, "loading");
    assert.deepEqual(page.errors, []);

    await advanceTo(page, t0 + 1500);
    assert.equal(page.body.dataset.state, "error");
    assert.equal(page.elements.status.textContent, "We could not open Pelliward");
    assert.equal(page.elements.retry.hidden, false);
    assert.equal(page.elements.update.hidden, false);
    assert.equal(page.errors.length, 1);
    assert.match(String(page.errors[0][1]), /app\.pelliward\.com/);

    page.elements.retry.click();
    await page.clock.advance(1000);
    assert.deepEqual(
      page.calls.map((c) => c.command),
      ["get_runtime_info", "navigate_to_app", "get_runtime_info", "navigate_to_app"],
    );
    assert.equal(page.body.dataset.state, "loading");
    // A failure heard between attempts, or twice, shows the error once per failed attempt.
    page.dispatch("pelliward://launch-failed", "again");
    page.dispatch("pelliward://launch-failed", "again");
    await page.clock.advance(2000);
    assert.equal(page.body.dataset.state, "error");
    assert.equal(page.errors.length, 2);
  });

  it("retry keeps data-phase connecting until the new timers fire, then opens the app", async () => {
    let navigations = 0;
    const { page, t0 } = await startPage({
      commands: {
        get_runtime_info: (_args, clock) =>
          runtimeInfo({ launchRemainingMs: Math.max(0, 1500 - clock.now + 32), updaterEnabled: true }),
        navigate_to_app: () => (++navigations === 1 ? Promise.reject("refused") : null),
      },
    });
    await advanceTo(page, t0 + 1500);
    assert.equal(page.body.dataset.state, "error");

    await advanceTo(page, t0 + 1700);
    page.elements.retry.click();
    assert.equal(page.body.dataset.state, "loading");
    assert.equal(page.body.dataset.phase, "connecting");
    assert.equal(page.elements.status.textContent, "Preparing your workspace");
    assert.equal(page.elements.retry.hidden, true);
    assert.equal(page.elements.update.hidden, true);

    await page.clock.advance(1000);
    assert.equal(navigations, 2);
    assert.equal(page.body.dataset.state, "loading");
    assert.equal(page.body.dataset.phase, "connecting");
    assert.equal(page.elements.status.textContent, "Connecting to Pelliward");
    assert.equal(page.errors.length, 1, "only the first attempt failed");
    assertNoBridgeCommand(page);
  });
});

describe("update action", () => {
  const restartRefused = "Updates are not available in this build.";
  const cases = [
    {
      name: "no update available",
      commands: { "plugin:updater|check": ok(null) },
      statuses: ["Checking for updates", "Pelliward is up to date"],
      invoked: ["plugin:updater|check"],
      rid: undefined,
      failed: false,
      detail: null,
    },
    {
      name: "an update whose restart is refused",
      commands: {
        "plugin:updater|check": later(10, { version: "0.2.0", rid: 7 }),
        "plugin:updater|download_and_install": later(10, null),
        restart_after_update: later(10, restartRefused, true),
      },
      statuses: [
        "Checking for updates",
        "Installing Pelliward 0.2.0",
        "Restarting Pelliward",
        "The update could not be installed",
      ],
      invoked: ["plugin:updater|check", "plugin:updater|download_and_install", "restart_after_update"],
      rid: 7,
      failed: true,
      detail: restartRefused,
    },
    {
      name: "a failed download",
      commands: {
        "plugin:updater|check": ok({ version: "0.2.0", rid: 3 }),
        "plugin:updater|download_and_install": reject(
          "/opt/pelliward is owned by another user (root); <b>updating</b> needs write access to /opt",
        ),
      },
      statuses: ["Checking for updates", "Installing Pelliward 0.2.0", "The update could not be installed"],
      invoked: ["plugin:updater|check", "plugin:updater|download_and_install"],
      rid: 3,
      failed: true,
      // The updater's text as it is, markup characters included.
      detail: "/opt/pelliward is owned by another user (root); <b>updating</b> needs write access to /opt",
    },
    {
      name: "a check that fails inside the page's client",
      commands: { "plugin:updater|check": reject(new Error("The shell IPC channel is unavailable.")) },
      statuses: ["Checking for updates", "The update could not be installed"],
      invoked: ["plugin:updater|check"],
      rid: undefined,
      failed: true,
      detail: "The shell IPC channel is unavailable.",
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const { page, t0 } = await startPage({
        commands: {
          get_runtime_info: ok(runtimeInfo({ updaterEnabled: true })),
          navigate_to_app: reject("refused"),
          ...c.commands,
        },
      });
      await advanceTo(page, t0 + 1500);
      assert.equal(page.elements.update.hidden, false);
      const before = page.calls.length;

      const seen = [];
      const status = page.elements.status;
      let text = status.textContent;
      Object.defineProperty(status, "textContent", {
        get: () => text,
        set: (value) => {
          text = value;
          seen.push(value);
        },
      });
      page.elements.update.click();
      assert.equal(page.elements.update.disabled, true);
      assert.equal(page.elements.retry.disabled, true);
      await page.clock.advance(100);

      assert.deepEqual(seen, c.statuses);
      const detail = page.elements["status-detail"];
      assert.equal(detail.hidden, c.detail === null, "the reason shows only after a failure");
      assert.equal(detail.textContent, c.detail ?? "");
      assert.deepEqual(
        page.calls.slice(before).map((call) => call.command),
        c.invoked,
      );
      const install = page.calls.find((call) => call.command === "plugin:updater|download_and_install");
      assert.equal(install?.args.rid, c.rid, "the update's handle is passed on");
      if (install) assert.ok(install.args.onEvent, "a progress channel is passed");
      assert.deepEqual(
        page.errors.filter(([message]) => message === "Pelliward update failed").length,
        c.failed ? 1 : 0,
      );
      assert.equal(page.elements.update.disabled, false);
      assert.equal(page.elements.retry.disabled, false);
      assert.equal(page.elements.update.hidden, false, "the buttons keep their visibility");
      assert.equal(page.elements.retry.hidden, false);
      assert.equal(page.body.dataset.state, "error");
      assertNoBridgeCommand(page);
    });
  }
});
