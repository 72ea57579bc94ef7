// Proof vectors shared with the native verifier's tests: each nonce is the
// one the bridge script itself computed and sent for the request text.
import { fileURLToPath } from "node:url";
import { DOMAIN_TAG, SECRET, handshakeRequest, loadBridge, uuid, waitFor } from "./bridge-harness.mjs";

export const VECTORS_PATH = fileURLToPath(new URL("../../tests/data/proof-vectors.json", import.meta.url));

export const METHOD_OF = {
  native_handshake: "handshake",
  native_open_external: "openExternal",
  native_drain_activations: "drainActivations",
  native_present_desktop_notification: "presentDesktopNotification",
};

// The requests behind the shared file; non-ASCII text exercises the UTF-8
// encoding of the signed bytes (two-, three- and four-byte sequences).
export const VECTOR_REQUESTS = [
  ["native_handshake", handshakeRequest(uuid(0x101))],
  ["native_open_external", { requestId: uuid(0x102), url: "https://example.com/caf\u00e9?q=\u65e5\u672c&e=\u{1f600}" }],
  ["native_drain_activations", { requestId: uuid(0x103), acknowledgeActivationIds: [uuid(0x201), uuid(0x202)] }],
  [
    "native_present_desktop_notification",
    { requestId: uuid(0x104), eventId: "evt_42", workspaceId: "ws-7", title: "Zo\u00eb wrote", body: "\u00abSalut\u00bb \u2014 \"ok\"\\" },
  ],
];

// Sends each request through the script and records what reached the IPC
// object: the request text and the nonce of the script's own proof.
export async function computeVectors(requests = VECTOR_REQUESTS, secret = SECRET) {
  const bridge = loadBridge({ secret });
  await bridge.api.handshake(handshakeRequest(uuid(0x100)));
  const cases = [];
  for (const [command, request] of requests) {
    const before = bridge.ipc.calls.length;
    await bridge.api[METHOD_OF[command]](request);
    await waitFor(() => bridge.ipc.calls.length === before + 1);
    const call = bridge.ipc.calls[before];
    cases.push({ command: call.command, request: call.requestText, nonce: call.nonce });
  }
  return { domainTag: DOMAIN_TAG, secret: [...secret], cases };
}
