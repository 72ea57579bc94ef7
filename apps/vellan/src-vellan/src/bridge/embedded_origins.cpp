/*
 * Validates declared origins and moves them between text, memory and disk. Page requests and the
 * stored file pass through the same parse_origin_patterns, so the list in memory keeps one set of
 * rules whichever way it came. Storing reverses the parse, builds the JSON and replaces the file;
 * loading reads it back at setup and falls back to an empty list. The list and the directory each
 * have their own lock, and persist_embedded_origins takes neither itself.
 */
#include "bridge/embedded_origins.hpp"

#include <algorithm>
#include <mutex>
#include <platform/json.hpp>
#include <system_error>

#include "bridge/stored_origins_file.hpp"

namespace pelliward {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kWildcardPrefix = "*.";

bool is_label_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > kMaxLabelBytes) {
    return false;
  }
  if (label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(), is_label_byte);
}

// Keeps empty labels, so "a..b" gives "a", "" and "b" and is_valid_label can refuse the middle
// one.
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = host.find('.', from);
    if (dot == std::string_view::npos) {
      labels.push_back(host.substr(from));
      return labels;
    }
    labels.push_back(host.substr(from, dot - from));
    from = dot + 1;
  }
}

}  // namespace

bool is_valid_origin_host(std::string_view host) noexcept {
  if (host.empty() || host.size() > kMaxHostBytes) {
    return false;
  }
  const std::vector<std::string_view> labels = split_labels(host);
  if (labels.size() < 2) {
    return false;
  }
  const std::string_view last = labels.back();
  const bool all_digits =
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits || last == "localhost") {
    return false;
  }
  return std::all_of(labels.begin(), labels.end(), is_valid_label);
}

std::optional<std::vector<OriginPattern>> parse_origin_patterns(
    std::span<const std::string> texts) {
  // Counted before duplicates are dropped: 17 copies of one origin are refused.
  if (texts.size() > MAX_EMBEDDED_ORIGINS) {
    return std::nullopt;
  }
  std::vector<OriginPattern> patterns;
  patterns.reserve(texts.size());
  for (const std::string& text : texts) {
    std::string_view rest(text);
    if (!rest.starts_with(kHttpsPrefix)) {
      return std::nullopt;
    }
    rest.remove_prefix(kHttpsPrefix.size());
    OriginPattern pattern;
    if (rest.starts_with(kWildcardPrefix)) {
      pattern.wildcard = true;
      rest.remove_prefix(kWildcardPrefix.size());
    }
    // Ports and paths are refused here, since ":" and "/" are not label bytes.
    if (!is_valid_origin_host(rest)) {
      return std::nullopt;
    }
    pattern.host = std::string(rest);
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

bool origin_lists_equal(std::span<const OriginPattern> a, std::span<const OriginPattern> b,
                        std::size_t count) noexcept {
  // Keeps the iterators below inside both spans.
  if (a.size() < count || b.size() < count) {
    return false;
  }
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin());
}

std::string origin_pattern_text(const OriginPattern& pattern) {
  std::string text(kHttpsPrefix);
  if (pattern.wildcard) {
    text += kWildcardPrefix;
  }
  text += pattern.host;
  return text;
}

std::expected<void, std::string> write_stored_origins(std::span<const std::string> texts,
                                                      std::string& out) {
  platform::json::Writer writer;
  writer.begin_object().key("origins").begin_array();
  for (const std::string& text : texts) {
    writer.string(text);
  }
  writer.end_array().end_object();
  auto written = std::move(writer).finish();
  if (!written) {
    return std::unexpected(std::move(written.error().message));
  }
  // Appended only after a successful finish, so `out` is unchanged on failure.
  out += *written;
  return {};
}

void persist_embedded_origins(std::span<const OriginPattern> list,
                              const std::filesystem::path& data_directory) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const OriginPattern& pattern : list) {
    texts.push_back(origin_pattern_text(pattern));
  }
  std::string json;
  json.reserve(platform::json::Writer::kDefaultReserve);
  if (!write_stored_origins(texts, json)) {
    return;
  }
  std::error_code error;
  // An existing directory is no error; the error_code form reports file system failures without
  // throwing.
  std::filesystem::create_directories(data_directory, error);
  if (error) {
    return;
  }
  // Every failure is dropped: the list in memory already holds the new value.
  (void)replace_file_durably(data_directory, kEmbeddedOriginsFileName, json);
}

void load_stored_origins(EmbeddedOrigins& origins, const std::filesystem::path& data_directory) {
  // Stays empty unless reading, decoding and validation all succeed; the disk work is done before
  // either lock is taken.
  std::vector<OriginPattern> loaded;
  if (const auto text = read_small_regular_file(data_directory / kEmbeddedOriginsFileName,
                                                kMaxStoredOriginsBytes)) {
    if (const auto stored = read_stored_origins(*text)) {
      if (auto patterns = parse_origin_patterns(stored->origins)) {
        loaded = std::move(*patterns);
      }
    }
  }
  {
    // Separate scopes release this lock before the directory lock is taken.
    const std::unique_lock lock(origins.list_mutex);
    origins.list = std::move(loaded);
  }
  {
    const std::unique_lock lock(origins.directory_mutex);
    origins.data_directory = data_directory;
  }
}

std::vector<OriginPattern> embedded_origin_list(const EmbeddedOrigins& origins) {
  // The copy is complete before the lock is released on return.
  const std::shared_lock lock(origins.list_mutex);
  return origins.list;
}

}  // namespace pelliward
