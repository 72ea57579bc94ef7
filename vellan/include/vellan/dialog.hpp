#pragma once
// Message dialogs without a parent window.

#include <functional>
#include <string>

namespace vellan {

struct MessageDialog {
  enum class Kind { info, warning, error };
  std::string title;
  std::string message;
  Kind kind = Kind::info;
  std::string ok_label;
  std::string cancel_label;
};

struct DialogAnswer {
  enum class Kind { ok, cancel, yes, no, custom };
  Kind kind = Kind::cancel;
  std::string text;  // the button's text for custom answers

  friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

// Called once, on a thread of the dialog facility (never the main thread).
using DialogCallback = std::function<void(DialogAnswer answer)>;

}  // namespace vellan
