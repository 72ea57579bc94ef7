#pragma once
// The notification facility: posts one desktop notification and waits for the user's answer.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vellan/image.hpp"

namespace vellan {

struct NotificationAction {
  std::string id;     // e.g. "default"
  std::string label;  // e.g. "Otwórz"
};

struct NotificationSpec {
  std::string app_name;  // "Pelliward"
  std::string summary;
  std::string body;
  std::vector<NotificationAction> actions;
  std::string icon;  // the program's icon: a name of the desktop's icon theme; empty: none
  // The same icon for the servers that find none by its name (the backend fills them in): the
  // absolute path of its installed file, else its pixels. Neither: only the name is sent.
  std::string icon_file{};
  RgbaImage icon_image{};
};

struct NotificationResponse {
  enum class Kind { none, clicked, action, closed, reply };
  Kind kind = Kind::none;
  std::string text;  // action: the action's key; closed: unused/empty; reply: the typed text
};

// A built, not yet delivered notification. deliver() is called at most once, on a thread of its
// own (never the main thread); it blocks until the user answers or the facility gives up (server
// left the bus, connection closed: an error, never a hang).
class PreparedNotification {
 public:
  virtual ~PreparedNotification() = default;
  [[nodiscard]] virtual std::expected<NotificationResponse, std::string> deliver() = 0;
  // Gives the notification up: a deliver() that waits takes it off the desktop and returns
  // `none`; one that has not posted it yet returns `none` without posting. Any thread, any
  // time, more than once.
  virtual void withdraw() = 0;
};

using NotificationFactory =
    std::function<std::expected<std::unique_ptr<PreparedNotification>, std::string>(
        const NotificationSpec&)>;

}  // namespace vellan
