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

}  // namespace

std::expected<void, NativeError> check_replay(SharedReplayCache& shared,
                                              const platform::uuid::Uuid& id) {
  const std::scoped_lock lock(shared.mutex);
  ReplayCache& cache = shared.cache;
  const ReplayCache::Duration now = cache.clock() - cache.base_instant;

  while (!cache.seen_order.empty()) {
    const ReplayCache::Duration seen_at = cache.seen_order.front().second;
    if (seen_at > now || now - seen_at < cache.ttl) {
      break;
    }
    drop_oldest(cache);
  }
  if (cache.seen_ids.contains(id)) {
    return std::unexpected(make_native_error(NativeErrorCode::kReplayed, false));
  }
  while (cache.seen_ids.size() >= cache.capacity && !cache.seen_order.empty()) {
    drop_oldest(cache);
  }
  cache.seen_ids[id] = now;
  cache.seen_order.emplace_back(id, now);
  return {};
}

}  // namespace pelliward
