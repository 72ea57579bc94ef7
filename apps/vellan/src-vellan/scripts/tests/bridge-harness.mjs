// A window stand-in for running the bridge script outside a web view: its own
// realm (node:vm), Web Crypto from node:crypto, an EventTarget for the window's
// events, timers and clock that follow node:test's mock timers, and a fake
// shell IPC object that checks every proof the way the native side does.
import { createHmac, webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import vm from "node:vm";

export const APP_ORIGIN = "https://app.pelliward.com";
export const AUTH_CALLBACK = "pelliward://auth/callback";
export const DOMAIN_TAG = "pelliward-bridge-v2";
export const SECRET = Array.from({ length: 32 }, (_, i) => (i * 73 + 19) % 256);

const scriptsDir = new URL("../", import.meta.url);
export const BRIDGE_TEMPLATE = readFileSync(new URL("bridge.js", scriptsDir), "utf8");

// Filled in the order the program fills it.
export function fillBridge(template, secret = SECRET) {
  return [
    ["__PELLIWARD_APP_ORIGIN__", APP_ORIGIN],
    ["__PELLIWARD_AUTH_CALLBACK__", AUTH_CALLBACK],
    ["__PELLIWARD_ENVIRONMENT__", "production"],
    ["__PELLIWARD_SECRET_BYTES__", `[${secret.join(",")}]`],
    ["__PELLIWARD_PROTOCOL_MAJOR__", "2"],
    ["__PELLIWARD_PROTOCOL_MINOR__", "0"],
  ].reduce((text, [placeholder, value]) => text.split(placeholder).join(value), template);
}

// Objects made in the script's realm have other prototypes; compare by value.
export const plain = (value) => JSON.parse(JSON.stringify(value));

export function expectedNonce(command, requestText, secret = SECRET) {
  return createHmac("sha256", Buffer.from(secret))
    .update(Buffer.concat([Buffer.from(`${DOMAIN_TAG}\0${command}\0`, "ascii"), Buffer.from(requestText, "utf8")]))
    .digest("hex");
}

export const uuid = (n) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;
export const FINGERPRINT = "ab".repeat(32);
const CAPABILITIES = [
  "externalUrl",
  "activations",
  "installation",
  "notificationPermission",
  "remoteNotificationRegistration",
  "notificationPresentation",
  "badge",
  "share",
  "fileSelection",
  "download",
  "lifecycle",
  "networkState",
  "desktopWindow",
];

export function readyValue(requestId, minor = 5) {
  return {
    kind: "ready",
    requestId,
    protocolVersion: { major: 2, minor },
    contractFingerprint: FINGERPRINT,
    platform: "linux",
    environment: "production",
    appVersion: "0.1.0",
    buildNumber: "0.1.0",
    appUrl: APP_ORIGIN,
    authCallbackUrl: AUTH_CALLBACK,
    debug: false,
    capabilities: Object.fromEntries(CAPABILITIES.map((name) => [name, { state: "available", version: 1 }])),
  };
}

export function upgradeValue(requestId) {
  return {
    kind: "upgradeRequired",
    requestId,
    nativeProtocolVersion: { major: 2, minor: 5 },
    minimumWebProtocolMajor: 2,
    safeAction: "useBrowser",
  };
}

export const NATIVE_MESSAGES = {
  INVALID_ARGUMENT: "The request is invalid.",
  REPLAYED: "This request has already been processed.",
  UNAUTHORIZED_ORIGIN: "This origin is not authorized.",
  INTERNAL: "The native operation failed.",
};

export const success = (requestId, value) => ({ status: "success", requestId, value });
export const failure = (requestId, code, overrides = {}) => ({
  status: "failure",
  requestId,
  error: { code, message: NATIVE_MESSAGES[code], retryable: false, correlationId: uuid(999), ...overrides },
});

export function deepLink(n, path = `/chats/${n}`) {
  return { activationId: uuid(n), kind: "deepLink", receivedAtUnixMs: 1700000000000 + n, target: { kind: "path", path } };
}

export function handshakeRequest(requestId = uuid(1)) {
  return { requestId, webRevision: "web-1", supportedProtocolMajors: [2], knownContractFingerprints: [FINGERPRINT] };
}

export async function settle(rounds = 50) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

export async function waitFor(predicate, what = "condition") {
  for (let i = 0; i < 5000; i += 1) {
    if (predicate()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The fake shell IPC object. `respond(command, request, call)` gives the
// answer (or a promise of it); by default it answers the way a well-behaved
// native side would for the handshake and the drain.
export function makeIpc(respond = defaultResponder, secret = SECRET) {
  const calls = [];
  const ipc = {
    calls,
    invoke(command, args) {
      const call = { command, args, requestText: args.request, nonce: args.proof.nonce };
      call.request = JSON.parse(args.request);
      call.proofValid = expectedNonce(command, args.request, secret) === args.proof.nonce;
      calls.push(call);
      return Promise.resolve(respond(command, call.request, call));
    },
  };
  return ipc;
}

const SUCCESS_VALUES = {
  native_drain_activations: [],
  native_prepare_remote_notifications: { ready: true },
  native_exchange_installation: { installationId: uuid(0x1d), registered: true },
  native_revoke_installation: { status: "absent" },
  native_revoke_stored_installation: { status: "revoked" },
};

export function defaultResponder(command, request) {
  if (command === "native_handshake") return success(request.requestId, readyValue(request.requestId));
  return success(request.requestId, SUCCESS_VALUES[command] ?? null);
}

// A window's own crypto object, so that a page swapping its members does not
// reach other tests.
// It counts signatures in flight so that a test can wait until all is quiet.
export function pageCrypto() {
  const subtle = webcrypto.subtle;
  const pageSide = {
    inflight: 0,
    subtle: {
      importKey: subtle.importKey.bind(subtle),
      sign(...args) {
        pageSide.inflight += 1;
        return subtle.sign(...args).finally(() => (pageSide.inflight -= 1));
      },
    },
    randomUUID: () => webcrypto.randomUUID(),
  };
  return pageSide;
}

// Waits until no signature is in flight and the microtasks have run out.
export async function quiet(bridge) {
  for (let calm = 0; calm < 20; ) {
    await new Promise((resolve) => setImmediate(resolve));
    calm = bridge.window.crypto.inflight > 0 ? 0 : calm + 1;
  }
}

// Runs the filled bridge script in a fresh window. Options change one fact
// of the window at a time, for the guard tests.
export function loadBridge(options = {}) {
  const events = new EventTarget();
  const dispatched = [];
  const win = {};
  win.window = win;
  win.top = options.childFrame ? {} : win;
  win.location = { origin: options.origin ?? APP_ORIGIN };
  // A parsed document unless a test starts in the middle of parsing ("loading").
  win.document = { readyState: options.readyState ?? "complete" };
  win.crypto = "crypto" in options ? options.crypto : pageCrypto();
  win.TextEncoder = TextEncoder;
  win.CustomEvent = CustomEvent;
  win.Event = Event;
  win.setTimeout = (fn, ms) => setTimeout(fn, ms);
  win.clearTimeout = (id) => clearTimeout(id);
  win.addEventListener =
    options.addEventListener ?? ((type, listener, opts) => events.addEventListener(type, listener, opts));
  win.removeEventListener = (type, listener) => events.removeEventListener(type, listener);
  win.dispatchEvent = (event) => {
    dispatched.push(event);
    return events.dispatchEvent(event);
  };
  const ipc = "ipc" in options ? options.ipc : makeIpc(options.respond);
  if (ipc !== undefined) win.__VELLAN_IPC__ = ipc;
  if (options.existing) win.pelliwardNative = options.existing;
  vm.createContext(win);
  // The page's clock follows the mocked one.
  vm.runInContext("Date", win).now = () => Date.now();
  vm.runInContext(fillBridge(BRIDGE_TEMPLATE, options.secret), win, { filename: "bridge.js" });
  return {
    window: win,
    ipc,
    api: win.pelliwardNative,
    dispatched,
    events,
    wake: () => events.dispatchEvent(new Event("pelliward://activation")),
    pageHide: () => events.dispatchEvent(new Event("pagehide")),
    // The parser is done: the document's DOMContentLoaded, as the window sees it.
    contentLoaded() {
      win.document.readyState = "interactive";
      events.dispatchEvent(new Event("DOMContentLoaded"));
    },
    async ready() {
      await waitFor(() => dispatched.some((event) => event.type === "pelliward:native-ready"), "ready event");
    },
  };
}

// Rejection reason of a promise, as plain data; fails when it fulfils.
export async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a rejection");
}
