// The chat screen's bottom bar on a 375 x 667 screen: where the input bar,
// the list and the boards go for each input event, the text growing with
// emoji, and the emoji board's send.
#include <gtest/gtest.h>

#include <functional>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"

namespace chatscreen_test {
namespace {

using plat::ui::Rect;

using ChatBottomBar = ChatPhoneFixture;

TEST_F(ChatBottomBar, TheBarFollowsEachInputEvent) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  auto list = screen->conversationMessageCollectionView;
  ASSERT_EQ(bar->frame(), (Rect{0, 617, 375, 50}));
  struct Row {
    const char* event;
    std::function<void()> act;
    long state;
    double y;
    bool emoji, plugin;
  };
  const std::vector<Row> rows = {
      {"text view focus", [&] { bar->inputTextView->BecomeFirstResponder(); }, 1, 401, false, false},
      {"emoji", [&] { Tap(*bar->emojiButton); }, 3, 404, true, false},
      {"emoji again", [&] { Tap(*bar->emojiButton); }, 1, 401, false, false},
      {"plus", [&] { Tap(*bar->additionalButton); }, 2, 402, false, true},
      {"emoji over plus", [&] { Tap(*bar->emojiButton); }, 3, 404, true, false},
      {"plus over emoji", [&] { Tap(*bar->additionalButton); }, 2, 402, false, true},
      {"plus again", [&] { Tap(*bar->additionalButton); }, 1, 401, false, false},
      {"voice switch", [&] { Tap(*bar->switchButton); }, 0, 617, false, false},
      {"text switch", [&] { Tap(*bar->switchButton); }, 1, 401, false, false},
      {"menu switch", [&] { screen->didTouchPubSwitchButton(true); }, 0, 617, false, false},
      {"focus for the list tap", [&] { bar->inputTextView->BecomeFirstResponder(); }, 1, 401, false, false},
      {"list tap", [&] { Tap(*list); }, 0, 617, false, false},
      {"switchToRecord", [&] { screen->setChatSessionInputBarStatus(TLBottomBarRecordStatus, true); }, 4, 617, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    row.act();
    Flush();
    EXPECT_EQ(screen->currentBottomBarStatus, row.state);
    EXPECT_EQ(bar->frame().origin.y, row.y);
    EXPECT_EQ(bar->currentPositionY, row.y);
    EXPECT_EQ(bar->originalPositionY, row.y);
    EXPECT_EQ(list->frame(), (Rect{0, 64, 375, row.y - 64}));
    EXPECT_EQ(bar->inputTextView->IsFirstResponder(), row.state == 1);
    EXPECT_EQ(plat::ui::Keyboard::Shared().visible(), row.state == 1);
    auto emoji = screen->emojiBoardView();
    auto plugin = screen->pluginBoardView();
    EXPECT_EQ(!emoji->hidden(), row.emoji);
    EXPECT_EQ(!plugin->hidden(), row.plugin);
    if (row.emoji) {
      EXPECT_EQ(emoji->frame(), (Rect{0, 454, 375, 213}));
    }
    if (row.plugin) {
      EXPECT_EQ(plugin->frame(), (Rect{0, 452, 375, 215}));
    }
  }
  // The record state shows the record button in place of the text.
  EXPECT_FALSE(bar->recordButton->hidden());
  EXPECT_TRUE(bar->inputTextView->hidden());
}

// The emoji button's icon tells which tap returns to the keyboard.
TEST_F(ChatBottomBar, TheEmojiIconSwitchesWithTheBoard) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  auto icon = [&] { return bar->emojiButton->ImageForState(plat::ui::kStateNormal); };
  const auto normal = icon();
  ASSERT_TRUE(normal);
  bar->inputTextView->BecomeFirstResponder();
  Tap(*bar->emojiButton);
  EXPECT_TRUE(screen->isClickEmojiButton);
  EXPECT_NE(icon(), normal);
  Tap(*bar->emojiButton);
  EXPECT_FALSE(screen->isClickEmojiButton);
  EXPECT_EQ(icon()->bitmap().rgba, normal->bitmap().rgba);
  // A board opened by a button closes with a list tap, which clears both
  // flags.
  Tap(*bar->additionalButton);
  EXPECT_TRUE(screen->isClickAddButton);
  Tap(*screen->conversationMessageCollectionView);
  EXPECT_FALSE(screen->isClickAddButton);
  EXPECT_EQ(screen->currentBottomBarStatus, 0);
}

// The text view takes the content's height between 36 and 70; the bar grows
// upwards from where it rests.
TEST_F(ChatBottomBar, EmojiTextGrowsTheBarUpToSeventy) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  const std::pair<double, double> rows[] = {{20, 50}, {36, 50}, {50, 64}, {69.5, 83.5}, {70, 84}, {120, 84}};
  for (const auto& [content, height] : rows) {
    SCOPED_TRACE(content);
    screen->resizeInputForContentHeight(content);
    EXPECT_EQ(bar->frame(), (Rect{0, 667 - height, 375, height}));
    EXPECT_EQ(bar->inputTextView->frame().origin.y, 7);
    EXPECT_EQ(bar->inputTextView->frame().height(), height - 14);
    EXPECT_EQ(bar->inputTextview_height, height - 14);
    EXPECT_EQ(screen->conversationMessageCollectionView->frame().height(), 667 - height - 64);
  }
}

// Emoji keys append to the text, the delete key takes the last character
// back; once the text passes the box, the caret is scrolled into sight with
// 7 points to spare.
TEST_F(ChatBottomBar, EmojiKeysTypeAndKeepTheCaretInSight) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  auto board = screen->emojiBoardView();
  auto& text = *bar->inputTextView;
  screen->didTouchEmojiView(*board, std::string("😀"));
  EXPECT_EQ(text.text(), "😀");
  screen->didTouchEmojiView(*board, std::nullopt);
  EXPECT_EQ(text.text(), "");
  bool scrolled = false;
  for (int i = 0; i < 200 && !scrolled; ++i) {
    const double before = text.contentOffset().y;
    screen->didTouchEmojiView(*board, std::string("😀"));
    if (text.contentOffset().y == before) continue;
    scrolled = true;
    const Rect caret = text.CaretRectForPosition(text.selectedRange().location);
    EXPECT_DOUBLE_EQ(caret.origin.y + caret.height() + 7, text.contentOffset().y + text.bounds().height());
  }
  EXPECT_TRUE(scrolled);
  EXPECT_EQ(bar->frame().height(), 84);
}

// A blank text from the board's Send is refused with the alert and kept; a
// real one is sent as it is and the bar returns to its resting height.
TEST_F(ChatBottomBar, TheBoardsSendRefusesBlankText) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  auto board = screen->emojiBoardView();
  bar->inputTextView->SetText(" \t ");
  screen->didSendButtonEvent(*board, *board->sendButton);
  auto alerts = plat::ui::AlertView::VisibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), tlkit::Localized("whiteSpaceMessage"));
  EXPECT_EQ(alerts[0]->ButtonTitleAtIndex(0), tlkit::Localized("OK"));
  EXPECT_EQ(bar->inputTextView->text(), " \t ");
  alerts[0]->DismissWithClickedButtonIndex(0, false);

  screen->setChatSessionInputBarStatus(TLBottomBarEmojiStatus, false);
  bar->inputTextView->SetText(" hi\n");
  screen->resizeInputForContentHeight(60);
  screen->didSendButtonEvent(*board, *board->sendButton);
  EXPECT_EQ(bar->inputTextView->text(), "");
  EXPECT_EQ(bar->frame(), (Rect{0, 404, 375, 50}));
  EXPECT_EQ(bar->inputTextView->frame().height(), 36);
  ASSERT_TRUE(Pump([&] { return !Classes("ppMsgP", "u2").empty(); }));
  EXPECT_EQ(LastContent("ppMsgP", "u2").value("content", ""), " hi\n");
}

// Typing "hello" and Return sends it; the typing status goes out only while
// the facade's switch is on.
TEST_F(ChatBottomBar, ReturnSendsTheTypedText) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  bar->inputTextView->BecomeFirstResponder();
  auto& keyboard = plat::ui::Keyboard::Shared();
  ASSERT_TRUE(keyboard.Type("he"));
  TLIM::sharedTLIM().setEnableTypingStatus(true);
  ASSERT_TRUE(keyboard.Type("llo"));
  ASSERT_TRUE(keyboard.TapReturn());
  ASSERT_TRUE(Pump([&] { return !Classes("ppMsgP", "u2").empty(); }));
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:TxtMsg"}));
  EXPECT_EQ(LastContent("ppMsgP", "u2").value("content", ""), "hello");
  EXPECT_EQ(bar->inputTextView->text(), "");
  // The client sends one typing status at most every 6 s.
  ASSERT_TRUE(Pump([&] { return !Classes("ppMsgS", "u2").empty(); }));
  EXPECT_EQ(Classes("ppMsgS", "u2"), (std::vector<std::string>{"TL:TypSts"}));
}

// The boards sit 20 points higher while the status bar is double height.
TEST_F(ChatBottomBar, ADoubleHeightStatusBarLiftsTheBar) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  auto bar = screen->chatSessionInputBarControl();
  screen->setChatSessionInputBarStatus(TLBottomBarPluginStatus, false);
  ASSERT_EQ(bar->frame().origin.y, 402);
  ASSERT_TRUE(plat::ui::Application::Shared().SetStatusBarHeight(40));
  Flush();
  EXPECT_EQ(bar->frame().origin.y, 382);
  EXPECT_EQ(screen->pluginBoardView()->frame(), (Rect{0, 432, 375, 215}));
  ASSERT_TRUE(plat::ui::Application::Shared().SetStatusBarHeight(20));
  Flush();
  EXPECT_EQ(bar->frame().origin.y, 402);
}

// Dragging the list collapses the bar at once.
TEST_F(ChatBottomBar, DraggingTheListCollapsesTheBar) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  screen->setChatSessionInputBarStatus(TLBottomBarEmojiStatus, false);
  ASSERT_EQ(screen->currentBottomBarStatus, TLBottomBarEmojiStatus);
  plat::ui::InjectDrag(*window, plat::ui::Point{180, 200}, plat::ui::Point{180, 300});
  Flush();
  EXPECT_EQ(screen->currentBottomBarStatus, TLBottomBarDefaultStatus);
  EXPECT_EQ(screen->chatSessionInputBarControl()->frame().origin.y, 617);
}

}  // namespace
}  // namespace chatscreen_test
