/*
 * Feeds texts to read_ipc_message and checks which ones it turns into a command and payload, and
 * with what error it refuses the others. One table holds the messages, the document's URL as a
 * value or an error, and the expected refusal; a single loop reads each text twice, as it stands
 * and after a space. Two smaller tests pin how deep a payload may nest and the form of the process
 * token. The reading tests share kToken as the expected token and message() as the builder of the
 * usual layout.
 */
#include "ipc_message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// As long as the token ipc_token() makes, so cases can vary the length or a single character on
// its own.
const std::string kToken(64, 'a');

// Joins its arguments unescaped, so a case can pass raw escapes, stray bytes or surplus members.
// The default rest is the command and payload that the table expects of an accepted message.
std::string message(const std::string& token, const std::string& origin,
                    const std::string& rest = R"("command":"echo","payload":{"x":1})") {
  return R"({"token":")" + token + R"(","origin":")" + origin + R"(",)" + rest + "}";
}

TEST(IpcMessage, PassesOnlyWithTheTokenFromTheTopDocumentsOrigin) {
  // Names port 443, the https default, while the accepted message names none: both must count as
  // one origin, and port 444 as another.
  const std::expected<std::string, std::string> app = "https://app.example:443/path?q";
  // The URL itself can be an error; the refusal must then carry this text.
  const std::expected<std::string, std::string> gone =
      std::unexpected(std::string("the web view has no document yet"));
  struct Case {
    const char* what;
    std::string text;
    std::expected<std::string, std::string> url;
    const char* refusal;  // nullptr: accepted
  };
  // Equal to kToken in length and in its first 63 characters, so only a comparison that reaches
  // the last one refuses it.
  const std::string other_token = std::string(63, 'a') + "b";
  // For the token that is not text, message("") starts with {"token":"" and has the empty string's
  // quotes at offsets 9 and 10, so replace(9, 2, "[]") turns the token into an empty array. The
  // cases without a token or a payload carry an "x" instead: they still have four members, so a
  // count alone would not refuse them.
  const auto cases = std::to_array<Case>({
      {"the top document", message(kToken, "https://app.example"), app, nullptr},
      {"the local origin", message(kToken, "vellan://localhost"), "vellan://localhost/index.html",
       nullptr},
      {"a token that differs in its last digit", message(other_token, "https://app.example"), app,
       "without the shell's script"},
      {"a token cut short", message(kToken.substr(0, 63), "https://app.example"), app,
       "without the shell's script"},
      {"no token", R"({"origin":"https://app.example","command":"echo","payload":{},"x":1})", app,
       "malformed"},
      {"a token that is not text", message("", "https://app.example").replace(9, 2, "[]"), app,
       "malformed"},
      {"another origin", message(kToken, "https://evil.example"), app, "another origin"},
      {"an origin with another port", message(kToken, "https://app.example:444"), app,
       "another origin"},
      {"a web view without a document", message(kToken, "https://app.example"), gone,
       "no document yet"},
      {"a token given twice",
       R"({"token":"x","token":")" + kToken +
           R"(","origin":"https://app.example","command":"echo","payload":{}})",
       app, "malformed"},
      {"a payload given twice",
       message(kToken, "https://app.example", R"("command":"echo","payload":{},"payload":{"x":2})"),
       app, "malformed"},
      {"an extra member",
       message(kToken, "https://app.example", R"("command":"echo","payload":{},"more":1)"), app,
       "malformed"},
      {"no payload", message(kToken, "https://app.example", R"("command":"echo","x":1)"), app,
       "malformed"},
      {"a command that is not text",
       message(kToken, "https://app.example", R"("command":1,"payload":{})"), app, "malformed"},
      {"not JSON", "token=" + kToken, app, "malformed"},
      {"trailing text", message(kToken, "https://app.example") + "x", app, "malformed"},
      // Texts in other layouts than the page-side script writes are read alike.
      {"escaped characters",
       message(kToken, R"(https:\/\/app.example)", R"("command":"ec\u0068o","payload":{"x":1})"),
       app, nullptr},
      {"white space between the members",
       R"( {"token" : ")" + kToken + R"(",)" + "\n" + R"("origin":"https://app.example",)" + "\t" +
           R"("command":"echo", "payload": {"x":1} } )",
       app, nullptr},
      {"members in another order",
       R"({"payload":{"x":1},"command":"echo","origin":"https://app.example","token":")" + kToken +
           R"("})",
       app, nullptr},
      {"a token given again after the payload",
       message(kToken, "https://app.example", R"("command":"echo","payload":{"x":1},"token":"x")"),
       app, "malformed"},
      {"a control character in the command",
       message(kToken, "https://app.example", "\"command\":\"ec\x01ho\",\"payload\":{\"x\":1}"),
       app, "malformed"},
      {"an origin that is not UTF-8", message(kToken, "https://app.\xff"), app, "malformed"},
      {"a payload that is not UTF-8",
       message(kToken, "https://app.example", "\"command\":\"echo\",\"payload\":\"\xc3\""), app,
       "malformed"},
  });
  for (const auto& c : cases) {
    const auto read = vellan::read_ipc_message(c.text, kToken, c.url);
    // A leading space leaves the text the same JSON and makes it take the full parse.
    const auto spaced = vellan::read_ipc_message(" " + c.text, kToken, c.url);
    EXPECT_EQ(spaced.has_value(), read.has_value()) << c.what;
    // Compares the command if accepted and the error if refused, so both readings must also agree
    // on the reason.
    EXPECT_EQ(spaced ? spaced->command : spaced.error(), read ? read->command : read.error())
        << c.what;
    if (c.refusal == nullptr) {
      // Leaves the whole test on failure, before -> is used on a refused result; the message, and
      // so error(), is evaluated only then.
      ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error();
      EXPECT_EQ(read->command, "echo") << c.what;
      EXPECT_EQ(read->payload, nlohmann::json::parse(R"({"x":1})")) << c.what;
    } else {
      ASSERT_FALSE(read.has_value()) << c.what;
      EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.what << ": " << read.error();
    }
  }
}

// The whole message may nest 64 deep, so its payload 63.
TEST(IpcMessage, PayloadNestsOneLevelLessThanTheMessage) {
  const std::expected<std::string, std::string> app = "https://app.example/";
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The message object is one level, so 63 arrays inside it reach 64.
  const auto deepest = vellan::read_ipc_message(
      message(kToken, "https://app.example", R"("command":"echo","payload":)" + nested(63)), kToken,
      app);
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_EQ(deepest->payload.dump(), nested(63));
  // One array more makes 1 + 64 = 65 levels.
  const auto deeper = vellan::read_ipc_message(
      message(kToken, "https://app.example", R"("command":"echo","payload":)" + nested(64)), kToken,
      app);
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "invoke message is malformed");
}

TEST(IpcMessage, TokenIsRandomHexMadeOncePerProcess) {
  const std::string& token = vellan::ipc_token();
  EXPECT_EQ(token.size(), 64U);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  // A buffer that was never filled with random digits could pass both checks above.
  EXPECT_NE(token, std::string(64, '0'));
  // The same address means each call returns one shared string, not an equal copy.
  EXPECT_EQ(&vellan::ipc_token(), &token);
}

}  // namespace
