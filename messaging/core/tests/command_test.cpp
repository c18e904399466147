/*
 * Checks that a command handles its answer and finishes exactly once, and that a pending entry
 * passes calls on in a fixed order. RecordingCommand writes what happens to it into a Trace owned
 * by the test, because it deletes itself in Finish and cannot be asked afterwards. The tests feed
 * it through OnPayload, OnText and OnResult, or run it without a connection. They share the single
 * CCoreClient, so a time delta set in one test stays for the next.
 */
#include "messaging/core/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/result_codes.h"
#include "testing/support/test_support.h"

namespace Teluma {
namespace {

// Must outlive the command. The values of -1 show that Finish has not run, since 0 is a real
// status and also the time parsed from an empty text.
struct Trace {
  std::vector<std::string> events;
  int finished = 0;
  int status = -1;
  int64_t server_time = -1;
};

// A command that records what the frame does with it and ends itself in
// Finish, as every command does.
class RecordingCommand : public CCommand {
 public:
  explicit RecordingCommand(Trace* t, bool query = true) : t_(t), query_(query) {}
  void Execute() override {
    if (query_) {
      Query("userInf", "u1", 1, "payload");
    } else {
      Publish("ppMsgP", "u1", 1, "payload");
    }
  }
  void Decode() override {
    // Reads the payload as NUL-terminated text, though the test hands over two bytes without a
    // NUL, so the command's copy has to end with one. A null payload is recorded as empty.
    t_->events.push_back("decode:" + std::string(reinterpret_cast<const char*>(PayloadData() ? PayloadData() : (const uint8_t*)"")));
  }
  void Finish() override {
    t_->finished++;
    t_->status = Status();
    t_->server_time = ServerTime();
    t_->events.push_back("finish:" + std::to_string(Status()) + ":" + text_);
    // Comes last because the lines above use members. Commands must therefore be made with new and
    // not touched after they finish.
    delete this;
  }

 private:
  Trace* t_;
  bool query_;
};

TEST(CommandTest, ServerTimeTexts) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"1700000100", 1700000100000LL},     // 10 digits: seconds
      {"1700000100123", 1700000100123LL},  // 13 digits: milliseconds
      {"12345678901", 12345678901LL},      // 11 characters already count as milliseconds
      {"", 0},
      {"abc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseServerTime(c.text), c.ms) << c.text;
}

TEST(CommandTest, SuccessDecodesThenFinishesAndMovesTheDelta) {
  // The delta is local time minus server time: 1700000200000 - 1700000100000 = 100000.
  testsupport::VirtualTime vt(1700000200000LL);
  CCoreClient* client = CCoreClient::Instance();
  Trace t;
  auto* cmd = new RecordingCommand(&t);
  cmd->Attach(client);
  const uint8_t answer[] = {'o', 'k'};
  cmd->OnPayload(nullptr, 5);  // ignored
  cmd->OnPayload(answer, 0);   // ignored
  cmd->OnPayload(answer, 2);
  cmd->OnText("uid-1");
  cmd->OnResult(0, "1700000100");
  EXPECT_EQ(t.events, (std::vector<std::string>{"decode:ok", "finish:0:uid-1"}));
  EXPECT_EQ(t.server_time, 1700000100000LL);
  EXPECT_EQ(client->GetDeltaTime(), 100000);
}

TEST(CommandTest, FailureFinishesWithoutDecodeAndKeepsTheDelta) {
  testsupport::VirtualTime vt;
  CCoreClient* client = CCoreClient::Instance();
  // An arbitrary value that no case would produce, so any write to the delta shows. The case with
  // status 2 carries a valid time and still must not move it.
  client->SetDeltaTime(77);
  struct Case {
    int status;
    const char* time;
  } cases[] = {{kErrResponseTimeout, "response timeout"}, {2, "1700000100"}, {0, ""}};
  for (const auto& c : cases) {
    Trace t;
    auto* cmd = new RecordingCommand(&t);
    cmd->Attach(client);
    cmd->OnResult(c.status, c.time);
    EXPECT_EQ(t.finished, 1);
    EXPECT_EQ(t.status, c.status);
    // Only a success decodes; an empty time leaves the delta alone.
    EXPECT_EQ(t.events.size(), c.status == 0 ? 2u : 1u);
    EXPECT_EQ(client->GetDeltaTime(), 77);
  }
}

TEST(CommandTest, RequestWithoutConnectionFailsAtOnce) {
  // Runs once through Query and once through Publish, as both must fail the same way.
  for (bool query : {true, false}) {
    Trace t;
    CCoreClient* client = CCoreClient::Instance();
    auto* cmd = new RecordingCommand(&t, query);
    client->Launch(cmd);
    // Completed before Launch returned, exactly once.
    EXPECT_EQ(t.finished, 1);
    EXPECT_EQ(t.status, kErrNoConnection);
    EXPECT_EQ(t.events, (std::vector<std::string>{"finish:30001:"}));
  }
}

TEST(CommandTest, AttachToNoClientChangesNothing) {
  Trace t;
  auto* cmd = new RecordingCommand(&t);
  cmd->Attach(nullptr);
  // The command finishes and deletes itself inside this call, so only the Trace is read
  // afterwards.
  cmd->Execute();
  EXPECT_EQ(t.status, kErrNoConnection);
}

// Records every call it gets, tagged with its name.
class Probe : public ICallback {
 public:
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnPayload(const uint8_t*, int length) override { log_->push_back(name_ + ".payload" + std::to_string(length)); }
  void OnResult(int status, const std::string& text) override {
    // Status and text are joined without a gap, so status 0 with "9" reads "result09".
    log_->push_back(name_ + ".result" + std::to_string(status) + text);
  }
  void OnText(const std::string& text) override { log_->push_back(name_ + ".text" + text); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(CommandTest, PendingEntryCallsFollowersFirst) {
  std::vector<std::string> log;
  Probe first("a", &log), f1("f1", &log), f2("f2", &log);
  // The entry gets addresses of stack objects and is declared after them, so it goes away first.
  CTmtpSendWaitting entry(0, &first, "key");
  entry.followers_.push_back(&f1);
  entry.followers_.push_back(&f2);
  const uint8_t bytes[3] = {1, 2, 3};
  entry.OnText("U");
  entry.OnPayload(bytes, 3);
  entry.OnResult(0, "9");
  EXPECT_EQ(log, (std::vector<std::string>{"f1.textU", "f2.textU", "a.textU", "f1.payload3", "f2.payload3",
                                           "a.payload3", "f1.result09", "f2.result09", "a.result09"}));
}

}  // namespace
}  // namespace Teluma
