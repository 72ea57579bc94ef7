// The CommandResult envelope's exact text.

#include "bridge/envelope.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vellan/invoke.hpp>

namespace pelliward {
namespace {

TEST(Envelope, NullSuccessAndFailureTexts) {
  EXPECT_EQ(*write_null_command_result(null_success("{ABC}")),
            R"({"status":"success","requestId":"{ABC}","value":null})");

  NativeError error = make_native_error(NativeErrorCode::kReplayed, false);
  const std::string text = *write_null_command_result(null_failure("", error));
  EXPECT_EQ(text, R"({"status":"failure","requestId":"","error":{"code":"REPLAYED",)"
                  R"("message":"This request has already been processed.","retryable":false,)"
                  R"("correlationId":")" +
                      error.correlation_id + R"("}})");
}

TEST(Envelope, RequestIdIsEscapedNotNormalised) {
  EXPECT_EQ(*write_null_command_result(null_success("a\"b\\c\n")),
            R"({"status":"success","requestId":"a\"b\\c\n","value":null})");
}

TEST(Envelope, ErrorsDifferOnlyInCorrelationId) {
  for (std::size_t i = 0; i < kNativeErrorCodeCount; ++i) {
    const auto code = static_cast<NativeErrorCode>(i);
    const NativeError a = make_native_error(code, false);
    const NativeError b = make_native_error(code, false);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.message, native_error_message(code));
    EXPECT_NE(a.correlation_id, b.correlation_id);
    EXPECT_EQ(a.correlation_id.size(), 36U);
    EXPECT_EQ(a.correlation_id[14], '4');
  }
  EXPECT_EQ(native_error_code_name(NativeErrorCode::kInstallationStateUnknown),
            "INSTALLATION_STATE_UNKNOWN");
  EXPECT_EQ(native_error_message(NativeErrorCode::kInternal), "The native operation failed.");
}

TEST(Envelope, WriterFailureRejectsTheInvoke) {
  vellan::Answer seen;
  auto channel =
      std::make_shared<vellan::AnswerChannel>([&seen](vellan::Answer a) { seen = std::move(a); });
  vellan::Resolver resolver(channel);
  respond_null_result(resolver, null_success("\xff"));  // not UTF-8: the writer refuses
  EXPECT_EQ(seen.kind, vellan::Answer::Kind::rejected);
  EXPECT_FALSE(seen.text.empty());
}

}  // namespace
}  // namespace pelliward
