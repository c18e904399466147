/*
 * Drives the shared keyboard, the edit menu, a text view and a search bar through a live window
 * and checks what each reports. Keys go in through Keyboard::Shared(), reach whichever text input
 * holds focus, and come back out as delegate calls, notifications, text and caret positions. The
 * keyboard and the menu controller outlive a test, so the fixture resets both before and after it.
 * Part of the work is put off to a later turn of the loop, so tests call uitree::Settle() before
 * reading results such as the did-show notification.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/app.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/controller.h"
#include "platform/ui/edit_menu.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/responder.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace textinput {

using namespace plat::ui;
using plat::foundation::Notification;
using plat::foundation::NotificationCenter;

// Records the keyboard's notifications.
struct KeyboardLog {
  // The callbacks capture this, so a KeyboardLog must stay where it was built: a copy or move
  // would leave the observers writing to the old object.
  KeyboardLog() {
    for (const char* name : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                             UIKeyboardWillHideNotification, UIKeyboardDidHideNotification}) {
      // Name and user info are stored in the same callback, so names[i] and infos[i] always
      // describe the same notification, in delivery order.
      tokens.push_back(NotificationCenter::Default().AddObserver(name, nullptr, [this](const Notification& n) {
        names.push_back(n.name);
        infos.push_back(n.user_info);
      }));
    }
  }
  // The notification center outlives the log. Without the removal, a later keyboard change would
  // call back into a destroyed object, for example when the fixture ends editing after the test
  // body.
  ~KeyboardLog() {
    for (auto t : tokens) NotificationCenter::Default().RemoveObserver(t);
  }
  std::vector<NotificationCenter::Token> tokens;
  std::vector<std::string> names;
  std::vector<nlohmann::json> infos;
};

// A text view delegate that records what it is asked and refuses "x".
class Asker : public TextViewDelegate {
 public:
  // Logs "location,length:replacement", so "0,1:b" means one unit at 0 replaced by b, and "3,2:"
  // means two units at 3 deleted. The view's text is copied during the call, which shows whether
  // the question comes before the edit.
  bool ShouldChangeTextInRange(TextView& v, TextRange range, const std::string& replacement) override {
    asked.push_back(std::to_string(range.location) + "," + std::to_string(range.length) + ":" + replacement);
    texts_when_asked.push_back(v.text());
    // Only a replacement that is exactly "x" is refused; a longer string containing x passes.
    return replacement != "x";
  }
  void DidChange(TextView&) override { ++changed; }
  void DidBeginEditing(TextView&) override { ++began; }
  void DidEndEditing(TextView&) override { ++ended; }
  std::vector<std::string> asked;
  std::vector<std::string> texts_when_asked;
  int changed = 0, began = 0, ended = 0;
};

// A view that can be first responder but, once told, refuses to resign.
class Sticky : public View {
 public:
  using View::View;
  bool CanBecomeFirstResponder() const override { return true; }
  // The answer changes at run time, so a test can first give the view focus and then lock it
  // there.
  bool CanResignFirstResponder() const override { return !stuck; }
  bool stuck = false;
};

// A controller that takes part in the edit menu, as a chat screen does.
class MenuScreen : public ViewController {
 public:
  // The menu test gives focus to the controller itself, not to a view, so that the search for
  // performers starts at the screen.
  bool CanBecomeFirstResponder() const override { return true; }
};

// Gives each test a key window of 320 by 480 points; the keyboard frames expected below are worked
// out from that size.
class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Keyboard::Shared().Reset();
    MenuController::Shared().Reset();
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    // Forced, so that a responder that refuses to resign, such as Sticky, gives up focus too.
    // Settling next lets the pending hide work run before the keyboard is reset.
    window->EndEditing(true);
    uitree::Settle();
    Keyboard::Shared().Reset();
    MenuController::Shared().Reset();
  }
  // The default frame lies near the bottom of the window. The 16-point font matters to the layout
  // test, which measures lines with the same font.
  std::shared_ptr<TextView> AddTextView(const Rect& frame = Rect(10, 400, 240, 36)) {
    auto tv = TextView::Create(frame);
    tv->SetFont(Font::SystemFont(16));
    window->AddSubview(tv);
    return tv;
  }
  // Declared before the window, so it is destroyed after it and virtual time still applies while
  // the window is torn down.
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
};

// Walks one window's focus through each way it can move or end: handed over, refused, forced,
// removed from the window, and destroyed with the window.
TEST_F(TextInputTest, OneFirstResponderPerWindowAndTheKeyboardFollowsIt) {
  KeyboardLog log;
  auto a = AddTextView();
  auto b = AddTextView(Rect(10, 10, 240, 36));
  auto loose = TextView::Create(Rect(0, 0, 100, 36));  // in no window
  EXPECT_FALSE(loose->BecomeFirstResponder());
  // The right side of || runs only when the left returned false, so a passing check has tried both
  // the plain view and the window.
  EXPECT_FALSE(View::Create()->BecomeFirstResponder() || window->BecomeFirstResponder());  // plain views never

  ASSERT_TRUE(a->BecomeFirstResponder());
  EXPECT_EQ(window->firstResponder(), a.get());
  // Agrees with the window's own answer because SetUp made this the key window.
  EXPECT_EQ(KeyFirstResponder(), a.get());
  EXPECT_TRUE(Keyboard::Shared().visible());
  // Moving to another text input keeps the keyboard up: no hide in between.
  ASSERT_TRUE(b->BecomeFirstResponder());
  EXPECT_FALSE(a->IsFirstResponder());
  EXPECT_TRUE(b->IsFirstResponder());
  // Settling first gives a stray hide the chance to be delivered, so finding just two names proves
  // that the move from a to b caused none.
  uitree::Settle();
  EXPECT_EQ(log.names, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification}));

  // A responder that will not resign keeps its place.
  auto sticky = View::Make<Sticky>(Rect(0, 0, 10, 10));
  window->AddSubview(sticky);
  ASSERT_TRUE(sticky->BecomeFirstResponder());
  EXPECT_FALSE(Keyboard::Shared().visible());  // it takes no typing
  sticky->stuck = true;
  // The request fails because the current holder will not resign, so focus stays where it was
  // although a is able to take it.
  EXPECT_FALSE(a->BecomeFirstResponder());
  EXPECT_FALSE(window->EndEditing(false));
  EXPECT_EQ(window->firstResponder(), sticky.get());
  // With true the resign question is overruled; with false, two lines up, it is respected.
  EXPECT_TRUE(window->EndEditing(true));
  EXPECT_EQ(window->firstResponder(), nullptr);

  // A first responder that leaves the window stops being one, and the
  // keyboard goes.
  ASSERT_TRUE(a->BecomeFirstResponder());
  EXPECT_TRUE(Keyboard::Shared().visible());
  // The test still holds a, so the view stays alive here. Leaving the window is what ends its
  // focus, not destruction.
  a->RemoveFromSuperview();
  EXPECT_FALSE(a->IsFirstResponder());
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_FALSE(Keyboard::Shared().visible());
  // A non-editable text view is first responder without the keyboard.
  b->SetEditable(false);
  ASSERT_TRUE(b->BecomeFirstResponder());
  EXPECT_FALSE(Keyboard::Shared().visible());
  // A window that goes away takes its keyboard along.
  {
    // This window is never made key, yet focusing its text view brings up the keyboard. Both
    // pointers die at the end of the block while the text view still has focus.
    auto other = Window::Create(Rect(0, 0, 320, 480));
    auto tv = TextView::Create(Rect(0, 0, 100, 36));
    other->AddSubview(tv);
    ASSERT_TRUE(tv->BecomeFirstResponder());
    EXPECT_TRUE(Keyboard::Shared().visible());
  }
  EXPECT_FALSE(Keyboard::Shared().visible());
}

// Makes three changes, show, resize and hide, and expects a will and a did notification for each,
// six in all.
TEST_F(TextInputTest, KeyboardNotificationsCarryFramesDurationAndCurve) {
  KeyboardLog log;
  auto tv = AddTextView();
  ASSERT_TRUE(tv->BecomeFirstResponder());
  ASSERT_EQ(log.names.size(), 1u);  // the did-show comes on a later turn
  uitree::Settle();
  // A height change while the keyboard is up is reported as another show pair, starting from the
  // old frame.
  Keyboard::Shared().SetHeight(250);
  uitree::Settle();
  ASSERT_TRUE(tv->ResignFirstResponder());
  uitree::Settle();
  // One row per notification, in the order they must arrive.
  struct Expect {
    const char* name;
    Rect begin, end;
  };
  // The top edge is the window height less the keyboard height: 480 - 216 = 264 and 480 - 250 =
  // 230. Hidden frames start at 480, just below the window, and keep the height the keyboard had
  // when it went.
  const Rect hidden(0, 480, 320, 216), shown(0, 264, 320, 216), taller(0, 230, 320, 250), taller_hidden(0, 480, 320, 250);
  const Expect expected[] = {
      {UIKeyboardWillShowNotification, hidden, shown},        {UIKeyboardDidShowNotification, hidden, shown},
      {UIKeyboardWillShowNotification, shown, taller},        {UIKeyboardDidShowNotification, shown, taller},
      {UIKeyboardWillHideNotification, taller, taller_hidden}, {UIKeyboardDidHideNotification, taller, taller_hidden},
  };
  // An assertion that stops the test, because the loop below indexes the log by the table's size.
  ASSERT_EQ(log.names.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.names[i], expected[i].name);
    EXPECT_EQ(KeyboardFrameFromUserInfo(log.infos[i], UIKeyboardFrameBeginUserInfoKey), expected[i].begin);
    EXPECT_EQ(KeyboardFrameFromUserInfo(log.infos[i], UIKeyboardFrameEndUserInfoKey), expected[i].end);
    EXPECT_EQ(log.infos[i][UIKeyboardAnimationDurationUserInfoKey], 0.25);
    EXPECT_EQ(log.infos[i][UIKeyboardAnimationCurveUserInfoKey], 7);
  }
  // Malformed frames read as none.
  EXPECT_FALSE(KeyboardFrameFromUserInfo({{UIKeyboardFrameEndUserInfoKey, {1, 2, "x", 4}}}, UIKeyboardFrameEndUserInfoKey));
  EXPECT_FALSE(KeyboardFrameFromUserInfo({{UIKeyboardFrameEndUserInfoKey, {1, 2}}}, UIKeyboardFrameEndUserInfoKey));
  // A null payload has no keys at all; it must read as no frame just like a malformed one.
  EXPECT_FALSE(KeyboardFrameFromUserInfo(nullptr, UIKeyboardFrameEndUserInfoKey));
}

// Follows typing, return and delete through the delegate. Positions and lengths count UTF-16
// units, so 你 takes one and 😀 takes two.
TEST_F(TextInputTest, EveryKeyIsAskedFirstAndARefusalChangesNothing) {
  auto tv = AddTextView();
  auto asker = std::make_shared<Asker>();
  tv->SetDelegate(asker);
  tv->SetReturnKeyType(ReturnKeyType::kSend);
  // Ties the return key to the text: it is off while the view is empty and comes on with the first
  // character.
  tv->SetEnablesReturnKeyAutomatically(true);
  // No typing without a first responder.
  EXPECT_FALSE(Keyboard::Shared().Type("a"));
  ASSERT_TRUE(tv->BecomeFirstResponder());
  EXPECT_EQ(asker->began, 1);
  // Return is disabled while there is no text.
  EXPECT_FALSE(Keyboard::Shared().returnKeyEnabled());
  // The disabled key reports false and the delegate is not asked, so nothing reaches the log.
  EXPECT_FALSE(Keyboard::Shared().TapReturn());
  EXPECT_TRUE(asker->asked.empty());

  // The string is split into characters and the delegate is asked about each. The call still
  // returns true although "x" is refused.
  ASSERT_TRUE(Keyboard::Shared().Type("a你x"));
  EXPECT_TRUE(Keyboard::Shared().returnKeyEnabled());
  ASSERT_TRUE(Keyboard::Shared().TapReturn());
  ASSERT_TRUE(Keyboard::Shared().Type("😀"));
  ASSERT_TRUE(Keyboard::Shared().TapDelete());  // the emoji: two UTF-16 units
  ASSERT_TRUE(Keyboard::Shared().TapDelete());  // the newline
  // Traced: a goes in at 0 and 你 at 1; x is refused at 2, so the newline is also asked at 2. The
  // emoji at 3 fills units 3 and 4, so deleting it asks for "3,2", and deleting the newline asks
  // for "2,1".
  EXPECT_EQ(asker->asked, (std::vector<std::string>{"0,0:a", "1,0:你", "2,0:x", "2,0:\n", "3,0:😀", "3,2:", "2,1:"}));
  EXPECT_EQ(asker->texts_when_asked[2], "a你");  // asked before the change
  EXPECT_EQ(tv->text(), "a你");
  // Seven questions less one refusal.
  EXPECT_EQ(asker->changed, 6);  // every key but the refused "x"
  EXPECT_EQ(tv->selectedRange(), (TextRange{2, 0}));

  // A selection is replaced as a whole.
  tv->SetSelectedRange(TextRange{0, 1});
  ASSERT_TRUE(Keyboard::Shared().Type("b"));
  EXPECT_EQ(asker->asked.back(), "0,1:b");
  EXPECT_EQ(tv->text(), "b你");
  // A selection inside a surrogate pair is kept off its middle.
  tv->SetText("😀z");
  tv->SetSelectedRange(TextRange{1, 0});
  // Position 1 lies between the two units of the emoji. It moves back to the start of the pair,
  // not on to 2.
  EXPECT_EQ(tv->selectedRange(), (TextRange{0, 0}));
  // Delete at the start asks nothing.
  const size_t asked = asker->asked.size();
  // The tap still reports success although there is nothing before the caret to delete.
  ASSERT_TRUE(Keyboard::Shared().TapDelete());
  EXPECT_EQ(asker->asked.size(), asked);

  ASSERT_TRUE(tv->ResignFirstResponder());
  EXPECT_EQ(asker->ended, 1);
  EXPECT_FALSE(Keyboard::Shared().Type("a"));
}

// Measures how content height and caret move as lines are added, as a text box that grows with its
// text relies on.
TEST_F(TextInputTest, ContentGrowsALineAtATimeFrom36AndTheCaretFollows) {
  auto tv = AddTextView(Rect(10, 400, 240, 36));
  ASSERT_TRUE(tv->BecomeFirstResponder());
  const double line = Font::SystemFont(16).lineHeight();
  // The insets take 8 points above and 8 below, so one line of this font may be at most 20 points
  // tall to stay within 36.
  EXPECT_EQ(tv->textContainerInset(), (EdgeInsets{8, 0, 8, 0}));
  EXPECT_EQ(tv->lineFragmentPadding(), 5);
  // One line fits the 36 points; each newline adds one line.
  EXPECT_LE(tv->contentSize().height, 36);
  // Nothing has been typed yet, so an empty view must already count one line. The point subtracted
  // leaves room for rounding.
  EXPECT_GT(tv->contentSize().height, 16 + line - 1);
  Keyboard::Shared().Type("hello");
  const double one = tv->contentSize().height;
  EXPECT_LE(one, 36);
  const Rect caret_first = tv->CaretRectForPosition(tv->selectedRange().location);
  EXPECT_GT(caret_first.MinX(), 5 + 20);
  EXPECT_NEAR(caret_first.MinY(), 8, 1e-9);
  // The first caret sits at the padding of 5 from the left and the inset of 8 from the top.
  EXPECT_EQ(tv->CaretRectForPosition(0).origin, (Point{5, 8}));
  // Entry 0 is the "hello" line and each return adds one more, so every later entry can be
  // compared with the one before it.
  std::vector<double> heights{one};
  std::vector<double> carets{caret_first.MinY()};
  for (int i = 0; i < 3; ++i) {
    Keyboard::Shared().TapReturn();
    heights.push_back(tv->contentSize().height);
    carets.push_back(tv->CaretRectForPosition(tv->selectedRange().location).MinY());
  }
  for (size_t i = 1; i < heights.size(); ++i) {
    // The content height may be off by up to a point, but the caret below must move by the line
    // height itself.
    EXPECT_NEAR(heights[i] - heights[i - 1], line, 1.0) << i;
    EXPECT_GT(heights[i], 36);
    EXPECT_NEAR(carets[i] - carets[i - 1], line, 1e-6) << i;
  }
  // The caret of the new line starts at its left edge.
  EXPECT_EQ(tv->CaretRectForPosition(tv->selectedRange().location).MinX(), 5);
  // Typing past the bottom scrolls the caret into view.
  EXPECT_GT(tv->contentOffset().y, 0);
  const Rect caret = tv->CaretRectForPosition(tv->selectedRange().location);
  // The caret is in content coordinates, so the visible bottom edge is the scroll offset plus the
  // view's height.
  EXPECT_LE(caret.MaxY(), tv->contentOffset().y + tv->bounds().height() + 1e-6);
  // Wrapping also adds lines.
  tv->SetText(std::string(60, 'w'));
  EXPECT_GT(tv->contentSize().height, one + line - 1);
}

TEST_F(TextInputTest, EditMenuShowsOnlyWhatTheChainPerforms) {
  auto screen = std::make_shared<MenuScreen>();
  window->SetRootViewController(screen);
  auto cell = View::Create(Rect(0, 0, 320, 60));
  screen->view()->AddSubview(cell);
  std::vector<std::string> performed;
  // Both handlers hold a reference to the local list, so they may run only during this test.
  screen->SetActionHandler("onCopyMessage:", [&](const void*) { performed.push_back("copy"); });
  screen->SetActionHandler("onDeleteMessage:", [&](const void*) { performed.push_back("delete"); });
  auto& menu = MenuController::Shared();
  menu.SetMenuItems({{"Copy", "onCopyMessage:"}, {"Delete", "onDeleteMessage:"}});
  menu.SetTargetRect(Rect(10, 10, 100, 40), cell);

  // No first responder: nothing to show.
  menu.SetMenuVisible(true, true);
  EXPECT_FALSE(menu.menuVisible());
  // Focus alone does not bring up the menu; it has to be asked for again on the next lines.
  ASSERT_TRUE(screen->BecomeFirstResponder());
  EXPECT_EQ(window->firstResponder(), screen.get());
  menu.SetMenuVisible(true, true);
  ASSERT_TRUE(menu.menuVisible());
  EXPECT_EQ(menu.visibleItems(), (std::vector<MenuItem>{{"Copy", "onCopyMessage:"}, {"Delete", "onDeleteMessage:"}}));
  // A tap performs the action and closes the menu, so each later tap needs another
  // SetMenuVisible(true).
  EXPECT_TRUE(menu.TapItem("Copy"));
  EXPECT_FALSE(menu.menuVisible());
  EXPECT_EQ(performed, (std::vector<std::string>{"copy"}));

  // An action nobody performs is not offered; the chain is walked from a
  // first responder below the screen.
  screen->SetActionHandler("onCopyMessage:", nullptr);
  menu.SetMenuVisible(true);
  EXPECT_EQ(menu.visibleItems(), (std::vector<MenuItem>{{"Delete", "onDeleteMessage:"}}));
  // Tapping an item that is not on show returns false and performs nothing, which the final list
  // confirms.
  EXPECT_FALSE(menu.TapItem("Copy"));
  EXPECT_TRUE(menu.TapItem("Delete"));
  EXPECT_EQ(performed, (std::vector<std::string>{"copy", "delete"}));
  // A target view out of any window shows nothing.
  menu.SetTargetRect(Rect(0, 0, 1, 1), View::Create());
  menu.SetMenuVisible(true);
  EXPECT_FALSE(menu.menuVisible());
}

// Uses the text view's own actions, with no custom items set, and checks that the items offered
// follow the selection.
TEST_F(TextInputTest, TextViewCopiesToThePasteboardThroughTheMenu) {
  auto tv = AddTextView();
  tv->SetText("你好 there");
  ASSERT_TRUE(tv->BecomeFirstResponder());
  auto& menu = MenuController::Shared();
  menu.SetTargetRect(tv->CaretRectForPosition(0), tv);
  // A known earlier value, so the check after Copy can pass only if the copy replaced it.
  plat::app::SetPasteboardString("old");
  // Caret only: select all and paste.
  menu.SetMenuVisible(true);
  EXPECT_EQ(menu.visibleItems(), (std::vector<MenuItem>{{"Paste", kPasteAction}, {"Select All", kSelectAllAction}}));
  ASSERT_TRUE(menu.TapItem("Select All"));
  // Eight units: two for 你好, one for the space and five for "there".
  EXPECT_EQ(tv->selectedRange(), (TextRange{0, 8}));
  menu.SetMenuVisible(true);
  // With all the text selected, Cut, Copy and Delete appear and Select All drops out.
  EXPECT_EQ(menu.visibleItems(), (std::vector<MenuItem>{{"Cut", kCutAction}, {"Copy", kCopyAction},
                                                         {"Paste", kPasteAction}, {"Delete", kDeleteAction}}));
  ASSERT_TRUE(menu.TapItem("Copy"));
  EXPECT_EQ(plat::app::PasteboardString(), "你好 there");
  // Paste and delete go through the delegate like typing.
  auto asker = std::make_shared<Asker>();
  tv->SetDelegate(asker);
  // Units 2 to 7 are " there", so the deletion is logged as "2,6:" and leaves 你好.
  tv->SetSelectedRange(TextRange{2, 6});
  menu.SetMenuVisible(true);
  ASSERT_TRUE(menu.TapItem("Delete"));
  EXPECT_EQ(tv->text(), "你好");
  tv->SetSelectedRange(TextRange{0, 0});
  menu.SetMenuVisible(true);
  ASSERT_TRUE(menu.TapItem("Paste"));
  EXPECT_EQ(tv->text(), "你好 there你好");
  // The paste is asked about as one replacement, unlike Type(), which asks for each character.
  EXPECT_EQ(asker->asked, (std::vector<std::string>{"2,6:", "0,0:你好 there"}));
}

// Records a search bar's and a display controller's calls.
class SearchLog : public SearchBarDelegate, public SearchDisplayDelegate {
 public:
  void TextDidBeginEditing(SearchBar&) override { calls.push_back("begin"); }
  void TextDidEndEditing(SearchBar&) override { calls.push_back("end"); }
  void TextDidChange(SearchBar&, const std::string& text) override { calls.push_back("change " + text); }
  void SearchButtonClicked(SearchBar&) override { calls.push_back("search"); }
  void WillBeginSearch(SearchDisplayController&) override { calls.push_back("will begin search"); }
  void DidEndSearch(SearchDisplayController&) override { calls.push_back("did end search"); }
  std::vector<std::string> calls;
};

TEST_F(TextInputTest, SearchBarTypesSearchesAndEndsItsSearch) {
  auto screen = std::make_shared<ViewController>();
  window->SetRootViewController(screen);
  auto bar = SearchBar::Create();
  // The bar has no superview yet, so its width of 320 cannot come from a parent.
  bar->SizeToFit();
  EXPECT_EQ(bar->frame().size, (Size{320, 44}));
  EXPECT_EQ(bar->returnKeyType(), ReturnKeyType::kSearch);
  bar->SetAutocapitalizationType(AutocapitalizationType::kNone);
  screen->view()->AddSubview(bar);
  auto log = std::make_shared<SearchLog>();
  bar->SetDelegate(log);
  SearchDisplayController display(bar, screen);
  display.SetDelegate(log);

  InjectTap(*window, {100, 20});  // a tap starts editing
  ASSERT_TRUE(bar->IsFirstResponder());
  EXPECT_TRUE(display.active());
  EXPECT_TRUE(Keyboard::Shared().visible());
  Keyboard::Shared().Type("ab");
  Keyboard::Shared().TapDelete();
  Keyboard::Shared().TapReturn();
  EXPECT_EQ(bar->text(), "a");
  // Ending the search also makes the bar resign, so "end" is logged before "did end search".
  display.SetActive(false);
  EXPECT_FALSE(bar->IsFirstResponder());
  EXPECT_FALSE(Keyboard::Shared().visible());
  // Typing "ab" reports each character, the delete reports the text going back to "a", and return
  // reports "search" without ending the editing.
  EXPECT_EQ(log->calls, (std::vector<std::string>{"begin", "will begin search", "change a", "change ab", "change a",
                                                  "search", "end", "did end search"}));
}

}  // namespace textinput
