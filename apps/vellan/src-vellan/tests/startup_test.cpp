// Start-up pieces: the scripts compiled in unchanged, the context thread, fatal diagnostics.

#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "context/page_scripts.hpp"

namespace pelliward {
namespace {

// Reads in binary mode, so no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageScripts, AreCompiledInByteForByte) {
  const std::string bridge = read_file(PW_SCRIPTS_DIR "/bridge.js");
  const std::string overlay = read_file(PW_SCRIPTS_DIR "/launch-overlay.js");
  // An unreadable script reads as empty, so the test stops here rather than compare against
  // nothing.
  ASSERT_FALSE(bridge.empty());
  ASSERT_FALSE(overlay.empty());
  EXPECT_EQ(BRIDGE_SCRIPT_TEMPLATE, bridge);
  EXPECT_EQ(LAUNCH_OVERLAY_TEMPLATE, overlay);
}

TEST(PageScripts, OverlayFillReplacesBothPlaceholders) {
  // The quotes around the origin belong to the template, while the deadline is put in as a bare
  // number.
  const std::string filled = fill_launch_overlay_template(
      "a=\"__PELLIWARD_APP_ORIGIN__\";d=__PELLIWARD_LAUNCH_DEADLINE_MS__;", 1765950000123);
  EXPECT_EQ(filled, "a=\"https://app.pelliward.com\";d=1765950000123;");
}

TEST(ContextThread, HasAnEightMebibyteStackAndTheTruncatedName) {
  std::size_t stack = 0;
  std::string name;
  // The lambda runs on the context thread and fills the locals above, which are read once the call
  // has returned. An ASSERT inside leaves only the lambda.
  ASSERT_TRUE(run_on_context_thread([&] {
                pthread_attr_t attr;
                ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
                ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
                pthread_attr_destroy(&attr);
                std::array<char, 32> buffer{};
                ASSERT_EQ(pthread_getname_np(pthread_self(), buffer.data(), buffer.size()), 0);
                name = buffer.data();
              }).has_value());
  // At least, not exactly: the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, kContextThreadStackBytes);
  // Linux keeps 15 characters of a thread name plus the closing null, and this is exactly 15.
  EXPECT_EQ(name, "generated vella");
}

TEST(FatalDeathTest, WritesOneLineAndAborts) {
  // The threadsafe style runs the test program anew for the dying child instead of continuing from
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The line break inside the detail becomes a space, which keeps the message on one line.
  EXPECT_DEATH(fatal("operating-system randomness is required", "Function not\nimplemented"),
               "^pelliward: operating-system randomness is required: Function not implemented\n$");
  EXPECT_DEATH(fatal("error while running Pelliward"),
               "^pelliward: error while running Pelliward\n$");
}

}  // namespace
}  // namespace pelliward
