/*
 * Checks how protocol replies become the core's result codes and texts, and how those codes are
 * classified. A table drives ConnackOutcome, whose result depends on both the reply and the
 * presence of a user, while the other functions and the text constants are checked on picked
 * values. The tests share no state.
 */
#include "messaging/core/result_codes.h"

#include <string>

#include <gtest/gtest.h>

namespace Teluma {
namespace {

TEST(ResultCodesTest, ConnackCodesMapToCoreCodesAndTexts) {
  struct Case {
    int connack;
    bool has_user;
    int code;
    std::string text;
  };
  // Replies 1 to 9 give 31000 plus the reply, so 5 becomes 31005. Reply 0 is success only with a
  // user; without one it gives 31004, the code of reply 4, but with an empty text.
  const Case cases[] = {
      {0, true, 0, ""},
      {0, false, 31004, ""},
      {1, true, 31001, "version is incorrect"},
      {2, true, 31002, "id reject"},
      {3, true, 31003, "server unavaliable"},
      {4, true, 31004, "token incorrect."},
      {5, true, 31005, "not authorized"},
      {6, true, 31006, "server unavaliable"},
      {7, true, 31007, "package name is invalid"},
      {8, true, 31008, "APP is blocked or deleted"},
      {9, true, 31009, "current user is blocked"},
  };
  for (const auto& c : cases) {
    CodeText out = ConnackOutcome(c.connack, c.has_user);
    EXPECT_EQ(out.code, c.code) << c.connack;
    EXPECT_EQ(std::string(out.text), c.text) << c.connack;
  }
}

TEST(ResultCodesTest, DisconnectReasons) {
  EXPECT_EQ(DisconnectOutcome(1).code, 31010);
  EXPECT_STREQ(DisconnectOutcome(1).text, "server disconnect kick");
  EXPECT_EQ(DisconnectOutcome(2).code, 31011);
  EXPECT_STREQ(DisconnectOutcome(2).text, "server disconnect exception");
  EXPECT_EQ(DisconnectOutcome(0).code, 0);
}

TEST(ResultCodesTest, TextsAreExact) {
  EXPECT_STREQ(kTextNetUnavailableDot, "net unavailable.");
  EXPECT_STREQ(kTextNetUnavailable, "net unavailable");
  EXPECT_STREQ(kTextNetworkUnavaliable, "network unavaliable");
  EXPECT_STREQ(kTextConnectFailed, "connect failed.");
  EXPECT_STREQ(kTextSocketDisconnect, "socket disconnect.");
  EXPECT_STREQ(kTextConnectSendFail, "connect send fail");
  EXPECT_STREQ(kTextPingNoResponse, "ping no response.");
}

TEST(ResultCodesTest, OnlySomeExceptionsDisconnect) {
  // The neighbours 30012 and 30014 must not match, so a range from 30011 to 30014 would be wrong.
  for (int code : {30002, 30011, 30013, 31010, 31011}) EXPECT_TRUE(IsDisconnectingException(code)) << code;
  for (int code : {0, 30001, 30003, 30012, 30014, 31000, 31004}) {
    EXPECT_FALSE(IsDisconnectingException(code)) << code;
  }
}

TEST(ResultCodesTest, ServiceStatusesAreNotCoreCodes) {
  // 29999 and 30001 lie on either side of the lower bound.
  for (int status : {1, 2, 404, 29999}) EXPECT_FALSE(IsCoreCode(status)) << status;
  for (int code : {30001, 30014, 31009, 33003, 33007}) EXPECT_TRUE(IsCoreCode(code)) << code;
}

}  // namespace
}  // namespace Teluma
