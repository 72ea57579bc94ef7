/*
 * Turns JSON arrays of URL cases into pass counts and lists of failures. Both runners load the
 * array with read_json, skip string items, parse each case and compare the serialized parts of the
 * URL. A mismatch is recorded and the run goes on, while an unreadable file or a malformed case
 * ends the run with an error and drops the results gathered so far.
 */
#include "wpt_cases.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/form_urlencoded.hpp"
#include "platform/url.hpp"

namespace platform::url::wpt {
namespace {

std::expected<nlohmann::json, std::string> read_json(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected(fmt::format("cannot open {}", path));
  }
  std::stringstream content;
  content << file.rdbuf();
  // With exceptions turned off, bad syntax comes back as a discarded value, so it shares one error
  // with a top level that is not an array.
  auto json = nlohmann::json::parse(content.str(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) {
    return std::unexpected(fmt::format("{} is not a JSON array", path));
  }
  return json;
}

// Quoted and escaped, so that control characters in inputs stay readable on one line.
std::string quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

struct Getter {
  const char* name;
  std::string (*get)(const Url&);
};

// Round-trips the query through the form parser and serializer; a URL without a query counts as
// having an empty one.
std::string search_params(const Url& url) {
  return serialize_form_urlencoded(parse_form_urlencoded(url.query.value_or("")));
}

// Each name is also the key looked up in a case, and the array order is the order in which
// differences are listed.
constexpr auto kGetters = std::to_array<Getter>({
    {"href", [](const Url& u) { return href(u); }},
    {"protocol", protocol},
    {"username", username},
    {"password", password},
    {"host", host},
    {"hostname", hostname},
    {"port", port},
    {"pathname", pathname},
    {"search", search},
    {"searchParams", search_params},
    {"hash", hash},
    {"origin", origin},
});

// Empty when the case passes, else what differed.
std::string check_case(const nlohmann::json& item) {
  const auto input = item.at("input").get<std::string>();
  std::optional<Url> base;
  // at() throws on a missing key, which would end the whole run, so contains() has to come first.
  if (item.contains("base") && !item.at("base").is_null()) {
    auto parsed_base = parse(item.at("base").get<std::string>());
    if (!parsed_base) {
      // A base that cannot be parsed satisfies a case that expects failure; a case without the
      // "failure" key counts as expecting success.
      if (item.value("failure", false)) {
        return {};
      }
      return fmt::format("base failed to parse: {}", to_string(parsed_base.error()));
    }
    base = std::move(*parsed_base);
  }
  const auto url = parse(input, base ? &*base : nullptr);
  // Decided before the error check below, because here a failed parse is the pass and a parsed URL
  // is the mismatch.
  if (item.value("failure", false)) {
    return url ? fmt::format("expected failure, got {}", quote(href(*url))) : std::string();
  }
  if (!url) {
    return fmt::format("unexpected failure: {}", to_string(url.error()));
  }
  std::string differences;
  for (const auto& getter : kGetters) {
    // Only parts the case names are compared, so a case without "origin" makes no claim about it.
    if (!item.contains(getter.name)) {
      continue;
    }
    const auto expected = item.at(getter.name).get<std::string>();
    const auto actual = getter.get(*url);
    if (actual != expected) {
      differences += fmt::format("{}{} expected {} got {}", differences.empty() ? "" : "; ",
                                 getter.name, quote(expected), quote(actual));
    }
  }
  return differences;
}

}  // namespace

std::expected<RunResult, std::string> run_urltestdata_file(const std::string& path) {
  auto json = read_json(path);
  if (!json) {
    return std::unexpected(json.error());
  }
  RunResult result;
  // The try block spans the loop, so a missing key or a wrong value type in one case replaces the
  // result with an error.
  try {
    for (const auto& item : *json) {
      if (item.is_string()) {
        continue;
      }
      auto difference = check_case(item);
      if (difference.empty()) {
        ++result.passed;
      } else {
        result.failures.push_back({item.at("input").get<std::string>(), std::move(difference)});
      }
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(fmt::format("{}: malformed case: {}", path, error.what()));
  }
  return result;
}

std::expected<PercentEncodingResult, std::string> run_percent_encoding_file(
    const std::string& path) {
  auto json = read_json(path);
  if (!json) {
    return std::unexpected(json.error());
  }
  PercentEncodingResult result;
  try {
    for (const auto& item : *json) {
      if (item.is_string()) {
        continue;
      }
      const auto input = item.at("input").get<std::string>();
      const auto& outputs = item.at("output");
      // The document that holds this URL decides the query's encoding; the fragment is always
      // UTF-8. The trailing characters in some inputs keep the parser from trimming controls.
      const auto url = parse(fmt::format("https://doesnotmatter.invalid/?{}#{}", input, input));
      for (const auto& [encoding, expected] : outputs.items()) {
        if (encoding != "utf-8") {
          result.skipped.push_back(fmt::format("{} ({})", quote(input), encoding));
          continue;
        }
        const auto want = expected.get<std::string>();
        std::string difference;
        // The error branch must come first: search and hash below dereference the URL.
        if (!url) {
          difference = fmt::format("unexpected failure: {}", to_string(url.error()));
        } else if (search(*url) != "?" + want || hash(*url) != "#" + want) {
          difference = fmt::format("expected {} got search {} hash {}", quote(want),
                                   quote(search(*url)), quote(hash(*url)));
        }
        if (difference.empty()) {
          ++result.run.passed;
        } else {
          result.run.failures.push_back({input, std::move(difference)});
        }
      }
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(fmt::format("{}: malformed case: {}", path, error.what()));
  }
  return result;
}

// Failures come before the totals, so a run without failures gives a single line such as "2
// passed, 0 failed".
std::string format_report(const RunResult& result) {
  std::string out;
  for (const auto& failure : result.failures) {
    out += fmt::format("FAIL {}: {}\n", quote(failure.input), failure.detail);
  }
  out += fmt::format("{} passed, {} failed\n", result.passed, result.failures.size());
  return out;
}

}  // namespace platform::url::wpt
