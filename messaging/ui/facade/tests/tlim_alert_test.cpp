// The facade's alerts for pushed messages: the new-message sound in the
// foreground, the local notification in the background, the peer's
// notification switch and quiet hours, and what vetoes or skips them.
#include <gtest/gtest.h>

#include "messaging/client/im/result_adapters.h"
#include "messaging/core/core_interface.h"
#include "messaging/ui/audio/system_sound_player.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/app/app.h"
#include "platform/media/media.h"
#include "platform/settings/settings.h"

namespace tlim_test {
namespace {

struct QuietHours {
  std::string start;  // "" for none
  int span = 0;
  int offsetMinutes = 0;  // the device's local time is 22:13:20 UTC plus this
};

// Drives the kit from both sides: the peer answers block and quiet-hours queries from blocked_ and
// quiet_, MoveTo() sets the application state, and PushTo() delivers a message. Settle() then
// waits for the resulting work, so that a missing alert can be told from a late one.
class Alerts : public Facade {
 protected:
  void SetUp() override {
    Facade::SetUp();
    kittest::InstallKitResources(false);
    plat::settings::Set("device.utc_offset_minutes", 0);
    app_->userNames = {{"ann", "Ann"}, {"bob", "Bob"}};
    app_->groupNames = {{"g1", "Team"}};
    InitKit();
    Kit().setUserInfoDataSource(app_);
    Kit().setGroupInfoDataSource(app_);
    TLRegisterCallKitClass([kit = callKit_] { return kit; });
    // The peer blocks the conversations listed in blocked_; answers quiet
    // hours from quiet_.
    server_.OnTopic("qryPPush", [this](const peer::RequestInfo& r) { return BlockAnswer(r); });
    server_.OnTopic("qryDPush", [this](const peer::RequestInfo& r) { return BlockAnswer(r); });
    // Reads quiet_ afresh for each query, so a change made by MoveTo() shows in the next answer.
    // An empty start is reported as no quiet period.
    server_.OnTopic("qryUnpush", [this](const peer::RequestInfo&) {
      std::lock_guard<std::mutex> g(mu_);
      Teluma::PbMessage out = service_->New("QueryUnpushPeriodOutput");
      out.SetInt("isUnpush", quiet_.start.empty() ? 0 : 1);
      out.SetString("startTime", quiet_.start);
      out.SetInt("period", quiet_.span);
      return peer::Answer{.payload = out.Serialize()};
    });
    // The discussion's name "Talk" comes from the peer, unlike user and group names, which the
    // application's data sources supply.
    Teluma::PbMessage dizInfo = service_->New("ChannelInfoOutput");
    dizInfo.SetString("channelId", "d1");
    dizInfo.SetString("channelName", "Talk");
    dizInfo.SetInt("type", 2);
    server_.OnTopic("dizInf", [payload = dizInfo.Serialize()](const peer::RequestInfo&) {
      return peer::Answer{.payload = payload};
    });
    // Connects last, so queries sent on connecting already meet these handlers and data sources.
    KitConnectAndWait();
  }

  // The conversation's id arrives in the input's "startTime" field, whatever that name suggests.
  // Status 1 means blocked and 0 not blocked.
  peer::Answer BlockAnswer(const peer::RequestInfo& r) {
    auto in = service_->Parse("AddUnpushPeriodInput", r.payload.data(), r.payload.size());
    std::lock_guard<std::mutex> g(mu_);
    return peer::Answer{.status = static_cast<uint16_t>(blocked_.count(in.GetString("startTime")) ? 1 : 0)};
  }

  // Reaches the state through the application stand-in; the quiet flag is
  // reloaded at each transition and must come back as expected.
  void MoveTo(bool background, const QuietHours& quiet, bool expectQuiet) {
    {
      std::lock_guard<std::mutex> g(mu_);
      quiet_ = quiet;
    }
    plat::settings::Set("device.utc_offset_minutes", quiet.offsetMinutes);
    auto transition = [&](plat::app::State s) {
      // Set to the opposite first, so the wait below can end only once the reload has written the
      // expected value; otherwise a leftover flag would pass at once.
      Kit().setIsNotificationQuiet(!expectQuiet);
      plat::app::SetState(s);
      ASSERT_TRUE(Pump([&] { return Kit().isNotificationQuiet() == expectQuiet; }));
    };
    // Always at least one transition, so the flag is reloaded.
    const auto target = background ? plat::app::State::kBackground : plat::app::State::kActive;
    // Already in the target state, it leaves and comes back: background to background goes through
    // active.
    if (plat::app::GetState() == target)
      transition(background ? plat::app::State::kActive : plat::app::State::kBackground);
    transition(target);
    ASSERT_EQ(Client().sdkRunningMode(), background ? 0 : 1);
  }

  void PushTo(int type, const std::string& from, const std::string& group, const std::string& uid,
              const std::string& object, const std::string& content, int status = 0) {
    Teluma::PbMessage m = service_->New("DownStreamMessage");
    // The growing sent_ gives successive messages different send times, so the store doesn't take
    // one for a duplicate of another.
    peer::FillDownMessage(m, from, type, uid, kStart + (++sent_), status, object, content);
    if (!group.empty()) m.SetString("groupId", group);
    server_.SendPublish("s_msg", "", 1, m.Serialize(), 0);
  }

  // Everything the last message started has ended: its status and name
  // queries went round the peer, the cache's queues ran, the main queue too.
  void Settle() {
    // Each round sends a query of its own behind the pending ones, waits for its answer and drains
    // the cache queues. Repeating it catches work that the previous round's answers set off.
    for (int i = 0; i < 3; ++i) {
      // Shared with both callbacks, so an answer that comes after a failed wait still writes to a
      // live flag. Success and error both count as an answer.
      auto done = std::make_shared<std::atomic<bool>>(false);
      Teluma::GetBlacklist(
          new TLBlacklistInfoListener([done](auto) { *done = true; }, [done](int32_t) { *done = true; }));
      ASSERT_TRUE(AdvanceUntil([&] { return done->load(); }, 100, 5000));
      DrainCache();
    }
    Flush();
  }

  // Both counts are running totals, so tests compare them with a value taken before the push.
  size_t Sounds() { return plat::media::PlayedSystemSounds().size(); }
  size_t Shown() { return plat::app::PresentedLocalNotifications().size(); }

  std::shared_ptr<FakeCallKit> callKit_ = std::make_shared<FakeCallKit>();
  std::set<std::string> blocked_;  // under mu_
  QuietHours quiet_;                    // under mu_
  int sent_ = 0;
};

const std::string kHello = R"({"content":"hello"})";

// The rows run in order on one connection, and each states the single alert it expects or none.
// Later rows therefore see what earlier ones left behind, and the checks after the loop depend on
// the row order.
TEST_F(Alerts, OneTableOfPushedMessages) {
  struct Row {
    const char* what;
    bool background;
    int type;
    std::string from, group;
    std::string uid;  // "hold..." is held by the call kit
    std::string expected;  // "sound", "" for nothing, else the notification's body
    std::string object = "TL:TxtMsg";
    std::string content = kHello;
    bool blocked = false;
    QuietHours quiet = {};
    bool quietNow = false;
    std::function<void()> before = [] {};
    int status = 0;  // the service's flags; 0x10: store a content of an unknown class
    // The setters change the temporary row and return it, so a row can be adjusted inside the
    // list, which copies it before the temporary dies.
    Row& Stored() { status = 0x10; return *this; }
    Row& Blocked() { blocked = true; return *this; }
    Row& In(QuietHours q, bool now) { quiet = q; quietNow = now; return *this; }
    Row& Content(std::string o, std::string c) { object = std::move(o); content = std::move(c); return *this; }
    Row& Before(std::function<void()> f) { before = std::move(f); return *this; }
  };
  // Offsets are added to 22:13:20: 17 gives 22:30:20 and 48 gives 23:01:20, inside and outside a
  // window ending at 23:00. 137 gives 00:30:20 and 198 gives 01:31:20, either side of the 01:30
  // end past midnight.
  const QuietHours late{"22:00:00", 60, 17}, afterLate{"22:00:00", 60, 48};
  const QuietHours night{"23:30:00", 120, 137}, afterNight{"23:30:00", 120, 198};
  // A missing name is handled by conversation type: customer service falls back to a fixed title,
  // a system message shows its text alone, and a private message shows nothing. Chat-room messages
  // give no notification even in the background.
  std::vector<Row> rows = {
      {"foreground, notifications on", false, 1, "ann", "", "m1", "sound"},
      Row{"foreground, blocked", false, 1, "bob", "", "m2", ""}.Blocked(),
      {"background, notifications on", true, 1, "ann", "", "m3", "Ann:hello"},
      Row{"background, blocked", true, 1, "bob", "", "m4", ""}.Blocked(),
      Row{"foreground at 22:30 in 22:00+60", false, 1, "ann", "", "m5", ""}.In(late, true),
      Row{"background at 22:30 in 22:00+60", true, 1, "ann", "", "m6", ""}.In(late, true),
      Row{"background at 23:01 after 22:00+60", true, 1, "ann", "", "m7", "Ann:hello"}.In(afterLate, false),
      Row{"background at 00:30 in 23:30+120", true, 1, "ann", "", "m8", ""}.In(night, true),
      Row{"background at 01:31 after 23:30+120", true, 1, "ann", "", "m9", "Ann:hello"}.In(afterNight, false),
      Row{"foreground, the delegate plays its own sound", false, 1, "ann", "", "m10", ""}.Before(
          [this] { app_->vetoSound = true; }),
      Row{"background, the delegate shows its own notification", true, 1, "ann", "", "m11", ""}.Before(
          [this] { app_->vetoNotification = true; }),
      {"foreground, the call kit holds it", false, 1, "ann", "", "hold1", ""},
      {"background, the call kit holds it", true, 1, "ann", "", "hold2", ""},
      Row{"foreground, a discussion notice", false, 2, "ann", "d1", "m12", ""}.Content(
          "TL:DizNtf", R"({"operation":"Quit","type":2,"operator":"ann"})"),
      {"background, a discussion message", true, 2, "ann", "d1", "m13", "Talk:hello"},
      {"background, a group message", true, 3, "ann", "g1", "m14", "Team:hello"},
      {"background, a chat-room message", true, 4, "ann", "r1", "m15", ""},
      Row{"background, a nameless customer-service sender", true, 5, "cs1", "", "m16", "客服:hello"}.Content(
          "TL:TxtMsg", R"({"content":"hello","user":{"id":"cs1"}})"),
      {"background, a system message without a user", true, 6, "sys", "", "m17", "hello"},
      {"background, a private message without a user", true, 1, "nobody", "", "m18", ""},
      Row{"background, undecodable, unknown notifications off", true, 1, "ann", "", "m19", ""}
          .Content("X:NotAKitMsg", kHello)
          .Stored(),
      Row{"background, undecodable, unknown notifications on", true, 1, "ann", "", "m20",
          "Ann:unknown_message_notification_tip"}
          .Content("X:NotAKitMsg", kHello)
          .Stored()
          .Before([] { Kit().setShowUnkownMessageNotificaiton(true); }),
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    MoveTo(r.background, r.quiet, r.quietNow);
    if (r.blocked) {
      std::lock_guard<std::mutex> g(mu_);
      // Uses the same id the block query carries: the group if there is one, else the sender.
      // Entries are never removed, so "bob" stays blocked and the rows that expect an alert use
      // other senders.
      blocked_.insert(r.group.empty() ? r.from : r.group);
    }
    app_->vetoSound = false;
    app_->vetoNotification = false;
    // The switches are reset before the row's own step runs, so one row's veto or setting can't
    // leak into the next.
    Kit().setShowUnkownMessageNotificaiton(false);
    r.before();
    // Taken after the state change and the row's own step, so the differences belong to this push
    // alone.
    const size_t sounds = Sounds(), shown = Shown(), asked = app_->AskedNames().size();
    PushTo(r.type, r.from, r.group, r.uid, r.object, r.content, r.status);
    // A row that expects an alert waits for it to arrive; one that expects nothing has no event to
    // wait for and relies on Settle().
    if (r.expected == "sound") {
      ASSERT_TRUE(Pump([&] { return Sounds() > sounds; }));
    } else if (!r.expected.empty()) {
      ASSERT_TRUE(Pump([&] { return Shown() > shown; }));
    }
    Settle();
    // Checked after settling, so a second alert would be caught too. A notification row must also
    // stay without a sound.
    EXPECT_EQ(Sounds() - sounds, r.expected == "sound" ? 1u : 0u);
    const auto notes = plat::app::PresentedLocalNotifications();
    if (r.expected.empty() || r.expected == "sound") {
      EXPECT_EQ(notes.size(), shown);
    } else {
      ASSERT_EQ(notes.size(), shown + 1);
      EXPECT_EQ(notes.back().alert_body, r.expected);
    }
    // Nothing shown could also mean the delegate was never reached; one more asked name proves
    // that its answer suppressed the notification.
    if (std::string(r.what) == "background, the delegate shows its own notification") {
      EXPECT_EQ(app_->AskedNames().size(), asked + 1);
    }
    Advance(400);  // the sound lasts 0.3 s
  }
  // The first notification's payload and the names the delegate was asked
  // with ("sys" has none).
  const auto notes = plat::app::PresentedLocalNotifications();
  ASSERT_FALSE(notes.empty());
  // The front entry is from m3, the first background row that shows something. In this private
  // chat the target id is the sender's own, so both ids are "ann".
  const auto& tl = notes.front().user_info["tl"];
  EXPECT_EQ(tl["cType"], "PR");
  EXPECT_EQ(tl["fId"], "ann");
  EXPECT_EQ(tl["tId"], "ann");
  EXPECT_EQ(tl["oName"], "TL:TxtMsg");
  EXPECT_NE(tl["mId"], "0");
  // In row order these are m3, m7, m9, the vetoed m11, m13, m14, m16, m17 and m20. Blocked, quiet
  // and held messages are missing, so those checks end the matter before the delegate is asked.
  EXPECT_EQ(app_->AskedNames(), (std::vector<std::string>{"Ann", "Ann", "Ann", "Ann", "Talk", "Team", "客服",
                                                          "<none>", "Ann"}));
}

// Contrasts two deliveries: five separate publishes give five notifications, while three messages
// brought by one pull give one.
TEST_F(Alerts, ABurstAlertsOnceForItsLastMessage) {
  MoveTo(true, {}, false);
  const size_t shown = Shown();
  // Five messages in one pull: left 4 .. 0.
  for (int i = 0; i < 5; ++i) {
    Teluma::PbMessage m = service_->New("DownStreamMessage");
    peer::FillDownMessage(m, "ann", 1, "b" + std::to_string(i), kStart + 100 + i, 0, "TL:TxtMsg",
                          R"({"content":"n)" + std::to_string(i) + R"("})");
    server_.SendPublish("s_msg", "", 1, m.Serialize(), 0);
  }
  // Waits for the first notification only; Settle() lets the rest land before they are counted.
  ASSERT_TRUE(Pump([&] { return Shown() > shown; }));
  Settle();
  const auto notes = plat::app::PresentedLocalNotifications();
  // Pushed one by one each is the last of its burst; what a pull brings in
  // one burst alerts once.
  EXPECT_EQ(notes.size(), shown + 5);

  // Installed before the notice that triggers the pull, and answered only once, so a further pull
  // can't bring the same three messages again.
  PullAnswers({
      [](auto& e) { peer::FillDownMessage(e, "ann", 1, "p-2", kStart + 200, 0, "TL:TxtMsg", R"({"content":"a"})"); },
      [](auto& e) { peer::FillDownMessage(e, "ann", 1, "p-1", kStart + 201, 0, "TL:TxtMsg", R"({"content":"b"})"); },
      [](auto& e) { peer::FillDownMessage(e, "ann", 1, "p-0", kStart + 202, 0, "TL:TxtMsg", R"({"content":"c"})"); },
  });
  // A notice on "s_ntf" makes the client pull.
  Teluma::PbMessage ntf = service_->New("NotifyMsg");
  ntf.SetInt("type", 1);
  // Far later than the message times used here (kStart + 202 at most), so the notice can't pass
  // for something already pulled.
  ntf.SetInt("time", kStart + 10000000);
  server_.SendPublish("s_ntf", "", 1, ntf.Serialize(), 0);
  ASSERT_TRUE(AdvanceUntil([&] { return Shown() > shown + 5; }, 100, 20000)) << "pulls " << Requests("pullMsg").size() << " events " << testing::PrintToString(app_->Events());
  Settle();
  const auto after = plat::app::PresentedLocalNotifications();
  // Exactly one more than the five before. Its text is "c", from the entry with the latest time,
  // so "a" and "b" raised no notification of their own.
  ASSERT_EQ(after.size(), shown + 6);
  EXPECT_EQ(after.back().alert_body, "Ann:c");
}

}  // namespace
}  // namespace tlim_test
