/*
 * Checks both extension access points by recording calls as strings and comparing whole logs, so a
 * lost, repeated or reordered call fails the comparison. Model stands in for an extension model
 * and is fed through the manager's registry; FakeClient stands in for the client and is installed
 * with setClient. The manager and the internal client are process-wide objects, so the cases have
 * to leave them empty again. Callbacks run synchronously inside the fakes, which makes the order
 * of results predictable.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "messaging/client/extension/extension_manager.h"
#include "messaging/client/extension/internal_client.h"

namespace {

// Each hook adds one line with its argument, so the log shows both the order and the values that
// arrived.
struct Model : TLExtensionModel {
  std::vector<std::string> log;
  // The answer given to didHoldReceivedMessage; a case changes it between calls to test both
  // outcomes.
  bool hold = false;
  void setAppKey(const std::string& v) override { log.push_back("appKey " + v); }
  void setConfiguration(const std::shared_ptr<TLNaviDataInfo>& c) override {
    // Accepts a null configuration and logs it as "none".
    log.push_back("configuration " + (c ? c->server : std::string("none")));
  }
  void setUserId(const std::string& v) override { log.push_back("userId " + v); }
  void setCurrentToken(const std::string& v) override { log.push_back("token " + v); }
  void notifyLogoutEvent() override { log.push_back("logout"); }
  bool didHoldReceivedMessage(const std::shared_ptr<TLMessage>& m, bool offline) override {
    // The message itself must not be null, though its targetId may be absent.
    log.push_back("hold " + m->targetId.value_or("") + (offline ? " offline" : " online"));
    return hold;
  }
};

// The order of these calls fixes the first five entries expected in the log of the registered
// model.
void AllHooks(TeluIMLibExtensionManager& m) {
  auto info = std::make_shared<TLNaviDataInfo>();
  info->server = "1.2.3.4:5";
  m.notifyAppKey("key");
  m.notifyConfiguration(info);
  m.notifyCurrentToken("tok");
  m.notifyUserId("u1");
  m.notifyLogoutEvent();
}

// The manager and its class registry are the process's: each case starts
// without an earlier case's models or registrations.
class ExtensionManager : public ::testing::Test {
 protected:
  // Clearing before as well as after means a case does not depend on what ran earlier in the
  // process. Removing a name that was never registered does nothing.
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }
  static void Forget() {
    TeluIMLibExtensionManager::unregisterExtensionModelClass("TLCallExtensionModel");
    TeluIMLibExtensionManager::unregisterExtensionModelClass("TLOtherExtensionModel");
    // Unregistering does not touch models already built, so the list is cleared separately.
    TeluIMLibExtensionManager::sharedManager().resetForTesting();
  }
};

TEST_F(ExtensionManager, WithoutAModelEveryHookDoesNothing) {
  auto& m = TeluIMLibExtensionManager::sharedManager();
  // Registered under a name the loader does not ask for: its empty log at the end proves that it
  // was neither built into the list nor notified.
  auto other = std::make_shared<Model>();
  // Only the call model's name is looked up.
  TeluIMLibExtensionManager::registerExtensionModelClass("TLOtherExtensionModel", [other] { return other; });
  m.loadAllExtensionModels();
  EXPECT_TRUE(m.modelList().empty());
  AllHooks(m);
  auto msg = std::make_shared<TLMessage>();
  // With an empty list the loop has no one to ask and falls through to false.
  EXPECT_FALSE(m.didHoldReceivedMessage(msg, false));
  EXPECT_TRUE(other->log.empty());
}

TEST_F(ExtensionManager, ARegisteredCallModelHearsEveryHookInOrder) {
  auto model = std::make_shared<Model>();
  int made = 0;
  // Captures made and model by reference, so this factory must not be called after the case
  // returns.
  TeluIMLibExtensionManager::registerExtensionModelClass("TLCallExtensionModel", [&] {
    ++made;
    return model;
  });
  auto& m = TeluIMLibExtensionManager::sharedManager();
  m.loadAllExtensionModels();
  ASSERT_EQ(m.modelList().size(), 1u);
  // Building happens at load time, once; the hooks below reuse the same model.
  EXPECT_EQ(made, 1);
  AllHooks(m);
  auto msg = std::make_shared<TLMessage>();
  msg->targetId = "t";
  // hold is still false, so the message is offered to the model but not held; this logs "hold t
  // offline".
  EXPECT_FALSE(m.didHoldReceivedMessage(msg, true));
  model->hold = true;
  // Now the model claims the message, and the manager passes its true on; this logs "hold t
  // online".
  EXPECT_TRUE(m.didHoldReceivedMessage(msg, false));
  EXPECT_EQ(model->log, (std::vector<std::string>{"appKey key", "configuration 1.2.3.4:5", "token tok", "userId u1",
                                                  "logout", "hold t offline", "hold t online"}));
  // Drops the factory while the locals it refers to still exist; the fixture's own cleanup runs
  // after they are gone.
  TeluIMLibExtensionManager::unregisterExtensionModelClass("TLCallExtensionModel");
}

// Records each call and returns fixed values that differ from the forwarders' results without a
// client, so a call that never arrived cannot pass for one that did.
struct FakeClient : TLInternalClientTarget {
  std::vector<std::string> log;
  std::vector<std::thread::id> threads;
  // Adds to both vectors, so entry i of threads belongs to entry i of log. There is no lock: the
  // case calls from one thread and reads after joining it.
  void Note(const std::string& s) {
    log.push_back(s);
    threads.push_back(std::this_thread::get_id());
  }
  void startRetry() override { Note("startRetry"); }
  void stopRetry() override { Note("stopRetry"); }
  void clearConnectTimer() override { Note("clearConnectTimer"); }
  void clearCurrentToken() override { Note("clearCurrentToken"); }
  TLText currentUserId() override {
    Note("currentUserId");
    return "me";
  }
  TLText getUserIdByCurrentToken() override {
    Note("getUserIdByCurrentToken");
    return "byToken";
  }
  void setCurrentUserId(const TLText& v) override { Note("setCurrentUserId " + v.value_or("")); }
  // Reads targetId without a check, so the message passed in must have one.
  void receiveFakeMessage(const std::shared_ptr<TLMessage>& m) override { Note("receiveFake " + *m->targetId); }
  void setVoIPDeviceToken(const TLText& v) override { Note("setVoIP " + v.value_or("")); }
  void uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error) override {
    Note("uploadVoIP");
    // Calls both blocks, unlike a real either-or outcome, so that a single call shows each one was
    // forwarded to its proper place.
    success();
    error(7);
  }
  void uploadUserInfoWithName(const std::string& n, const std::string& d, TLTextBlock success,
                              TLCodeTextBlock) override {
    Note("uploadUserInfo " + n + " " + d);
    success("granted");
  }
  // The error block is left unnamed and uncalled, which lets the case pass nullptr for it; calling
  // an empty std::function would throw.
  std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& target, TLMessageContentPtr,
                                         const TLText& pushContent, const TLText& pushData, TLSendSuccessBlock ok,
                                         TLSendErrorBlock) override {
    Note("send " + std::to_string(type) + " " + target + " " + pushContent.value_or("") + " " + pushData.value_or(""));
    ok(41);
    auto m = std::make_shared<TLMessage>();
    // Ids 41, 42 and 43 tell the results of the send and the two inserts apart.
    m->messageId = 41;
    return m;
  }
  std::shared_ptr<TLMessage> insertOutgoingMessage(TLConversationType, const std::string& target, TLSentStatus s,
                                                   TLMessageContentPtr) override {
    Note("insertOut " + target + " " + std::to_string(s));
    auto m = std::make_shared<TLMessage>();
    m->messageId = 42;
    return m;
  }
  std::shared_ptr<TLMessage> insertIncomingMessage(TLConversationType, const std::string& target,
                                                   const std::string& sender, TLReceivedStatus s,
                                                   TLMessageContentPtr) override {
    Note("insertIn " + target + " " + sender + " " + std::to_string(s));
    auto m = std::make_shared<TLMessage>();
    m->messageId = 43;
    return m;
  }
  int64_t getDeltaTime() override {
    Note("getDeltaTime");
    // Negative on purpose of the check: it shows that the sign survives and cannot be mistaken for
    // the 0 of a missing client.
    return -1234;
  }
  void getVoIPMediaChannelInfo(int64_t kind, const std::string& id, const std::string& extra, TLTextBlock success,
                               TLCodeBlock) override {
    Note("channel " + std::to_string(kind) + " " + id + " " + extra);
    success("key");
  }
};

TEST(InternalClient, ForwardersReachTheClientOnTheCallingThreadAndReturnItsResults) {
  auto& ic = TLIMInternalClient::sharedTLIMInternalClient();
  // Holds as long as no earlier case left a client installed, so this has to come before
  // setClient.
  EXPECT_EQ(ic.getCurrentUserId(), std::nullopt);  // no client yet: nothing happens
  EXPECT_EQ(ic.getDeltaTime(), 0);
  auto fake = std::make_shared<FakeClient>();
  ic.setClient(fake);

  std::vector<std::string> results;
  std::thread::id caller;
  // A separate thread makes the check meaningful: had a forwarder moved its call to another
  // thread, the recorded id would differ from caller. The lambda may capture locals by reference
  // because join waits for it.
  std::thread([&] {
    caller = std::this_thread::get_id();
    ic.startRetry();
    ic.stopRetry();
    ic.clearConnectTimer();
    ic.clearCurrentToken();
    // A missing value would appear as "?" in the comparison instead of throwing inside the thread.
    results.push_back(ic.getCurrentUserId().value_or("?"));
    results.push_back(ic.getUserIdByCurrentToken().value_or("?"));
    ic.setCurrentUserId("u2");
    auto fakeMessage = std::make_shared<TLMessage>();
    // Needed because the fake dereferences targetId.
    fakeMessage->targetId = "t0";
    ic.receiveFakeMessage(fakeMessage);
    ic.setVoIPDeviceToken("voip");
    ic.uploadVoIPDeviceToken([&] { results.push_back("voip ok"); },
                             [&](int32_t c) { results.push_back("voip error " + std::to_string(c)); });
    ic.uploadUserInfoWithName("8pub", "{}", [&](const std::string& t) { results.push_back(t); }, nullptr);
    // The success block runs inside the call, so "sent 41" is recorded before the returned
    // message's id, "41".
    auto sent = ic.sendMessage(TLConversationTypePrivate, "t1", nullptr, "pc", "pd",
                               [&](int64_t id) { results.push_back("sent " + std::to_string(id)); }, nullptr);
    results.push_back(std::to_string(sent->messageId));
    results.push_back(std::to_string(ic.insertOutgoingMessage(TLConversationTypeGroup, "t2", TLSentStatusSent, nullptr)
                                         ->messageId));
    results.push_back(std::to_string(
        ic.insertIncomingMessage(TLConversationTypeGroup, "t3", "s", TLReceivedStatusRead, nullptr)->messageId));
    results.push_back(std::to_string(ic.getDeltaTime()));
    ic.getVoIPMediaChannelInfo(2, "ch", "ex", [&](const std::string& k) { results.push_back(k); }, nullptr);
  }).join();

  // Safe to read without a lock, since join orders the thread's writes before this. The numbers in
  // the entries are the enum values: 1 for private, 30 for sent, 1 for read.
  EXPECT_EQ(fake->log, (std::vector<std::string>{"startRetry", "stopRetry", "clearConnectTimer", "clearCurrentToken",
                                                 "currentUserId", "getUserIdByCurrentToken", "setCurrentUserId u2",
                                                 "receiveFake t0", "setVoIP voip", "uploadVoIP",
                                                 "uploadUserInfo 8pub {}", "send 1 t1 pc pd", "insertOut t2 30",
                                                 "insertIn t3 s 1", "getDeltaTime", "channel 2 ch ex"}));
  // Compares every recorded call, including those that return nothing.
  for (auto t : fake->threads) EXPECT_EQ(t, caller);
  // Return values and callback values share this list in the order they were produced;
  // uploadVoIPDeviceToken accounts for two entries, as does sendMessage.
  EXPECT_EQ(results, (std::vector<std::string>{"me", "byToken", "voip ok", "voip error 7", "granted", "sent 41", "41",
                                               "42", "43", "-1234", "key"}));
  // Removes the fake from the process-wide object, which would otherwise keep it alive and answer
  // later cases with it.
  ic.setClient(nullptr);
}

}  // namespace
