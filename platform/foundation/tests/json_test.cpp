/*
 * Checks that JSON text parses to values, with bare fragments accepted and malformed text refused,
 * and that numbers and texts convert to doubles while other kinds give no value.
 */
#include "platform/foundation/json.h"

#include <gtest/gtest.h>

namespace {

using plat::foundation::JsonNumberValue;
using plat::foundation::JsonRead;

TEST(FoundationJson, ReadsValuesAndFragments) {
  auto obj = JsonRead(R"({"a":[1,"x"]})");
  ASSERT_TRUE(obj);
  EXPECT_EQ((*obj)["a"][1], "x");
  auto fragment = JsonRead("\"text\"");
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, "text");
  EXPECT_TRUE(JsonRead("12"));
  for (const char* bad : {"", "{", "{\"a\":1} x", "nul", "\xff"}) EXPECT_FALSE(JsonRead(bad)) << bad;
}

TEST(FoundationJson, NumberValueFollowsThePlatform) {
  struct Row {
    nlohmann::json value;
    std::optional<double> want;
  } rows[] = {
      {7, 7.0},     {2.5, 2.5},         {"12abc", 12.0}, {"abc", 0.0}, {" 3.5", 3.5},
      {"-4", -4.0}, {"1e2x", 100.0},    {"", 0.0},       {true, std::nullopt},
      {nullptr, std::nullopt},          {nlohmann::json::array(), std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(JsonNumberValue(r.value), r.want) << r.value.dump();
}

}  // namespace
