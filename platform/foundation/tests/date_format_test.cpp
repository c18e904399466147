/*
 * Checks formatting and parsing of dates by pattern, both in local time. The offset comes from the
 * device setting, so each case sets it before calling; when it is unset, the machine's time zone
 * is used.
 */
#include "platform/foundation/date_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"

namespace {

using plat::foundation::FormatDate;
using plat::foundation::ParseDate;

// 2016-03-01 20:30:15 UTC and 2016-03-01 02:05:09 UTC.
constexpr double kEvening = 1456864215;
constexpr double kEarly = 1456797909;

TEST(DateFormat, PatternsAtOffsetsAcrossMidnight) {
  struct Case {
    int offset;
    double when;
    const char* pattern;
    const char* text;
  };
  // An offset of 480 minutes moves 20:30:15 to 04:30:15 on the next day; -300 moves 02:05 on 1
  // March back to 21:05 on 29 February, a leap day. Quoted parts of a pattern are copied as they
  // stand, and a doubled quote gives one apostrophe.
  const Case cases[] = {
      {480, kEvening, "yyyy'-'MM'-'dd' 'HH':'mm':'ss", "2016-03-02 04:30:15"},
      {-300, kEvening, "yyyy'-'MM'-'dd' 'HH':'mm':'ss", "2016-03-01 15:30:15"},
      {480, kEarly, "yyyy-MM-dd HH:mm", "2016-03-01 10:05"},
      {-300, kEarly, "yyyy-MM-dd HH:mm", "2016-02-29 21:05"},
      {-300, kEarly, "HH:mm:ss", "21:05:09"},
      {480, kEvening, "yyyyMMddHHmmss", "20160302043015"},
      {480, kEvening, "d/M/yy 'at' H' o''clock'", "2/3/16 at 4 o'clock"},
      {0, 951782400, "yyyy-MM-dd", "2000-02-29"},
  };
  for (const Case& c : cases) {
    plat::settings::Set("device.utc_offset_minutes", c.offset);
    EXPECT_EQ(FormatDate(c.when, c.pattern), c.text) << c.pattern << " at " << c.offset;
  }
  plat::settings::Set("device.utc_offset_minutes", 480);
  EXPECT_EQ(ParseDate("2016-03-02 04:30:15", "yyyy'-'MM'-'dd' 'HH':'mm':'ss").value_or(0), kEvening);
  EXPECT_EQ(ParseDate("20160302043015", "yyyyMMddHHmmss").value_or(0), kEvening);
  // Five hours behind UTC, so parsing adds 300 minutes: 21:05:09 on 29 February is 02:05:09 UTC on
  // 1 March.
  plat::settings::Set("device.utc_offset_minutes", -300);
  EXPECT_EQ(ParseDate("2016-02-29 21:05:09", "yyyy-MM-dd HH:mm:ss").value_or(0), kEarly);
  // Missing fields come from 2000-01-01 00:00:00 local time.
  EXPECT_EQ(ParseDate("21:05:09", "HH:mm:ss").value_or(0), 946684800 + 300 * 60 + 21 * 3600 + 5 * 60 + 9);
}

TEST(DateFormat, TextsThatNameNoDateAreRefused) {
  plat::settings::Set("device.utc_offset_minutes", 0);
  // Days must exist in their month and year, "MM" needs two digits, and text left over after the
  // pattern is an error.
  for (const char* bad : {"2016-02-30", "2015-02-29", "2016-13-01", "2016-00-10", "2016-1-01", "2016-01-01x", "",
                          "abcd-01-01"}) {
    EXPECT_FALSE(ParseDate(bad, "yyyy-MM-dd")) << bad;
  }
  EXPECT_FALSE(ParseDate("24:00", "HH:mm"));
  EXPECT_FALSE(ParseDate("12:60", "HH:mm"));
  EXPECT_FALSE(ParseDate("12-00", "HH':'mm"));
  EXPECT_TRUE(ParseDate("2016-02-29", "yyyy-MM-dd"));
}

TEST(DateFormat, TheMachineOffsetIsTheDefault) {
  // The setting has to be cleared first, or it would win over TZ. tzset makes the C library read
  // the changed variable, which stays set for the rest of the process.
  plat::settings::Set("device.utc_offset_minutes", nullptr);
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(plat::foundation::UtcOffsetMinutes(kEvening), 480);
  EXPECT_EQ(FormatDate(kEvening, "yyyy-MM-dd HH:mm"), "2016-03-02 04:30");
}

}  // namespace
