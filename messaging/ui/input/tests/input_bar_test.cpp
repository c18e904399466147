// The chat input bar: layouts of every type and style, growth while typing,
// the Send key, text and voice mode, record events, the keyboard, the
// official-account menu row and its popup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/ui/input/input_bar.h"
#include "messaging/ui/input/tests/input_fixture.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/edit_menu.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/touch.h"

namespace inputbar_test {

using namespace plat::ui;
using inputtest::KitImage;

// Notes what the bar reports. Calls whose order among each other matters go into the one events
// list; sent texts, record events, keyboard frames and chosen items have lists of their own, so
// they don't disturb exact comparisons of events.
class Recorder : public TLChatSessionInputBarControlDelegate {
 public:
  void keyboardWillShowWithFrame(const Rect& f) override {
    shown.push_back(f);
    // Taken inside the callback, so it shows whether the bar makes the call from within an
    // animation block and with which options.
    animations.push_back(CurrentAnimation());
  }
  void keyboardWillHide() override {
    ++hidden;
    animations.push_back(CurrentAnimation());
  }
  void chatSessionInputBarControlContentSizeChanged(const Rect& f) override {
    frames.push_back(f);
    // Reported along with the frame, so a test can check whether the resize came before or after
    // another call.
    events.push_back("frame");
  }
  // Turned off to act as a delegate that lacks the optional return key method.
  bool respondsToDidTouchKeyboardReturnKey() const override { return implementsReturn; }
  void didTouchKeyboardReturnKey(TLChatSessionInputBarControl&, const std::string& text) override {
    sent.push_back(text);
  }
  void didTouchEmojiButton(Button&) override { events.push_back("emoji"); }
  void didTouchAddtionalButton(Button&) override { events.push_back("additional"); }
  void didTouchSwitchButton(bool v) override { events.push_back(std::string("switch ") + (v ? "YES" : "NO")); }
  void didTouchPubSwitchButton(bool v) override { events.push_back(std::string("pub ") + (v ? "YES" : "NO")); }
  void didTouchRobotSwitchButton(bool v) override { events.push_back(std::string("robot ") + (v ? "YES" : "NO")); }
  void didTouchRecordButon(Button&, unsigned e) override { recordEvents.push_back(e); }
  void inputTextView(TextView&, TextRange, const std::string& text) override { events.push_back("asked " + text); }
  void onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) override {
    selected.push_back(item);
    // Read during the call to prove that the popup closed first. 0 means closed, -1 that no popup
    // was set, and the initial -2 that the call never came.
    popupHeightWhenSelected = popup ? popup->frame().size.height : -1;
  }
  bool implementsReturn = true;
  std::vector<Rect> shown, frames;
  // Show and hide share this list, in the order of the calls.
  std::vector<std::optional<OpenAnimation>> animations;
  int hidden = 0;
  std::vector<std::string> events, sent;
  std::vector<unsigned> recordEvents;
  std::vector<TLPublicServiceMenuItemPtr> selected;
  std::shared_ptr<TLPublicServicePopupMenuView> popup;
  double popupHeightWhenSelected = -2;
};

// Type 0 is a group. For any other type the sub items passed in are dropped.
TLPublicServiceMenuItemPtr Item(const std::string& name, uint64_t type,
                                std::vector<TLPublicServiceMenuItemPtr> subs = {}) {
  auto item = std::make_shared<TLPublicServiceMenuItem>();
  item->name = name;
  item->type = type;
  if (type == 0) item->subMenuItems = std::move(subs);
  return item;
}

class InputBarTest : public inputtest::InputFixture {
 protected:
  // Puts a 50 pt bar at the bottom of a new client view that is 568 high. The fixture remembers
  // just the newest client; earlier ones stay in the window with their bars, which go on hearing
  // the keyboard, unless a test removes them.
  std::shared_ptr<TLChatSessionInputBarControl> MakeBar(int type, int style, double width = 320) {
    client = View::Create(Rect(0, 0, width, 568));
    window->AddSubview(client);
    auto bar = TLChatSessionInputBarControl::initWithFrame(Rect(0, 568 - 50, width, 50), client, type, style);
    bar->delegate = recorder;
    client->AddSubview(bar);
    return bar;
  }
  // The popup must know its client view before type 1 is built.
  std::shared_ptr<TLChatSessionInputBarControl> MakePublicServiceBar() {
    client = View::Create(Rect(0, 0, 320, 568));
    window->AddSubview(client);
    // Type 4 builds no controls, which leaves room to set clientView before the switch to the real
    // type.
    auto bar = TLChatSessionInputBarControl::initWithFrame(Rect(0, 518, 320, 50), client, 4, 0);
    bar->clientView = client;
    bar->setInputBarType(TLInputBarTypePublicService, 0);
    bar->delegate = recorder;
    // Lets the recorder measure the popup at the moment an item is reported.
    recorder->popup = bar->publicServicePopupMenu();
    client->AddSubview(bar);
    return bar;
  }
  // The bounds origin is added because a scrolled view, such as the text view, need not start at
  // 0.
  Point CenterInWindow(View& v) {
    const Rect b = v.bounds();
    return v.ConvertPointToView(Point{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr);
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  ViewPtr client;
};

// The record button takes up whatever width the others leave: style 0 gives it 200 at width 320
// and 255 at 375, the 55 extra points, while the buttons right of it move by the same 55. A button
// that a style leaves out keeps a frame of width 0 at the edge, such as x 320 for the additional
// button in style 4.
TEST_F(InputBarTest, EveryStyleLaysOutItsRowAndTheTextViewTakesTheRecordButtonsPlace) {
  struct Row {
    int style;
    double width;
    double switchX, switchW, recordX, recordW, emojiX, addX, addW;
  };
  const std::vector<Row> rows = {
      {0, 320, 4, 30, 42, 200, 250, 286, 30},   {0, 375, 4, 30, 42, 255, 305, 341, 30},
      {1, 320, 280, 30, 50, 180, 240, 10, 30},  {2, 320, 240, 30, 10, 180, 200, 280, 30},
      {3, 320, 280, 30, 10, 180, 200, 240, 30}, {4, 320, 10, 30, 50, 220, 280, 320, 0},
      {5, 320, 280, 30, 10, 220, 240, 320, 0},  {6, 320, 320, 0, 50, 220, 280, 10, 30},
      {7, 320, 320, 0, 10, 220, 240, 280, 30},  {8, 320, 0, 0, 10, 260, 280, 320, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("style " + std::to_string(r.style) + " at " + std::to_string(r.width));
    auto bar = MakeBar(TLInputBarTypePlain, r.style, r.width);
    EXPECT_EQ(bar->inputContainerView->frame(), Rect(0, 0, r.width, 50));
    EXPECT_EQ(bar->switchButton->frame(), Rect(r.switchX, 10, r.switchW, 30));
    // 36 high with 7 above and below makes up the row's 50.
    EXPECT_EQ(bar->recordButton->frame(), Rect(r.recordX, 7, r.recordW, 36));
    EXPECT_EQ(bar->emojiButton->frame(), Rect(r.emojiX, 10, 30, 30));
    EXPECT_EQ(bar->additionalButton->frame(), Rect(r.addX, 10, r.addW, 30));
    // Text view and record button share one place, since one of them is hidden whenever the other
    // is shown.
    EXPECT_EQ(bar->inputTextView->frame(), bar->recordButton->frame());
    EXPECT_TRUE(bar->recordButton->hidden());
    EXPECT_FALSE(bar->inputTextView->hidden());
    // Its frame is set directly as the text grows, so it must not be placed by constraints like a
    // view that has this turned off.
    EXPECT_TRUE(bar->inputTextView->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(bar->inputTextView->returnKeyType(), ReturnKeyType::kSend);
    EXPECT_TRUE(bar->inputTextView->enablesReturnKeyAutomatically());
    EXPECT_EQ(bar->switchButton->ImageForState(kStateNormal), KitImage("chat_setmode_voice_btn_normal"));
    EXPECT_EQ(bar->recordButton->TitleForState(kStateNormal), std::optional<std::string>("按住 说话"));
    EXPECT_EQ(bar->recordButton->TitleForState(kStateHighlighted), std::optional<std::string>("松开 发送"));
    // Takes this row's bar out of the window before the next style is built.
    client->RemoveFromSuperview();
  }
}

TEST_F(InputBarTest, TheOtherTypesAndRebuildingLeaveOneSetOfControls) {
  // Type 1: the menu row first, the text row right of the 42 pt switch.
  auto pub = MakePublicServiceBar();
  // Menu row and text row have the same frame, 42 + 278 = 320, and take turns being visible.
  EXPECT_EQ(pub->menuContainerView->frame(), Rect(42, 0, 278, 50));
  EXPECT_EQ(pub->inputContainerView->frame(), Rect(42, 0, 278, 50));
  EXPECT_FALSE(pub->menuContainerView->hidden());
  EXPECT_TRUE(pub->inputContainerView->hidden());
  EXPECT_EQ(pub->pubSwitchButton->frame(), Rect(0, 0, 42, 50));
  EXPECT_EQ(pub->pubSwitchButton->ImageForState(kStateNormal), KitImage("pub_input"));
  EXPECT_EQ(pub->pubSwitchButton->contentEdgeInsets(), (EdgeInsets{8, 5, 8, 5}));
  ASSERT_EQ(pub->pubSwitchButton->subviews().size(), 2u);
  // The switch draws its own edges: a 1 pt line on the right at x 41 and one along the top.
  EXPECT_EQ(pub->pubSwitchButton->subviews()[0]->frame(), Rect(41, 0, 1, 50));
  EXPECT_EQ(pub->pubSwitchButton->subviews()[1]->frame(), Rect(0, 0, 42, 1));
  // Style 0 in a row of 278: the buttons and gaps take the same 120 as at 320, so 158 is left.
  EXPECT_EQ(pub->recordButton->frame(), Rect(42, 7, 158, 36));
  // The popup hangs in the client view and not in the bar, because it rises above the bar's 50 pt.
  EXPECT_EQ(pub->publicServicePopupMenu()->superview(), client.get());

  // Type 2 always lays out style 8 beside the robot switch.
  auto robot = MakeBar(TLInputBarTypeRobotSwitch, 5);
  EXPECT_EQ(robot->inputContainerView->frame(), Rect(42, 0, 278, 50));
  EXPECT_EQ(robot->robotSwitchButton->frame(), Rect(0, 0, 42, 50));
  EXPECT_EQ(robot->switchButton->frame().size.width, 0);
  // The style 5 passed in has no effect. Style 8 leaves 60 for the emoji button and gaps, so 278 -
  // 60 = 218, and the emoji button follows at 10 + 218 + 10 = 238.
  EXPECT_EQ(robot->recordButton->frame(), Rect(10, 7, 218, 36));
  EXPECT_EQ(robot->emojiButton->frame(), Rect(238, 10, 30, 30));
  EXPECT_EQ(robot->additionalButton->frame().size.width, 0);
  InjectTap(*window, CenterInWindow(*robot->robotSwitchButton));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"robot NO"}));

  // Type 3: text and emoji only, nothing editable.
  auto disabled = MakeBar(TLInputBarTypeDisabled, 0);
  EXPECT_FALSE(disabled->inputTextView->editable());
  EXPECT_FALSE(disabled->emojiButton->enabled());
  // The same places as style 8 at full width, although style 0 was asked for.
  EXPECT_EQ(disabled->recordButton->frame(), Rect(10, 7, 260, 36));

  // An unknown type: empty and deaf to the keyboard.
  auto empty = MakeBar(4, 0);
  EXPECT_TRUE(empty->subviews().empty());
  // A recorder of its own, because the other bars share one and their reports would hide whether
  // this bar was silent.
  auto deaf = std::make_shared<Recorder>();
  empty->delegate = deaf;
  auto typing = MakeBar(TLInputBarTypePlain, 0);
  ASSERT_TRUE(typing->inputTextView->BecomeFirstResponder());
  EXPECT_EQ(recorder->shown.size(), 4u);  // the four bars built for types 0-3
  EXPECT_TRUE(deaf->shown.empty());

  // Five rebuilds: one set of controls and of constraints.
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  const size_t constraints = bar->inputContainerView->constraints().size();
  // The container holds just the constraints that the bar keeps in its list. The count is taken
  // now to be compared after the rebuilds.
  EXPECT_EQ(constraints, bar->inputContainerSubViewConstraints.size());
  // Passes through the other types and ends on the first one, so the result can be compared with
  // the fresh bar.
  for (int type : {1, 2, 3, 4, 0}) bar->setInputBarType(type, 0);
  ASSERT_EQ(bar->subviews().size(), 1u);
  // Switch, record button, text view, emoji button and additional button. Controls left over from
  // an earlier build would raise the count.
  EXPECT_EQ(bar->inputContainerView->subviews().size(), 5u);
  EXPECT_EQ(bar->inputContainerView->constraints().size(), constraints);
}

TEST_F(InputBarTest, TypingGrowsTheBarInThreeStepsWithItsBottomEdgeFixed) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  auto& keyboard = Keyboard::Shared();
  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  // The bar's steps depend on the text's measured height at this width, so typeUntil has to
  // measure with the same one.
  const double width = bar->inputTextView->frame().size.width;

  ASSERT_TRUE(keyboard.Type("hello"));
  ASSERT_FALSE(recorder->frames.empty());
  // A single line changes nothing, yet the bar still reports its frame, and it has to be the
  // unchanged one.
  for (const Rect& f : recorder->frames) EXPECT_EQ(f, Rect(0, 518, 320, 50));
  // Each key is told to the delegate before the bar reports its frame.
  EXPECT_EQ(recorder->events[0], "asked h");
  EXPECT_EQ(recorder->events[1], "frame");

  std::string text = "hello";
  // Types word by word until the text measures higher than the limit, keeping its own copy of the
  // text in step with the keyboard. A failed ASSERT here leaves just the lambda, not the test.
  auto typeUntil = [&](double measured) {
    while (TLChatSessionInputBarControl::MeasuredSize(text, width).height <= measured) {
      ASSERT_TRUE(keyboard.Type(" word"));
      text += " word";
    }
  };
  typeUntil(36);
  // Above 36 the text view goes to 55 and the bar to 55 + 14 = 69. The top moves up by the same
  // 19, so the bottom stays at 568.
  EXPECT_EQ(bar->frame(), Rect(0, 568 - 69, 320, 69));
  EXPECT_EQ(bar->inputTextView->frame().size.height, 55);
  EXPECT_EQ(bar->inputTextview_height, 55);
  EXPECT_EQ(bar->currentPositionY, 568 - 69);
  EXPECT_EQ(bar->inputContainerView->frame().size.height, 69);
  EXPECT_EQ(recorder->frames.back(), bar->frame());
  typeUntil(55);
  // Above 55 comes the last step: text view 70, bar 84, top 484.
  EXPECT_EQ(bar->frame(), Rect(0, 568 - 84, 320, 84));
  EXPECT_EQ(bar->inputTextView->frame().size.height, 70);
  ASSERT_TRUE(keyboard.Type(" and many more words to fill a few more lines"));
  // Further lines no longer change the frame.
  EXPECT_EQ(bar->frame(), Rect(0, 568 - 84, 320, 84));
  // Checks every report and not just the final frame, so a passing jump of the bottom edge would
  // show too.
  for (const Rect& f : recorder->frames) {
    EXPECT_LE(f.size.height, 84);
    EXPECT_EQ(f.origin.y + f.size.height, 568);
  }

  // Deleting every character returns it to 50.
  while (!bar->inputTextView->text().empty()) ASSERT_TRUE(keyboard.TapDelete());
  // The way back must end at the starting values, in the kept height as well as in the frame.
  EXPECT_EQ(bar->frame(), Rect(0, 518, 320, 50));
  EXPECT_EQ(bar->inputTextview_height, 36);
}

TEST_F(InputBarTest, SendReportsACopyClearsAndReturnsToFiftyWithoutANewline) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  auto& keyboard = Keyboard::Shared();
  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  struct Row {
    const char* what;
    std::string typed;
    bool implements;
    std::vector<std::string> sent;
  };
  // In each case the text view ends up empty. The rows differ in what the delegate gets: trailing
  // blanks are kept, a text of nothing but blanks is not sent, and without the method nothing is
  // sent.
  const std::vector<Row> rows = {
      {"text with trailing blanks", "hi  ", true, {"hi  "}},
      {"only blanks and a tab", " \t", true, {}},
      {"a delegate without the method", "hi", false, {}},
      {"a text that grew the bar", "one two three four five six seven eight nine ten eleven twelve", true,
       {"one two three four five six seven eight nine ten eleven twelve"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    recorder->sent.clear();
    recorder->implementsReturn = r.implements;
    ASSERT_TRUE(keyboard.Type(r.typed));
    // Cleared after typing, so the first event left is the one caused by the return key.
    recorder->events.clear();
    ASSERT_TRUE(keyboard.TapReturn());
    EXPECT_EQ(recorder->sent, r.sent);
    EXPECT_EQ(recorder->events.front(), "asked \n");
    // The delegate is asked about the newline, but it never becomes part of the text.
    EXPECT_EQ(bar->inputTextView->text(), "");
    EXPECT_EQ(bar->frame(), Rect(0, 518, 320, 50));
    // The last row had grown the bar, so the text view must be set back to 36 along with it.
    EXPECT_EQ(bar->inputTextView->frame(), Rect(42, 7, 200, 36));
    EXPECT_EQ(recorder->frames.back(), Rect(0, 518, 320, 50));
  }
}

TEST_F(InputBarTest, VoiceModeKeepsTheTextAndTheEmojiButtonSwitchesBackFirst) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  auto& keyboard = Keyboard::Shared();
  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  // Grows the text until it needs a second step at 200, the text view's width in style 0.
  std::string text = "word";
  while (TLChatSessionInputBarControl::MeasuredSize(text, 200).height <= 36) text += " word";
  ASSERT_TRUE(keyboard.Type(text));
  ASSERT_EQ(bar->frame().size.height, 69);
  // Saved before the text view is hidden and resized; the expected height on return is worked out
  // from it.
  const double content = bar->inputTextView->contentSize().height;

  recorder->events.clear();
  InjectTap(*window, CenterInWindow(*bar->switchButton));
  EXPECT_TRUE(bar->inputTextView->hidden());
  EXPECT_FALSE(bar->recordButton->hidden());
  EXPECT_EQ(bar->inputTextView->text(), text);
  // The bar shrinks to 50 although the long text is kept, because the record button needs one row.
  EXPECT_EQ(bar->frame(), Rect(0, 518, 320, 50));
  EXPECT_EQ(bar->switchButton->ImageForState(kStateNormal), KitImage("chat_setmode_key_btn_normal"));
  EXPECT_EQ(bar->switchButton->ImageForState(kStateHighlighted), KitImage("chat_setmode_key_btn_selected"));
  // The new frame is reported before the switch itself.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"frame", "switch YES"}));

  // Back: the height the kept text needs.
  recorder->events.clear();
  InjectTap(*window, CenterInWindow(*bar->switchButton));
  // On return the height comes from the content, kept within 36 and 70. A content height of 55
  // gives a text view of 55, so the bar is 69 high with its top at 518 - 19 = 499.
  const double h = content >= 70 ? 70 : content > 36 ? content : 36;
  EXPECT_EQ(bar->frame(), Rect(0, 518 - (h - 36), 320, h + 14));
  EXPECT_EQ(bar->switchButton->ImageForState(kStateNormal), KitImage("chat_setmode_voice_btn_normal"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"frame", "switch NO"}));

  // The emoji and plugin buttons in voice mode switch back, then report.
  for (auto* button : {bar->emojiButton.get(), bar->additionalButton.get()}) {
    // Each button needs voice mode again, because the one before switched back. The events are
    // cleared next, since this switch reports as well.
    bar->switchToRecord();
    recorder->events.clear();
    InjectTap(*window, CenterInWindow(*button));
    EXPECT_FALSE(bar->inputTextView->hidden());
    // The button's own event has to come last, when the text view is already visible.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"frame", "switch NO",
                                                          button == bar->emojiButton.get() ? "emoji" : "additional"}));
  }
}

TEST_F(InputBarTest, RecordButtonEventsArePassedOnUnchanged) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  bar->switchToRecord();
  const Point in = CenterInWindow(*bar->recordButton);
  // Far above the bar, so the finger is clearly outside the button whatever margin it allows.
  const Point out{in.x, 100};
  // Three touches: one leaves, comes back and lifts inside; one leaves and lifts outside; one is
  // cancelled.
  window->SendTouches({{0, TouchPhase::kBegan, in}});
  window->SendTouches({{0, TouchPhase::kMoved, out}});
  window->SendTouches({{0, TouchPhase::kMoved, in}});
  window->SendTouches({{0, TouchPhase::kEnded, in}});
  window->SendTouches({{0, TouchPhase::kBegan, in}});
  window->SendTouches({{0, TouchPhase::kMoved, out}});
  window->SendTouches({{0, TouchPhase::kEnded, out}});
  window->SendTouches({{0, TouchPhase::kBegan, in}});
  window->SendTouches({{0, TouchPhase::kCancelled, in}});
  // The first touch gives 1 for down, 32 for leaving, 16 for coming back and 64 for lifting
  // inside. The second gives 1, 32 and 128 for lifting outside, the third 1 and 256 for the
  // cancel.
  EXPECT_EQ(recorder->recordEvents,
            (std::vector<unsigned>{1, 32, 16, 64, 1, 32, 128, 1, 256}));
}

TEST_F(InputBarTest, NotificationsRegisterOnceAndTheKeyboardIsReportedInItsAnimation) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  bar->tlInputBar_registerForNotifications();
  bar->tlInputBar_registerForNotifications();
  plat::foundation::NotificationCenter::Default().Post(TLChatSessionInputBarControl::kSwitchToRecordNotification);
  plat::foundation::NotificationCenter::Default().Post(TLChatSessionInputBarControl::kSwitchToRecordNotification);
  // Two posts, one pair of events: a bar already in voice mode reports nothing when told to switch
  // to it.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"frame", "switch YES"}));
  // Voice mode hides the text view, which has to be back before it can take the keyboard.
  bar->switchToInputBox();

  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  // Registering again for the keyboard would show up here as a second report.
  ASSERT_EQ(recorder->shown.size(), 1u);
  EXPECT_EQ(recorder->shown[0], Rect(0, 568 - 216, 320, 216));
  ASSERT_TRUE(recorder->animations[0].has_value());
  EXPECT_DOUBLE_EQ(recorder->animations[0]->options.duration, 0.25);
  // The keyboard's curve number sits in the option bits from 16 up, as in UIKit, so curve 7
  // becomes 7 << 16.
  EXPECT_EQ(recorder->animations[0]->optionBits, 7u << 16);
  bar->inputTextView->ResignFirstResponder();
  EXPECT_EQ(recorder->hidden, 1);

  // Equal begin and end frames: nothing.
  const nlohmann::json same = {{UIKeyboardFrameBeginUserInfoKey, {0, 352, 320, 216}},
                               {UIKeyboardFrameEndUserInfoKey, {0, 352, 320, 216}},
                               {UIKeyboardAnimationDurationUserInfoKey, 0.25},
                               {UIKeyboardAnimationCurveUserInfoKey, 7}};
  plat::foundation::NotificationCenter::Default().Post(UIKeyboardWillShowNotification, nullptr, same);
  plat::foundation::NotificationCenter::Default().Post(UIKeyboardWillHideNotification, nullptr, same);
  EXPECT_EQ(recorder->shown.size(), 1u);
  EXPECT_EQ(recorder->hidden, 1);

  // A bar that is gone hears nothing more.
  bar->RemoveFromSuperview();
  // The client view and this test hold the bar, so both must let go. That it then expires shows
  // that its registrations don't keep it alive.
  std::weak_ptr<TLChatSessionInputBarControl> weak = bar;
  client.reset();
  bar.reset();
  EXPECT_TRUE(weak.expired());
  // Posted to a bar that no longer exists; the test passes if nothing is called on it.
  plat::foundation::NotificationCenter::Default().Post(TLChatSessionInputBarControl::kSwitchToRecordNotification);
}

TEST_F(InputBarTest, TheTextViewsEditMenuIsOffWhileDisabledAndATouchClearsIt) {
  auto bar = MakeBar(TLInputBarTypePlain, 0);
  auto& tv = *bar->inputTextView;
  tv.SetText("copy me");
  // With text selected, copy and cut would normally be allowed, so a refusal below comes from the
  // flag.
  tv.SetSelectedRange(TextRange{0, 4});
  // An item as a message list might leave in the shared menu, to see when the text view removes
  // it.
  MenuController::Shared().SetMenuItems({{"Copy", "onCopyMessage:"}});
  tv.disableActionMenu = true;
  for (const char* action : {kCopyAction, kCutAction, kPasteAction, kSelectAllAction, "onCopyMessage:"})
    EXPECT_FALSE(tv.CanPerformAction(action, nullptr)) << action;
  EXPECT_FALSE(MenuController::Shared().menuItems().empty());  // untouched while off
  InjectTap(*window, CenterInWindow(tv));
  // The touch alone turns the menu back on; the test doesn't reset the flag.
  EXPECT_FALSE(tv.disableActionMenu);
  // Selected anew, because a tap in the text can collapse the selection and copy needs one.
  tv.SetSelectedRange(TextRange{0, 4});
  EXPECT_TRUE(tv.CanPerformAction(kCopyAction, nullptr));
  // The foreign item is gone by now, whereas the same question with the menu off left it in place.
  EXPECT_TRUE(MenuController::Shared().menuItems().empty());
  // The bar itself answers only its sub-menu action.
  EXPECT_TRUE(bar->CanPerformAction("onSubMenuPushed:", nullptr));
  EXPECT_FALSE(bar->CanPerformAction(kCopyAction, nullptr));
}

TEST_F(InputBarTest, TheMenuRowSharesItsWidthAndCentresIconAndName) {
  auto bar = MakePublicServiceBar();
  auto menu = std::make_shared<TLPublicServiceMenu>();
  // One group and two plain items cover both layouts: icon with name, and name alone.
  menu->menuItems = {Item("菜单", 0, {Item("a", 1), Item("b", 1), Item("c", 1)}), Item("Plain", 1), Item("Last", 1)};
  bar->setPublicServiceMenu(menu);
  const auto& views = bar->menuContainerView->subviews();
  ASSERT_EQ(views.size(), 3u);
  const auto icon = KitImage("public_serive_menu_icon");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // 278 / 3 is about 92.7, laid out as items of 93: 92 for the content and 1 for the separator.
    EXPECT_EQ(views[i]->frame(), Rect(93.0 * i, 0, 93, 50));
    EXPECT_EQ(views[i]->tag(), static_cast<long>(i));
    const auto& parts = views[i]->subviews();
    // A group has its icon as first subview, so its name comes second; a plain item starts with
    // the name.
    auto* label = dynamic_cast<Label*>(parts[i == 0 ? 1 : 0].get());
    ASSERT_NE(label, nullptr);
    const Size measured = label->frame().size;
    EXPECT_EQ(label->text(), *menu->menuItems[i]->name);
    EXPECT_EQ(measured.height, TLChatSessionInputBarControl::MeasuredSize(label->text(), 92).height);
    if (i == 0) {
      auto* iv = dynamic_cast<ImageView*>(parts[0].get());
      ASSERT_NE(iv, nullptr);
      // Icon, gap of 3 and name are centred as one block in 92. With a name 40 wide and an icon 9
      // wide, u would be (92 - 40 - 9 - 3) / 2 = 20 and the name would start at 32.
      const double u = (92 - measured.width - icon->size().width - 3) / 2;
      EXPECT_EQ(iv->frame(), Rect(u, (50 - icon->size().height) / 2, icon->size().width, icon->size().height));
      EXPECT_EQ(label->frame().origin.x, u + icon->size().width + 3);
    } else {
      EXPECT_EQ(label->frame().origin.x, (92 - measured.width) / 2);
    }
    EXPECT_EQ(label->frame().origin.y, (50 - measured.height) / 2);
    // A separator at x 92 in all but the last.
    const bool separated = parts.back()->frame() == Rect(92, 0, 1, 50);
    EXPECT_EQ(separated, i < 2);
  }

  // No items: an empty row; 300 items: no negative widths.
  bar->setPublicServiceMenu(std::make_shared<TLPublicServiceMenu>());
  // The three items of the former menu have to go, even though no new ones take their place.
  EXPECT_TRUE(bar->menuContainerView->subviews().empty());
  auto many = std::make_shared<TLPublicServiceMenu>();
  // 278 shared by 300 leaves less than 1 pt each, where taking off separator, icon and gap would
  // go below 0. The types alternate, so groups and plain items both go through this.
  for (int i = 0; i < 300; ++i) many->menuItems.push_back(Item("item", i % 2));
  bar->setPublicServiceMenu(many);
  ASSERT_EQ(bar->menuContainerView->subviews().size(), 300u);
  for (const auto& v : bar->menuContainerView->subviews()) {
    EXPECT_GE(v->frame().size.width, 0);
    for (const auto& part : v->subviews()) EXPECT_GE(part->frame().size.width, 0);
  }
}

TEST_F(InputBarTest, GroupsOpenThePopupPlainItemsReportAndTheSwitchTogglesRows) {
  auto bar = MakePublicServiceBar();
  auto menu = std::make_shared<TLPublicServiceMenu>();
  auto subA = Item("sub a", 1);
  // The first item is a group with three sub items, the other two are plain; the taps below rely
  // on this order.
  menu->menuItems = {Item("group", 0, {subA, Item("sub b", 1), Item("sub c", 1)}), Item("plain", 1),
                     Item("last", 1)};
  bar->setPublicServiceMenu(menu);
  auto popup = bar->publicServicePopupMenu();
  const auto& views = bar->menuContainerView->subviews();

  // The group opens the popup over it, in client-view coordinates.
  InjectTap(*window, CenterInWindow(*views[0]));
  // The tapped item is 93 wide, and the popup stands 6 in from both sides: 93 - 12 = 81. Three
  // rows need 38 * 3 + 11 = 125, and its bottom is 5 above the bar's top at 518.
  EXPECT_EQ(popup->frame(), Rect(42 + 6, 518 - 5 - 125, 81, 125));
  EXPECT_EQ(popup->itemViews().size(), 3u);
  // The popup must hold this status while open, since giving it up is what closes it.
  EXPECT_TRUE(popup->IsFirstResponder());
  // A second tap only closes it.
  InjectTap(*window, CenterInWindow(*views[0]));
  EXPECT_EQ(popup->frame().size.height, 0);
  // Opening and closing a group is not a choice, so nothing is reported.
  EXPECT_TRUE(recorder->selected.empty());

  // A plain item is reported.
  InjectTap(*window, CenterInWindow(*views[1]));
  ASSERT_EQ(recorder->selected.size(), 1u);
  // Compares pointers: the delegate gets the very item of the menu and not a copy.
  EXPECT_EQ(recorder->selected[0], menu->menuItems[1]);

  // A sub item's touch down closes the popup before the bar's delegate hears.
  InjectTap(*window, CenterInWindow(*views[0]));
  ASSERT_EQ(popup->itemViews().size(), 3u);
  // Just the touch down is sent, because a popup button already acts on it.
  window->SendTouches({{0, TouchPhase::kBegan, CenterInWindow(*popup->itemViews()[0])}});
  ASSERT_EQ(recorder->selected.size(), 2u);
  EXPECT_EQ(recorder->selected[1], subA);
  // Measured inside the delegate call, so 0 shows that closing came first.
  EXPECT_EQ(recorder->popupHeightWhenSelected, 0);
  // Ends the touch that is still open, away from any control, so that the next tap starts clean.
  window->SendTouches({{0, TouchPhase::kEnded, Point{10, 10}}});

  // The switch shows the text row, then the menu row again, each closing the popup.
  InjectTap(*window, CenterInWindow(*views[0]));
  // Makes sure the popup is open; otherwise the check that the switch closes it would prove
  // nothing.
  ASSERT_GT(popup->frame().size.height, 0);
  recorder->events.clear();
  InjectTap(*window, CenterInWindow(*bar->pubSwitchButton));
  EXPECT_TRUE(bar->menuContainerView->hidden());
  EXPECT_FALSE(bar->inputContainerView->hidden());
  EXPECT_EQ(bar->pubSwitchButton->ImageForState(kStateNormal), KitImage("pub_menu"));
  EXPECT_EQ(popup->frame().size.height, 0);
  // No frame event here, as the bar is 50 high already and the switch to the text row doesn't
  // resize it.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"pub NO"}));

  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  ASSERT_TRUE(Keyboard::Shared().Type("typed"));
  recorder->events.clear();
  InjectTap(*window, CenterInWindow(*bar->pubSwitchButton));
  EXPECT_FALSE(bar->menuContainerView->hidden());
  EXPECT_TRUE(bar->inputContainerView->hidden());
  // Going back to the menu row throws the typed text away, unlike voice mode, which keeps it.
  EXPECT_EQ(bar->inputTextView->text(), "");
  EXPECT_EQ(bar->frame(), Rect(0, 518, 320, 50));
  EXPECT_EQ(bar->pubSwitchButton->ImageForState(kStateNormal), KitImage("pub_input"));
  // This direction also resets the bar's height, so a frame is reported before the switch.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"frame", "pub YES"}));
}

TEST_F(InputBarTest, ThePopupPlacesSizesAndRebuildsItsList) {
  // A local client that hides the fixture's member; this test uses the popup without a bar.
  auto client = View::Create(Rect(0, 0, 320, 568));
  window->AddSubview(client);
  auto popup = TLPublicServicePopupMenuView::initWithFrame(Rect{});
  client->AddSubview(popup);
  auto items = [](int n) {
    std::vector<TLPublicServiceMenuItemPtr> list;
    for (int i = 0; i < n; ++i) list.push_back(Item("item " + std::to_string(i), 1));
    return list;
  };
  // A 100 pt menu item at (200, 500).
  popup->displayMenuItems(items(3), Point{206, 500}, 88);
  // 88 is below the limit of 150 and is taken as it is. The top is 500 - 5 - 125 = 370.
  EXPECT_EQ(popup->frame(), Rect(206, 370, 88, 125));
  EXPECT_EQ(popup->backgroudImageView()->frame(), Rect(0, 0, 88, 125));
  ASSERT_EQ(popup->itemViews().size(), 3u);
  // Row 2 starts at 37 * 2 + 5 = 79, and the button is 7 in from both sides: 88 - 14 = 74.
  EXPECT_EQ(popup->itemViews()[2]->frame(), Rect(7, 37 * 2 + 5, 74, 37));
  EXPECT_EQ(popup->itemViews()[1]->TitleForState(kStateNormal), std::optional<std::string>("item 1"));
  ASSERT_EQ(popup->separators().size(), 2u);
  // Between the first two rows, at 37 + 4 = 41, and 12 in from both sides: 88 - 24 = 64.
  EXPECT_EQ(popup->separators()[0]->frame(), Rect(12, 41, 64, 1));
  // A 300 pt menu item: 150 wide, centred over it.
  popup->displayMenuItems(items(1), Point{6, 500}, 288);
  // 288 is cut to 150, and half of the remaining 138 moves the popup right by 69. One row needs 38
  // + 11 = 49.
  EXPECT_EQ(popup->frame(), Rect(6 + 69, 500 - 5 - 49, 150, 49));
  // Five, then three: three buttons and two separators.
  popup->displayMenuItems(items(5), Point{6, 500}, 100);
  popup->displayMenuItems(items(3), Point{6, 500}, 100);
  EXPECT_EQ(popup->itemViews().size(), 3u);
  EXPECT_EQ(popup->separators().size(), 2u);
  // The background plus the new buttons and separators. Views left from the call with five items
  // would raise the sum.
  EXPECT_EQ(popup->subviews().size(), 1u + 3u + 2u);
  // No items: the popup stays as it was.
  const Rect before = popup->frame();
  popup->displayMenuItems({}, Point{0, 0}, 50);
  EXPECT_EQ(popup->frame(), before);
  // The empty call returns before the old buttons are removed, so they are still there although
  // the item list is now empty.
  EXPECT_EQ(popup->itemViews().size(), 3u);
  // Closing keeps a zero-height strip at its top edge.
  popup->ResignFirstResponder();
  EXPECT_EQ(popup->frame(), Rect(before.origin.x, before.origin.y, before.size.width, 0));
  EXPECT_TRUE(popup->itemViews().empty());
  // The background is the one view that survives closing, ready for the next display.
  EXPECT_EQ(popup->subviews().size(), 1u);
}

}  // namespace inputbar_test
