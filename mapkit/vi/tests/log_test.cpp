/*
 * Checks what CVLog writes to the console, by capturing stdout around each call, and how its log
 * file opens and closes. Expected console bytes for wide strings come from Cp0, the same code page
 * conversion applied separately. The open log file is state shared by the process, so the file
 * case closes what it opens.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

CVString LogText(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.c_str(), static_cast<int>(utf8.size())); }

// The code page 0 form of a text, as the console receives it.
std::string Cp0(const CVString& s) {
  // The first call, with no buffer, returns the byte count; the second fills a string of that
  // size. The length is passed explicitly, so no terminator is counted.
  const int n = CVCMMap::WideCharToMultiByte(VCP_ACP, s.GetString(), s.GetLength(), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  CVCMMap::WideCharToMultiByte(VCP_ACP, s.GetString(), s.GetLength(), out.data(), n);
  return out;
}

}  // namespace

TEST(CVLogTest, OnlyLevelFiveWithTextReachesTheConsole) {
  struct Case {
    int level;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {5, "engine ready", "engine ready\n"},
      {4, "routine trace", ""},
      {0, "zero", ""},
      {6, "six", ""},
      {5, "", ""},
      {5, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    CaptureStdout();
    CVLog::Log(c.level, c.text);
    EXPECT_EQ(GetCapturedStdout(), c.expected);
    CaptureStdout();
    // The CVString overload must agree with the plain one; the null row becomes an empty string
    // here.
    CVLog::Log(c.level, c.text ? CVString(c.text) : CVString());
    EXPECT_EQ(GetCapturedStdout(), c.expected);
  }
}

TEST(CVLogTest, StringsAreWrittenWholeInCodePageZero) {
  CVCMMap::InitTables();
  const CVString mixed = LogText("地图 engine 启动");
  const std::string expected = Cp0(mixed);
  // The 8 is " engine " with both its spaces.
  ASSERT_EQ(expected.size(), 4u + 8 + 4);  // two bytes for each Chinese character
  CaptureStdout();
  CVLog::Log(5, mixed);
  EXPECT_EQ(GetCapturedStdout(), expected + "\n");

  // Around the stack buffer's edge: 2559 units fit it, 2560 go through the
  // heap; both come out whole.
  for (int units : {2559, 2560, 6000}) {
    SCOPED_TRACE(units);
    std::string utf8;
    // Mixing one-byte and two-byte characters keeps units and bytes apart: 2559 units are 853 x's
    // and 1706 two-byte characters, 4265 bytes in all.
    for (int i = 0; i < units; ++i) utf8 += (i % 3 == 0) ? "x" : "图";
    const CVString text = LogText(utf8);
    ASSERT_EQ(text.GetLength(), units);
    CaptureStdout();
    CVLog::Log(5, text);
    EXPECT_EQ(GetCapturedStdout(), Cp0(text) + "\n");
  }
}

TEST(CVLogTest, LogFormatWritesAtEveryLevel) {
  CaptureStdout();
  CVLog::LogFormat(1, "tile %d/%d %s\n", 12, 34, "ok");
  // No newline is added, unlike Log: the one in the expected text comes from the first format. A
  // null format writes nothing.
  CVLog::LogFormat(4, "%s", "trace");
  CVLog::LogFormat(4, nullptr);
  EXPECT_EQ(GetCapturedStdout(), "tile 12/34 ok\ntrace");
}

TEST(CVLogTest, LogFileOpensOnceAndKeepsExistingContent) {
  const std::string dir = testsupport::FreshDir("vlog");
  const std::string first = dir + "/engine.log";
  const std::string second = dir + "/other.log";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // log opens the file.
  std::ofstream(first) << "kept";

  EXPECT_EQ(CVLog::OpenLogFile(LogText(dir + "/missing/folder.log")), 0);
  EXPECT_EQ(CVLog::OpenLogFile(LogText(first)), 1);
  // Refused because a file is already open; the failed open before it left none behind.
  EXPECT_EQ(CVLog::OpenLogFile(LogText(second)), 0);
  EXPECT_NE(::access(second.c_str(), F_OK), 0);  // the first file stays the log file

  // Formatted output goes on through the log lock while the file is open.
  CaptureStdout();
  CVLog::LogFormat(4, "with file %d", 1);
  EXPECT_EQ(GetCapturedStdout(), "with file 1");

  EXPECT_EQ(CVLog::CloseLogFile(), 1);
  std::ifstream in(first);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // Opening did not truncate the file, and the formatted line went to the console without being
  // added here.
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(CVLog::OpenLogFile(LogText(second)), 1);  // created when missing
  EXPECT_EQ(::access(second.c_str(), F_OK), 0);
  EXPECT_EQ(CVLog::CloseLogFile(), 1);
  // Closing with no file open still reports 1.
  EXPECT_EQ(CVLog::CloseLogFile(), 1);
}

TEST(CVLogTest, TheDebugPanelIsSwitchedOff) {
  EXPECT_EQ(ZMLogService::sharedInstance(), nullptr);
  CaptureStdout();
  CVLog::LogToView(LogText("面板"));
  CVLog::SetLogPath(LogText("/nowhere"));
  EXPECT_EQ(GetCapturedStdout(), "");
}
