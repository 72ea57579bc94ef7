// The launch overlay: when it shows, how long, how it fades, the theme, and
// that it leaves the document as it found it.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";
import vm from "node:vm";
import { OVERLAY_TEMPLATE, fillOverlay, loadOverlay } from "./overlay-harness.mjs";

const START = 1_700_000_000_000;
beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: START }));
afterEach(() => mock.timers.reset());

test("template is ASCII, parses, and has one origin and one deadline placeholder", () => {
  assert.match(OVERLAY_TEMPLATE, /^[\x00-\x7f]*$/);
  assert.equal(OVERLAY_TEMPLATE.split("__PELLIWARD_APP_ORIGIN__").length - 1, 1);
  assert.equal(OVERLAY_TEMPLATE.split("__PELLIWARD_LAUNCH_DEADLINE_MS__").length - 1, 1);
  assert.doesNotThrow(() => new vm.Script(fillOverlay(OVERLAY_TEMPLATE, 0)));
});

describe("timing", () => {
  // remaining left at document start, reduced motion, then the expected
  // opacity at start, fade length, and the moments of leaving and removal.
  const cases = [
    { remaining: 1000, reduced: false, opacity: "1", fade: "300ms", leaveAt: 700, goneAt: 1000 },
    { remaining: 300, reduced: false, opacity: "1", fade: "300ms", leaveAt: 0, goneAt: 300 },
    { remaining: 150, reduced: false, opacity: "0.5", fade: "150ms", leaveAt: 0, goneAt: 150 },
    { remaining: 1000, reduced: true, opacity: "1", fade: "0ms", leaveAt: 1000, goneAt: 1000 },
    // A wall clock stepped back cannot hold the cover longer than the launch minimum.
    { remaining: 60_000, reduced: false, opacity: "1", fade: "300ms", leaveAt: 1200, goneAt: 1500 },
  ];
  for (const { remaining, reduced, opacity, fade, leaveAt, goneAt } of cases) {
    test(`${remaining} ms left${reduced ? ", reduced motion" : ""}: leaves at ${leaveAt}, gone at ${goneAt}`, () => {
      const page = loadOverlay({
        remaining,
        reducedMotion: reduced,
        prepare: (root) => (root.style.backgroundColor = "rgb(1, 2, 3)"),
      });
      const overlay = page.overlay();
      assert.ok(overlay);
      assert.equal(overlay.style.opacity, opacity);
      assert.equal(overlay.style.getPropertyValue("--launch-fade-duration"), fade);
      assert.equal(overlay.getAttribute("aria-busy"), "true");
      let now = 0;
      const advance = (to) => {
        mock.timers.tick(to - now);
        now = to;
      };
      if (leaveAt > 0) {
        advance(leaveAt - 1);
        assert.equal(overlay.getAttribute("data-leaving"), null);
      }
      if (leaveAt < goneAt) {
        advance(leaveAt);
        assert.equal(overlay.getAttribute("data-leaving"), "true");
        assert.equal(overlay.getAttribute("aria-busy"), "false");
        advance(goneAt - 1);
        assert.ok(page.overlay());
      }
      advance(goneAt);
      assert.equal(page.overlay(), null);
      assert.equal(page.style(), null);
      assert.equal(page.root.style.backgroundColor, "rgb(1, 2, 3)");
      assert.deepEqual(page.root.children, [page.body]);
      assert.equal(page.media["(prefers-color-scheme: dark)"].listeners.size, 0);
    });
  }
});

describe("nothing is shown", () => {
  const cases = [
    ["without a launch deadline (0)", { deadline: 0 }],
    ["when the deadline has passed", { remaining: -5 }],
    ["when the deadline is now", { remaining: 0 }],
    ["for a deadline that is not a number", { deadline: "NaN" }],
    ["for an infinite deadline", { deadline: "Infinity" }],
    ["in a child frame", { remaining: 1000, childFrame: true }],
    ["on another origin", { remaining: 1000, origin: "https://evil.example" }],
    ["on the bootstrap page's origin", { remaining: 1000, origin: "tauri://localhost" }],
  ];
  for (const [name, options] of cases) {
    test(name, () => {
      const page = loadOverlay(options);
      assert.deepEqual(page.root.children, [page.body]);
      assert.equal(page.root.style.backgroundColor, "");
    });
  }

  test("a document that already holds the overlay gets no second one", () => {
    let existing;
    const page = loadOverlay({
      remaining: 1000,
      prepare: (root, body) => {
        existing = body.appendChild(root.appendChild(new (root.constructor)("div")));
        existing.setAttribute("id", "pelliward-native-launch");
      },
    });
    assert.deepEqual(page.root.children, [page.body]);
    assert.equal(page.overlay(), existing);
  });
});

test("the overlay is built as the launch screen and appended after the body", () => {
  const page = loadOverlay({ remaining: 1000 });
  const [body, style, overlay] = page.root.children;
  assert.equal(body, page.body);
  assert.equal(style.tagName, "style");
  assert.equal(style.id, "pelliward-native-launch-style");
  assert.equal(overlay.id, "pelliward-native-launch");
  for (const [name, value] of [["role", "status"], ["aria-live", "polite"], ["aria-busy", "true"]]) {
    assert.equal(overlay.getAttribute(name), value);
  }
  assert.equal(overlay.byClass("pelliward-native-launch-name").textContent, "Pelliward");
  assert.equal(overlay.byClass("pelliward-native-launch-status").textContent, "Preparing your workspace");
  assert.equal(overlay.byClass("pelliward-native-launch-dots").children.length, 3);
  const logo = overlay.byClass("pelliward-native-launch-logo");
  assert.equal(logo.namespace, "http://www.w3.org/2000/svg");
  assert.equal(logo.getAttribute("viewBox"), "0 0 40 40");
  assert.ok(logo.find((node) => node.id === "pelliward-native-rear-cutout"));
  assert.ok(logo.find((node) => node.id === "pelliward-native-front-cutout"));
  // Every rule is scoped to the overlay, so the page's own content is untouched.
  const preludes = [...style.textContent.matchAll(/([^{};]+)\{/g)].map((match) => match[1].trim());
  const selectors = preludes.filter((text) => !text.startsWith("@") && !/^(to|from|[\d%,\s]+)$/.test(text));
  assert.ok(selectors.length >= 10);
  for (const selector of selectors) {
    for (const part of selector.split(",")) assert.match(part.trim(), /^#pelliward-native-launch\b/, selector);
  }
});

describe("at document start, before the page has a body", () => {
  test("the overlay waits for the body and goes after it", () => {
    const page = loadOverlay({ remaining: 1000, atDocumentStart: true });
    assert.deepEqual(page.root.children, []);
    assert.equal(page.root.style.backgroundColor, "");
    page.parse();
    assert.deepEqual(
      page.root.children.map((node) => node.tagName),
      ["head", "body", "style", "div"],
    );
    assert.equal(page.root.children[3], page.overlay());
    assert.equal(page.observers.active.size, 0);
    assert.equal(page.root.style.backgroundColor, "#f7f8fb");
  });

  test("the root background the page's first script set is back when the overlay goes", () => {
    const page = loadOverlay({ remaining: 1000, atDocumentStart: true });
    page.root.style.backgroundColor = "rgb(1, 2, 3)";
    page.parse();
    assert.equal(page.root.style.backgroundColor, "#f7f8fb");
    mock.timers.tick(1000);
    assert.equal(page.overlay(), null);
    assert.equal(page.root.style.backgroundColor, "rgb(1, 2, 3)");
  });

  test("no time left by the time the body exists: nothing is shown", () => {
    const page = loadOverlay({ remaining: 500, atDocumentStart: true });
    mock.timers.tick(500);
    page.parse();
    assert.equal(page.overlay(), null);
    assert.equal(page.root.style.backgroundColor, "");
  });
});

test("a root background the page sets while the overlay shows is the page's from then on", () => {
  const page = loadOverlay({ remaining: 1000 });
  page.root.style.backgroundColor = "rgb(9, 9, 9)";
  page.media["(prefers-color-scheme: dark)"].set(true);
  assert.equal(page.overlay().getAttribute("data-theme"), "dark");
  assert.equal(page.root.style.backgroundColor, "rgb(9, 9, 9)");
  mock.timers.tick(1000);
  assert.equal(page.overlay(), null);
  assert.equal(page.root.style.backgroundColor, "rgb(9, 9, 9)");
});

test("switching the system appearance switches the colours at once", () => {
  const page = loadOverlay({ remaining: 1000, dark: true, prepare: (root) => (root.style.backgroundColor = "red") });
  const overlay = page.overlay();
  assert.equal(overlay.getAttribute("data-theme"), "dark");
  assert.equal(page.root.style.backgroundColor, "#07101f");
  page.media["(prefers-color-scheme: dark)"].set(false);
  assert.equal(overlay.getAttribute("data-theme"), "light");
  assert.equal(page.root.style.backgroundColor, "#f7f8fb");
  mock.timers.tick(1000);
  assert.equal(page.root.style.backgroundColor, "red");
});
