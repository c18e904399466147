// The client's server-side operations against the messaging peer: a logged
// in client, a watch observer that records, and readers of the peer's
// requests and the store.
#pragma once

#include <google/protobuf/message.h>

#include <algorithm>

#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/core/core_interface.h"

namespace imtest {
namespace manyparty {

// Gives tests of server-side operations a connected client and turns what happens into short
// strings that can be compared. Callbacks and watch notifications append lines to logs guarded by
// a mutex, because they may come on another thread than the one that reads them. The fixture
// scripts the peer's answer for a topic, shows request payloads as text and reads stored
// discussions back. A test sets the answer before it starts the operation, then waits for the log
// to fill.
struct Log {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  size_t Size() { return Calls().size(); }
};

// {"a", "b"} gives "a|b". The separator depends on the text so far, so empty strings at the front
// leave no trace.
inline std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Writes each notification as one line, such as "add:d1:u1|u2" or "done:3/0", so that their order
// can be compared as well.
struct WatchLog : TLWatchKitStatusDelegate {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  void notifyWatchKitCreateDiscussion(const std::string& name, const std::vector<std::string>& ids) override {
    log->Add("create:" + name + ":" + Join(ids));
  }
  void notifyWatchKitCreateDiscussionSuccess(const std::string& id) override { log->Add("created:" + id); }
  void notifyWatchKitCreateDiscussionError(int32_t code) override { log->Add("createError:" + std::to_string(code)); }
  void notifyWatchKitAddMemberToDiscussion(const std::string& id, const std::vector<std::string>& ids) override {
    log->Add("add:" + id + ":" + Join(ids));
  }
  void notifyWatchKitRemoveMemberFromDiscussion(const std::string& id, const std::string& user) override {
    log->Add("remove:" + id + ":" + user);
  }
  void notifyWatchKitQuitDiscussion(const std::string& id) override { log->Add("quit:" + id); }
  void notifyWatchKitDiscussionOperationCompletion(int32_t kind, int32_t status) override {
    log->Add("done:" + std::to_string(kind) + "/" + std::to_string(status));
  }
};

class GroupsFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // Set before the client starts and connects, so that notifications from that phase are
    // recorded too.
    TLConnectionStatusReporter::shared().setWatchKitStatusDelegate(watch_);
    Init();
    ConnectAndWait();
  }
  void TearDown() override {
    // The reporter is shared by the whole process, so it has to let go of this test's delegate
    // before the base class takes the client down.
    TLConnectionStatusReporter::shared().setWatchKitStatusDelegate(nullptr);
    ClientFixture::TearDown();
  }
  // Shows a request as one line of text. A payload that does not parse as the given type gives a
  // marker with the type's name, so the comparison fails with a readable reason.
  std::string Fields(const std::string& type, const std::string& payload) const {
    Teluma::PbMessage m = service_->Parse(type, payload.data(), payload.size());
    if (!m.Valid()) return "<not a " + type + ">";
    // The debug form escapes non-ASCII bytes.
    if (type == "AddUnpushPeriodInput" && !m.Has("period")) return "startTime: \"" + m.GetString("startTime") + "\"";
    return m.Raw()->ShortDebugString();
  }
  void Answer(const std::string& topic, peer::Answer a) {
    // The handler holds its own copy of the answer and gives it to each request on the topic.
    server_.OnTopic(topic, [a](const peer::RequestInfo&) { return a; });
  }
  static peer::Answer Status(uint16_t s) {
    peer::Answer a;
    a.status = s;
    return a;
  }
  static peer::Answer With(const Teluma::PbMessage& m) {
    peer::Answer a;
    a.payload = m.Serialize();
    return a;
  }
  Teluma::PbMessage DiscussionAnswer(const std::string& id, const std::string& name,
                                     const std::vector<std::string>& members, int open = 0) {
    Teluma::PbMessage info = service_->New("ChannelInfoOutput");
    info.SetString("channelId", id);
    info.SetString("channelName", name);
    info.SetInt("type", 2);
    info.SetString("adminUserId", "me");
    for (const auto& m : members) info.AddString("firstTenUserIds", m);
    info.SetInt("openStatus", open);
    return info;
  }
  // A record reads as "name;a|b;0": name, members, invite status. The store separates members with
  // line breaks, and a missing record gives "none".
  std::string Stored(const std::string& id) {
    Teluma::DiscussionRecord d;
    if (!Teluma::LoadDiscussion(id.c_str(), &d)) return "none";
    std::string members = d.member_ids;
    std::replace(members.begin(), members.end(), '\n', '|');
    return d.name + ";" + members + ";" + std::to_string(d.invite_status);
  }
  // Waits until the socket has handled everything sent before: a round trip
  // of one more request.
  void Barrier() {
    // Success and error both set the flag, since only the round trip matters. It is shared so that
    // a callback after a failed wait still finds it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Teluma::GetBlacklist(new TLBlacklistInfoListener([done](auto) { *done = true; }, [done](int32_t) { *done = true; }));
    ASSERT_TRUE(Pump([&] { return done->load(); }));
  }
  // Gives for example "success:d1:talk:me|u2@main", or "success:none@main" when the callback gets
  // no discussion.
  TLDiscussionBlock DiscussionTo(const std::shared_ptr<Log>& l) {
    return [l](std::shared_ptr<TLDiscussion> d) {
      l->Add(d ? "success:" + d->discussionId.value_or("") + ":" + d->discussionName.value_or("") + ":" +
                     Join(d->memberIdList) + "@" + ThreadName()
               : "success:none@" + ThreadName());
    };
  }
  TLResultVoidBlock VoidTo(const std::shared_ptr<Log>& l) {
    return [l] { l->Add("success@" + ThreadName()); };
  }
  TLResultCodeBlock ErrorTo(const std::shared_ptr<Log>& l) {
    return [l](int32_t c) { l->Add("error:" + std::to_string(c) + "@" + ThreadName()); };
  }
  std::shared_ptr<WatchLog> watch_ = std::make_shared<WatchLog>();
};

}  // namespace manyparty
}  // namespace imtest
