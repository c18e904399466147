// The facade against the messaging peer and discovery on the HTTP peer, on
// virtual time: what the application hears, a call kit that holds some
// messages, and the kit initialised and connected as "me".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/ui/facade/tlim.h"

namespace tlim_test {

using imtest::ThreadName;

inline TLIM& Kit() { return TLIM::sharedTLIM(); }
inline TLUserInfoCacheManager& Cache() { return TLUserInfoCacheManager::sharedManager(); }

// What the application hears.
struct App : TLIMReceiveMessageDelegate, TLIMConnectionStatusDelegate, TLIMUserInfoDataSource, TLIMGroupInfoDataSource {
  void onTLIMReceiveMessage(const std::shared_ptr<TLMessage>& m, int32_t left) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back("delegate:" + m->messageUId.value_or("") + ":" + std::to_string(left) + "@" + ThreadName());
  }
  void onTLIMConnectionStatusChanged(TLConnectionStatus s) override {
    std::lock_guard<std::mutex> g(mu);
    statuses.push_back(s);
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  std::vector<TLConnectionStatus> Statuses() {
    std::lock_guard<std::mutex> g(mu);
    return statuses;
  }
  // Vetoes of the alerts, and the sender names the notification question got.
  std::optional<bool> onTLIMCustomLocalNotification(const std::shared_ptr<TLMessage>&, const TLText& name) override {
    std::lock_guard<std::mutex> g(mu);
    askedNames.push_back(name.value_or("<none>"));
    return vetoNotification.load();
  }
  std::optional<bool> onTLIMCustomAlertSound(const std::shared_ptr<TLMessage>&) override {
    return vetoSound.load();
  }
  std::vector<std::string> AskedNames() {
    std::lock_guard<std::mutex> g(mu);
    return askedNames;
  }
  // Data sources: names of the users and groups listed, none for others.
  void getUserInfoWithUserId(const std::string& userId, TLUserInfoCompletion completion) override {
    auto it = userNames.find(userId);
    completion(it == userNames.end() ? nullptr
                                     : std::make_shared<TLUserInfo>(userId, it->second, std::nullopt));
  }
  void getGroupInfoWithGroupId(const std::string& groupId, TLGroupCompletion completion) override {
    auto it = groupNames.find(groupId);
    completion(it == groupNames.end() ? nullptr : TLGroup::initWithGroupId(groupId, it->second, std::nullopt));
  }

  std::mutex mu;
  std::vector<std::string> events;
  std::vector<TLConnectionStatus> statuses;
  std::vector<std::string> askedNames;
  std::atomic<bool> vetoSound{false}, vetoNotification{false};
  std::map<std::string, std::string> userNames, groupNames;  // set before use
};

// Holds the received messages whose UID begins with "call", and the alerts
// of those beginning with "hold".
struct FakeCallKit : TLCallKit {
  static bool Begins(const std::shared_ptr<TLMessage>& m, const char* prefix) {
    return m->messageUId.value_or("").rfind(prefix, 0) == 0;
  }
  bool didHoldReceivedMessageForKitUpdate(const std::shared_ptr<TLMessage>& m) override { return Begins(m, "call"); }
  bool didHoldReceivedMessageForForegroudAlert(const std::shared_ptr<TLMessage>& m) override {
    return Begins(m, "hold");
  }
  bool didHoldReceivedMessageForBackgroudNotification(const std::shared_ptr<TLMessage>& m) override {
    return Begins(m, "hold");
  }
};

class Facade : public imtest::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    tokens_.push_back(plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchMessageNotification, nullptr, [this](const plat::foundation::Notification& n) {
          const TLMessage* m = TLKitNotificationMessage(n);
          app_->Add("posted:" + m->messageUId.value_or("") + ":" + std::to_string(n.user_info.value("left", -9)) + "@" +
                    ThreadName());
        }));
    tokens_.push_back(plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchConnectionStatusChangedNotification, nullptr, [this](const plat::foundation::Notification& n) {
          std::lock_guard<std::mutex> g(mu_);
          posted_.push_back({plat::Clock::NowMs() - kStart, TLKitNotificationStatus(n)});
        }));
    tokens_.push_back(plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchUserInfoUpdateNotification, nullptr, [this](const plat::foundation::Notification& n) {
          std::lock_guard<std::mutex> g(mu_);
          userUpdates_.push_back(TLKitNotificationInfoUpdate(n)->userId.value_or(""));
        }));
  }
  void TearDown() override {
    for (auto t : tokens_) plat::foundation::NotificationCenter::Default().RemoveObserver(t);
    ClientFixture::TearDown();
  }

  void InitKit() {
    Kit().initWithAppKey("app");
    Kit().setReceiveMessageDelegate(app_);
    Kit().setConnectionStatusDelegate(app_);
  }
  std::shared_ptr<imtest::ConnectOutcome> KitConnect(const std::string& token) {
    auto o = std::make_shared<imtest::ConnectOutcome>();
    Kit().connectWithToken(
        token, [o](const std::string& id) { o->Add("success:" + id); },
        [o](int32_t code) { o->Add("error:" + std::to_string(code)); }, [o] { o->Add("token"); });
    return o;
  }
  void KitConnectAndWait() {
    auto o = KitConnect("tok");
    ASSERT_TRUE(Pump([&] { return !o->Calls().empty(); }));
    ASSERT_EQ(o->Calls(), (std::vector<std::string>{"success:me@global"}));
    ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 0; }));
  }
  // Connects, then lets the after-connect answers land before the case saves
  // messages: every answer with a server time resets the offset stored send
  // times use, so one taken in between two saves a few clock milliseconds
  // apart gives both one time and the store keeps only the first. An idle
  // peer is not enough: its answers may still wait for the client's thread.
  void KitConnectAndSettle() {
    ASSERT_NO_FATAL_FAILURE(KitConnectAndWait());
    ASSERT_TRUE(Pump([&] { return AfterConnectPullsTaken() && Quiet(); }));
    Settle();
  }
  // The next pull answers these entries once; later pulls answer none.
  void PullAnswers(std::vector<std::function<void(Teluma::PbMessage&)>> fills) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto env = service_;
    server_.OnTopic("pullMsg", [once, env, fills](const peer::RequestInfo&) {
      Teluma::PbMessage answer = env->New("HistoryMessagesOuput");
      answer.SetInt("syncTime", kStart + 9000);
      if (!once->exchange(true))
        for (const auto& f : fills) {
          Teluma::PbMessage entry = answer.AddEntry("list");
          f(entry);
        }
      peer::Answer a;
      a.payload = answer.Serialize();
      return a;
    });
  }
  std::vector<std::pair<int64_t, TLConnectionStatus>> Posted() {
    std::lock_guard<std::mutex> g(mu_);
    return posted_;
  }
  std::vector<std::string> UserUpdates() {
    std::lock_guard<std::mutex> g(mu_);
    return userUpdates_;
  }
  void DrainCache() {
    Cache().requestQueue()->Sync([] {});
    Cache().dbQueue()->Sync([] {});
  }

  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::mutex mu_;
  std::vector<std::pair<int64_t, TLConnectionStatus>> posted_;
  std::vector<std::string> userUpdates_;
  std::vector<plat::foundation::NotificationCenter::Token> tokens_;
};

}  // namespace tlim_test
