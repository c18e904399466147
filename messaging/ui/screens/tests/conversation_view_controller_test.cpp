/*
 * Checks the chat screen's controller from creation to teardown: its defaults, its layout on
 * different systems, drafts, and what it stops or leaves on the way out. Tests either let Open
 * present the screen or, where something must be set or checked before it appears, create the
 * controller and load or present it themselves. The window, the root that presents and the
 * navigation controller come from the fixture, and tests that need the client call Connect first.
 * Device settings are shared state, so a test sets the system version or status bar before it
 * reads the layout that depends on them.
 */
#include "messaging/ui/screens/conversation_view_controller.h"

#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/audio/system_sound_player.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace chatscreen_test {

using plat::ui::Rect;

using ChatScreen = ChatScreenFixture;

TEST_F(ChatScreen, SetUpOnceWithDefaults) {
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  // The set-up counter must be exactly 1: a second pass would repeat whatever the common set-up
  // does.
  EXPECT_EQ(screen->tlinitCount(), 1);
  EXPECT_EQ(screen->conversationType, 1u);
  EXPECT_EQ(screen->targetId, "u2");
  EXPECT_TRUE(screen->displayUserNameInCell);
  EXPECT_EQ(screen->defaultHistoryMessageCountOfChatRoom, 10);
  EXPECT_TRUE(screen->enableContinuousReadUnreadVoice);
  // Reading the properties above must not load the view. The list belongs to the view, so it is
  // still null here.
  EXPECT_FALSE(screen->IsViewLoaded());
  EXPECT_EQ(screen->conversationMessageCollectionView, nullptr);
}

// List frame by navigation bar and system; header, registered cells, bar.
TEST_F(ChatScreen, ListFrameHeaderAndInputBar) {
  // The screen is 320 x 568 and the input bar takes 50. With the bar shown on 9.0 the list runs
  // from 64 to 64 + 454 = 518, and 518 + 50 = 568. With it hidden the list starts under the 20
  // high status bar and ends at the same 518. On 6.1 the view itself starts below the bars, so the
  // list starts at 0 and ends at 454.
  struct Case {
    bool barHidden;
    const char* system;
    Rect list;
  } cases[] = {
      {false, "9.0", {0, 64, 320, 454}},
      {true, "9.0", {0, 20, 320, 498}},
      {false, "6.1", {0, 0, 320, 454}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system + std::string(c.barHidden ? " hidden" : " bar"));
    // Set before the screen is opened, because the layout checked below depends on the version.
    plat::settings::Set("device.system_version", c.system);
    auto screen = Open(TLConversationTypePrivate, "u2", c.barHidden);
    screen->view();
    const auto list = screen->conversationMessageCollectionView;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->frame(), c.list);
    // The screen places the list itself: no inset from the bar over it.
    window->LayoutIfNeeded();
    EXPECT_EQ(screen->automaticallyAdjustsScrollViewInsets(), std::string(c.system) == "6.1");
    EXPECT_EQ(list->contentInset().top, 0);
    // The header is 40 high and sits at -40, directly above the first row, so it is out of sight
    // until the list is pulled down.
    EXPECT_EQ(screen->collectionViewHeader->frame(), (Rect{0, -40, 320, 40}));
    EXPECT_EQ(screen->collectionViewHeader->tag(), 1999);
    EXPECT_EQ(screen->collectionViewHeader->superview(), list.get());
    // The bar rests on the boards' edge, where the list ends (on systems
    // before 7 that edge is 64 higher).
    EXPECT_EQ(screen->chatSessionInputBarControl()->frame(), (Rect{0, c.list.origin.y + c.list.size.height, 320, 50}));
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItem);
    // Each registered identifier dequeues its cell.
    for (const char* id : {kTLTextCellIdentifier, kTLImageCellIdentifier, kTLVoiceCellIdentifier,
                           kTLRichCellIdentifier, kTLLocationCellIdentifier, kTLTipMessageCellIdentifier,
                           kTLMPMsgCellIdentifier, kTLMPSingleMsgCellIdentifier, kTLUnknownMessageCellIdentifier,
                           kTLOldMessageNotificationMessageCellIdentifier})
      EXPECT_TRUE(list->DequeueReusableCell(id, plat::ui::IndexPath::ForItem(0, 0))) << id;
    // Each case presents from the same root, so the screen has to go before the next one is
    // opened.
    root->DismissViewController(false);
    Flush();
  }
  nav.reset();
}

TEST_F(ChatScreen, BoardsRestBelowTheScreen) {
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto plugin = screen->pluginBoardView();
  // Both boards start at 568, the bottom edge of the screen, and are hidden as well, so neither
  // shows until it is raised.
  EXPECT_EQ(screen->emojiBoardView()->frame(), (Rect{0, 568, 320, 213}));
  EXPECT_EQ(plugin->frame(), (Rect{0, 568, 320, 215}));
  EXPECT_TRUE(plugin->hidden());
  EXPECT_TRUE(screen->emojiBoardView()->hidden());
  std::vector<long> tags;
  for (const auto& item : plugin->allItems) tags.push_back(item->tag());
  // The order of the tags matters too, since the vectors are compared element by element.
  EXPECT_EQ(tags, (std::vector<long>{1001, 1002, 1003}));
  EXPECT_EQ(screen->pluginBoardView(), plugin);  // made once

  // A status bar of 40 is 20 higher than the usual one and lifts the edge by the difference: 568 -
  // 20 = 548.
  ASSERT_TRUE(plat::ui::Application::Shared().SetStatusBarHeight(40));
  EXPECT_FLOAT_EQ(screen->getBoardViewBottonOriginY(), 548);
  // The status bar goes back to 20 first, so that only the version changes the result: 568 - 64 =
  // 504.
  plat::ui::Application::Shared().SetStatusBarHeight(20);
  plat::settings::Set("device.system_version", "6.1");
  EXPECT_FLOAT_EQ(screen->getBoardViewBottonOriginY(), 504);
}

TEST_F(ChatScreen, VoiceInputTypeShowsTheRecordButton) {
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  // The input type has to be set before the screen is presented, which is why Open is not used
  // here.
  screen->setDefaultInputType(1);
  nav = plat::ui::NavigationController::Create(screen);
  root->PresentViewController(nav, false);
  Flush();
  auto bar = screen->chatSessionInputBarControl();
  EXPECT_TRUE(bar->inputTextView->hidden());
  EXPECT_FALSE(bar->recordButton->hidden());
  EXPECT_EQ(screen->defaultInputType(), 1);
}

TEST_F(ChatScreen, IsNewTurnsOneAfterTheFirstAppearance) {
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  // Loading the view alone is not an appearance, so isNew stays 0 until the screen is presented
  // and the queued work has run.
  screen->view();
  EXPECT_EQ(screen->isNew.load(), 0);
  nav = plat::ui::NavigationController::Create(screen);
  root->PresentViewController(nav, false);
  Flush();
  EXPECT_EQ(screen->isNew.load(), 1);
  EXPECT_TRUE(screen->isConversationAppear);
}

TEST_F(ChatScreen, DraftsEnterTheBoxAndAreSavedTrimmed) {
  Connect();
  auto& client = Client();
  // A draft belongs to a stored conversation.
  ASSERT_TRUE(client.insertOutgoingMessage(TLConversationTypePrivate, "u2", static_cast<TLSentStatus>(30),
                                           TLTextMessage::messageWithContent(std::string("hi"))));
  ASSERT_TRUE(client.saveTextMessageDraft(TLConversationTypePrivate, std::string("u2"), std::string("草稿")));
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto text = screen->chatSessionInputBarControl()->inputTextView;
  EXPECT_EQ(text->text(), "草稿");
  // The box takes the text's height: the editor is up.
  EXPECT_TRUE(text->IsFirstResponder());
  // Opening the screen takes the draft out of the store; from here on the text lives in the box
  // alone.
  EXPECT_EQ(client.getTextMessageDraft(TLConversationTypePrivate, std::string("u2")), std::nullopt);

  struct Case {
    const char* typed;
    // Spaces and tabs are trimmed at both ends, but a newline is not: " a \n" loses its leading
    // space only, because the trailing newline shields the space before it. Text that is blank
    // after trimming stores no draft, and inner spaces stay, as in "x y".
    TLText stored;
  } cases[] = {{"  ", std::nullopt}, {" a \n", std::string("a \n")}, {"\t x y ", std::string("x y")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    text->SetText(c.typed);
    // Called directly, so the screen stays presented and the same box serves the next row. Each
    // row replaces what the one before it stored.
    screen->ViewWillDisappear(false);
    EXPECT_EQ(client.getTextMessageDraft(TLConversationTypePrivate, std::string("u2")), c.stored);
  }
}

// A draft of several lines comes back with the box at its height.
TEST_F(ChatScreen, AMultiLineDraftGrowsTheBar) {
  Connect();
  auto& client = Client();
  ASSERT_TRUE(client.insertOutgoingMessage(TLConversationTypePrivate, "u6", static_cast<TLSentStatus>(30),
                                           TLTextMessage::messageWithContent(std::string("hi"))));
  ASSERT_TRUE(client.saveTextMessageDraft(TLConversationTypePrivate, std::string("u6"), std::string("一\n二\n三")));
  auto screen = Open(TLConversationTypePrivate, "u6");
  // 50 is the bar's height in the layout test above; three lines need more than that.
  EXPECT_GT(screen->chatSessionInputBarControl()->frame().height(), 50);
}

TEST_F(ChatScreen, SoundIgnoreVoiceStopAndTypingDelegate) {
  Connect();
  int stops = 0;
  // Observing starts before the screen opens, so the zero checked below also proves that opening
  // it does not post the stop.
  auto token = plat::foundation::NotificationCenter::Default().AddObserver(
      kNotificationStopVoicePlayer, nullptr, [&](const plat::foundation::Notification&) { ++stops; });
  auto screen = Open(TLConversationTypeGroup, "g1");
  auto& sound = TLSystemSoundPlayer::defaultPlayer();
  EXPECT_EQ(sound.conversationType(), 3u);
  EXPECT_EQ(sound.targetId(), "g1");
  EXPECT_EQ(stops, 0);
  screen->ViewWillDisappear(false);
  // Leaving clears the target, so the sound player no longer treats g1 as the conversation on
  // screen.
  EXPECT_EQ(sound.targetId(), std::nullopt);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(screen->isConversationAppear);
  // The observer captures the local counter by reference, so it must be removed before the test
  // returns.
  plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

TEST_F(ChatScreen, OneTapRecognizerAfterThreeAppearances) {
  auto screen = Open(TLConversationTypePrivate, "u2");
  // Open has already made the screen appear once; these two calls make it three without a
  // disappearance in between.
  screen->ViewWillAppear(false);
  screen->ViewWillAppear(false);
  auto list = screen->conversationMessageCollectionView;
  int taps = 0;
  for (const auto& r : list->gestureRecognizers())
    if (std::dynamic_pointer_cast<plat::ui::TapGestureRecognizer>(r)) ++taps;
  EXPECT_EQ(taps, 1);
  // The recognizer must also be the last in the list's order, not merely present once.
  EXPECT_EQ(list->gestureRecognizers().back(), screen->resetBottomTapGesture);
}

TEST_F(ChatScreen, QuitLeavesTheChatRoomOnce) {
  Connect();
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypeChatRoom, "r1");
  screen->view();
  // The first quit marks the screen as cleared and detaches the list's data source. The back
  // button and the destructor then take the same way out and must find nothing left to do.
  screen->quitConversationViewAndClear();
  EXPECT_TRUE(screen->isClear);
  auto list = screen->conversationMessageCollectionView;
  EXPECT_TRUE(list->dataSource().expired());
  screen->leftBarButtonItemPressed();
  screen.reset();  // the destructor quits again: nothing more
  ASSERT_TRUE(Pump([&] { return !Requests("exitChrm").empty(); }));
  // Pump returns as soon as one request is there. Settling before the count gives a second,
  // unwanted request the chance to show up.
  Settle();
  ASSERT_EQ(Requests("exitChrm").size(), 1u);
  EXPECT_EQ(Requests("exitChrm")[0].target_id, "r1");
}

}  // namespace chatscreen_test
