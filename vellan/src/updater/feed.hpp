#pragma once
// The release feed: one JSON document announcing the latest release, per platform.
//   {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"}}}

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vellan/updater.hpp"

namespace vellan::updater {

// The feed's key for the platform this program was built for ("linux-x86_64", ...).
[[nodiscard]] std::string_view platform_key();

// Reads a feed and picks the entry of `platform`. What is used is read strictly (no duplicate
// members; the version a semantic version; notes and pub_date strings, or null or absent; the
// entry's url an https URL, its signature a string); members it does not use are passed over.
// The release's url is the URL as the parser serialises it.
[[nodiscard]] std::expected<UpdateRelease, std::string> read_feed(std::string_view text,
                                                                  std::string_view platform);

// `text` parsed as a URL (URL Standard) and serialised again, when its scheme is https and it has
// a host.
[[nodiscard]] std::optional<std::string> https_url(std::string_view text);

}  // namespace vellan::updater
