// The proof the script computes is the one the native verifier checks; the
// shared vector file holds the script's own output and must stay current.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { DOMAIN_TAG, expectedNonce, loadBridge, handshakeRequest, uuid } from "./bridge-harness.mjs";
import { VECTORS_PATH, VECTOR_REQUESTS, computeVectors } from "./proof-vectors.mjs";

const stored = JSON.parse(readFileSync(VECTORS_PATH, "utf8"));

test("the shared vector file matches what the script computes now", async () => {
  assert.equal(stored.domainTag, DOMAIN_TAG);
  assert.equal(DOMAIN_TAG.length, 19);
  assert.equal(stored.secret.length, 32);
  assert.ok(stored.cases.some((entry) => /[^\x00-\x7f]/.test(entry.request)), "a case with non-ASCII text");
  const fresh = await computeVectors(VECTOR_REQUESTS, stored.secret);
  assert.deepEqual(fresh.cases, stored.cases, "regenerate with: node write-proof-vectors.mjs");
});

test("each stored nonce is HMAC-SHA-256 over tag, NUL, command, NUL and the UTF-8 request text", () => {
  for (const { command, request, nonce } of stored.cases) {
    assert.equal(nonce, expectedNonce(command, request, stored.secret), command);
    // One changed byte of the signed text, the command or the key breaks it.
    assert.notEqual(nonce, expectedNonce(command, `${request} `, stored.secret));
    assert.notEqual(nonce, expectedNonce(`${command}x`, request, stored.secret));
    assert.notEqual(nonce, expectedNonce(command, request, stored.secret.map((byte, i) => (i === 31 ? byte ^ 1 : byte))));
  }
});

test("the proof is keyed by the filled secret: another launch's secret signs differently", async () => {
  const other = stored.secret.map((byte) => (byte + 1) % 256);
  const bridge = loadBridge({ secret: other });
  await bridge.api.handshake(handshakeRequest(uuid(0x101)));
  const [call] = bridge.ipc.calls;
  assert.equal(call.nonce, expectedNonce(call.command, call.requestText, other));
  assert.notEqual(call.nonce, stored.cases[0].nonce);
});
