/*
 * Checks the reading of a small report file that is handed over once and then removed. Most cases
 * call take_webview_health_report on a temporary folder and compare the JSON made from its result;
 * the last test goes through the command and the application's data folder. A regular file is
 * consumed even when its contents are malformed, while a directory or a FIFO of the same name
 * gives nothing and stays in place.
 */
#include "books/webview_health.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "command_harness.h"
#include "test_support/fifo.h"
#include "test_support/temp_folder.h"

namespace {

using test_support::TempFolder;

// What take_webview_health_report replies for a file holding `contents`
// ("null" for no report); the file must be gone afterwards in every case.
TEST(WebviewHealth, FileContents) {
  // A report is an object or an array of exactly two items, problem then seconds. The problem is a
  // string or an object with one key whose value is null. Unknown keys are ignored, even when
  // repeated, but a repeated problem or seconds spoils the report. Null seconds are left out of
  // the reply, and problem is written first whatever the input order. The largest seconds value is
  // 18446744073709551615, or 2^64 - 1; one more gives "null".
  const struct {
    std::string contents;
    std::string reply;
  } cases[] = {
      {R"({"problem":"crashed","seconds":42})", R"({"problem":"crashed","seconds":42})"},
      {R"({"seconds":7,"problem":"stalled","extra":[1,{"problem":2}]})", R"({"problem":"stalled","seconds":7})"},
      {R"(["unresponsive",null])", R"({"problem":"unresponsive"})"},
      {R"({"problem":{"memoryLimit":null}})", R"({"problem":"memoryLimit"})"},
      {R"([{"crashed":null},3])", R"({"problem":"crashed","seconds":3})"},
      {" \t\r\n{\"problem\":\"stalled\",\"seconds\":null}\n ", R"({"problem":"stalled"})"},
      {R"({"problem":"crashed","seconds":18446744073709551615})",
       R"({"problem":"crashed","seconds":18446744073709551615})"},
      {R"({"problem":"crashed","other":1,"other":2})", R"({"problem":"crashed"})"},
      {R"({"problem":"Crashed"})", "null"},
      {R"({"problem":"crashed","seconds":1.5})", "null"},
      {R"({"problem":"crashed","seconds":-1})", "null"},
      {R"({"problem":"crashed","seconds":18446744073709551616})", "null"},
      {R"({"problem":"crashed","seconds":"5"})", "null"},
      {R"(["crashed"])", "null"},
      {R"(["crashed",1,2])", "null"},
      {"", "null"},
      {R"({"problem":"crashed","problem":"stalled"})", "null"},
      {R"({"problem":"crashed","seconds":1,"seconds":1})", "null"},
      {R"({"seconds":3})", "null"},
      {R"({"problem":null})", "null"},
      {R"({"problem":{"crashed":null,"stalled":null}})", "null"},
      {R"({"problem":{"crashed":1}})", "null"},
      {R"({"problem":{}})", "null"},
      {R"({"problem":"crashed"} x)", "null"},
      {R"("crashed")", "null"},
      {"\xEF\xBB\xBF{\"problem\":\"crashed\"}", "null"},
      {"{\"problem\":\"crashed\",\"note\":\"\xFF\"}", "null"},
  };
  // One folder serves all cases, which works because each call removes the file before the next
  // case writes its own.
  TempFolder folder;
  for (const auto& c : cases) {
    folder.write(books::kWebviewHealthFileName, c.contents);
    const auto report = books::take_webview_health_report(folder.path());
    EXPECT_EQ(report ? books::webview_health_report_json(*report) : "null", c.reply) << c.contents;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / books::kWebviewHealthFileName)) << c.contents;
  }
}

TEST(WebviewHealth, UnreadableFileStaysAndGivesNothing) {
  TempFolder folder;
  EXPECT_EQ(books::take_webview_health_report(folder.path()), std::nullopt);
  // A directory under the report's name exists but cannot be read as a file, so it must be left
  // alone.
  std::filesystem::create_directory(folder.path() / books::kWebviewHealthFileName);
  EXPECT_EQ(books::take_webview_health_report(folder.path()), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / books::kWebviewHealthFileName));
  // An empty folder path also gives no report.
  EXPECT_EQ(books::take_webview_health_report({}), std::nullopt);
}

// The command runs on the main thread: a FIFO in place of the file must not
// freeze the window.
TEST(WebviewHealth, AFifoInPlaceOfTheFileGivesNothingAtOnce) {
  TempFolder folder;
  const auto fifo = folder.path() / books::kWebviewHealthFileName;
  ASSERT_TRUE(test_support::make_fifo(fifo));
  std::optional<books::WebviewHealthReport> report;
  EXPECT_TRUE(test_support::ends_in_time([&] { report = books::take_webview_health_report(folder.path()); }, fifo));
  EXPECT_EQ(report, std::nullopt);
  // Unlike a malformed regular file, the FIFO is not removed.
  EXPECT_TRUE(std::filesystem::exists(fifo));
}

TEST(WebviewHealth, CommandDeliversAReportOnce) {
  // The variable is set before the harness builds its app, so the data folder lies under this
  // temporary home and not the user's.
  TempFolder home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  books_test::CommandHarness harness;
  // Opening a stream for writing does not create missing folders, so they are made first.
  std::filesystem::create_directories(harness.app().paths().data);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // command finds the full text.
  std::ofstream(harness.app().paths().data / books::kWebviewHealthFileName) << R"({"problem":"crashed","seconds":42})";

  const auto first = harness.call(books::take_webview_health_report_command, "take_webview_health_report", "{}");
  EXPECT_EQ(first.kind, shell::Reply::Kind::Json);
  EXPECT_EQ(first.text, R"({"problem":"crashed","seconds":42})");
  // The first call took the file away, so the same command now answers null.
  const auto second = harness.call(books::take_webview_health_report_command, "take_webview_health_report", "{}");
  EXPECT_EQ(second.text, "null");
}

}  // namespace
