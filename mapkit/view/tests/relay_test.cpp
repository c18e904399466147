/*
 * Checks the observer that carries engine messages from CVMsg to the notification centre. A
 * message sent through CVMsg reaches the relay, which posts a _MsgParam_t that the fixture's
 * callback copies into got. The relay also decides whether observers attached after it still see
 * the message, so tests create it before attaching their own. Sent messages arrive at once, while
 * posted ones need the main queue to run.
 */
#include <optional>

#include "mapkit/view/tests/view_fixture.h"

namespace view_test {
namespace {

// Counts what reaches it after the relay.
class LaterObserver : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned msgId, int, long) override {
    seen.push_back(msgId);
    return 0;
  }
  std::vector<unsigned> seen;
};

class RelayTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    token = ZMKNotificationCenterCenter().AddObserver(kZMKBasemapEngineMessage, nullptr,
                                                       [this](const plat::foundation::Notification& n) {
                                                         // The notification's sender field holds the address
                                                         // of the message parameters, not of a sending
                                                         // object. Copying the struct lets a test read it
                                                         // after the notification is over.
                                                         got = *static_cast<const _MsgParam_t*>(n.sender);
                                                         ++posts;
                                                       });
  }
  void TearDown() override {
    // The callback captures this fixture, so it is removed before the fixture is torn down.
    ZMKNotificationCenterCenter().RemoveObserver(token);
    ViewTest::TearDown();
  }
  static plat::foundation::NotificationCenter& ZMKNotificationCenterCenter() {
    return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  }
  plat::foundation::NotificationCenter::Token token = 0;
  // Empty means that nothing was relayed since the last reset.
  std::optional<_MsgParam_t> got;
  int posts = 0;
};

TEST_F(RelayTest, RelaysMapViewMessagesAndStopsAllButEngineData) {
  _zenmo_vi::vi_map::ZMMapMsgObserver relay;
  LaterObserver later;
  int sender = 0;
  // Three outcomes appear: relayed and stopped, such as 39; relayed and passed on, 65289; and
  // ignored by the relay but seen later, such as 40.
  struct Row {
    unsigned id;
    bool relayed;
    bool later;
  } rows[] = {{39, true, false},    {41, true, false},  {50, true, false},    {999, true, false},
              {65289, true, true},  {65299, true, false}, {40, false, true},  {2000, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_EQ(_zenmo_vi::CVMsg::AttachMsgObserver(r.id, &later), 1);
    got.reset();
    later.seen.clear();
    _zenmo_vi::CVMsg::SendMessage(r.id, 7, 1234, &sender);
    EXPECT_EQ(got.has_value(), r.relayed);
    if (got) {
      EXPECT_EQ(got->sender, &sender);
      EXPECT_EQ(got->msgId, r.id);
      EXPECT_EQ(got->wParam, 7u);
      EXPECT_EQ(got->lParam, 1234);
    }
    EXPECT_EQ(later.seen.size(), r.later ? 1u : 0u);
    // Attachment is per message id, so each row detaches its own before the next id is tried.
    _zenmo_vi::CVMsg::DetachMsgObserver(r.id, &later);
  }
}

TEST_F(RelayTest, WideLParamArrivesAsItsLow32BitsSigned) {
  _zenmo_vi::vi_map::ZMMapMsgObserver relay;
  // The value is 33 one bits; its low 32 are 0xFFFFFFFF, which is -1 as a signed number.
  _zenmo_vi::CVMsg::SendMessage(41, 1, 0x1FFFFFFFFL, nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->lParam, -1);
  // Posted messages arrive on the main queue.
  got.reset();
  _zenmo_vi::CVMsg::PostMessage(39, 1, 0, nullptr);
  EXPECT_FALSE(got.has_value());
  plat::dispatch::RunUntilIdle();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->msgId, 39u);
  EXPECT_EQ(got->wParam, 1u);
}

TEST_F(RelayTest, TheManagerMakesOneRelayThatCarriesControlMessages) {
  auto s1 = Surface("s1");
  auto s2 = Surface("s2");
  // Resuming posts 39/1 from each control.
  ZMMapViewManager::sharedInstance()->OnResume();
  std::vector<void*> senders;
  // Observing after OnResume still works because the posted messages wait for RunUntilIdle below.
  auto t = ZMKNotificationCenterCenter().AddObserver(kZMKBasemapEngineMessage, nullptr,
                                                     [&](const plat::foundation::Notification& n) {
                                                       senders.push_back(static_cast<const _MsgParam_t*>(n.sender)->sender);
                                                     });
  plat::dispatch::RunUntilIdle();
  ZMKNotificationCenterCenter().RemoveObserver(t);
  // One entry per control, in creation order; a second relay would double them. The cast matters
  // because addresses are compared as void*, and another base of the same object may have a
  // different address.
  EXPECT_EQ(senders, (std::vector<void*>{static_cast<IVMapbaseInterface*>(Rec(s1)),
                                         static_cast<IVMapbaseInterface*>(Rec(s2))}));
}

}  // namespace
}  // namespace view_test
