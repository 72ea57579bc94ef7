#pragma once
// The https origins the web application declares for its embedded frames, kept so that the
// navigation policy lets those frames load inside the main window, and stored across launches
// in "embedded-origins.json" in the application data directory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelliward {

inline constexpr std::size_t MAX_EMBEDDED_ORIGINS = 16;
inline constexpr std::string_view kEmbeddedOriginsFileName = "embedded-origins.json";
// Far above any list of 16 origins; a larger file loads as an empty list.
inline constexpr std::size_t kMaxStoredOriginsBytes = 64 * 1024;

struct OriginPattern {
  bool wildcard = false;  // declared as "https://*." + host
  std::string host;       // passes is_valid_origin_host

  friend bool operator==(const OriginPattern&, const OriginPattern&) = default;
};

// The `embedded_origins` field of the application state. Each item has its own lock; a writer of
// the list may then take the directory lock, never the reverse. Readers of the list hold the
// read lock only while they copy it.
struct EmbeddedOrigins {
  mutable std::shared_mutex list_mutex;
  std::vector<OriginPattern> list;  // at most 16 distinct entries, replaced only whole
  mutable std::shared_mutex directory_mutex;
  std::optional<std::filesystem::path> data_directory;  // set once, at setup
};

struct StoredOrigins {
  std::vector<std::string> origins;
};

// 1 to 253 bytes; at least two labels of 1 to 63 bytes of a-z, 0-9 and inner "-"; the last
// label is neither all digits nor "localhost".
[[nodiscard]] bool is_valid_origin_host(std::string_view host) noexcept;

// At most 16 texts, each "https://host" or "https://*.host"; one bad text rejects the list.
// Later duplicates are dropped. The rejection carries no detail.
[[nodiscard]] std::optional<std::vector<OriginPattern>> parse_origin_patterns(
    std::span<const std::string> texts);

// Compares the first `count` entries pairwise; the caller compares the lengths first.
[[nodiscard]] bool origin_lists_equal(std::span<const OriginPattern> a,
                                      std::span<const OriginPattern> b, std::size_t count) noexcept;

[[nodiscard]] std::string origin_pattern_text(const OriginPattern& pattern);

// Appends {"origins":[...]} as compact JSON. Fails only on text that is not UTF-8.
[[nodiscard]] std::expected<void, std::string> write_stored_origins(
    std::span<const std::string> texts, std::string& out);

// The object form ("origins" exactly once; members of other names skipped whatever they hold)
// or a one-element array holding the origins array.
[[nodiscard]] std::optional<StoredOrigins> read_stored_origins(std::string_view text);

// Writes the list through a temporary sibling of a unique name ("embedded-origins.json.<random>
// .tmp"), flushed to disk and renamed over the file; every error is dropped and leaves the file
// as it was. The caller holds the list's write lock and the directory's read lock.
void persist_embedded_origins(std::span<const OriginPattern> list,
                              const std::filesystem::path& data_directory);

// Loads the stored list and records the directory. The list is empty when the file is missing,
// unreadable, invalid, not a regular file (a link is not followed) or larger than
// kMaxStoredOriginsBytes.
// Called once at setup, on the main thread; never fails and never writes the file.
void load_stored_origins(EmbeddedOrigins& origins, const std::filesystem::path& data_directory);

// A copy of the current list, for readers such as the navigation policy.
[[nodiscard]] std::vector<OriginPattern> embedded_origin_list(const EmbeddedOrigins& origins);

}  // namespace pelliward
