// The activation store: which envelopes it takes, how long ids stay remembered, what falls out
// at the bounds, reservations, draining, and the exact JSON form of an activation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "activations/activation_json.hpp"
#include "activations/activations.hpp"
#include "bridge_test_support.hpp"

namespace pelliward {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// The fixed part has 24 characters and the number is padded to 12, which with the closing NUL
// fills the 37 bytes. id_of(7) ends in "000000000007". Each number gives a distinct id in UUID
// form.
std::string id_of(int n) {
  char text[37];
  (void)std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The receive time is a constant and does not follow the ManualClock, so the ages in the timing
// tests come from the store's clock alone.
ActivationEnvelope deep_link(int n, std::string path = "/chats") {
  return {id_of(n), ActivationKind::kDeepLink, 1700000000000, PathTarget{std::move(path)}};
}

using Optional = std::optional<std::string>;

// Event id, workspace id, then connectedAccountId, chatId, messageId, ticketId, reminderId.
NotificationTarget target(std::string event, std::string workspace, Optional account = {},
                          Optional chat = {}, Optional message = {}, Optional ticket = {},
                          Optional reminder = {}) {
  NotificationTarget t;
  t.event_id = std::move(event);
  t.workspace_id = std::move(workspace);
  t.connected_account_id = std::move(account);
  t.chat_id = std::move(chat);
  t.message_id = std::move(message);
  t.ticket_id = std::move(ticket);
  t.reminder_id = std::move(reminder);
  return t;
}

// Id 1 and receive time 5 are fixed; the JSON texts expected at the end of the tests contain both.
ActivationEnvelope notification(NotificationTarget t) {
  return {id_of(1), ActivationKind::kNotification, 5, std::move(t)};
}

// One store with a clock the test moves by hand. The clock must be declared before the store:
// members are initialised in order, and the store's initialiser calls clock.source().
struct Store {
  ManualClock clock;
  ActivationStore store{clock.source()};

  StoreResult enqueue(int n) { return enqueue_activation(store, deep_link(n)); }
  // Reads the queue by draining with no acknowledged ids, so entries stay queued and the call can
  // be repeated. It is still a real drain, and one that comes after the lifetime has run out drops
  // the expired entries.
  std::vector<std::string> pending_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : drain_activations(store, {})) {
      ids.push_back(entry.activation_id);
    }
    return ids;
  }
  // Removes the given ids from the queue; the list of what is left is discarded.
  void acknowledge(std::vector<std::string> ids) { (void)drain_activations(store, ids); }
};

// A default-constructed result means success. The table test also converts its expected result to
// bool to derive how many entries must be stored.
const StoreResult kOk{};
const StoreResult kInvalid = std::unexpected(NativeErrorCode::kInvalidArgument);
const StoreResult kReplayed = std::unexpected(NativeErrorCode::kReplayed);
const StoreResult kInternal = std::unexpected(NativeErrorCode::kInternal);

// Runs each envelope against a new store, as nearly all of them use id 1 and would otherwise be
// answered with kReplayed.
TEST(ActivationValidation, RefusesMalformedEnvelopesAndStoresNothing) {
  auto with_chat = [](Optional chat) {
    return notification(target("event-1", "ws_1", {}, std::move(chat)));
  };
  // The next two envelopes are valid apart from their target, which is swapped for the other
  // kind's, so only the mismatch can cause the refusal.
  ActivationEnvelope mixed_deep = deep_link(1);
  mixed_deep.target = target("event-1", "ws_1");
  ActivationEnvelope mixed_note = notification(target("event-1", "ws_1"));
  mixed_note.target = PathTarget{"/"};
  ActivationEnvelope bad_id = deep_link(1);
  bad_id.activation_id = "not-a-uuid";
  // Limits are tested from both sides: "/" plus 4095 letters makes 4096 bytes and passes, one more
  // fails; the largest int64 passes as a chat id, the next number fails. The NUL row gives the
  // length 4 explicitly, since a string built from the bare literal would end at "/a".
  const struct {
    const char* what;
    ActivationEnvelope envelope;
    StoreResult expected;
  } cases[] = {
      {"root", deep_link(1, "/"), kOk},
      {"empty path", deep_link(1, ""), kInvalid},
      {"two slashes", deep_link(1, "//evil.example/x"), kInvalid},
      {"backslash as second slash", deep_link(1, "/\\evil.example/x"), kInvalid},
      {"fragment", deep_link(1, "/a#b"), kInvalid},
      {"NUL", deep_link(1, std::string("/a\0b", 4)), kInvalid},
      {"no leading slash", deep_link(1, "chats"), kInvalid},
      {"4096 bytes", deep_link(1, "/" + std::string(4095, 'a')), kOk},
      {"4097 bytes", deep_link(1, "/" + std::string(4096, 'a')), kInvalid},
      {"deep link with a notification target", mixed_deep, kInvalid},
      {"notification with a path target", mixed_note, kInvalid},
      {"activation id not a UUID", bad_id, kInvalid},
      {"negative chat id", with_chat("-12"), kOk},
      {"no chat id", with_chat(std::nullopt), kOk},
      {"plus sign", with_chat("+12"), kInvalid},
      {"lone minus", with_chat("-"), kInvalid},
      {"trailing letter", with_chat("12a"), kInvalid},
      {"beyond int64", with_chat("9223372036854775808"), kInvalid},
      {"int64 max", with_chat("9223372036854775807"), kOk},
      {"bad workspace", notification(target("event-1", "ws 1")), kInvalid},
      {"bad ticket id", notification(target("e", "w", {}, {}, {}, "t.1")), kInvalid},
  };
  for (const auto& c : cases) {
    Store s;
    EXPECT_EQ(enqueue_activation(s.store, c.envelope), c.expected) << c.what;
    EXPECT_EQ(s.pending_ids().size(), c.expected ? 1U : 0U) << c.what;
    // A refused envelope must not leave its id behind either, or a corrected one with the same id
    // would be taken for a replay.
    EXPECT_EQ(s.store.remembered_ids.size(), c.expected ? 1U : 0U) << c.what;
  }
}

// The queue holds 32, so after 33 activations ids 2 to 33 remain. Id 1 has left the queue but is
// still remembered from time zero: it is a replay at 4999 ms and accepted at exactly 5000 ms, when
// it joins the back of the queue.
TEST(ActivationStoreTiming, The33rdActivationPushesOutTheOldestWhoseIdStaysFiveSeconds) {
  Store s;
  for (int n = 1; n <= 33; ++n) {
    ASSERT_EQ(s.enqueue(n), kOk) << n;
  }
  const auto pending = s.pending_ids();
  ASSERT_EQ(pending.size(), 32U);
  EXPECT_EQ(pending.front(), id_of(2));
  EXPECT_EQ(pending.back(), id_of(33));
  s.clock.advance(4999ms);
  EXPECT_EQ(s.enqueue(1), kReplayed);
  s.clock.advance(1ms);
  EXPECT_EQ(s.enqueue(1), kOk);
  EXPECT_EQ(s.pending_ids().back(), id_of(1));
}

// The five seconds run from queueing, not from the acknowledgement at 2 s. At 2000 + 2999 = 4999
// ms the id is still a replay; 1 ms later it is accepted.
TEST(ActivationStoreTiming, AnAcknowledgedIdIsReplayedUntilFiveSecondsAfterItWasQueued) {
  Store s;
  ASSERT_EQ(s.enqueue(1), kOk);
  s.clock.advance(2s);
  s.acknowledge({id_of(1)});
  EXPECT_TRUE(s.pending_ids().empty());
  s.clock.advance(2999ms);
  EXPECT_EQ(s.enqueue(1), kReplayed);
  // The replay did not refresh the recorded time.
  s.clock.advance(1ms);
  EXPECT_EQ(s.enqueue(1), kOk);
}

TEST(ActivationStoreTiming, AnUnacknowledgedActivationLivesSixHundredSeconds) {
  Store s;
  ASSERT_EQ(s.enqueue(1), kOk);
  s.clock.advance(599s);
  EXPECT_EQ(s.pending_ids(), std::vector<std::string>{id_of(1)});
  // The five-second grace is long over, yet the id is refused because its activation is still
  // pending.
  EXPECT_EQ(s.enqueue(1), kReplayed);
  s.clock.advance(1s);
  // The limit is exclusive: at exactly 600 s the entry is gone. This drain is the only call on the
  // store since the clock moved, so it is what removes both the entry and its remembered id.
  EXPECT_TRUE(s.pending_ids().empty());
  EXPECT_FALSE(s.store.remembered_ids.contains(id_of(1)));
  EXPECT_EQ(s.enqueue(1), kOk);
}

// Queued at -10 s, the activation is recorded at zero. Moving on by 14 s brings the clock to 4 s,
// an age of 4 s, hence a replay. Had -10 s been recorded, the age would be 14 s and the id would
// be accepted.
TEST(ActivationStoreTiming, AClockReadingBeforeTheBaseCountsAsZero) {
  Store s;
  s.clock.advance(-10s);
  EXPECT_EQ(store_time(s.store), ActivationStore::Duration::zero());
  ASSERT_EQ(s.enqueue(1), kOk);
  s.clock.advance(10s + 4s);
  EXPECT_EQ(s.enqueue(1), kReplayed);
}

// The clock never moves here, so no id can age out and whatever disappears was evicted by the
// bound of 64.
TEST(ActivationStoreBounds, The65thIdEvictsTheOldestNonPendingIdAndReplaysCountAsUse) {
  Store s;
  // 40 acknowledged ids (not pending, still within the grace), then 24 pending ones.
  for (int n = 1; n <= 40; ++n) {
    ASSERT_EQ(s.enqueue(n), kOk);
  }
  std::vector<std::string> first_forty;
  for (int n = 1; n <= 40; ++n) {
    first_forty.push_back(id_of(n));
  }
  // Acknowledges ids 1 to 32, then 33 to 40; the min stops the second batch at the end of the
  // list. Ids 1 to 8 had already been pushed out of the 32-entry queue, and acknowledging them
  // again does no harm.
  for (std::size_t from = 0; from < first_forty.size(); from += 32) {
    s.acknowledge(
        {first_forty.begin() + static_cast<std::ptrdiff_t>(from),
         first_forty.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(from + 32, 40))});
  }
  for (int n = 41; n <= 64; ++n) {
    ASSERT_EQ(s.enqueue(n), kOk);
  }
  ASSERT_EQ(s.store.remembered_ids.size(), 64U);
  EXPECT_EQ(s.enqueue(1), kReplayed);  // id 1 moves behind the others

  // Id 1 was refreshed by its replay, which leaves id 2 as the oldest that is not pending. Id 2
  // makes room for 65 and id 3 moves to the front.
  ASSERT_EQ(s.enqueue(65), kOk);
  EXPECT_FALSE(s.store.remembered_ids.contains(id_of(2)));
  EXPECT_TRUE(s.store.remembered_ids.contains(id_of(1)));
  EXPECT_EQ(s.store.remembered_ids.size(), 64U);
  // The set and the order list describe the same ids, so their sizes must stay equal.
  EXPECT_EQ(s.store.remembered_order.size(), 64U);
  EXPECT_EQ(s.store.remembered_order.front(), id_of(3));
}

// With 64 ids remembered and all of them pending, none may be evicted for the 65th. The call fails
// with kInternal and leaves the queue and the remembered ids as they were.
TEST(ActivationStoreBounds, RememberingFailsWhenEveryHeldIdIsPending) {
  Store s;
  s.store.capacity = 64;  // more pending than the shipped bound, to reach the guard
  for (int n = 1; n <= 64; ++n) {
    ASSERT_EQ(s.enqueue(n), kOk);
  }
  EXPECT_EQ(s.enqueue(65), kInternal);
  EXPECT_EQ(s.pending_ids().size(), 64U);
  EXPECT_FALSE(s.store.remembered_ids.contains(id_of(65)));
}

// Follows an id through both ways out of a reservation: consuming turns it into a remembered id,
// releasing forgets it.
TEST(ActivationReservations, HoldAnIdUntilConsumedOrReleased) {
  Store s;
  EXPECT_EQ(consume_reserved_activation_id(s.store, id_of(1)), kInternal);
  release_reserved_activation_id(s.store, id_of(1));  // nothing reserved: harmless
  EXPECT_TRUE(s.store.reserved_ids.empty());

  ASSERT_EQ(reserve_activation_id(s.store, deep_link(1)), kOk);
  // A reserved id counts as taken for a second reservation as well as for a direct enqueue.
  EXPECT_EQ(reserve_activation_id(s.store, deep_link(1)), kReplayed);
  EXPECT_EQ(s.enqueue(1), kReplayed);
  // Reserving validates the whole envelope, so an empty path is refused although id 2 is free.
  EXPECT_EQ(reserve_activation_id(s.store, deep_link(2, "")), kInvalid);

  // Consuming moves the id from the reserved to the remembered ids without queueing an activation,
  // so the queue stays empty while later attempts are replays.
  ASSERT_EQ(consume_reserved_activation_id(s.store, id_of(1)), kOk);
  EXPECT_TRUE(s.store.reserved_ids.empty());
  EXPECT_TRUE(s.store.remembered_ids.contains(id_of(1)));
  EXPECT_TRUE(s.pending_ids().empty());
  EXPECT_EQ(s.enqueue(1), kReplayed);

  ASSERT_EQ(reserve_activation_id(s.store, deep_link(2)), kOk);
  release_reserved_activation_id(s.store, id_of(2));
  // A released id leaves no trace: it is accepted at once, with no grace period to wait for.
  EXPECT_EQ(s.enqueue(2), kOk);
}

TEST(ActivationDrain, ReturnsWhatWaitsAndRemovesOnlyAcknowledgedIds) {
  Store s;
  ASSERT_EQ(s.enqueue(1), kOk);
  ASSERT_EQ(s.enqueue(2), kOk);
  ASSERT_EQ(s.enqueue(3), kOk);
  const std::vector<std::string> all{id_of(1), id_of(2), id_of(3)};
  EXPECT_EQ(s.pending_ids(), all);
  EXPECT_EQ(s.pending_ids(), all);  // an empty acknowledgement changes nothing

  // Acknowledging an id the store does not know is ignored and does not spoil the rest of the
  // batch.
  const std::vector<std::string> ack{id_of(2), id_of(99)};  // 99 was never queued
  // The same call removes the acknowledged entries and returns the others, still in the order they
  // were queued.
  const auto left = drain_activations(s.store, ack);
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0].activation_id, id_of(1));
  EXPECT_EQ(left[1].activation_id, id_of(3));
  // Acknowledging ends the delivery, not the memory of the id, so a duplicate is still recognised.
  EXPECT_TRUE(s.store.remembered_ids.contains(id_of(2)));

  s.acknowledge({id_of(1), id_of(3)});
  EXPECT_TRUE(s.pending_ids().empty());
}

// Compares whole strings, so the order of members and the absence of spaces are part of what is
// checked. Quotes inside a path must come out escaped.
TEST(ActivationJson, MembersInOrderOptionalIdsOnlyWhenPresent) {
  EXPECT_EQ(*activation_json(deep_link(7, "/chats?page=2&q=\"x\"")),
            R"({"activationId":"00000000-0000-4000-8000-000000000007","kind":"deepLink",)"
            R"("receivedAtUnixMs":1700000000000,"target":{"kind":"path",)"
            R"("path":"/chats?page=2&q=\"x\""}})");
  EXPECT_EQ(*activation_json(notification(target("ev", "ws"))),
            R"({"activationId":"00000000-0000-4000-8000-000000000001","kind":"notification",)"
            R"("receivedAtUnixMs":5,"target":{"kind":"notification","eventId":"ev",)"
            R"("workspaceId":"ws"}})");
  ActivationEnvelope full = notification(target("ev", "ws", "acc", "-1", "2", "t", "r"));
  // The largest unsigned 64-bit value must be written out in full, neither turned negative nor
  // rounded. Chat and message ids remain JSON strings even though they hold numbers.
  full.received_at_unix_ms = UINT64_MAX;
  EXPECT_EQ(*activation_json(full),
            R"({"activationId":"00000000-0000-4000-8000-000000000001","kind":"notification",)"
            R"("receivedAtUnixMs":18446744073709551615,"target":{"kind":"notification",)"
            R"("eventId":"ev","workspaceId":"ws","connectedAccountId":"acc","chatId":"-1",)"
            R"("messageId":"2","ticketId":"t","reminderId":"r"}})");
  // Each optional id stands on its own: a message id appears without an account or chat id, and
  // the missing ones are left out, not written as null.
  EXPECT_EQ(*activation_json(notification(target("ev", "ws", {}, {}, "9"))),
            R"({"activationId":"00000000-0000-4000-8000-000000000001","kind":"notification",)"
            R"("receivedAtUnixMs":5,"target":{"kind":"notification","eventId":"ev",)"
            R"("workspaceId":"ws","messageId":"9"}})");
}

}  // namespace
}  // namespace pelliward
