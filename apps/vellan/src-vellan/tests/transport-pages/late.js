// A deferred module script: it runs after parsing, before DOMContentLoaded, and must hear the
// ready event too. Then the page checks the bridge and its same-origin child frame, reports and
// moves on to the page with the strictest policy.
addEventListener('pelliward:native-ready', (event) => heard.module.push(describe(event)));

// Until `test` holds, however long a loaded machine takes (run.sh's time-out ends a page that
// never gets there).
const until = (test) => new Promise((resolve) => {
  const poll = () => (test() ? resolve() : setTimeout(poll, 10));
  poll();
});

(async () => {
  let handshake;
  try {
    handshake = (await window.pelliwardNative.handshake({
      requestId: crypto.randomUUID(), webRevision: 'e2e', supportedProtocolMajors: [2],
      knownContractFingerprints: ['__CONTRACT_FINGERPRINT__']})).kind;
  } catch (error) {
    handshake = 'failed: ' + (error && (error.code || error.message) || String(error));
  }
  await until(() => heard.first.length > 0 && heard.module.length > 0);
  // Time for a second event, which must not come.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const report = {page: 'connect-self', handshake, heard, child: await childResult};
  await fetch('/__report', {method: 'POST', body: JSON.stringify(report)});
  location.href = '/strict.html';
})();
