// Requests through the bridge script: snapshot rules, local gates, the timed
// call and the answer check.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";
import {
  APP_ORIGIN,
  defaultResponder,
  deepLink,
  failure,
  handshakeRequest,
  loadBridge,
  plain,
  readyValue,
  rejection,
  success,
  upgradeValue,
  uuid,
  waitFor,
} from "./bridge-harness.mjs";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

// A bridge whose page has completed a ready handshake at `minor`; `respond`
// answers every later call.
async function bridgeAt(minor, respond = defaultResponder) {
  const bridge = loadBridge({
    respond: (command, request, call) =>
      command === "native_handshake" ? success(request.requestId, readyValue(request.requestId, minor)) : respond(command, request, call),
  });
  await bridge.ready();
  await bridge.api.handshake(handshakeRequest(uuid(0xfff)));
  bridge.ipc.calls.length = 0;
  return bridge;
}

const UPPER = uuid(0xabc).toUpperCase();
const CHALLENGE = "A".repeat(43);
const exchange = (extra = {}) => ({
  requestId: uuid(1),
  userId: uuid(2),
  workspaceId: "ws_1",
  challenge: CHALLENGE,
  action: "register",
  environment: "production",
  ...extra,
});
const present = (extra = {}) => ({ requestId: uuid(1), eventId: "ev-1", workspaceId: "ws-1", ...extra });
const origins = (list) => ({ requestId: uuid(1), origins: list });
const throwingGetter = () => {
  const request = { requestId: uuid(1) };
  Object.defineProperty(request, "url", { enumerable: true, get: () => { throw new Error("page getter"); } });
  return request;
};

describe("snapshot rules", () => {
  // [name, method, request, minor of the page, sent?]
  const cases = [
    ["handshake with an extra member", "handshake", { ...handshakeRequest(), extra: 1 }, 0, false],
    ["handshake without knownContractFingerprints", "handshake", { requestId: uuid(1), webRevision: "", supportedProtocolMajors: [2] }, 0, false],
    ["handshake with a fractional major", "handshake", { ...handshakeRequest(), supportedProtocolMajors: [2.5] }, 0, false],
    ["handshake with an upper-case requestId", "handshake", handshakeRequest(UPPER), 0, true],
    ["openExternal with an upper-case requestId", "openExternal", { requestId: UPPER, url: "https://x.example" }, 0, true],
    ["openExternal whose getter throws", "openExternal", throwingGetter(), 0, false],
    ["openExternal given an array", "openExternal", [uuid(1), "https://x.example"], 0, false],
    ["drain with an upper-case requestId", "drainActivations", { requestId: UPPER, acknowledgeActivationIds: [] }, 0, true],
    ["drain acknowledging 32 ids", "drainActivations", { requestId: uuid(1), acknowledgeActivationIds: Array.from({ length: 32 }, (_, i) => uuid(100 + i)) }, 0, true],
    ["drain acknowledging 33 ids", "drainActivations", { requestId: uuid(1), acknowledgeActivationIds: Array.from({ length: 33 }, (_, i) => uuid(100 + i)) }, 0, false],
    ["drain acknowledging one id twice", "drainActivations", { requestId: uuid(1), acknowledgeActivationIds: [uuid(5), uuid(5)] }, 0, false],
    ["drain acknowledging an upper-case id", "drainActivations", { requestId: uuid(1), acknowledgeActivationIds: [UPPER] }, 0, false],
    ["prepare with an upper-case requestId", "prepareRemoteNotifications", { requestId: UPPER, userId: uuid(2), workspaceId: "ws" }, 5, false],
    ["prepare with a 100-byte workspaceId", "prepareRemoteNotifications", { requestId: uuid(1), userId: uuid(2), workspaceId: "w".repeat(100) }, 5, true],
    ["prepare with a 101-byte workspaceId", "prepareRemoteNotifications", { requestId: uuid(1), userId: uuid(2), workspaceId: "w".repeat(101) }, 5, false],
    ["exchange register", "exchangeInstallation", exchange(), 5, true],
    ["exchange register with an installationId", "exchangeInstallation", exchange({ installationId: uuid(3) }), 5, false],
    ["exchange rotate without an installationId", "exchangeInstallation", exchange({ action: "rotate" }), 5, false],
    ["exchange rotate with an installationId", "exchangeInstallation", exchange({ action: "rotate", installationId: uuid(3) }), 5, true],
    ["exchange with a 42-character challenge", "exchangeInstallation", exchange({ challenge: "A".repeat(42) }), 5, false],
    ["revoke with an upper-case userId", "revokeInstallation", { requestId: uuid(1), userId: UPPER }, 5, false],
    ["revoke stored with an upper-case requestId", "revokeStoredInstallation", { requestId: UPPER }, 5, false],
    ["present with title and body at minor 3", "presentDesktopNotification", present({ title: "T", body: "B" }), 3, false],
    ["present with title and body at minor 4", "presentDesktopNotification", present({ title: "T", body: "B" }), 4, true],
    ["present with a title of spaces", "presentDesktopNotification", present({ title: "   ", body: "B" }), 5, false],
    ["present with U+202E in the title", "presentDesktopNotification", present({ title: "a\u202eb", body: "B" }), 5, false],
    ["present with a 161-unit title", "presentDesktopNotification", present({ title: "t".repeat(161), body: "B" }), 5, false],
    ["present with a 160-unit title", "presentDesktopNotification", present({ title: "t".repeat(160), body: "B" }), 5, true],
    ["present with only a title", "presentDesktopNotification", present({ title: "T" }), 5, false],
    ["declare 16 origins", "declareEmbeddedOrigins", origins(Array.from({ length: 16 }, (_, i) => `https://h${i}.example.com`)), 5, true],
    ["declare 17 origins", "declareEmbeddedOrigins", origins(Array.from({ length: 17 }, (_, i) => `https://h${i}.example.com`)), 5, false],
    ["declare an origin with a port", "declareEmbeddedOrigins", origins(["https://a.example.com:8443"]), 5, false],
    ["declare an origin with a path", "declareEmbeddedOrigins", origins(["https://a.example.com/x"]), 5, false],
    ["declare an upper-case origin", "declareEmbeddedOrigins", origins(["https://A.example.com"]), 5, false],
    ["declare a single-label origin", "declareEmbeddedOrigins", origins(["https://localhost"]), 5, false],
    ["declare a wildcard and two equal origins", "declareEmbeddedOrigins", origins(["https://*.a.com", "https://b.com", "https://b.com"]), 5, true],
  ];
  for (const [name, method, request, minor, sent] of cases) {
    test(`${name}: ${sent ? "sent" : "INVALID_ARGUMENT without a call"}`, async () => {
      const bridge = await bridgeAt(minor);
      const outcome = bridge.api[method](request);
      if (sent) {
        await outcome;
        assert.equal(bridge.ipc.calls.length, 1);
        assert.ok(bridge.ipc.calls[0].proofValid);
      } else {
        const error = await rejection(outcome);
        assert.deepEqual(plain(error), { ...plain(error), code: "INVALID_ARGUMENT", message: "The request is invalid.", retryable: false });
        assert.ok(Object.isFrozen(error));
        assert.equal(bridge.ipc.calls.length, 0);
      }
    });
  }

  test("the JSON text lists members in contract order, taken when the method is called", async () => {
    const bridge = await bridgeAt(5);
    const scrambled = { knownContractFingerprints: ["f"], supportedProtocolMajors: [2, 3], webRevision: "r", requestId: uuid(1) };
    const pending = bridge.api.handshake(scrambled);
    scrambled.webRevision = "changed after the call";
    scrambled.supportedProtocolMajors.push(9);
    await pending.catch(() => {});
    await bridge.api.exchangeInstallation({ installationId: uuid(3), ...exchange({ action: "rotate" }) });
    const [hs, ex] = bridge.ipc.calls.map((call) => call.requestText);
    assert.equal(hs, `{"requestId":"${uuid(1)}","webRevision":"r","supportedProtocolMajors":[2,3],"knownContractFingerprints":["f"]}`);
    assert.deepEqual(Object.keys(JSON.parse(ex)), ["requestId", "userId", "workspaceId", "challenge", "action", "environment", "installationId"]);
    // The call payload has exactly the request text and the proof.
    assert.deepEqual(Object.keys(bridge.ipc.calls[0].args), ["request", "proof"]);
    assert.deepEqual(Object.keys(bridge.ipc.calls[0].args.proof), ["nonce"]);
    assert.match(bridge.ipc.calls[0].nonce, /^[0-9a-f]{64}$/);
  });
});

describe("local gates", () => {
  const gated = [
    ["prepareRemoteNotifications", 1, { requestId: uuid(1), userId: uuid(2), workspaceId: "ws" }],
    ["exchangeInstallation", 1, exchange()],
    ["revokeInstallation", 1, { requestId: uuid(1), userId: uuid(2) }],
    ["revokeStoredInstallation", 2, { requestId: uuid(1) }],
    ["presentDesktopNotification", 3, present()],
    ["declareEmbeddedOrigins", 5, origins([])],
  ];
  for (const [method, level, request] of gated) {
    test(`${method} needs minor ${level}`, async () => {
      const below = await bridgeAt(level - 1);
      const error = await rejection(below.api[method](request));
      assert.deepEqual(
        { code: error.code, message: error.message, retryable: error.retryable },
        { code: "PROTOCOL_MISMATCH", message: "The native request failed.", retryable: false },
      );
      assert.equal(below.ipc.calls.length, 0);
      const at = await bridgeAt(level);
      assert.equal((await at.api[method](request)).status, "success");
      assert.equal(at.ipc.calls.length, 1);
    });
  }

  test("presenting title and body below minor 3 is a gate failure, not a snapshot failure", async () => {
    const bridge = await bridgeAt(2);
    const error = await rejection(bridge.api.presentDesktopNotification(present({ title: "T", body: "B" })));
    assert.equal(error.code, "PROTOCOL_MISMATCH");
  });

  test("a handshake's answer moves the gate: ready 5 opens, upgradeRequired closes, a failure changes nothing", async () => {
    const answers = [];
    const bridge = loadBridge({
      respond: (command, request) =>
        command === "native_handshake" ? answers.shift()(request.requestId) : success(request.requestId, null),
    });
    const declare = () => bridge.api.declareEmbeddedOrigins(origins(["https://a.example.com"]));
    answers.push((id) => success(id, readyValue(id, 5)));
    await bridge.api.handshake(handshakeRequest(uuid(1)));
    assert.equal((await declare()).status, "success");
    answers.push((id) => failure(id, "REPLAYED"));
    await rejection(bridge.api.handshake(handshakeRequest(uuid(2))));
    assert.equal((await declare()).status, "success");
    answers.push((id) => success(id, upgradeValue(id)));
    assert.equal((await bridge.api.handshake(handshakeRequest(uuid(3)))).kind, "upgradeRequired");
    assert.equal((await rejection(declare())).code, "PROTOCOL_MISMATCH");
  });
});

describe("timed call", () => {
  const timeouts = [
    ["handshake", 10_000, handshakeRequest()],
    ["openExternal", 10_000, { requestId: uuid(1), url: "https://x.example" }],
    ["drainActivations", 10_000, { requestId: uuid(1), acknowledgeActivationIds: [] }],
    ["prepareRemoteNotifications", 90_000, { requestId: uuid(1), userId: uuid(2), workspaceId: "ws" }],
    ["exchangeInstallation", 20_000, exchange()],
    ["revokeInstallation", 20_000, { requestId: uuid(1), userId: uuid(2) }],
    ["revokeStoredInstallation", 20_000, { requestId: uuid(1) }],
    ["presentDesktopNotification", 10_000, present()],
    ["declareEmbeddedOrigins", 10_000, origins([])],
  ];
  for (const [method, ms, request] of timeouts) {
    test(`${method} times out after ${ms} ms and drops a late answer`, async () => {
      let answerLate;
      const late = () => new Promise((resolve) => (answerLate = resolve));
      const bridge = method === "handshake" ? loadBridge({ respond: late }) : await bridgeAt(5, late);
      let outcome;
      const pending = bridge.api[method](request).then(
        (value) => (outcome = { value }),
        (error) => (outcome = { error }),
      );
      await waitFor(() => bridge.ipc.calls.length === 1, "the IPC call");
      mock.timers.tick(ms - 1);
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(outcome, undefined);
      mock.timers.tick(1);
      await pending;
      assert.deepEqual(
        { code: outcome.error.code, message: outcome.error.message, retryable: outcome.error.retryable },
        { code: "TIMEOUT", message: "The native request timed out.", retryable: true },
      );
      answerLate?.(success(bridge.ipc.calls[0].request.requestId, null));
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(outcome.error.code, "TIMEOUT");
    });
  }

  test("a timer that fires before the proof is ready means no IPC call at all", async () => {
    const bridge = loadBridge();
    await bridge.ready();
    const pending = bridge.api.openExternal({ requestId: uuid(1), url: "https://x.example" });
    mock.timers.tick(10_000);
    assert.equal((await rejection(pending)).code, "TIMEOUT");
    for (let i = 0; i < 200; i += 1) await new Promise((resolve) => setImmediate(resolve));
    assert.equal(bridge.ipc.calls.length, 0);
  });

  test("an invoke that rejects or throws gives a local INTERNAL error", async () => {
    for (const invoke of [() => Promise.reject(new Error("denied")), () => { throw new Error("sync"); }]) {
      const bridge = loadBridge({ ipc: { invoke } });
      const error = await rejection(bridge.api.openExternal({ requestId: uuid(1), url: "https://x.example" }));
      assert.equal(error.code, "INTERNAL");
      assert.equal(error.message, "The native request failed.");
    }
  });
});

describe("answer check", () => {
  const id = uuid(1);
  const open = { requestId: id, url: "https://x.example" };
  const drain = { requestId: id, acknowledgeActivationIds: [] };
  const withValue = (value) => success(id, value);
  const ready = (change) => {
    const value = readyValue(id);
    change(value);
    return withValue(value);
  };
  const EVERY_OPTIONAL_ID = { connectedAccountId: "c", chatId: "-12", messageId: "9223372036854775807", ticketId: "t", reminderId: "r" };
  const notificationTarget = (extra) => ({
    activationId: uuid(50),
    kind: "notification",
    receivedAtUnixMs: 1,
    target: { kind: "notification", eventId: "e", workspaceId: "w", ...extra },
  });
  // [name, method, request, answer, accepted?]
  const cases = [
    ["a well-formed native failure", "openExternal", open, failure(id, "UNAUTHORIZED_ORIGIN"), true],
    ["a failure with the empty requestId of an unread request", "openExternal", open, failure("", "INVALID_ARGUMENT"), false],
    ["a failure whose message is not its code's text", "openExternal", open, failure(id, "INTERNAL", { message: "The request is invalid." }), false],
    ["a failure with an upper-case correlationId", "openExternal", open, failure(id, "INTERNAL", { correlationId: UPPER }), false],
    ["a failure with an unknown code", "openExternal", open, failure(id, "INTERNAL", { code: "NOPE" }), false],
    ["a failure with a string retryable", "openExternal", open, failure(id, "INTERNAL", { retryable: "false" }), false],
    ["a success for another requestId", "openExternal", open, success(uuid(2), null), false],
    ["a success for the requestId in another case", "openExternal", { ...open, requestId: UPPER }, success(UPPER.toLowerCase(), null), false],
    ["a success with an extra member", "openExternal", open, { ...withValue(null), extra: 1 }, false],
    ["a success whose value is not null", "openExternal", open, withValue({}), false],
    ["an unknown status", "openExternal", open, { status: "pending", requestId: id, value: null }, false],
    ["an answer that is not an object", "openExternal", open, "ok", false],
    ["32 activations", "drainActivations", drain, withValue(Array.from({ length: 32 }, (_, i) => deepLink(i + 1))), true],
    ["33 activations", "drainActivations", drain, withValue(Array.from({ length: 33 }, (_, i) => deepLink(i + 1))), false],
    ["an activation with an extra member", "drainActivations", drain, withValue([{ ...deepLink(1), extra: 1 }]), false],
    ["a deep link to //host", "drainActivations", drain, withValue([deepLink(1, "//evil.example/x")]), false],
    ["a deep link with a fragment", "drainActivations", drain, withValue([deepLink(1, "/a#b")]), false],
    ["a deep link with a notification target", "drainActivations", drain, withValue([{ ...deepLink(1), kind: "notification" }]), false],
    ["a notification with every optional id", "drainActivations", drain, withValue([notificationTarget(EVERY_OPTIONAL_ID)]), true],
    ["a notification with chatId beyond 64 bits", "drainActivations", drain, withValue([notificationTarget({ chatId: "9223372036854775808" })]), false],
    ["a notification with chatId +12", "drainActivations", drain, withValue([notificationTarget({ chatId: "+12" })]), false],
    ["a negative receivedAtUnixMs", "drainActivations", drain, withValue([{ ...deepLink(1), receivedAtUnixMs: -1 }]), false],
    ["a ready handshake at minor 6", "handshake", handshakeRequest(id), ready((v) => (v.protocolVersion.minor = 6)), false],
    ["a ready handshake for another app origin", "handshake", handshakeRequest(id), ready((v) => (v.appUrl = `${APP_ORIGIN}/`)), false],
    ["a ready handshake with 12 capabilities", "handshake", handshakeRequest(id), ready((v) => delete v.capabilities.desktopWindow), false],
    ["a ready handshake with an upper-case fingerprint", "handshake", handshakeRequest(id), ready((v) => (v.contractFingerprint = "AB".repeat(32))), false],
    ["a ready handshake with an empty appVersion", "handshake", handshakeRequest(id), ready((v) => (v.appVersion = "")), false],
    ["a ready handshake whose value names another requestId", "handshake", handshakeRequest(id), ready((v) => (v.requestId = uuid(2))), false],
    ["an upgradeRequired handshake with any native minor", "handshake", handshakeRequest(id), withValue({ ...upgradeValue(id), nativeProtocolVersion: { major: 3, minor: 900 } }), true],
    ["an upgradeRequired handshake with an unknown safeAction", "handshake", handshakeRequest(id), withValue({ ...upgradeValue(id), safeAction: "reinstall" }), false],
    ["a handshake of another kind", "handshake", handshakeRequest(id), withValue({ ...upgradeValue(id), kind: "later" }), false],
  ];
  for (const [name, method, request, answer, accepted] of cases) {
    test(`${name}: ${accepted ? "accepted" : "local INTERNAL"}`, async () => {
      const bridge = loadBridge({ respond: () => structuredClone(answer) });
      const outcome = bridge.api[method](request);
      if (accepted) {
        const result = await outcome;
        if (method !== "handshake") assert.deepEqual(plain(result), answer);
      } else {
        const error = await rejection(outcome);
        assert.equal(error.code, "INTERNAL");
        assert.equal(error.message, "The native request failed.");
      }
    });
  }

  test("a native failure to a handshake rejects with the native code and local text", async () => {
    const bridge = loadBridge({ respond: (command, request) => failure(request.requestId, "REPLAYED") });
    const error = await rejection(bridge.api.handshake(handshakeRequest()));
    assert.equal(error.code, "REPLAYED");
    assert.equal(error.message, "The native request failed.");
    assert.equal(error.retryable, false);
    assert.notEqual(error.correlationId, uuid(999));
    assert.match(error.correlationId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test("without crypto.randomUUID every local error carries the fixed correlationId", async () => {
    const bridge = loadBridge();
    delete bridge.window.crypto.randomUUID;
    const error = await rejection(bridge.api.openExternal({ requestId: 1, url: "x" }));
    assert.equal(error.correlationId, "00000000-0000-4000-8000-000000000000");
  });
});
