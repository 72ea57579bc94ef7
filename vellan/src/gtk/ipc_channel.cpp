// Invokes from pages: a script-message handler with reply. Unlike a fetch of a custom scheme it
// is not subject to the page's Content-Security-Policy, but it does not say which frame called,
// and every frame's page world can post to it. So the page-side object, injected into top-level
// documents only, adds this process's random token and its document's origin; the native side
// checks both (ipc_message.hpp) before anything else.

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

#include "backend.hpp"
#include "dispatch.hpp"
#include "gobject_ptr.hpp"
#include "ipc_message.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {
namespace {

constexpr const char* kHandlerName = "vellanIpc";

// The token lives outside `invoke`, whose source text a page can read. Page code that runs
// while the payload is written (toJSON, getters) never sees it: the payload is written on its
// own and the message is put together from plain strings.
constexpr std::string_view kIpcScriptTemplate = R"JS((function () {
  if (window.__VELLAN_IPC__) {
    return;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vellanIpc;
  if (!channel || typeof channel.postMessage !== 'function') {
    return;
  }
  // Taken now, before any page script can replace them. `send` is postMessage bound to the
  // channel, so a call needs no argument array.
  var send = Function.prototype.call.bind(channel.postMessage, channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var reject = Promise.reject.bind(Promise);
  // The part of every message that never changes, put together once.
  var head = '{"token":' + stringify('__VELLAN_IPC_TOKEN__') + ',"origin":' +
    stringify(window.location.origin) + ',"command":';
  function answered(text) {
    return parse(text);
  }
  function refused(error) {
    throw error && typeof error.message === 'string' ? error.message : toText(error);
  }
  function invoke(command, args) {
    var message;
    try {
      var payload = stringify(args === undefined ? {} : args);
      if (typeof payload !== 'string') {
        return reject('invoke arguments are not JSON');
      }
      message = head + stringify(toText(command)) + ',"payload":' + payload + '}';
    } catch (e) {
      return reject(toText(e));
    }
    return send(message).then(answered, refused);
  }
  Object.defineProperty(window, '__VELLAN_IPC__', {
    value: Object.freeze({invoke: invoke}),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::resolved: {
      GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
      GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes));
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value.get());
      break;
    }
    case Answer::Kind::rejected:
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
      break;
    case Answer::Kind::dropped:
      webkit_script_message_reply_return_error_message(reply,
                                                       "the command ended without an answer");
      break;
  }
}

// Every message is answered, now or later, so the reply is always ours to give.
constexpr gboolean kReplyIsOurs = 1;

gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer) {
  guarded([&] {
    if (GtkApp* app = serving_app()) {
      app->handle_ipc_message(manager, value, reply);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the application has ended");
    }
  });
  return kReplyIsOurs;
}

}  // namespace

std::string ipc_script() {
  std::string script(kIpcScriptTemplate);
  const std::string_view placeholder = "__VELLAN_IPC_TOKEN__";
  script.replace(script.find(placeholder), placeholder.size(), ipc_token());
  return script;
}

void connect_ipc_channel(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  g_signal_connect(manager,
                   fmt::format("script-message-with-reply-received::{}", kHandlerName).c_str(),
                   G_CALLBACK(on_message), nullptr);
}

void GtkApp::handle_ipc_message(WebKitUserContentManager* manager, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto refuse = [&](const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  };
  auto webview = webview_for(manager);
  if (!webview) {
    return refuse("invoke from an unknown web view");
  }
  if (jsc_value_is_string(value) == FALSE) {
    return refuse("invoke message is malformed");
  }
  GCharPtr text(jsc_value_to_string(value));
  auto call = read_ipc_message(text.get(), ipc_token(), webview->current_url());
  if (!call) {
    return refuse(call.error());
  }
  auto sink = [reply = std::shared_ptr<WebKitScriptMessageReply>(
                   webkit_script_message_reply_ref(reply), ReplyUnref{}),
               context = std::shared_ptr<JSCContext>(ref_object(context))](Answer answer) {
    auto respond = [reply, context, answer = std::move(answer)] {
      reply_with(reply.get(), context.get(), answer);
    };
    if (on_main_thread()) {
      respond();
    } else {
      post_to_main(std::move(respond));
    }
  };
  deliver_invoke(shared_from_this(), &registration_.access_table, registration_.command_handler,
                 std::move(webview), std::move(call->command), std::move(call->payload),
                 std::move(sink));
}

}  // namespace vellan::gtk
