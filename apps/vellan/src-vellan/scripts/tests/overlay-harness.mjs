// A document stand-in for the launch overlay: just the element operations it
// uses, media-query lists that a test can switch, and timers and a clock
// that follow node:test's mock timers.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { APP_ORIGIN } from "./bridge-harness.mjs";

export const OVERLAY_TEMPLATE = readFileSync(new URL("../launch-overlay.js", import.meta.url), "utf8");

export function fillOverlay(template, deadline) {
  return template.split("__PELLIWARD_APP_ORIGIN__").join(APP_ORIGIN).split("__PELLIWARD_LAUNCH_DEADLINE_MS__").join(String(deadline));
}

class FakeStyle {
  constructor() {
    this.backgroundColor = "";
    this.opacity = "";
    this.custom = new Map();
  }
  setProperty(name, value) {
    this.custom.set(name, value);
  }
  getPropertyValue(name) {
    return this.custom.get(name) ?? "";
  }
}

export class FakeElement {
  constructor(tagName, namespace = "http://www.w3.org/1999/xhtml") {
    this.tagName = tagName;
    this.namespace = namespace;
    this.attributes = new Map();
    this.children = [];
    this.parent = null;
    this.style = new FakeStyle();
    this.text = "";
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  get id() {
    return this.getAttribute("id") ?? "";
  }
  set textContent(value) {
    this.children = [];
    this.text = String(value);
  }
  get textContent() {
    return this.text + this.children.map((child) => child.textContent).join("");
  }
  appendChild(child) {
    child.remove();
    child.parent = this;
    this.children.push(child);
    return child;
  }
  remove() {
    if (!this.parent) return;
    this.parent.children = this.parent.children.filter((child) => child !== this);
    this.parent = null;
  }
  *walk() {
    yield this;
    for (const child of this.children) yield* child.walk();
  }
  find(predicate) {
    for (const node of this.walk()) if (predicate(node)) return node;
    return null;
  }
  byClass(name) {
    return this.find((node) => (node.getAttribute("class") ?? "").split(" ").includes(name));
  }
}

class FakeMediaQueryList {
  constructor(matches) {
    this.matches = matches;
    this.listeners = new Set();
  }
  addEventListener(type, listener) {
    if (type === "change") this.listeners.add(listener);
  }
  removeEventListener(type, listener) {
    if (type === "change") this.listeners.delete(listener);
  }
  set(matches) {
    this.matches = matches;
    for (const listener of [...this.listeners]) listener({ matches });
  }
}

// Mutation observers of the root's children; `notify` delivers what changed
// since, as the engine does at its next microtask checkpoint.
class FakeMutationObservers {
  constructor() {
    this.active = new Set();
  }
  constructorFor() {
    const observers = this;
    return class {
      constructor(callback) {
        this.callback = callback;
      }
      observe() {
        observers.active.add(this);
      }
      disconnect() {
        observers.active.delete(this);
      }
    };
  }
  notify() {
    for (const observer of [...this.active]) observer.callback([], observer);
  }
}

// Runs the filled overlay in a fresh document. By default its root already
// has a body; with `atDocumentStart` the root is empty, as when the engine
// runs document-start scripts, and `parse()` then adds head and body.
export function loadOverlay({ deadline, remaining, reducedMotion = false, dark = false, origin = APP_ORIGIN, childFrame = false, atDocumentStart = false, prepare } = {}) {
  const root = new FakeElement("html");
  let body = atDocumentStart ? null : root.appendChild(new FakeElement("body"));
  const observers = new FakeMutationObservers();
  const document = {
    documentElement: root,
    get body() {
      return root.children.find((node) => node.tagName === "body") ?? null;
    },
    createElement: (name) => new FakeElement(name),
    createElementNS: (namespace, name) => new FakeElement(name, namespace),
    getElementById: (id) => root.find((node) => node.id === id),
  };
  const media = {
    "(prefers-reduced-motion: reduce)": new FakeMediaQueryList(reducedMotion),
    "(prefers-color-scheme: dark)": new FakeMediaQueryList(dark),
  };
  const win = {
    document,
    location: { origin },
    matchMedia: (query) => media[query],
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    MutationObserver: observers.constructorFor(),
  };
  win.window = win;
  win.top = childFrame ? {} : win;
  prepare?.(root, body);
  vm.createContext(win);
  vm.runInContext("Date", win).now = () => Date.now();
  vm.runInContext(fillOverlay(OVERLAY_TEMPLATE, deadline ?? Date.now() + remaining), win, { filename: "launch-overlay.js" });
  return {
    root,
    get body() {
      return body;
    },
    media,
    observers,
    overlay: () => document.getElementById("pelliward-native-launch"),
    style: () => document.getElementById("pelliward-native-launch-style"),
    // The parser reaching the body: head, then body, each announced to the observers.
    parse() {
      root.appendChild(new FakeElement("head"));
      observers.notify();
      body = root.appendChild(new FakeElement("body"));
      observers.notify();
    },
  };
}
