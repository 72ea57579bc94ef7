// A small stand-in for the browser around the bootstrap page's script: the three elements it
// looks up, body data attributes, a virtual clock for timers and animation frames, a scripted
// shell IPC object, and a console that records errors.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const scriptPath = fileURLToPath(
  new URL("../../../dist/assets/index-BJM741e2.js", import.meta.url),
);
const scriptText = readFileSync(scriptPath, "utf8");

const FRAME_MS = 16;

class VirtualClock {
  now = 0;
  #timers = new Map();
  #nextId = 1;

  setTimeout(callback, delay = 0) {
    const id = this.#nextId++;
    this.#timers.set(id, { at: this.now + Math.max(0, Number(delay) || 0), id, callback });
    return id;
  }

  clearTimeout(id) {
    this.#timers.delete(id);
  }

  requestAnimationFrame(callback) {
    return this.setTimeout(() => callback(this.now), FRAME_MS - (this.now % FRAME_MS));
  }

  // Runs every timer due up to `ms` from now, in time order, settling promises after each.
  async advance(ms) {
    const target = this.now + ms;
    await settle();
    for (;;) {
      const due = [...this.#timers.values()]
        .filter((t) => t.at <= target)
        .sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.#timers.delete(due.id);
      this.now = due.at;
      due.callback();
      await settle();
    }
    this.now = target;
  }
}

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

class FakeElement {
  textContent = "";
  hidden = false;
  disabled = false;
  #listeners = [];

  addEventListener(type, listener) {
    this.#listeners.push({ type, listener });
  }

  click() {
    if (this.disabled) return;
    for (const { type, listener } of this.#listeners) {
      if (type === "click") listener({ type });
    }
  }
}

// `commands` maps a command name to a function (args, clock) returning the answer, or a promise
// of it; a command without an entry is rejected as the shell would refuse it.
export function loadPage({ commands = {}, search = "", reducedMotion = false, omit = [] } = {}) {
  const clock = new VirtualClock();
  const elements = {};
  for (const id of ["status", "status-detail", "retry", "update"]) {
    if (!omit.includes(id)) elements[id] = new FakeElement();
  }
  elements.status && (elements.status.textContent = "Preparing your workspace");
  elements.retry && (elements.retry.hidden = true);
  elements.update && (elements.update.hidden = true);
  elements["status-detail"] && (elements["status-detail"].hidden = true);

  const body = { dataset: {} };
  const calls = [];
  const errors = [];
  const listeners = [];

  const window = {
    document: { body, getElementById: (id) => elements[id] ?? null },
    location: { search },
    matchMedia: (query) => ({
      matches: query === "(prefers-reduced-motion: reduce)" && reducedMotion,
    }),
    requestAnimationFrame: (cb) => clock.requestAnimationFrame(cb),
    setTimeout: (cb, ms) => clock.setTimeout(cb, ms),
    clearTimeout: (id) => clock.clearTimeout(id),
    URLSearchParams,
    addEventListener: (type, listener) => listeners.push({ type, listener }),
    console: { error: (...args) => errors.push(args), log() {}, warn() {} },
    __VELLAN_IPC__: {
      invoke(command, args) {
        calls.push({ command, args, at: clock.now });
        const answer = commands[command];
        if (!answer) return Promise.reject(`command ${command} not allowed`);
        return Promise.resolve().then(() => answer(args, clock));
      },
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  let loadError = null;
  try {
    vm.runInContext(scriptText, context, { filename: scriptPath });
  } catch (error) {
    loadError = error;
  }
  // What the native side's event script does: a CustomEvent on the window.
  const dispatch = (type, detail) => {
    for (const entry of listeners) {
      if (entry.type === type) entry.listener({ type, detail });
    }
  };
  return { clock, elements, body, calls, errors, loadError, dispatch };
}

// An answer that arrives `ms` later on the virtual clock; `fail` rejects with the value instead.
export function later(ms, value, fail = false) {
  return (_args, clock) =>
    new Promise((resolve, reject) => clock.setTimeout(() => (fail ? reject : resolve)(value), ms));
}

export function runtimeInfo(overrides = {}) {
  return {
    platform: "linux",
    appVersion: "0.1.8",
    bridgeVersion: 2,
    appUrl: "https://app.pelliward.com",
    authCallbackUrl: "pelliward://auth/callback",
    debug: false,
    launchRemainingMs: 1500,
    updaterEnabled: false,
    iosAppOnMac: false,
    ...overrides,
  };
}
