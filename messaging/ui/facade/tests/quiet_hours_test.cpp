// The quiet-hours window: both ends included, past midnight, and the answers
// that make nothing or everything quiet.
#include <gtest/gtest.h>

#include "messaging/ui/facade/quiet_hours.h"

namespace {

int32_t At(int h, int m, int s = 0) { return h * 3600 + m * 60 + s; }

TEST(QuietHours, WindowsAndMalformedAnswers) {
  struct Row {
    std::optional<std::string> start;
    int64_t span;
    int32_t now;
    bool quiet;
  };
  const Row rows[] = {
      {"22:00:00", 60, At(22, 30), true},
      {"22:00:00", 60, At(23, 1), false},
      {"22:00:00", 60, At(22, 0), true},
      {"22:00:00", 60, At(23, 0), true},
      {"22:00:00", 60, At(21, 59, 59), false},
      {"23:30:00", 120, At(23, 45), true},
      {"23:30:00", 120, At(0, 30), true},
      {"23:30:00", 120, At(1, 30), true},
      {"23:30:00", 120, At(1, 31), false},
      {"23:30:00", 120, At(12, 0), false},
      {std::nullopt, 60, At(22, 30), false},
      {"", 60, At(22, 30), false},
      // Not "HH:mm:ss": nothing is quiet.
      {"22:00", 60, At(22, 30), false},
      {"2200:00", 60, At(22, 30), false},
      {"22:00:0x", 60, At(22, 30), false},
      {"24:00:00", 60, At(0, 30), false},
      {"22:60:00", 60, At(22, 30), false},
      {" 22:00:00", 60, At(22, 30), false},
      // A negative span: nothing; a whole day or more: everything.
      {"22:00:00", -1, At(22, 0), false},
      {"22:00:00", 1440, At(12, 0), true},
      {"22:00:00", 100000, At(3, 0), true},
      {"22:00:00", 1439, At(21, 59, 59), false},
      {"22:00:00", 0, At(22, 0), true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TLIsInQuietHours(r.start, r.span, r.now), r.quiet)
        << r.start.value_or("<none>") << " +" << r.span << " at " << r.now;
  }
}

}  // namespace
