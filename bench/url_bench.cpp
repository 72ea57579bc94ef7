// URL parsing as the native side meets it: the caller's current URL on every bridge call, links
// the page asks to open, and relative targets resolved against the application's URL.

#include <benchmark/benchmark.h>

#include <platform/url.hpp>
#include <string_view>

#include "alloc_counter.hpp"

namespace {

namespace url = platform::url;

constexpr std::string_view kAppUrl =
    "https://app.pelliward.com/workspaces/ws-4821/inbox/threads/77031?filter=unread&sort=-"
    "updatedAt&page=2";
// Non-ASCII labels take the IDNA (UTS #46) path through ICU.
constexpr std::string_view kIdnUrl = "https://bücher.straße-beispiel.de/katalog/neu?q=Grüße";
constexpr std::string_view kRelative = "../../settings/notifications?tab=email#desktop";

void parse_absolute(benchmark::State& state, std::string_view input) {
  if (!url::parse(input)) {
    state.SkipWithError("the input does not parse");
    return;
  }
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto parsed = url::parse(input);
    benchmark::DoNotOptimize(parsed);
  }
  allocs.report(state);
}

void BM_UrlParse_AppUrlWithQuery(benchmark::State& state) {
  parse_absolute(state, kAppUrl);
}
BENCHMARK(BM_UrlParse_AppUrlWithQuery);

void BM_UrlParse_IdnHost(benchmark::State& state) {
  const auto parsed = url::parse(kIdnUrl);
  if (parsed && parsed->host && !parsed->host->text.starts_with("xn--")) {
    state.SkipWithError("the host did not go through IDNA");
    return;
  }
  parse_absolute(state, kIdnUrl);
}
BENCHMARK(BM_UrlParse_IdnHost);

void BM_UrlParse_RelativeAgainstBase(benchmark::State& state) {
  const auto base = url::parse(kAppUrl);
  if (!base || !url::parse(kRelative, &*base)) {
    state.SkipWithError("the input does not parse");
    return;
  }
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto parsed = url::parse(kRelative, &*base);
    benchmark::DoNotOptimize(parsed);
  }
  allocs.report(state);
}
BENCHMARK(BM_UrlParse_RelativeAgainstBase);

}  // namespace

BENCHMARK_MAIN();
