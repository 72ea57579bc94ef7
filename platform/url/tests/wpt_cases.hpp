#pragma once
// Runs web-platform-tests URL data files against the parser. Shared by the unit test and the
// url_wpt_runner program.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::wpt {

struct CaseFailure {
  std::string input;   // the case's input, as in the file
  std::string detail;  // what differed, one line
};

struct RunResult {
  std::size_t passed = 0;
  std::vector<CaseFailure> failures;
};

// Every object in a urltestdata-format array (strings are comments): input + base (null: none)
// must fail where "failure" is true, else give href and each getter present in the case.
[[nodiscard]] std::expected<RunResult, std::string> run_urltestdata_file(const std::string& path);

// percent-encoding.json: each input goes into the query and the fragment of a URL; the UTF-8
// output is what both must become. Outputs for other document encodings are reported in
// `skipped` (this parser only encodes UTF-8) and never counted as passed.
struct PercentEncodingResult {
  RunResult run;
  std::vector<std::string> skipped;  // "input (encoding)" for each output not checked
};
[[nodiscard]] std::expected<PercentEncodingResult, std::string> run_percent_encoding_file(
    const std::string& path);

// "N passed, M failed" preceded by one line per failure.
[[nodiscard]] std::string format_report(const RunResult& result);

}  // namespace platform::url::wpt
