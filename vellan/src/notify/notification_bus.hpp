#pragma once
// One connection to the bus for every notification prepared or waiting on it. A thread of its
// own reads the connection, with one match rule for each signal of the notification service:
// it keeps the server's unique name up to date and hands each answer to the delivery waiting for
// that notification id, so a broadcast is read once however many notifications wait.
//
// The connection lives while some notification holds it; after the last has let go, or once the
// bus has closed it, the next notification opens another.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "notify/bus_session.hpp"
#include "vellan/notification.hpp"

namespace vellan::notify {

class NotificationBus {
 public:
  // One delivery among the waiting (guarded by the bus's mutex); lives on the delivering
  // thread, enlisted for as long as an Enlistment holds it.
  struct Waiter {
    std::string owner;  // the server it posts to
    std::optional<std::uint32_t> id;
    bool posted = false;  // Notify has answered with `id`, or failed (`failure`)
    std::string failure;  // why posting failed
    std::optional<NotificationResponse> answer;  // the first about `id`
    bool server_left = false;                    // `owner` no longer owns the service's name
  };

  // Why a wait ended, most telling first.
  struct Heard {
    enum class Kind { answer, withdrawn, server_left, closed };
    Kind kind;
    NotificationResponse answer;  // for `answer`
  };

  // What the bus has read of the server's answers, and what it holds of those about ids it does
  // not know (kept only while a Notify is on its way, at most kMaxUnclaimed).
  struct Counts {
    std::uint64_t answers_read = 0;
    std::size_t unclaimed_answers = 0;
  };

  // The open connection to the bus at `address`, or a new one connected within `limit`, which
  // then bounds every call on it. Concurrent callers share one opening. Any thread.
  [[nodiscard]] static std::expected<std::shared_ptr<NotificationBus>, std::string> get(
      const std::string& address, std::chrono::milliseconds limit);

  // Ends the bus's thread and closes the connection. Never on the bus's own thread (it holds no
  // reference to itself).
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // For calls on the connection (call(), call_bus()), from any thread but the bus's own.
  [[nodiscard]] const BusSession& session() const { return *session_; }
  // Takes no lock (get() asks while it holds the list of open buses). Any thread.
  [[nodiscard]] bool closed() const;

  // The notification server's unique name. When nobody runs it, starts it (D-Bus activation)
  // and waits, within the limit, until the bus's thread has heard it take the name.
  [[nodiscard]] std::expected<std::string, std::string> server();

  // Enlists `waiter` for the server `owner` (from server()): from now on it hears that server's
  // departure, also one heard since server() answered.
  class Enlistment {
   public:
    Enlistment(NotificationBus& bus, Waiter& waiter, std::string owner);
    ~Enlistment();
    Enlistment(const Enlistment&) = delete;
    Enlistment& operator=(const Enlistment&) = delete;

   private:
    NotificationBus& bus_;
    Waiter& waiter_;
  };

  // Posts Notify (`parameters`: floating, consumed) to the enlisted waiter's server on the bus's
  // thread and waits for its reply, within the limit. An answer about the new id that the server
  // sent before its reply is the waiter's too.
  [[nodiscard]] std::expected<std::uint32_t, std::string> post(Waiter& waiter,
                                                               GVariant* parameters);

  // Waits until the posted waiter has its answer, `withdrawn` is set (then call wake()), its
  // server has left or the connection has closed.
  [[nodiscard]] Heard wait(const Waiter& waiter, const std::atomic<bool>& withdrawn);
  // Makes every wait test its condition again. Any thread.
  void wake();

  [[nodiscard]] Counts counts() const;

  // Answers about unknown ids kept while a Notify is on its way: its own comes just before its
  // reply, so the last few suffice.
  static constexpr std::size_t kMaxUnclaimed = 16;

 private:
  struct Unclaimed {
    std::string sender;
    std::uint32_t id;
    NotificationResponse answer;
  };
  struct PostCall;

  explicit NotificationBus(std::chrono::milliseconds limit);
  [[nodiscard]] static std::expected<std::shared_ptr<NotificationBus>, std::string> open(
      const std::string& address, std::chrono::milliseconds limit);
  // The bus's thread: connects, subscribes, learns the owner, then reads until stopped.
  void run(const std::string& address, std::promise<std::expected<void, std::string>> ready);
  [[nodiscard]] std::expected<void, std::string> start_listening();
  void stop_listening();
  static void on_signal(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* member, GVariant* parameters,
                        gpointer self);
  static void on_unsubscribed(gpointer self);
  static gboolean start_post(gpointer data);
  static void on_posted(GObject* source, GAsyncResult* result, gpointer data);
  void hear_owner(const std::string& owner);
  void hear_answer(const char* sender, std::uint32_t id, NotificationResponse answer);

  const std::chrono::milliseconds limit_;
  // Set on the bus's thread before get() hands the bus out; the session is destroyed there too.
  std::unique_ptr<BusSession> session_;
  GMainContext* context_ = nullptr;  // the session's, with a reference of its own
  std::vector<guint> subscriptions_;
  int live_subscriptions_ = 0;  // the bus's thread only
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string owner_;  // the server's unique name as last heard; empty while nobody owns it
  // Once set, stays set. Written under `mutex_` (for the waits on `changed_`), read without it
  // by closed().
  std::atomic<bool> closed_{false};
  std::vector<Waiter*> enlisted_;
  std::unordered_map<std::uint32_t, Waiter*> by_id_;
  int posting_ = 0;
  std::deque<Unclaimed> unclaimed_;
  std::uint64_t answers_read_ = 0;
};

}  // namespace vellan::notify
