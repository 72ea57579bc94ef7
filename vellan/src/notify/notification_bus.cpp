/*
 * Keeps one D-Bus connection per address and matches the server's answers to the notifications
 * they are about. get() finds or opens a connection, and open() starts a thread in run(), which
 * subscribes, reads the owner and dispatches events until the destructor stops it. The calls build
 * on each other: server() yields the name an Enlistment needs, post() needs the enlisted Waiter,
 * and wait() needs the posted one. The bus's thread fills in the Waiter under mutex_ and signals
 * changed_, the condition that server(), post() and wait() sleep on.
 */
#include "notify/notification_bus.hpp"

#include <pthread.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

namespace vellan::notify {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
// NotificationClosed's reason for "dismissed by the user".
constexpr std::uint32_t kClosedByUser = 2;

std::string limit_text(std::chrono::milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
}

using Opened = std::expected<std::shared_ptr<NotificationBus>, std::string>;

// The open buses by address, and the openings under way (waited for by whoever asks meanwhile).
struct Registry {
  // The bus is held weakly, so the registry does not keep a connection open by itself. `opening`
  // is valid while one get() is inside open() for this address.
  struct Entry {
    std::weak_ptr<NotificationBus> bus;
    std::shared_future<Opened> opening;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

Registry& registry() {
  static auto* const buses = new Registry();  // never released: buses may outlive main
  return *buses;
}

}  // namespace

// A Notify on its way: made on the bus's thread, for a waiter whose thread waits for it.
struct NotificationBus::PostCall {
  NotificationBus* bus;
  Waiter* waiter;
  std::string owner;
  GVariant* parameters;  // owned until the call takes it
};

std::expected<std::shared_ptr<NotificationBus>, std::string> NotificationBus::get(
    const std::string& address, std::chrono::milliseconds limit) {
  Registry& buses = registry();
  std::shared_ptr<NotificationBus> live;  // released outside the lock
  std::shared_future<Opened> under_way;
  std::promise<Opened> opening;
  {
    std::lock_guard lock(buses.mutex);
    // An entry whose opening is under way has no bus yet, so expired() is true for it too. Without
    // the test of `opening` it would be dropped and a second connection opened beside the first.
    std::erase_if(buses.entries, [](const auto& entry) {
      return entry.second.bus.expired() && !entry.second.opening.valid();
    });
    auto& entry = buses.entries[address];
    // A closed bus may still be held by its notifications, so a successful lock() does not yet
    // mean it can be used. If `live` ends up as the last reference to it, its destructor joins a
    // thread, which would hold up other callers if the registry were still locked.
    live = entry.bus.lock();
    if (live && !live->closed()) {
      return live;
    }
    if (entry.opening.valid()) {
      under_way = entry.opening;
    } else {
      entry.opening = opening.get_future().share();
    }
  }
  // Waits without the registry's lock, which the opener needs to store its result. A caller that
  // waits here shares the opener's outcome, a failure included, and the opener's limit instead of
  // its own.
  if (under_way.valid()) {
    return under_way.get();
  }
  auto opened = open(address, limit);
  {
    std::lock_guard lock(buses.mutex);
    auto& entry = buses.entries[address];
    // The future's state holds a strong reference to the bus, so it leaves the registry once the
    // opening is over; callers already waiting have their own copies. After a failure the entry
    // keeps no trace of it, and the next get() tries again.
    entry.opening = {};
    if (opened) {
      entry.bus = *opened;
    }
  }
  opening.set_value(opened);
  return opened;
}

NotificationBus::NotificationBus(std::chrono::milliseconds limit) : limit_(limit) {}

std::expected<std::shared_ptr<NotificationBus>, std::string> NotificationBus::open(
    const std::string& address, std::chrono::milliseconds limit) {
  std::shared_ptr<NotificationBus> bus(new NotificationBus(limit));
  std::promise<std::expected<void, std::string>> ready;
  auto started = ready.get_future();
  try {
    // The thread gets a plain pointer: a shared one would keep the bus alive from within, and its
    // destructor, which ends the thread, would not run.
    bus->thread_ = std::thread([raw = bus.get(), address, ready = std::move(ready)]() mutable {
      raw->run(address, std::move(ready));
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("no thread to read the session bus"));
  }
  // Blocks until run() has connected, subscribed and looked up the owner, or has failed. On
  // failure the last reference goes here, and the destructor joins the thread.
  if (auto listening = started.get(); !listening) {
    return std::unexpected(listening.error());
  }
  return bus;
}

NotificationBus::~NotificationBus() {
  if (thread_.joinable()) {
    // Set before the wakeup, so that a loop woken by it finds the flag true. If no iteration of
    // the context is blocking at that moment, the wakeup makes the next one return without
    // blocking.
    stopping_ = true;
    if (context_ != nullptr) {
      g_main_context_wakeup(context_);
    }
    thread_.join();
  }
  if (context_ != nullptr) {
    g_main_context_unref(context_);
  }
}

void NotificationBus::run(const std::string& address,
                          std::promise<std::expected<void, std::string>> ready) {
  // Linux allows 15 characters for a thread's name; this one has 13.
  pthread_setname_np(pthread_self(), "vellan-notify");
  auto session = BusSession::open(address, limit_);
  if (!session) {
    ready.set_value(std::unexpected(session.error()));
    return;
  }
  session_ = std::move(*session);
  // A reference apart from the session's: after a failed start this thread destroys the session,
  // and the destructor still wakes the context later.
  context_ = g_main_context_ref(session_->context());
  auto listening = start_listening();
  const bool failed = !listening;
  ready.set_value(std::move(listening));
  // A closed connection does not end the loop: the thread stays until the destructor asks it to
  // stop. A failed start skips the loop but still unsubscribes below.
  while (!failed && !stopping_) {
    session_->wait_for_event();
    if (session_->closed()) {
      // Under the lock: a wait that has just found it unset is asleep by the time it is told.
      std::lock_guard lock(mutex_);
      if (!closed_) {
        closed_ = true;
        changed_.notify_all();
      }
    }
  }
  stop_listening();
  session_.reset();
}

std::expected<void, std::string> NotificationBus::start_listening() {
  const auto subscribe = [this](const char* sender, const char* interface, const char* member,
                                const char* path, const char* arg0) {
    // Counted up here and down in on_unsubscribed(), so that stop_listening() knows when GDBus has
    // let go of the last one.
    ++live_subscriptions_;
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        session_->connection(), sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, this, on_unsubscribed));
  };
  // Watched before the owner is read, so that no change of owner falls between the two.
  subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", kServiceName);
  // A match rule cannot select a notification id (a uint32): the server's answers about every
  // client's notifications arrive, and each goes to its delivery or is dropped.
  subscribe(kServiceName, kServiceName, "ActionInvoked", kServicePath, nullptr);
  subscribe(kServiceName, kServiceName, "NotificationClosed", kServicePath, nullptr);
  auto reply = call_bus(*session_, "GetNameOwner", g_variant_new("(s)", kServiceName), "(s)");
  // A name without an owner is no failure: owner_ stays empty, and server() starts the service
  // when it is asked for. Another error makes the opening fail.
  if (reply) {
    const char* owner = nullptr;
    g_variant_get(reply->get(), "(&s)", &owner);
    std::lock_guard lock(mutex_);
    owner_ = owner;
  } else if (reply.error().name != "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return std::unexpected(reply.error().message);
  }
  // A change of owner that the bus sent before that reply is heard now, so that nobody reads an
  // owner that an older change would then overwrite.
  while (g_main_context_iteration(session_->context(), FALSE) != 0) {
  }
  return {};
}

void NotificationBus::stop_listening() {
  for (const guint id : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(session_->connection(), id);
  }
  // GDBus lets go of `this` once each subscription's last callback is done.
  while (live_subscriptions_ > 0) {
    // The notices of release come through this context, so it has to run until the count is 0.
    // Leaving earlier would let a late callback reach a bus already destroyed.
    session_->wait_for_event();
  }
}

void NotificationBus::on_unsubscribed(gpointer self) {
  --static_cast<NotificationBus*>(self)->live_subscriptions_;
}

void NotificationBus::on_signal(GDBusConnection* /*connection*/, const char* sender,
                                const char* /*path*/, const char* /*interface*/, const char* member,
                                GVariant* parameters, gpointer self) {
  auto* bus = static_cast<NotificationBus*>(self);
  if (sender == nullptr) {
    return;
  }
  // Each branch checks the signal's type first, since g_variant_get() requires a format that
  // matches the value. The strings it yields with "&" belong to `parameters` and are copied before
  // the callback returns.
  const std::string_view name = member;
  if (name == "NameOwnerChanged" &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")) != 0) {
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    bus->hear_owner(new_owner);
  } else if (name == "ActionInvoked" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")) != 0) {
    std::uint32_t id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    const std::string_view action = key;
    bus->hear_answer(
        sender, id,
        action == "default"
            ? NotificationResponse{NotificationResponse::Kind::clicked, {}}
            : NotificationResponse{NotificationResponse::Kind::action, std::string(action)});
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")) != 0) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    bus->hear_answer(sender, id,
                     {reason == kClosedByUser ? NotificationResponse::Kind::closed
                                              : NotificationResponse::Kind::none,
                      {}});
  }
}

void NotificationBus::hear_owner(const std::string& owner) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
  for (Waiter* waiter : enlisted_) {
    // Once set, the flag stays set. A waiter for ":1.7" is marked when the owner becomes "" and
    // remains marked when ":1.9" takes the name, because the new server knows nothing of the old
    // one's ids.
    waiter->server_left = waiter->server_left || waiter->owner != owner;
  }
  changed_.notify_all();
}

void NotificationBus::hear_answer(const char* sender, std::uint32_t id,
                                  NotificationResponse answer) {
  std::lock_guard lock(mutex_);
  ++answers_read_;
  if (const auto found = by_id_.find(id); found != by_id_.end()) {
    Waiter& waiter = *found->second;
    // The sender must match because ids are numbered by each server for itself. The first answer
    // stands: an ActionInvoked followed by a NotificationClosed for the same id remains an action.
    if (waiter.owner == sender && !waiter.answer) {
      waiter.answer = std::move(answer);
      changed_.notify_all();
    }
    return;
  }
  // Perhaps the answer of a notification whose Notify has not replied yet (a server may answer
  // first); anything else about an unknown id is dropped as it arrives.
  if (posting_ > 0 && owner_ == sender) {
    // on_posted() looks here once it knows its id. With 16 answers held, a 17th pushes out the
    // oldest.
    unclaimed_.push_back({sender, id, std::move(answer)});
    if (unclaimed_.size() > kMaxUnclaimed) {
      unclaimed_.pop_front();
    }
  }
}

bool NotificationBus::closed() const {
  return closed_;
}

std::expected<std::string, std::string> NotificationBus::server() {
  {
    std::lock_guard lock(mutex_);
    if (!owner_.empty()) {
      return owner_;
    }
  }
  // Desktops often start their notification server through D-Bus activation on the first call.
  const auto started =
      call_bus(*session_, "StartServiceByName", g_variant_new("(su)", kServiceName, 0U), "(u)");
  if (!started) {
    if (started.error().name == "org.freedesktop.DBus.Error.ServiceUnknown") {
      return std::unexpected(std::string("no ") + kServiceName + " on the session bus");
    }
    return std::unexpected("the notification server could not be started: " +
                           started.error().message);
  }
  std::unique_lock lock(mutex_);
  // The reply reaches this thread, but owner_ is set by the bus's thread when it hears
  // NameOwnerChanged, perhaps a little later. This wait has a full limit of its own, on top of the
  // time the call took.
  changed_.wait_for(lock, limit_, [this] { return !owner_.empty() || closed_; });
  if (owner_.empty()) {
    return std::unexpected(closed_ ? std::string("the session bus connection closed")
                                   : "the notification server took no name within " +
                                         limit_text(limit_));
  }
  return owner_;
}

NotificationBus::Enlistment::Enlistment(NotificationBus& bus, Waiter& waiter, std::string owner)
    : bus_(bus), waiter_(waiter) {
  std::lock_guard lock(bus_.mutex_);
  waiter_.owner = std::move(owner);
  // Tested under the same lock that enlists the waiter, so no departure slips between the two. If
  // server() returned ":1.7" and ":1.9" has taken the name since, the waiter starts out as left.
  waiter_.server_left = bus_.owner_ != waiter_.owner;
  bus_.enlisted_.push_back(&waiter_);
}

NotificationBus::Enlistment::~Enlistment() {
  std::lock_guard lock(bus_.mutex_);
  std::erase(bus_.enlisted_, &waiter_);
  // The bus keeps plain pointers to the waiter, so both lists must forget it before it is
  // destroyed. The id may by now lead to a later waiter that was given the same one; that entry is
  // left alone.
  if (waiter_.id) {
    if (const auto found = bus_.by_id_.find(*waiter_.id);
        found != bus_.by_id_.end() && found->second == &waiter_) {
      bus_.by_id_.erase(found);
    }
  }
}

std::expected<std::uint32_t, std::string> NotificationBus::post(Waiter& waiter,
                                                                GVariant* parameters) {
  // Sinking the floating reference keeps the parameters alive until the bus's thread runs
  // start_post(). The call itself is deleted in on_posted().
  auto* call = new PostCall{this, &waiter, {}, g_variant_ref_sink(parameters)};
  {
    std::lock_guard lock(mutex_);
    call->owner = waiter.owner;
    // Raised before the call is queued, so that an answer read ahead of the reply is kept and not
    // dropped.
    ++posting_;
  }
  // On the bus's thread, so that its reply is heard in order with the server's signals.
  g_main_context_invoke(context_, start_post, call);
  std::unique_lock lock(mutex_);
  // Needs no time limit here: start_post() passes limit_ to GDBus, and on_posted() sets `posted`
  // on success and failure alike. Nothing resets `posted`, so a waiter serves for one post.
  changed_.wait(lock, [&waiter] { return waiter.posted; });
  if (!waiter.id) {
    return std::unexpected(waiter.failure);
  }
  return *waiter.id;
}

gboolean NotificationBus::start_post(gpointer data) {
  auto* call = static_cast<PostCall*>(data);
  g_dbus_connection_call(call->bus->session_->connection(), call->owner.c_str(), kServicePath,
                         kServiceName, "Notify", call->parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(call->bus->limit_.count()),
                         nullptr, on_posted, call);
  // GDBus holds a reference of its own by now, so this gives back the one taken in post().
  g_variant_unref(call->parameters);
  call->parameters = nullptr;
  return G_SOURCE_REMOVE;
}

void NotificationBus::on_posted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PostCall*>(data);
  NotificationBus& bus = *call->bus;
  Waiter& waiter = *call->waiter;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Holds a value exactly when there is no reply, which the else branch below relies on.
  const auto failure =
      reply == nullptr ? std::optional(call_error(error, "Notify", bus.limit_)) : std::nullopt;
  std::lock_guard lock(bus.mutex_);
  --bus.posting_;
  if (reply != nullptr) {
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    waiter.id = id;
    bus.by_id_[id] = &waiter;
    // The server may have answered before its Notify reply was read; that answer is moved to the
    // waiter in the same locked step that registers the id, so it is neither lost nor taken twice.
    const auto early = std::find_if(
        bus.unclaimed_.begin(), bus.unclaimed_.end(),
        [&](const Unclaimed& heard) { return heard.id == id && heard.sender == waiter.owner; });
    if (early != bus.unclaimed_.end()) {
      waiter.answer = std::move(early->answer);
      bus.unclaimed_.erase(early);
    }
  } else {
    waiter.failure = "the notification was not posted: " + failure->message;
  }
  // With no Notify on its way, nobody can claim what is left.
  if (bus.posting_ == 0) {
    bus.unclaimed_.clear();
  }
  // The posting thread may destroy its waiter as soon as it sees this, which it cannot do before
  // the lock is released at the end of this function.
  waiter.posted = true;
  bus.changed_.notify_all();
  delete call;
}

NotificationBus::Heard NotificationBus::wait(const Waiter& waiter,
                                             const std::atomic<bool>& withdrawn) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return waiter.answer.has_value() || withdrawn.load() || waiter.server_left || closed_;
  });
  // Several conditions may hold at once, and the order of the tests decides: an answer counts even
  // if the notification was withdrawn or its server left in the meantime.
  if (waiter.answer) {
    return {Heard::Kind::answer, *waiter.answer};
  }
  if (withdrawn.load()) {
    return {Heard::Kind::withdrawn, {}};
  }
  return {waiter.server_left ? Heard::Kind::server_left : Heard::Kind::closed, {}};
}

void NotificationBus::wake() {
  // `withdrawn` is set without this mutex. Taking it here means that a wait which has just read
  // false is already asleep when the notice comes, and so does not miss it.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

NotificationBus::Counts NotificationBus::counts() const {
  std::lock_guard lock(mutex_);
  return {answers_read_, unclaimed_.size()};
}

}  // namespace vellan::notify
