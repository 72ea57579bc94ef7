#pragma once
// The notification facility over the desktop notification service on the session bus
// (org.freedesktop.Notifications). Needs GIO but no display.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "vellan/notification.hpp"

namespace vellan::notify {

// Checks that the bus at `bus_address` is reachable and that a notification server owns its
// name (starting it when nobody does and the bus can start it: D-Bus activation), asks the
// server's capabilities, then keeps what posting needs. The spec's body is plain
// text: for a server that reads the body as markup ("body-markup") it is sent escaped, so the
// user sees the text itself; the summary is plain text to every server and goes as given.
// `desktop_entry` names the program's installed desktop file without ".desktop" (the
// "desktop-entry" hint). Blocking; any thread.
//
// Every notification prepared or waiting on one bus shares one connection to it (see
// notification_bus.hpp): its thread hears the server's ActionInvoked and NotificationClosed
// and hands each to the delivery waiting for that id. The prepared notification's deliver()
// posts through it and waits for the answer to its id; it fails instead of waiting on when the
// server's name loses its owner or the connection closes. Mapping: ActionInvoked "default" =
// clicked, another key = action with that key; NotificationClosed reason 2 = closed, any other
// reason = none.
//
// Every bus step, here and in deliver() (connecting, the name's owner, the capabilities,
// Notify), fails once it has waited `step_limit` for an answer: a bus or a server that stops
// answering never holds the calling thread. The shared connection keeps the limit of the call
// that opened it.
inline constexpr std::chrono::milliseconds kDefaultStepLimit{5000};

[[nodiscard]] std::expected<std::unique_ptr<PreparedNotification>, std::string>
build_freedesktop_notification(const NotificationSpec& spec, std::string desktop_entry,
                               const std::string& bus_address,
                               std::chrono::milliseconds step_limit = kDefaultStepLimit);

}  // namespace vellan::notify
