#pragma once
// The release feed: one JSON document announcing the latest release, per platform.
//   {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"}}}

#include <expected>
#include <string>
#include <string_view>

#include "vellan/updater.hpp"

namespace vellan::updater {

// The feed's key for the platform this program was built for ("linux-x86_64", ...).
[[nodiscard]] std::string_view platform_key();

// Reads a feed strictly (no unknown or duplicate members, the version a semantic version, an
// https archive URL) and picks the entry of `platform`.
[[nodiscard]] std::expected<UpdateRelease, std::string> read_feed(std::string_view text,
                                                                  std::string_view platform);

}  // namespace vellan::updater
