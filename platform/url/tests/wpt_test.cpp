// Conformance with the web-platform-tests URL data, read from the shared test-data directory.

#include <gtest/gtest.h>

#include <string>

#include "wpt_cases.hpp"

namespace platform::url::wpt {
namespace {

const std::string kDataDir = PW_WPT_URL_DIR;

TEST(UrlWpt, EveryUrlTestDataCasePasses) {
  const auto result = run_urltestdata_file(kDataDir + "/urltestdata.json");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(result->passed, 800U) << "the data file looks truncated";
  EXPECT_TRUE(result->failures.empty()) << format_report(*result);
}

TEST(UrlWpt, PercentEncodingUtf8CasesPass) {
  const auto result = run_percent_encoding_file(kDataDir + "/percent-encoding.json");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(result->run.passed, 0U);
  EXPECT_TRUE(result->run.failures.empty()) << format_report(result->run);
  // The parser has no encoding override (only documents in legacy encodings need one), so the
  // legacy-encoding outputs are not checked. Any change to that list needs a fresh look.
  const std::vector<std::string> not_applicable = {
      R"("\u2020" (big5))",    R"("\u2020" (euc-kr))",       R"("\u2020" (windows-1252))",
      R"("\u000eA" (big5))",   R"("\u000eA" (iso-2022-jp))", R"("\u203e\\" (iso-2022-jp))",
      R"("\ue5e5" (gb18030))", R"("\u2212" (shift_jis))",    R"("\u00a2" (iso-8859-2))",
  };
  EXPECT_EQ(result->skipped, not_applicable);
}

TEST(UrlWpt, RunnerReportsFailuresAndMissingFiles) {
  EXPECT_FALSE(run_urltestdata_file(kDataDir + "/no-such-file.json").has_value());
  RunResult result;
  result.passed = 2;
  result.failures.push_back({"x\ny", "href differs"});
  EXPECT_EQ(format_report(result), "FAIL \"x\\ny\": href differs\n2 passed, 1 failed\n");
}

}  // namespace
}  // namespace platform::url::wpt
