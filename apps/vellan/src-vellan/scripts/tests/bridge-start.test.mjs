// Start-up of the bridge script: the template, the guards, the public object,
// the ready event and what a failed start-up does to the methods.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { afterEach, beforeEach, describe, mock, test } from "node:test";
import vm from "node:vm";
import {
  BRIDGE_TEMPLATE,
  fillBridge,
  handshakeRequest,
  loadBridge,
  makeIpc,
  pageCrypto,
  plain,
  quiet,
  rejection,
  settle,
  uuid,
} from "./bridge-harness.mjs";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

describe("template", () => {
  test("is ASCII, parses, and holds each placeholder as often as the program fills it", () => {
    assert.match(BRIDGE_TEMPLATE, /^[\x00-\x7f]*$/);
    const counts = {
      __PELLIWARD_APP_ORIGIN__: 1,
      __PELLIWARD_AUTH_CALLBACK__: 1,
      __PELLIWARD_ENVIRONMENT__: 1,
      __PELLIWARD_SECRET_BYTES__: 1,
      __PELLIWARD_PROTOCOL_MAJOR__: 3,
      __PELLIWARD_PROTOCOL_MINOR__: 1,
    };
    for (const [placeholder, count] of Object.entries(counts)) {
      assert.equal(BRIDGE_TEMPLATE.split(placeholder).length - 1, count, placeholder);
    }
    assert.doesNotMatch(fillBridge(BRIDGE_TEMPLATE), /__PELLIWARD_/);
    assert.doesNotThrow(() => new vm.Script(fillBridge(BRIDGE_TEMPLATE)));
  });
});

describe("guards", () => {
  const subtleWithout = (name) => ({
    subtle: { ...pageCrypto().subtle, [name]: undefined },
  });
  const cases = [
    ["a child frame", { childFrame: true }],
    ["another origin", { origin: "https://evil.example" }],
    ["the bootstrap page's local origin", { origin: "tauri://localhost" }],
    ["the app host over http", { origin: "http://app.pelliward.com" }],
    ["an existing pelliwardNative", { existing: { fake: true } }],
    ["no IPC object", { ipc: undefined }],
    ["an IPC object without invoke", { ipc: { invoke: "not a function" } }],
    ["no crypto", { crypto: undefined }],
    ["no crypto.subtle", { crypto: {} }],
    ["no importKey", { crypto: subtleWithout("importKey") }],
    ["no sign", { crypto: subtleWithout("sign") }],
  ];
  for (const [name, options] of cases) {
    test(`${name}: nothing is defined and no event is sent`, async () => {
      const bridge = loadBridge(options);
      await settle();
      if (options.existing) assert.deepEqual(bridge.window.pelliwardNative, { fake: true });
      else assert.equal("pelliwardNative" in bridge.window, false);
      assert.equal(bridge.dispatched.length, 0);
    });
  }

  test("on the production origin the object exists before any page script", () => {
    const bridge = loadBridge();
    assert.equal(typeof bridge.window.pelliwardNative, "object");
  });
});

describe("public object", () => {
  test("is frozen, not enumerable, not writable and cannot be redefined", () => {
    const { window: win } = loadBridge();
    const descriptor = Object.getOwnPropertyDescriptor(win, "pelliwardNative");
    assert.deepEqual(
      { configurable: descriptor.configurable, enumerable: descriptor.enumerable, writable: descriptor.writable },
      { configurable: false, enumerable: false, writable: false },
    );
    const api = win.pelliwardNative;
    assert.ok(Object.isFrozen(api) && Object.isFrozen(api.protocolVersion));
    vm.runInContext("window.pelliwardNative = 1; try { pelliwardNative.handshake = 1 } catch (e) {}", win);
    assert.equal(win.pelliwardNative, api);
    assert.throws(() => Object.defineProperty(win, "pelliwardNative", { value: 2 }));
    assert.deepEqual(Object.keys(api), [
      "isNative",
      "bridgeVersion",
      "protocolVersion",
      "handshake",
      "openExternal",
      "drainActivations",
      "prepareRemoteNotifications",
      "exchangeInstallation",
      "revokeInstallation",
      "revokeStoredInstallation",
      "presentDesktopNotification",
      "declareEmbeddedOrigins",
      "onActivation",
    ]);
    assert.equal(api.isNative, true);
    assert.equal(api.bridgeVersion, 2);
    assert.deepEqual(plain(api.protocolVersion), { major: 2, minor: 0 });
  });

  test("the ready event carries the filled versions, whatever a handshake negotiates later", async () => {
    const bridge = loadBridge();
    await bridge.ready();
    await bridge.api.handshake(handshakeRequest());
    const events = bridge.dispatched.filter((event) => event.type === "pelliward:native-ready");
    assert.equal(events.length, 1);
    assert.equal(events[0].bubbles, false);
    assert.equal(events[0].cancelable, false);
    assert.deepEqual(plain(events[0].detail), { bridgeVersion: 2, protocolVersion: { major: 2, minor: 0 } });
    assert.ok(Object.isFrozen(events[0].detail));
    assert.deepEqual(plain(bridge.api.protocolVersion), { major: 2, minor: 0 });
  });

  test("while the document is parsed the ready event waits for DOMContentLoaded; the handshake does not", async () => {
    const bridge = loadBridge({ readyState: "loading" });
    const readyEvents = () => bridge.dispatched.filter((event) => event.type === "pelliward:native-ready");
    const value = await bridge.api.handshake(handshakeRequest());
    assert.equal(value.kind, "ready");
    await quiet(bridge);
    assert.equal(readyEvents().length, 0);
    bridge.contentLoaded();
    await bridge.ready();
    bridge.contentLoaded();
    await quiet(bridge);
    assert.equal(readyEvents().length, 1);
    assert.deepEqual(plain(readyEvents()[0].detail), { bridgeVersion: 2, protocolVersion: { major: 2, minor: 0 } });
  });

  test("a failed key import sends no ready event after DOMContentLoaded either", async () => {
    const failingCrypto = {
      subtle: { importKey: () => Promise.reject(new Error("no")), sign: webcrypto.subtle.sign },
    };
    const bridge = loadBridge({ crypto: failingCrypto, readyState: "loading" });
    await settle();
    bridge.contentLoaded();
    await settle();
    assert.equal(bridge.dispatched.length, 0);
  });

  test("page code that swaps JSON, Promise and the IPC object later does not change what the bridge uses", async () => {
    const bridge = loadBridge();
    await bridge.ready();
    const swappedIpc = makeIpc();
    bridge.window.__VELLAN_IPC__ = swappedIpc;
    vm.runInContext("JSON.stringify = () => '{}'; Promise.reject = () => null; crypto.subtle.sign = null;", bridge.window);
    const value = await bridge.api.handshake(handshakeRequest());
    assert.equal(value.kind, "ready");
    assert.equal(swappedIpc.calls.length, 0);
    assert.equal(bridge.ipc.calls.length, 1);
    assert.ok(bridge.ipc.calls[0].proofValid);
    const refused = await rejection(bridge.api.openExternal({}));
    assert.equal(refused.code, "INVALID_ARGUMENT");
  });
});

describe("failed start-up", () => {
  test("a failed key import rejects every handshake with one INTERNAL error and suppresses the ready event", async () => {
    const failingCrypto = {
      subtle: { importKey: () => Promise.reject(new Error("no")), sign: webcrypto.subtle.sign },
      randomUUID: () => webcrypto.randomUUID(),
    };
    const bridge = loadBridge({ crypto: failingCrypto });
    const first = await rejection(bridge.api.handshake(handshakeRequest(uuid(1))));
    const second = await rejection(bridge.api.handshake(handshakeRequest(uuid(2))));
    assert.equal(first.code, "INTERNAL");
    assert.equal(first.message, "The native request failed.");
    assert.equal(first, second);
    const other = await rejection(bridge.api.openExternal({ requestId: uuid(3), url: "https://x.example" }));
    assert.equal(other.code, "INTERNAL");
    assert.notEqual(other, first);
    assert.equal(bridge.ipc.calls.length, 0);
    assert.equal(bridge.dispatched.length, 0);
  });

  test("an importKey that throws at once behaves like a failed import", async () => {
    const throwingCrypto = {
      subtle: {
        importKey: () => {
          throw new Error("sync");
        },
        sign: webcrypto.subtle.sign,
      },
    };
    const bridge = loadBridge({ crypto: throwingCrypto });
    const error = await rejection(bridge.api.handshake(handshakeRequest()));
    assert.equal(error.code, "INTERNAL");
    assert.equal(error.correlationId, "00000000-0000-4000-8000-000000000000");
  });

  test("the secret bytes are zero-filled once the import settles", async () => {
    let imported;
    const spyCrypto = {
      subtle: {
        importKey: (format, bytes, ...rest) => {
          imported = bytes;
          return webcrypto.subtle.importKey(format, bytes, ...rest);
        },
        sign: (...args) => webcrypto.subtle.sign(...args),
      },
    };
    const bridge = loadBridge({ crypto: spyCrypto });
    await bridge.ready();
    assert.equal(imported.length, 32);
    assert.ok(imported.every((byte) => byte === 0));
    // The key still signs: the import copied the bytes before they were wiped.
    await bridge.api.handshake(handshakeRequest());
    assert.ok(bridge.ipc.calls[0].proofValid);
  });

  test("a failed listener set-up rejects the handshake with INTERNAL, but ungated methods still work", async () => {
    const bridge = loadBridge({
      addEventListener: () => {
        throw new Error("no listeners");
      },
    });
    const first = await rejection(bridge.api.handshake(handshakeRequest(uuid(1))));
    const second = await rejection(bridge.api.handshake(handshakeRequest(uuid(2))));
    assert.equal(first.code, "INTERNAL");
    assert.equal(first, second);
    const envelope = await bridge.api.openExternal({ requestId: uuid(3), url: "https://x.example" });
    assert.equal(envelope.status, "success");
    await settle();
    assert.equal(bridge.dispatched.length, 0);
  });
});
