/*
 * Checks the integer and boolean conversions of JSON values: a shared table for ordinary values,
 * then the limits of the 64-bit and 32-bit ranges.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/foundation/json.h"

namespace {

using nlohmann::json;
using plat::foundation::JsonBoolValue;
using plat::foundation::JsonIntegerValue;
using plat::foundation::JsonIntValue;

// An empty optional means the conversion must give no value, as for null and arrays.
struct ValueRow {
  json value;
  std::optional<int64_t> integer;
  std::optional<bool> boolean;
};

TEST(FoundationJsonValues, IntegersAndBooleans) {
  // Fractions are cut toward zero, so "-7.9x" gives -7, not -8. "yes" is 0 as an integer but true
  // as a boolean, since a boolean looks at the first letter.
  const ValueRow rows[] = {
      {json("12abc"), 12, true},     {json("abc"), 0, false},      {json(" 3.5"), 3, true},
      {json("-7.9x"), -7, true},     {json(""), 0, false},         {json("inf"), 0, false},
      {json("1e3"), 1000, true},     {json("yes"), 0, true},       {json("00t"), 0, true},
      {json(4.75), 4, true},         {json(-4.75), -4, true},      {json(0), 0, false},
      {json(true), std::nullopt, true}, {json(nullptr), std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(JsonIntegerValue(r.value), r.integer) << r.value.dump();
    EXPECT_EQ(JsonBoolValue(r.value), r.boolean) << r.value.dump();
  }
}

TEST(FoundationJsonValues, HugeValuesHeldToTheirRange) {
  EXPECT_EQ(JsonIntegerValue(json("1e300")), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(JsonIntegerValue(json("-1e300")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(JsonIntegerValue(json(18446744073709551615ULL)), std::numeric_limits<int64_t>::max());
  // 5000000000 is above 2147483647, the 32-bit maximum, and is held there; keeping the low 32 bits
  // would give 705032704.
  EXPECT_EQ(JsonIntValue(json(5000000000LL)), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(JsonIntValue(json("-5000000000")), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(JsonIntValue(json(12.9)), 12);
}

}  // namespace
