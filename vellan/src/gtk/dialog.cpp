// Message dialogs: shown from the main loop, answered on a thread of their own.

#include <thread>

#include "backend.hpp"
#include "main_thread.hpp"

namespace vellan::gtk {
namespace {

// Anything but a warning or an error, even a value outside the enum, falls through to the info
// type.
GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* self, gint response, gpointer data) {
  auto* callback = static_cast<DialogCallback*>(data);
  // Only the OK button confirms; closing the window arrives as GTK_RESPONSE_DELETE_EVENT and so
  // counts as cancel.
  const DialogAnswer answer{
      response == GTK_RESPONSE_OK ? DialogAnswer::Kind::ok : DialogAnswer::Kind::cancel, {}};
  if (*callback) {
    // The callback leaves its heap holder for a thread of its own, so it may block without
    // stalling the main loop; clearing the holder afterwards keeps a second response from
    // answering twice.
    std::thread([callback = std::move(*callback), answer] { callback(answer); }).detach();
    *callback = nullptr;
  }
  gtk_widget_destroy(GTK_WIDGET(self));
}

void show(const MessageDialog& dialog, DialogCallback on_answer) {
  // The "%s" format keeps a percent sign in the message from being read as a conversion.
  GtkWidget* widget =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                             GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  // The connection owns the heap copy of the callback: destroying the dialog in on_response drops
  // the handler, and the lambda then deletes the copy.
  g_signal_connect_data(
      widget, "response", G_CALLBACK(on_response), new DialogCallback(std::move(on_answer)),
      [](gpointer data, GClosure*) { delete static_cast<DialogCallback*>(data); }, GConnectFlags{});
  gtk_widget_show_all(widget);
}

}  // namespace

void GtkApp::show_message_dialog(MessageDialog dialog, DialogCallback on_answer) {
  post_to_main([dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
    show(dialog, std::move(on_answer));
  });
}

}  // namespace vellan::gtk
