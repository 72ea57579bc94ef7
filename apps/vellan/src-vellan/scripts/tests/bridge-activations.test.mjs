// The activation machinery on the page: wake drains, the seen cache, the
// buffer, acknowledgements and tear-down.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";
import { deepLink, defaultResponder, loadBridge, quiet, success, failure, uuid, waitFor } from "./bridge-harness.mjs";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

// A bridge whose native side answers drains from a script: each entry takes
// the drain request and gives the answer (or a promise of it); an empty
// script answers an empty list.
async function activationBridge() {
  const script = [];
  const bridge = loadBridge({
    respond(command, request) {
      if (command !== "native_drain_activations") return defaultResponder(command, request);
      const next = script.shift();
      return next ? next(request) : success(request.requestId, []);
    },
  });
  await bridge.ready();
  const drains = () => bridge.ipc.calls.filter((call) => call.command === "native_drain_activations").map((call) => call.request);
  return { ...bridge, script, drains };
}

const returning = (...activations) => (request) => success(request.requestId, activations);
const range = (from, count) => Array.from({ length: count }, (_, i) => deepLink(from + i));
const ids = (activations) => Array.from(activations, (activation) => activation.activationId);
function held() {
  let release;
  const answer = (request) => new Promise((resolve) => (release = (activations) => resolve(success(request.requestId, activations))));
  return { answer, release: (activations = []) => release(activations) };
}
function recorder() {
  const seen = [];
  const listener = (activation) => seen.push(activation.activationId);
  return { seen, listener };
}

describe("wake drains", () => {
  test("hand each new activation to the listeners once and acknowledge it in a follow-up drain", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    bridge.script.push(returning(deepLink(1), deepLink(2)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2, "follow-up drain");
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(1), uuid(2)]);
    const [first, second] = bridge.drains();
    assert.deepEqual(first.acknowledgeActivationIds, []);
    assert.deepEqual(second.acknowledgeActivationIds, [uuid(1), uuid(2)]);
    assert.match(first.requestId, /^[0-9a-f-]{36}$/);
    assert.notEqual(first.requestId, second.requestId);
    assert.equal(bridge.drains().length, 2);
  });

  test("wake cues during a drain collapse into exactly one more drain, and their payload is never read", async () => {
    const bridge = await activationBridge();
    const first = held();
    bridge.script.push(first.answer);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    let payloadRead = false;
    for (let i = 0; i < 2; i += 1) {
      const cue = new CustomEvent("pelliward://activation");
      Object.defineProperty(cue, "detail", { get: () => ((payloadRead = true), deepLink(5)) });
      bridge.events.dispatchEvent(cue);
    }
    first.release();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    assert.equal(bridge.drains().length, 2);
    assert.equal(payloadRead, false);
  });

  test("an activation returned by two drains before its acknowledgement reaches the native side is handed over once", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    // The follow-up drain fails, so the id is still pending when the next
    // wake drain gets the same activation again.
    bridge.script.push(returning(deepLink(1)), (request) => failure(request.requestId, "INTERNAL"), returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 3);
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(1)]);
    assert.deepEqual(bridge.drains()[1].acknowledgeActivationIds, [uuid(1)]);
    assert.deepEqual(bridge.drains()[2].acknowledgeActivationIds, [uuid(1)]);
  });

  test("an acknowledged id is forgotten: the same activation later reaches the listeners again", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    bridge.script.push(returning(deepLink(1)), returning(), returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 4);
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(1), uuid(1)]);
  });

  test("the 33rd acknowledgement id waits for the next wake drain", async () => {
    const bridge = await activationBridge();
    // Activation 100 is buffered while nobody listens.
    bridge.script.push(returning(deepLink(100)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    await quiet(bridge);
    // A drain is in flight when the listener takes the buffered activation;
    // that drain then brings 32 more, so 33 ids are pending.
    const inFlight = held();
    bridge.script.push(inFlight.answer);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    inFlight.release(range(1, 32));
    await waitFor(() => bridge.drains().length === 3);
    await quiet(bridge);
    assert.equal(seen.length, 33);
    assert.equal(bridge.drains().length, 3);
    assert.deepEqual(bridge.drains()[2].acknowledgeActivationIds, [uuid(100), ...ids(range(1, 31))]);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 4);
    assert.deepEqual(bridge.drains()[3].acknowledgeActivationIds, [uuid(32)]);
  });

  test("a failed or timed-out wake drain keeps its ids pending and schedules no retry", async () => {
    const bridge = await activationBridge();
    const { listener } = recorder();
    bridge.api.onActivation(listener);
    const stuck = held();
    bridge.script.push(returning(deepLink(1)), stuck.answer);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    mock.timers.tick(10_000);
    await quiet(bridge);
    assert.equal(bridge.drains().length, 2);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 3);
    assert.deepEqual(bridge.drains()[2].acknowledgeActivationIds, [uuid(1)]);
  });
});

describe("listeners", () => {
  test("with no listener activations are buffered (32 at most, oldest dropped) and go to the first listener", async () => {
    const bridge = await activationBridge();
    bridge.script.push(returning(...range(1, 20)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    await quiet(bridge);
    bridge.script.push(returning(...range(1, 20), ...range(21, 12)), returning(...range(33, 8)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 3);
    await quiet(bridge);
    assert.equal(bridge.drains().length, 3);
    const first = recorder();
    const second = recorder();
    bridge.api.onActivation(first.listener);
    bridge.api.onActivation(second.listener);
    assert.deepEqual(first.seen, ids(range(9, 32)));
    assert.deepEqual(second.seen, []);
    await waitFor(() => bridge.drains().length === 4);
    assert.deepEqual(bridge.drains()[3].acknowledgeActivationIds, ids(range(9, 32)));
  });

  test("a listener registered twice is called twice; unsubscribing twice is harmless", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    const unsubscribe = bridge.api.onActivation(listener);
    bridge.api.onActivation(listener);
    bridge.script.push(returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(1), uuid(1)]);
    unsubscribe();
    unsubscribe();
    bridge.script.push(returning(deepLink(2)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 4);
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(1), uuid(1), uuid(2)]);
  });

  test("a throwing listener does not stop the others; when all throw the activation stays unacknowledged", async () => {
    const bridge = await activationBridge();
    const good = recorder();
    let throwing = true;
    let attempts = 0;
    const bad = () => {
      attempts += 1;
      if (throwing) throw new Error("listener");
    };
    const unsubscribeGood = bridge.api.onActivation(good.listener);
    bridge.api.onActivation(bad);
    bridge.script.push(returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 2);
    await quiet(bridge);
    assert.deepEqual(good.seen, [uuid(1)]);
    assert.deepEqual(bridge.drains()[1].acknowledgeActivationIds, [uuid(1)]);
    unsubscribeGood();
    bridge.script.push(returning(deepLink(2)), returning(deepLink(2)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 3);
    await quiet(bridge);
    assert.equal(bridge.drains().length, 3);
    throwing = false;
    bridge.wake();
    await waitFor(() => bridge.drains().length === 5);
    await quiet(bridge);
    assert.deepEqual(bridge.drains()[3].acknowledgeActivationIds, []);
    assert.deepEqual(bridge.drains()[4].acknowledgeActivationIds, [uuid(2)]);
    assert.equal(attempts, 3);
  });

  test("a buffered activation that the new listener throws on stays buffered for the next one", async () => {
    const bridge = await activationBridge();
    bridge.script.push(returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    await quiet(bridge);
    const unsubscribe = bridge.api.onActivation(() => {
      throw new Error("not yet");
    });
    unsubscribe();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    assert.deepEqual(seen, [uuid(1)]);
  });

  test("onActivation refuses a non-function synchronously", async () => {
    const bridge = await activationBridge();
    for (const value of [undefined, null, {}, "f"]) {
      assert.throws(() => bridge.api.onActivation(value), (error) => error.code === "INVALID_ARGUMENT");
    }
  });
});

describe("public drains", () => {
  test("give the caller only unseen activations, and a later wake drain does not hand them to listeners", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    bridge.script.push(returning(deepLink(1)), returning(deepLink(1), deepLink(2)));
    const envelope = await bridge.api.drainActivations({ requestId: uuid(0x500), acknowledgeActivationIds: [] });
    assert.deepEqual(ids(envelope.value), [uuid(1)]);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 3);
    await quiet(bridge);
    assert.deepEqual(seen, [uuid(2)]);
    assert.deepEqual(bridge.drains()[2].acknowledgeActivationIds, [uuid(2)]);
  });

  test("the seen cache forgets an id after ten minutes", async () => {
    const bridge = await activationBridge();
    bridge.script.push(returning(deepLink(1)), returning(deepLink(1)), returning(deepLink(1)));
    const drain = async () => ids((await bridge.api.drainActivations({ requestId: uuid(Date.now()), acknowledgeActivationIds: [] })).value);
    assert.deepEqual(await drain(), [uuid(1)]);
    mock.timers.tick(599_999);
    assert.deepEqual(await drain(), []);
    mock.timers.tick(1);
    assert.deepEqual(await drain(), [uuid(1)]);
  });

  test("drains reach the native side one after another", async () => {
    const bridge = await activationBridge();
    const first = held();
    bridge.script.push(first.answer);
    const one = bridge.api.drainActivations({ requestId: uuid(1), acknowledgeActivationIds: [] });
    const two = bridge.api.drainActivations({ requestId: uuid(2), acknowledgeActivationIds: [] });
    await waitFor(() => bridge.drains().length === 1);
    await quiet(bridge);
    assert.equal(bridge.drains().length, 1);
    first.release();
    await Promise.all([one, two]);
    assert.deepEqual(bridge.drains().map((request) => request.requestId), [uuid(1), uuid(2)]);
  });
});

describe("page hide", () => {
  test("tears the machinery down: buffered activations are gone, wake cues do nothing, drains still work", async () => {
    const bridge = await activationBridge();
    bridge.script.push(returning(deepLink(1)));
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    await quiet(bridge);
    bridge.pageHide();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    bridge.wake();
    await quiet(bridge);
    assert.deepEqual(seen, []);
    assert.equal(bridge.drains().length, 1);
    const envelope = await bridge.api.drainActivations({ requestId: uuid(9), acknowledgeActivationIds: [] });
    assert.equal(envelope.status, "success");
  });

  test("a wake drain in flight at page hide exposes nothing", async () => {
    const bridge = await activationBridge();
    const { seen, listener } = recorder();
    bridge.api.onActivation(listener);
    const inFlight = held();
    bridge.script.push(inFlight.answer);
    bridge.wake();
    await waitFor(() => bridge.drains().length === 1);
    bridge.pageHide();
    inFlight.release([deepLink(1)]);
    await quiet(bridge);
    const late = recorder();
    bridge.api.onActivation(late.listener);
    assert.deepEqual([...seen, ...late.seen], []);
    assert.equal(bridge.drains().length, 1);
  });
});
