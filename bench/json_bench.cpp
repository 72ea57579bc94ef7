// Strict parsing and typed reading of request texts: a handshake as the page sends it on every
// page load, and request texts at the 16384-byte limit the pipeline allows.

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <platform/json.hpp>
#include <protocol.hpp>
#include <string>
#include <string_view>

#include "alloc_counter.hpp"
#include "fixtures.hpp"

namespace {

namespace pj = platform::json;

constexpr std::size_t kLimitBytes = 16384;

constexpr std::array<std::string_view, 3> kFingerprints = {
    "1f0c6a8e3b9d4c2e7a5f1b3d9e8c7a6b5f4e3d2c1b0a99887766554433221100",
    "c67045e790fbf23a67dbe42934d6347b22e87073e9730d3cb71ce13aac08c931",
    "674a5e54f7d81ed8017a347ae838cb9adbb30b0dd6ece476b854f013afa441a1",
};

// The declare-origins shape without its 16-item cap, so that 16 KiB holds hundreds of short
// strings instead of a few long ones.
constexpr pj::Type kUncappedOrigins = pj::array_of(pj::string_type);
constexpr std::array<pj::Member, 2> kUncappedMembers = {{
    {"requestId", &pj::string_type},
    {"origins", &kUncappedOrigins},
}};
constexpr pj::RecordType kUncappedOriginsRequest{"UncappedOriginsRequest", true, "",
                                                 kUncappedMembers};

const std::string& handshake_text() {
  static const std::string text =
      pw_bench::handshake_request_text(pw_bench::kRequestId, kFingerprints);
  return text;
}
// About 40 bytes per origin.
const std::string& many_origins_text() {
  static const std::string text =
      pw_bench::declare_origins_text(pw_bench::kRequestId, 380, kLimitBytes);
  return text;
}
// The real record's cap: 16 origins of about 1 KiB.
const std::string& sixteen_origins_text() {
  static const std::string text =
      pw_bench::declare_origins_text(pw_bench::kRequestId, 16, kLimitBytes);
  return text;
}

void parse_strict(benchmark::State& state, const std::string& text) {
  if (!pj::parse_strict(text)) {
    state.SkipWithError("the fixture does not parse");
    return;
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto value = pj::parse_strict(text);
    benchmark::DoNotOptimize(value);
  }
  allocs.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void read_record(benchmark::State& state, const std::string& text, const pj::RecordType& type) {
  if (!pj::read_record(text, type)) {
    state.SkipWithError("the fixture is not read as the record");
    return;
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  const pw_bench::AllocScope allocs;
  for (auto _ : state) {
    auto value = pj::read_record(text, type);
    benchmark::DoNotOptimize(value);
  }
  allocs.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseStrict_Handshake(benchmark::State& state) {
  parse_strict(state, handshake_text());
}
BENCHMARK(BM_ParseStrict_Handshake);

void BM_ReadRecord_Handshake(benchmark::State& state) {
  read_record(state, handshake_text(), pelliward::protocol::kHandshakeRequest);
}
BENCHMARK(BM_ReadRecord_Handshake);

void BM_ParseStrict_Origins16KiB_380(benchmark::State& state) {
  parse_strict(state, many_origins_text());
}
BENCHMARK(BM_ParseStrict_Origins16KiB_380);

void BM_ReadRecord_Origins16KiB_380(benchmark::State& state) {
  read_record(state, many_origins_text(), kUncappedOriginsRequest);
}
BENCHMARK(BM_ReadRecord_Origins16KiB_380);

void BM_ReadRecord_DeclareOrigins16KiB_16(benchmark::State& state) {
  read_record(state, sixteen_origins_text(), pelliward::protocol::kDeclareEmbeddedOriginsRequest);
}
BENCHMARK(BM_ReadRecord_DeclareOrigins16KiB_16);

// One object of `members` members {"m0":0,"m1":0,...}: reading time against member count shows
// whether building an object is linear (a stored file may be hostile and hold 10 000 members
// within its 64 KiB; a request, about 2 000 within 16 KiB).
const std::string& many_members_text(std::int64_t members) {
  static std::map<std::int64_t, std::string> texts;
  auto& text = texts[members];
  if (text.empty()) {
    text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
      text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":0";
    }
    text += "}";
  }
  return text;
}

void BM_ParseStrict_ObjectMembers(benchmark::State& state) {
  parse_strict(state, many_members_text(state.range(0)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseStrict_ObjectMembers)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
