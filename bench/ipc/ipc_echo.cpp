// A bare WebKitGTK window that times the page -> native -> page round trip of a script-message
// handler with reply: the reference for the program's own invoke path (ipc-roundtrip.sh).
// The native side only echoes the text it got. With --relay the handler lives in an isolated
// script world and the page reaches it through a relay script and document events, the other
// way to keep the channel away from child frames. With --invoke-shaped the page does what the
// program's page does for one invoke (writes each message as its page-side script does, reads the
// answer with JSON.parse in a .then) and the native side answers at once with a fixed answer of the
// size and form of the program's refusal: the program's invoke without the program's native work.
//
// Usage: ipc_echo [--relay | --invoke-shaped] [--calls N] [--warmup N] [--batch N] [--size BYTES]
// Prints one JSON line: {"mode", "calls", "median_ms", "p10_ms", "p90_ms"}, taken over batches
// of N calls (default 500; the mean time per call of each batch); exit 1 on failure.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kWorld = "relay";

// Runs in the isolated world of the top frame only: passes calls from the page to the handler
// and answers back, both as document events whose detail is "<id>:<text>".
constexpr const char* kRelayScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.echo;
  document.addEventListener('bench-call', function (event) {
    var detail = event.detail;
    var colon = detail.indexOf(':');
    var id = detail.slice(0, colon);
    handler.postMessage(detail.slice(colon + 1)).then(function (answer) {
      document.dispatchEvent(new CustomEvent('bench-answer', {detail: id + ':' + answer}));
    });
  });
})();)JS";

// The page: `call` is one round trip; the figures go to the title, which the native side reads.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
const params = new URLSearchParams(location.search);
const relay = params.get('relay') === '1';
const calls = Number(params.get('calls'));
const warmup = Number(params.get('warmup'));
// The page's clock ticks in whole milliseconds here, so a sample is the mean of a batch long
// enough (a few hundred calls) that the tick is lost in it.
const BATCH = Number(params.get('batch'));
const shaped = params.get('shaped') === '1';
const message = JSON.stringify({command: 'echo', payload: {text: 'x'.repeat(Number(params.get('size')))}});
let call;
// `make(count)`, where set, makes the arguments of a batch before its timing starts; `check`
// tests an answer.
let make = null;
let check = (answer) => answer === message;
if (shaped) {
  // As the program's page-side script and the round-trip page do it.
  const handler = window.webkit.messageHandlers.echo;
  const send = Function.prototype.call.bind(handler.postMessage, handler);
  const head = '{"token":' + JSON.stringify('5'.repeat(64)) + ',"origin":' +
    JSON.stringify(location.origin) + ',"command":';
  const answered = (text) => JSON.parse(text);
  const refused = (error) => {
    throw error && typeof error.message === 'string' ? error.message : String(error);
  };
  const nonce = '0'.repeat(64);
  make = (count) => Array.from({length: count}, () => ({request: JSON.stringify(
    {requestId: crypto.randomUUID(), acknowledgeActivationIds: []}), proof: {nonce}}));
  call = (args) => {
    const payload = JSON.stringify(args);
    return send(head + JSON.stringify('native_drain_activations') + ',"payload":' + payload + '}')
      .then(answered, refused);
  };
  check = (answer) => answer.status === 'failure' && answer.error.code === 'INVALID_PROOF';
} else if (relay) {
  const pending = new Map();
  let next = 0;
  document.addEventListener('bench-answer', (event) => {
    const colon = event.detail.indexOf(':');
    const id = Number(event.detail.slice(0, colon));
    pending.get(id)(event.detail.slice(colon + 1));
    pending.delete(id);
  });
  call = (text) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    document.dispatchEvent(new CustomEvent('bench-call', {detail: id + ':' + text}));
  });
} else {
  const handler = window.webkit.messageHandlers.echo;
  call = (text) => handler.postMessage(text);
}
(async () => {
  try {
    // As on the program's page: timed once the start-up has settled.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const times = [];
    for (let i = 0; i < warmup + calls; i += BATCH) {
      const batch = make ? make(BATCH) : null;
      const started = performance.now();
      for (let j = 0; j < BATCH; j += 1) {
        if (!check(await call(batch ? batch[j] : message))) throw new Error('unexpected answer');
      }
      const took = (performance.now() - started) / BATCH;
      if (i >= warmup) times.push(took);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    document.title = 'result:' + JSON.stringify({mode: shaped ? 'shaped' : relay ? 'relay' : 'main', calls,
      median_ms: at(0.5), p10_ms: at(0.1), p90_ms: at(0.9)});
  } catch (error) {
    document.title = 'error:' + String(error);
  }
})();
</script>)HTML";

int status = 1;
bool shaped = false;

// The program's answer to the round-trip page's refused call, with a fixed correlation id.
constexpr const char* kShapedAnswer =
    R"({"status":"failure","requestId":"","error":{"code":"INVALID_PROOF","message":)"
    R"("The native bridge proof is invalid.","retryable":false,)"
    R"("correlationId":"0b7f6d2e-93c1-4a57-8e0d-5c2a1f9b3e64"}})";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  char* text = jsc_value_to_string(value);
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), shaped ? kShapedAnswer : text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr) {
    return;
  }
  if (std::strncmp(title, "result:", 7) == 0) {
    std::printf("%s\n", title + 7);
    status = 0;
    gtk_main_quit();
  } else if (std::strncmp(title, "error:", 6) == 0) {
    std::fprintf(stderr, "ipc_echo: %s\n", title + 6);
    gtk_main_quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool relay = false;
  long calls = 2000;
  long warmup = 200;
  long batch = 500;
  long size = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--relay") {
      relay = true;
    } else if (arg == "--invoke-shaped") {
      shaped = true;
    } else if (i + 1 < argc &&
               (arg == "--calls" || arg == "--warmup" || arg == "--batch" || arg == "--size")) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      (arg == "--calls"    ? calls
       : arg == "--warmup" ? warmup
       : arg == "--batch"  ? batch
                           : size) = value;
    } else {
      std::fprintf(stderr,
                   "usage: ipc_echo [--relay | --invoke-shaped] [--calls N] [--warmup N] [--batch "
                   "N] [--size BYTES]\n");
      return 2;
    }
  }
  if (relay && shaped) {
    std::fprintf(stderr, "ipc_echo: --relay and --invoke-shaped do not go together\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  // As the program: the web-process sandbox on, one window of the program's size.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo",
                                                                         relay ? kWorld : nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_message),
                   nullptr);
  if (relay) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  const std::string base = "https://bench.invalid/?relay=" + std::string(relay ? "1" : "0") +
                           "&shaped=" + std::string(shaped ? "1" : "0") +
                           "&calls=" + std::to_string(calls) + "&warmup=" + std::to_string(warmup) +
                           "&batch=" + std::to_string(batch) + "&size=" + std::to_string(size);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, base.c_str());
  gtk_main();
  return status;
}
