#include "feed.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/url.hpp"
#include "semver.hpp"

namespace vellan::updater {
namespace {

namespace json = platform::json;

inline constexpr std::array kEntryMembers = {
    json::Member{.name = "url", .type = &json::string_type},
    json::Member{.name = "signature", .type = &json::string_type},
};
// Open: a later feed may describe its archives further (a size, a hash); this version passes over
// what it does not use, so adding a member never stops the installed versions from updating.
inline constexpr json::RecordType kEntryRecord{.closed = false, .members = kEntryMembers};

// A string member; `required` false leaves `out` empty when the member is absent or null.
std::expected<void, std::string> text_member(const json::Value& feed, const char* name,
                                             std::string& out, bool required) {
  const auto it = feed.find(name);
  if (it == feed.end() || (!required && it->is_null())) {
    if (required) {
      return std::unexpected(fmt::format("the update feed has no \"{}\"", name));
    }
    return {};
  }
  if (!it->is_string()) {
    return std::unexpected(fmt::format("\"{}\" of the update feed is not a string", name));
  }
  out = it->get<std::string>();
  return {};
}

std::string read_error(const json::ReadError& error) {
  return "the update feed does not read: " + error.message;
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
#error "no update feed key for this architecture"
#endif
}

std::expected<UpdateRelease, std::string> read_feed(std::string_view text,
                                                    std::string_view platform) {
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    return std::unexpected(read_error(parsed.error()));
  }
  const json::Value& feed = *parsed;
  if (!feed.is_object()) {
    return std::unexpected(std::string("the update feed is not a JSON object"));
  }
  // The top level is read by hand (the keys of "platforms" are open-ended); members it does not
  // use are passed over, as in the entries.
  UpdateRelease release;
  for (auto read : {text_member(feed, "version", release.version, true),
                    text_member(feed, "notes", release.notes, false),
                    text_member(feed, "pub_date", release.pub_date, false)}) {
    if (!read) {
      return std::unexpected(read.error());
    }
  }
  if (auto version = parse_semver(release.version); !version) {
    return std::unexpected("the update feed's version: " + version.error());
  }
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) {
    return std::unexpected(std::string("the update feed has no \"platforms\" object"));
  }
  const json::Value& entries = *platforms;
  const auto entry = entries.find(std::string(platform));
  if (entry == entries.end()) {
    return std::unexpected(fmt::format("the update feed has no release for {}", platform));
  }
  auto read = json::read_record_value(*entry, kEntryRecord);
  if (!read || !entry->is_object()) {
    return std::unexpected(fmt::format("the update feed's entry for {} does not read{}", platform,
                                       read ? std::string() : ": " + read.error().message));
  }
  auto url = https_url((*read)["url"].get<std::string>());
  if (!url) {
    return std::unexpected(
        fmt::format("the update feed's archive URL for {} is not an https URL", platform));
  }
  release.url = std::move(*url);
  release.signature = (*read)["signature"].get<std::string>();
  return release;
}

std::optional<std::string> https_url(std::string_view text) {
  const auto url = platform::url::parse(text);
  if (!url || url->scheme != "https" || !url->host || url->host->text.empty()) {
    return std::nullopt;
  }
  return platform::url::href(*url);
}

}  // namespace vellan::updater
