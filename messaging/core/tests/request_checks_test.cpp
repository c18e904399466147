/*
 * Checks the helpers that refuse a request early: which callback a refusal arrives through, which
 * code wins when two checks fail, and whether texts end within their fixed-size slots. Each test
 * walks a small table and compares the outcome with the expected one. The refusal test passes a
 * recorder as one listener type after another and demands an exact call list; the slot test builds
 * records with terminators at chosen positions.
 */
#include "messaging/core/request_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messaging/core/core_client.h"
#include "messaging/core/result_codes.h"

namespace Teluma {
namespace {

// One recorder for every listener kind: each call becomes a line.
struct Recorder : PublishAckListener,
                  BizAckListener,
                  TokenListener,
                  UserInfoListener,
                  DiscussionInfoListener,
                  CreateDiscussionListener,
                  ChatroomInfoListener,
                  BlacklistInfoListener,
                  PushSettingListener,
                  AccountListener,
                  HistoryMessageListener {
  void OnComplete(int status, const char* uid, int64_t time) override {
    // Appending a null uid here would be undefined behaviour, so a refusal has to pass an empty
    // string, which shows as the '' in "complete 33003 '' 0".
    calls.push_back("complete " + std::to_string(status) + " '" + uid + "' " + std::to_string(time));
  }
  void OnComplete(int status, int value) override {
    calls.push_back("complete " + std::to_string(status) + " " + std::to_string(value));
  }
  void OnComplete(int status, const char* text) override {
    calls.push_back("complete " + std::to_string(status) + " '" + text + "'");
  }
  // Success arguments are dropped because a refusal must not succeed; a stray "success" in the
  // list is enough to fail the comparison.
  void OnSuccess(const char*, const char*, const char*) override { calls.push_back("success"); }
  void OnSuccess(const DiscussionRecord*, int) override { calls.push_back("success"); }
  void OnSuccess(const char*) override { calls.push_back("success"); }
  void OnSuccess(int, const ChatroomMemberRecord*, int) override { calls.push_back("success"); }
  void OnSuccess(const char*, int) override { calls.push_back("success"); }
  void OnSuccess(const AccountRecord*, int) override { calls.push_back("success"); }
  void OnSuccess(const MessageRecord*, int) override { calls.push_back("success"); }
  void OnError(int code) override { calls.push_back("error " + std::to_string(code)); }
  std::vector<std::string> calls;
};

TEST(RequestChecksTest, RefusalsReachEachListenersFailurePath) {
  struct Case {
    const char* listener;
    // The casts in these lambdas are required: a Recorder converts to every listener base, so a
    // plain pointer would leave the ReportRefusal overload ambiguous.
    std::function<void(Recorder&, int)> refuse;
    const char* call;  // for code 33003
  } cases[] = {
      {"PublishAck", [](Recorder& r, int c) { ReportRefusal(static_cast<PublishAckListener*>(&r), c); },
       "complete 33003 '' 0"},
      {"BizAck", [](Recorder& r, int c) { ReportRefusal(static_cast<BizAckListener*>(&r), c); }, "complete 33003 0"},
      {"Token", [](Recorder& r, int c) { ReportRefusal(static_cast<TokenListener*>(&r), c, "Parameter error!"); },
       "complete 33003 'Parameter error!'"},
      {"Token without text", [](Recorder& r, int c) { ReportRefusal(static_cast<TokenListener*>(&r), c); },
       "complete 33003 ''"},
      {"UserInfo", [](Recorder& r, int c) { ReportRefusal(static_cast<UserInfoListener*>(&r), c); }, "error 33003"},
      {"DiscussionInfo", [](Recorder& r, int c) { ReportRefusal(static_cast<DiscussionInfoListener*>(&r), c); },
       "error 33003"},
      {"CreateDiscussion", [](Recorder& r, int c) { ReportRefusal(static_cast<CreateDiscussionListener*>(&r), c); },
       "error 33003"},
      {"ChatroomInfo", [](Recorder& r, int c) { ReportRefusal(static_cast<ChatroomInfoListener*>(&r), c); },
       "error 33003"},
      {"BlacklistInfo", [](Recorder& r, int c) { ReportRefusal(static_cast<BlacklistInfoListener*>(&r), c); },
       "error 33003"},
      {"PushSetting", [](Recorder& r, int c) { ReportRefusal(static_cast<PushSettingListener*>(&r), c); },
       "error 33003"},
      {"Account", [](Recorder& r, int c) { ReportRefusal(static_cast<AccountListener*>(&r), c); }, "error 33003"},
      {"HistoryMessage", [](Recorder& r, int c) { ReportRefusal(static_cast<HistoryMessageListener*>(&r), c); },
       "error 33003"},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case lets the whole list be compared, which catches a second callback
    // as well as a wrong one.
    Recorder r;
    c.refuse(r, kErrParameterInvalid);
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.listener;
  }
}

TEST(RequestChecksTest, ArgumentsAreCheckedBeforeTheClient) {
  CCoreClient* client = CCoreClient::Instance();
  // Both checks in all four combinations; when the arguments are bad and the client is null, the
  // parameter code must win.
  struct Case {
    bool arguments_ok;
    const CCoreClient* client;
    int code;
  } cases[] = {
      {false, nullptr, kErrParameterInvalid},
      {false, client, kErrParameterInvalid},
      {true, nullptr, kErrClientUninitialized},
      {true, client, kResultOk},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRequest(c.arguments_ok, c.client), c.code);
}

// Builds a record whose texts have the given lengths. A length equal to the slot size leaves that
// slot without a terminator: Record(64, 0) has 64 'x' bytes as id and an empty name.
GroupRecord Record(size_t id_len, size_t name_len) {
  GroupRecord r;
  std::memset(&r, 'x', sizeof r);  // no terminator unless one fits
  if (id_len < sizeof r.group_id) r.group_id[id_len] = '\0';
  if (name_len < sizeof r.group_name) r.group_name[name_len] = '\0';
  return r;
}

TEST(RequestChecksTest, TextsMustEndWithinTheirSlots) {
  struct Case {
    const char* name;
    // The terminator needs a byte of its own, so 63 is the longest id and 255 the longest name
    // that fit.
    size_t id_len, name_len;
    bool with_names;
    bool fits;
  } cases[] = {
      {"short", 5, 5, true, true},
      {"longest id", 63, 0, true, true},
      {"id fills its slot", 64, 0, true, false},
      {"longest name", 1, 255, true, true},
      {"name fills its slot", 1, 256, true, false},
      {"member ids ignore the name", 10, 256, false, true},
      {"member id fills its slot", 64, 0, false, false},
  };
  for (const auto& c : cases) {
    GroupRecord ok = Record(3, 3);
    GroupRecord probe = Record(c.id_len, c.name_len);
    // The probe sits behind a record that fits, so a check that stopped after the first record
    // would accept the bad cases and be caught.
    GroupRecord list[2] = {ok, probe};
    EXPECT_EQ(RecordsFit(list, 2, c.with_names), c.fits) << c.name;
  }
  // A null list with a count of 1 must be refused without reading an element.
  EXPECT_FALSE(RecordsFit(nullptr, 1, true));
  EXPECT_FALSE(FitsSlot(nullptr, 64));
}

}  // namespace
}  // namespace Teluma
