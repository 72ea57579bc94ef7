#include "bridge/replay_cache.hpp"

namespace pelliward {
namespace {

// Drops the oldest entry, and its map entry only if the map still holds that same recording.
void drop_oldest(ReplayCache& cache) {
  const auto [id, seen_at] = cache.seen_order.front();
  cache.seen_order.pop_front();
  if (const auto found = cache.seen_ids.find(id);
      found != cache.seen_ids.end() && found->second == seen_at) {
    cache.seen_ids.erase(found);
  }
}

// Prunes, decides and records under the caller's lock. True when the id was not remembered
// (it is now).
bool record_if_new(ReplayCache& cache, const platform::uuid::Uuid& id) {
  const ReplayCache::Duration now = cache.clock() - cache.base_instant;
  while (!cache.seen_order.empty()) {
    const ReplayCache::Duration seen_at = cache.seen_order.front().second;
    if (seen_at > now || now - seen_at < cache.ttl) {
      break;
    }
    drop_oldest(cache);
  }
  if (cache.seen_ids.contains(id)) {
    return false;
  }
  while (cache.seen_ids.size() >= cache.capacity && !cache.seen_order.empty()) {
    drop_oldest(cache);
  }
  cache.seen_ids[id] = now;
  cache.seen_order.emplace_back(id, now);
  return true;
}

}  // namespace

std::expected<void, NativeError> check_replay(SharedReplayCache& shared,
                                              const platform::uuid::Uuid& id) {
  bool fresh = false;
  {
    const std::scoped_lock lock(shared.mutex);
    fresh = record_if_new(shared.cache, id);
  }
  // The error allocates and draws a random correlation id: built after the lock is released.
  if (!fresh) {
    return std::unexpected(make_native_error(NativeErrorCode::kReplayed, false));
  }
  return {};
}

}  // namespace pelliward
