/*
 * Checks the JSON parser wrapper and the conversions from JSON values to numbers and booleans. One
 * table runs each value through three conversions, which shows where they differ, and a last case
 * covers values beyond the integer ranges.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/json_reading.h"

namespace plat::foundation {
namespace {

using nlohmann::json;

TEST(JsonReading, FragmentsOnlyWhenAllowed) {
  EXPECT_EQ(JSONObjectWithData("12", true), json(12));
  EXPECT_EQ(JSONObjectWithData("\"a\"", true), json("a"));
  EXPECT_EQ(JSONObjectWithData("null", true), json(nullptr));
  EXPECT_FALSE(JSONObjectWithData("12", false));
  EXPECT_EQ(JSONObjectWithData("[1]", false), json::array({1}));
  EXPECT_EQ(JSONObjectWithData(R"({"a":1})", false), json({{"a", 1}}));
  // Besides broken syntax, a second value after the first and a byte that is not UTF-8 make the
  // text fail, even with fragments allowed.
  for (const char* bad : {"", "{", "{\"a\":}", "12 13", "\xff"}) {
    EXPECT_FALSE(JSONObjectWithData(bad, true)) << bad;
  }
}

// An empty optional expects no value at all, which is different from an expected 0 or false.
struct Conversion {
  json value;
  std::optional<double> d;
  std::optional<int64_t> i;
  std::optional<bool> b;
};

TEST(JsonReading, ValueConversions) {
  // Texts are read as plain decimal numbers, so "inf" gives 0 and "0x10" stops at the "x" after
  // its 0. The boolean follows its own rule: "00t" is 0 as a number but true, because the zeros
  // are skipped and "t" decides. A JSON boolean gives no number.
  const Conversion cases[] = {
      {json("12abc"), 12, 12, true},
      {json("abc"), 0, 0, false},
      {json(" 3.5"), 3.5, 3, true},
      {json("-7.9x"), -7.9, -7, true},
      {json(""), 0, 0, false},
      {json("inf"), 0, 0, false},
      {json("0x10"), 0, 0, false},
      {json("1e3"), 1000, 1000, true},
      {json("yes"), 0, 0, true},
      {json("00t"), 0, 0, true},
      {json(4.75), 4.75, 4, true},
      {json(-4.75), -4.75, -4, true},
      {json(0), 0, 0, false},
      {json(true), std::nullopt, std::nullopt, true},
      {json(nullptr), std::nullopt, std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt, std::nullopt},
      {json::object(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoubleValue(c.value), c.d) << c.value.dump();
    EXPECT_EQ(IntegerValue(c.value), c.i) << c.value.dump();
    EXPECT_EQ(BoolValue(c.value), c.b) << c.value.dump();
  }
}

TEST(JsonReading, HugeValuesHeldToTheirRange) {
  EXPECT_EQ(IntegerValue(json("1e300")), std::numeric_limits<int64_t>::max());
  // Too large even for a double, yet still held to the lowest integer instead of giving no value.
  EXPECT_EQ(IntegerValue(json("-1e999")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(IntValue(json(5000000000LL)), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(IntValue(json("-5000000000")), std::numeric_limits<int32_t>::min());
  // The largest unsigned 64-bit value; a plain cast to signed would turn it into -1.
  EXPECT_EQ(IntegerValue(json(18446744073709551615ULL)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(DoubleValue(json("0.000e-999")), 0.0);
}

}  // namespace
}  // namespace plat::foundation
