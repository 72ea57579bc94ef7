// The CommandResult envelope's exact text.

#include "bridge/envelope.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <vellan/invoke.hpp>

namespace pelliward {
namespace {

// Both texts are compared byte for byte, so member order and the absence of spaces are part of
// what callers may rely on.
TEST(Envelope, NullSuccessAndFailureTexts) {
  EXPECT_EQ(*write_null_command_result(null_success("{ABC}")),
            R"({"status":"success","requestId":"{ABC}","value":null})");

  // The `false` comes back as `"retryable":false`. The correlation id differs on each call, so the
  // expected text splices in the one from this error.
  NativeError error = make_native_error(NativeErrorCode::kReplayed, false);
  const std::string text = *write_null_command_result(null_failure("", error));
  EXPECT_EQ(text, R"({"status":"failure","requestId":"","error":{"code":"REPLAYED",)"
                  R"("message":"This request has already been processed.","retryable":false,)"
                  R"("correlationId":")" +
                      error.correlation_id + R"("}})");
}

// The id holds a quote, a backslash and a newline. The raw string shows them as JSON escapes, two
// characters each, with nothing trimmed or replaced.
TEST(Envelope, RequestIdIsEscapedNotNormalised) {
  EXPECT_EQ(*write_null_command_result(null_success("a\"b\\c\n")),
            R"({"status":"success","requestId":"a\"b\\c\n","value":null})");
}

TEST(Envelope, ErrorsDifferOnlyInCorrelationId) {
  // Casting the index works only while the enumerators run without gaps from 0 to
  // kNativeErrorCodeCount - 1.
  for (std::size_t i = 0; i < kNativeErrorCodeCount; ++i) {
    const auto code = static_cast<NativeErrorCode>(i);
    const NativeError a = make_native_error(code, false);
    const NativeError b = make_native_error(code, false);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.message, native_error_message(code));
    EXPECT_NE(a.correlation_id, b.correlation_id);
    EXPECT_EQ(a.correlation_id.size(), 36U);
    // Groups of 8 and 4 digits with their hyphens fill indices 0 to 13, so index 14 is the version
    // digit.
    EXPECT_EQ(a.correlation_id[14], '4');
  }
  EXPECT_EQ(native_error_code_name(NativeErrorCode::kInstallationStateUnknown),
            "INSTALLATION_STATE_UNKNOWN");
  EXPECT_EQ(native_error_message(NativeErrorCode::kInternal), "The native operation failed.");
}

// Ids are drawn from blocks of random bytes: over several blocks, on more than one thread, every
// id is a distinct version-4 UUID.
TEST(Envelope, CorrelationIdsStayDistinctAcrossBlocks) {
  constexpr int kPerThread = 500;
  // Each thread appends to its own vector, so no lock is needed. The join must come before either
  // one is read.
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::thread other([&second] {
    for (int i = 0; i < kPerThread; ++i) {
      second.push_back(make_native_error(NativeErrorCode::kInternal, false).correlation_id);
    }
  });
  for (int i = 0; i < kPerThread; ++i) {
    first.push_back(make_native_error(NativeErrorCode::kInternal, false).correlation_id);
  }
  other.join();
  std::set<std::string> seen;
  for (const auto* ids : {&first, &second}) {
    for (const std::string& id : *ids) {
      // Fatal, because the next checks index into the text.
      ASSERT_EQ(id.size(), 36U);
      EXPECT_EQ(id[14], '4') << id;
      // Index 19 opens the fourth group, whose top two bits are 10 in this UUID variant: 8, 9, a
      // or b.
      EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
      seen.insert(id);
    }
  }
  // The set drops duplicates, so 1000 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 2U * kPerThread);
}

TEST(Envelope, WriterFailureRejectsTheInvoke) {
  vellan::Answer seen;
  auto channel =
      std::make_shared<vellan::AnswerChannel>([&seen](vellan::Answer a) { seen = std::move(a); });
  vellan::Resolver resolver(channel);
  respond_null_result(resolver, null_success("\xff"));  // not UTF-8: the writer refuses
  // The failure arrives as a rejected invoke with a reason, not as a failure envelope.
  EXPECT_EQ(seen.kind, vellan::Answer::Kind::rejected);
  EXPECT_FALSE(seen.text.empty());
}

}  // namespace
}  // namespace pelliward
