// The pieces together, as the chat screen uses them: a message list, the
// input bar over the keyboard, a cell's long-press menu and a page's bridge
// call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/app.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/controller.h"
#include "platform/ui/edit_menu.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/text_view.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/peers/http/http_peer.h"

namespace chatscreen {

using namespace plat::ui;
using plat::foundation::NotificationCenter;

// Row height in points. The label, the layout's item size and the test's press position all use
// it, so rows and touches stay in step when it changes.
constexpr double kRow = 60;

// The label is created once with the cell. A reused cell therefore needs only a new text, not
// another subview.
class MessageCell : public CollectionViewCell {
 public:
  explicit MessageCell(const Rect& frame = Rect{}) : CollectionViewCell(frame) {
    label = Label::Create(Rect(10, 0, 300, kRow));
    contentView()->AddSubview(label);
  }
  std::shared_ptr<Label> label;
};

// A chat screen in small: the list, the input bar (its text view's delegate)
// and the long-press menu.
class ChatScreen : public ViewController,
                   public CollectionViewDataSource,
                   public CollectionViewDelegate,
                   public TextViewDelegate {
 public:
  // Builds the list and the bar, then connects them to this object as data source and delegate. It
  // calls shared_from_this, so the screen must already be owned by a shared_ptr.
  void ViewDidLoad() override {
    const Rect b = view()->bounds();
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size{b.width(), kRow};
    // With no spacing the rows lie exactly 60 points apart, so the item at index i starts at i *
    // 60.
    layout->minimumLineSpacing = 0;
    list = CollectionView::Create(Rect(0, 0, b.width(), b.height() - 50), layout);
    list->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    list->RegisterCell("message", [] { return View::Make<MessageCell>(); });
    view()->AddSubview(list);
    bar = View::Create(Rect(0, b.height() - 50, b.width(), 50));
    // The flexible top margin keeps the bar at the bottom edge when the view's height changes,
    // while the list above takes up the difference.
    bar->SetAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
    input = TextView::Create(Rect(8, 7, b.width() - 16, 36));
    input->SetFont(Font::SystemFont(16));
    input->SetReturnKeyType(ReturnKeyType::kSend);
    input->SetEnablesReturnKeyAutomatically(true);
    bar->AddSubview(input);
    view()->AddSubview(bar);
    auto self = std::dynamic_pointer_cast<ChatScreen>(shared_from_this());
    list->SetDataSource(self);
    list->SetCollectionDelegate(self);
    input->SetDelegate(self);
    // The observers and action handlers below are stored outside the screen. A strong reference in
    // them would keep the screen alive, and the destructor that removes the observers would never
    // run.
    std::weak_ptr<ChatScreen> weak = self;
    keyboard_token = NotificationCenter::Default().AddObserver(
        UIKeyboardWillShowNotification, nullptr, [weak](const plat::foundation::Notification& n) {
          auto s = weak.lock();
          auto end = KeyboardFrameFromUserInfo(n.user_info, UIKeyboardFrameEndUserInfoKey);
          // Puts the bar's bottom edge on the keyboard's top edge. With a 216 point keyboard in a
          // 568 point window the top is at 352, so the 50 point bar starts at 302.
          if (s && end) s->bar->SetFrame(Rect(0, end->MinY() - 50, s->bar->frame().width(), 50));
        });
    hide_token = NotificationCenter::Default().AddObserver(
        UIKeyboardWillHideNotification, nullptr, [weak](const plat::foundation::Notification&) {
          auto s = weak.lock();
          if (s) s->bar->SetFrame(Rect(0, s->view()->bounds().height() - 50, s->bar->frame().width(), 50));
        });
    // Both menu actions work on pressed, which LongPressed sets before it shows the menu.
    SetActionHandler("onCopyMessage:", [weak](const void*) {
      if (auto s = weak.lock()) plat::app::SetPasteboardString(s->messages[s->pressed]);
    });
    SetActionHandler("onDeleteMessage:", [weak](const void*) {
      if (auto s = weak.lock()) {
        // The message goes first and the list is told second, because the list compares its data
        // source's count with the announced update.
        s->messages.erase(s->messages.begin() + s->pressed);
        s->list->DeleteItems({IndexPath::ForItem(s->pressed, 0)});
      }
    });
  }
  ~ChatScreen() override {
    NotificationCenter::Default().RemoveObserver(keyboard_token);
    NotificationCenter::Default().RemoveObserver(hide_token);
  }
  // Lets LongPressed take the first responder away from the text view. That hides the keyboard,
  // and the hide observer then moves the bar back down.
  bool CanBecomeFirstResponder() const override { return true; }

  long NumberOfItems(CollectionView&, long) override { return static_cast<long>(messages.size()); }
  CollectionViewCellPtr CellForItem(CollectionView& view, const IndexPath& path) override {
    // The cast relies on the factory registered under "message", which makes MessageCell objects.
    auto cell = std::static_pointer_cast<MessageCell>(view.DequeueReusableCell("message", path));
    cell->label->SetText(messages[path.item()]);
    // Cells are reused for other rows, and each should get its recognizer only once. Adding one on
    // every call would make a single press run LongPressed several times.
    if (cell->contentView()->gestureRecognizers().empty()) {
      std::weak_ptr<ChatScreen> weak = std::dynamic_pointer_cast<ChatScreen>(shared_from_this());
      // The cell owns the recognizer, so a strong reference to the cell inside its handler would
      // form a cycle and neither would be freed.
      std::weak_ptr<CollectionViewCell> weak_cell = cell;
      auto press = LongPressGestureRecognizer::Create([weak, weak_cell](GestureRecognizer& g) {
        auto s = weak.lock();
        auto c = weak_cell.lock();
        // The handler may be called again as the gesture goes on, so only the began state opens
        // the menu.
        if (s && c && g.state() == GestureRecognizerState::kBegan) s->LongPressed(*c);
      });
      cell->contentView()->AddGestureRecognizer(press);
    }
    return cell;
  }
  // Return sends the text (no newline goes in) and empties the box.
  bool ShouldChangeTextInRange(TextView& tv, TextRange, const std::string& replacement) override {
    // Only a lone newline counts as Return. Any other replacement, including longer text that
    // contains a newline, goes into the box as usual.
    if (replacement != "\n") return true;
    messages.push_back(tv.text());
    // The new index is the size after the append, less one: with 1,000 messages before, the text
    // becomes item 1000. Appending first makes the count match the insert.
    list->InsertItems({IndexPath::ForItem(static_cast<long>(messages.size()) - 1, 0)});
    // Brings the new row on screen, so that a cell exists for it and the test can ask the list for
    // item 1000.
    list->ScrollToItem(IndexPath::ForItem(static_cast<long>(messages.size()) - 1, 0), kScrollPositionBottom, false);
    tv.SetText("");
    return false;
  }
  void LongPressed(CollectionViewCell& cell) {
    // The row is looked up at the time of the press instead of being kept in the handler, because
    // reuse, inserts and deletes change which row a cell shows. A cell that is no longer in the
    // list is ignored.
    auto path = list->IndexPathForCell(&cell);
    if (!path) return;
    pressed = path->item();
    BecomeFirstResponder();
    auto& menu = MenuController::Shared();
    menu.SetMenuItems({{"Copy", "onCopyMessage:"}, {"Delete", "onDeleteMessage:"}});
    // The rectangle has to be in the coordinates of the view passed with it, hence the conversion
    // from the cell to the screen's view.
    menu.SetTargetRect(cell.ConvertRectToView(cell.bounds(), view().get()), view());
    menu.SetMenuVisible(true, true);
  }

  std::vector<std::string> messages;
  std::shared_ptr<CollectionView> list;
  ViewPtr bar;
  std::shared_ptr<TextView> input;
  // Index into messages of the row the menu was opened for, or -1 before the first long press.
  long pressed = -1;
  NotificationCenter::Token keyboard_token = 0, hide_token = 0;
};

// Answers a page's bridge calls the way the script bridge does: reads the
// call out of the page and refuses the navigation.
class Bridge : public WebViewDelegate {
 public:
  bool ShouldStartLoadWithRequest(WebView& web, const plat::url::Request& request, WebViewNavigationType) override {
    const std::string prefix = "tljsbridge://PUBLIC_SERVICE?operationId=";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Other URLs return true and load normally.
    if (request.url.rfind(prefix, 0) != 0) return true;
    const std::string id = request.url.substr(prefix.size());
    // The last argument turns exceptions off: an answer that is not valid JSON is stored as a
    // discarded value instead of throwing out of the callback.
    calls.push_back(nlohmann::json::parse(
        web.StringByEvaluatingJavaScriptFromString("TLJSBridge_getJsonStringForObjectWithId(" + id + ")"), nullptr,
        false));
    web.StringByEvaluatingJavaScriptFromString("TLJSBridge_retResultForObjectWithId(" + id + ",1,'{\"status\":\"success\"}')");
    return false;
  }
  void DidFinishLoad(WebView&) override { finished = true; }
  std::vector<nlohmann::json> calls;
  bool finished = false;
};

class ChatScreenTest : public ::testing::Test {
 protected:
  // The keyboard and the menu are shared objects, so they are reset before and after each test.
  // The messages are filled in before the window gets the screen, so the first layout already
  // counts 1,000 items.
  void SetUp() override {
    Keyboard::Shared().Reset();
    MenuController::Shared().Reset();
    window = Window::Create(Rect(0, 0, 320, 568));
    screen = std::make_shared<ChatScreen>();
    for (int i = 0; i < 1000; ++i) screen->messages.push_back("message " + std::to_string(i));
    window->SetRootViewController(screen);
    window->MakeKeyAndVisible();
    window->LayoutIfNeeded();
  }
  void TearDown() override {
    // Ending the editing and settling first lets the keyboard leave while the window and the
    // screen still exist.
    window->EndEditing(true);
    uitree::Settle();
    Keyboard::Shared().Reset();
    MenuController::Shared().Reset();
  }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
  std::shared_ptr<ChatScreen> screen;
};

TEST_F(ChatScreenTest, ListInputBarLongPressMenuAndABridgeCall) {
  // The list makes about a screenful of cells for 1,000 messages.
  EXPECT_LE(screen->list->VisibleCells().size(), 12u);
  // The list is 568 - 50 = 518 points high, and 518 / 60 is about 8.6, so at least nine rows are
  // needed to fill it.
  EXPECT_GE(screen->list->VisibleCells().size(), 9u);

  // A tap in the input box brings the keyboard, and the bar rides on it.
  InjectTap(*window, screen->input->ConvertPointToView(Point{100, 18}, nullptr));
  ASSERT_TRUE(screen->input->IsFirstResponder());
  ASSERT_TRUE(Keyboard::Shared().visible());
  EXPECT_EQ(screen->bar->frame().MinY(), 568 - 216 - 50);
  ASSERT_TRUE(Keyboard::Shared().Type("hello 你好"));
  ASSERT_TRUE(Keyboard::Shared().TapReturn());
  EXPECT_EQ(screen->input->text(), "");
  EXPECT_EQ(screen->messages.back(), "hello 你好");
  EXPECT_FALSE(Keyboard::Shared().returnKeyEnabled());  // empty again
  window->LayoutIfNeeded();
  auto last = screen->list->CellForItem(IndexPath::ForItem(1000, 0));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::static_pointer_cast<MessageCell>(last)->label->text(), "hello 你好");

  // A long press on a cell opens its menu; the keyboard goes as the screen
  // takes the first responder.
  auto paths = screen->list->IndexPathsForVisibleItems();
  ASSERT_FALSE(paths.empty());
  // After the scroll the offset is 1001 * 60 - 518 = 59542, so the first visible row is 992 with
  // its top 22 points cut off. Its middle, at 30, is still inside the list and can be pressed.
  const IndexPath target = paths.front();
  auto cell = screen->list->CellForItem(target);
  const Point at = cell->ConvertPointToView(Point{40, kRow / 2}, nullptr);
  InjectLongPress(*window, at, 0.8);
  auto& menu = MenuController::Shared();
  ASSERT_TRUE(menu.menuVisible());
  EXPECT_EQ(menu.visibleItems(), (std::vector<MenuItem>{{"Copy", "onCopyMessage:"}, {"Delete", "onDeleteMessage:"}}));
  EXPECT_FALSE(Keyboard::Shared().visible());
  EXPECT_EQ(screen->bar->frame().MinY(), 568 - 50);
  ASSERT_TRUE(menu.TapItem("Copy"));
  EXPECT_EQ(plat::app::PasteboardString(), screen->messages[target.item()]);

  // A public-service page asks for something through the bridge.
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  peer_http::Answer page;
  page.body = "<html><head><title>服务</title></head><body>hi</body></html>";
  peer.Set("/service.html", page);
  auto web = WebView::Create(window->bounds());
  auto bridge = std::make_shared<Bridge>();
  web->SetDelegate(bridge);
  // Knows only the call with id 3 and answers every other script with an empty string. The title
  // checked below therefore comes from the loaded page and not from this handler.
  web->SetScriptHandler([](const std::string& script) -> std::string {
    return script == "TLJSBridge_getJsonStringForObjectWithId(3)" ? R"({"task":{"type":"string","value":"getToken"}})" : "";
  });
  screen->view()->AddSubview(web);
  plat::url::Request request;
  request.url = peer.Url("/service.html");
  web->LoadRequest(request);
  // The page comes over real HTTP, which the virtual clock does not drive, so the test polls until
  // the load has finished.
  ASSERT_TRUE(testsupport::Eventually([&] { return bridge->finished; }));
  EXPECT_EQ(web->StringByEvaluatingJavaScriptFromString("document.title"), "服务");
  web->InjectNavigation("tljsbridge://PUBLIC_SERVICE?operationId=3");
  uitree::Settle();
  ASSERT_EQ(bridge->calls.size(), 1u);
  EXPECT_EQ(bridge->calls[0]["task"]["value"], "getToken");
  EXPECT_EQ(peer.RequestCount(), 1u);  // the bridge URL never loaded
  // The order matters: the bridge first reads the call out of the page and then hands back the
  // result under the same id.
  EXPECT_EQ(web->evaluatedScripts(),
            (std::vector<std::string>{"document.title", "TLJSBridge_getJsonStringForObjectWithId(3)",
                                      "TLJSBridge_retResultForObjectWithId(3,1,'{\"status\":\"success\"}')"}));
}

}  // namespace chatscreen
