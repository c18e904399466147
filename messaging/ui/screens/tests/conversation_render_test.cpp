// The chat screen at 320 x 568 in its navigation controller: a private
// conversation with time rows and the built-in cells above the input bar,
// the unread-messages button and a "99+" bubble; then the list pulled down
// with the header out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/cells/tests/content_cells_sheet.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/bundle.h"
#include "platform/graphics/image.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

// Both pointers are kept for the length of a test: the window is what gets drawn into the picture,
// and the screen is driven directly through its members.
struct Scene {
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<TLConversationViewController> screen;
};

// The screen of "u2" in its navigation controller, with no messages yet.
Scene OpenEmpty() {
  // Fixed before the window exists, so the picture does not depend on the machine. Scale 1 makes a
  // point a pixel, and 480 minutes is UTC+8, which turns the scene's first time, 10:13:20 UTC,
  // into 18:13:20.
  plat::settings::Set("device.screen_width", 320);
  plat::settings::Set("device.screen_height", 568);
  plat::settings::Set("device.screen_scale", 1);
  plat::settings::Set("device.utc_offset_minutes", 480);
  kittest::InstallKitResources(true);
  {
    // The application's "Setting" image: a grey ring.
    std::vector<uint8_t> px(22 * 22 * 4, 0);
    // The centre 10.5 is the middle of indexes 0 to 21. Pixels 4 to 9 away from it are painted:
    // (10, 17) at about 6.5 is grey, (0, 10) at about 10.5 is skipped and stays transparent from
    // the zero fill.
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 22; ++x) {
        const double d = std::hypot(x - 10.5, y - 10.5);
        if (d < 4 || d > 9) continue;
        uint8_t* p = &px[(y * 22 + x) * 4];
        p[0] = p[1] = p[2] = 80;
        p[3] = 255;
      }
    // Written into the main bundle's resource directory before the screen is created, so that a
    // lookup by name during its setup can find it.
    plat::graphics::WritePng(plat::foundation::MainBundle::ResourcePath() + "/Setting.png", 22, 22, px.data(),
                             nullptr);
  }
  auto& cache = TLUserInfoCacheManager::sharedManager();
  cache.updateUserInfo(TLUserInfo::initWithUserId("u2", "小红 Rose", std::nullopt), "u2");
  // The empty block serves as a wait: on a serial queue it returns only after the work queued
  // before it, so the user update does not race with the screen's first layout.
  cache.dbQueue()->Sync([] {});
  Scene s;
  s.window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
  s.screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
  s.screen->navigationItem().title = "小红 Rose";
  auto nav = plat::ui::NavigationController::Create(s.screen);
  s.window->SetRootViewController(nav);
  s.window->MakeKeyAndVisible();
  celltest::Settle();
  return s;
}

// Appends a message that is not stored (always shown).
void Add(TLConversationViewController& screen, TLMessageContentPtr content, uint32_t direction, int64_t time,
         uint32_t status = TLSentStatusSent) {
  // Each message gets the same id, -1, so messages added here cannot be told apart by id; find
  // them by their position in the list.
  auto m = std::make_shared<TLMessage>();
  m->conversationType = TLConversationTypePrivate;
  m->targetId = "u2";
  m->messageId = -1;
  m->messageDirection = direction;
  m->senderUserId = direction == TLMessageDirectionSend ? "me" : "u2";
  m->sentStatus = static_cast<TLSentStatus>(status);
  m->sentTime = m->receivedTime = time;
  m->content = std::move(content);
  // Read through the message, because content was moved into it on the line before and the
  // parameter is null by now.
  m->objectName = m->content->contentClass()->objectName;
  screen.appendAndDisplayMessage(m);
}

// Builds the conversation shared by most of the pictures. A change to its content, order or times
// alters each reference made from it.
Scene OpenScene(testsupport::VirtualTime& clock) {
  Scene s = OpenEmpty();
  int64_t time = 1457000000000;  // 2016-03-03
  auto add = [&](TLMessageContentPtr content, uint32_t direction, int64_t after) {
    // Each offset counts from the previous message, not from the start. The offsets add up to 334
    // seconds, so the messages run from 18:13:20 to 18:18:54 local time, with gaps from 1 second
    // to 2 minutes.
    time += after;
    Add(*s.screen, std::move(content), direction, time);
  };
  const uint32_t in = TLMessageDirectionReceive, out = TLMessageDirectionSend;
  auto location = TLLocationMessage::messageWithLocationImage(nullptr, {31.2304, 121.4737}, "人民广场");
  // The message is made without an image and given a fixed picture here, so the drawing needs no
  // live map.
  location->thumbnailImage = celltest::SheetMapSnapshot();
  add(location, in, 0);
  add(TLRichContentMessage::messageWithTitle("周末音乐会", "本周六晚七点，人民广场露天音乐会。", "",
                                             "https://example.org/concert", ""),
      in, 120000);
  add(std::make_shared<TLOldMessageNotificationMessage>(), out, 1000);
  add(TLTextMessage::messageWithContent(std::string("晚上见 See you tonight")), in, 1000);
  auto image = std::make_shared<TLImageMessage>();
  image->setThumbnailImage(celltest::SolidPicture(120, 90));
  add(image, out, 30000);
  // No audio is given because the cell is only drawn, never played; the length of 5 is passed
  // separately.
  add(TLVoiceMessage::messageWithAudio(std::nullopt, 5), out, 120000);
  add(TLInformationNotificationMessage::notificationWithMessage("对方已开启好友验证", ""), in, 1000);
  add(TLTextMessage::messageWithContent(std::string("好的，七点在门口等你。")), out, 61000);
  celltest::Settle();
  // Scrolled after the first settle, when the added messages have been laid out and the bottom is
  // known. The clock then moves on so that timed work comes due, and the second settle runs it
  // before a picture is taken.
  s.screen->scrollToBottomAnimated(false);
  clock.Advance(1000);
  celltest::Settle();
  return s;
}

// The second value is half a percent of the picture's area in whole pixels: 320 x 568 / 200 gives
// 908. The cast comes before the multiplication, so the product is computed as size_t.
testsupport::RenderTolerance Tolerance(const plat::graphics::Image& bitmap) {
  return {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200};
}

// The window now against its reference in testing/data/ui/chat.
void ExpectMatches(const Scene& scene, const char* name) {
  auto image = scene.window->Snapshot();
  // A fatal assertion in a helper leaves only the helper, and the calling test goes on; it also
  // requires the helper to return void.
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap, name, Tolerance(bitmap),
                                                  testsupport::RenderReferenceDir() + "/chat"));
}

TEST(ChatScreenRender, PrivateConversationWithUnreadButtonAndBubble) {
  // Declared before the scene, so it is destroyed after it: the scene lets go of its window and
  // screen while virtual time is still in place.
  testsupport::VirtualTime time;
  auto scene = OpenScene(time);
  auto& screen = *scene.screen;
  screen.enableUnreadMessageIcon = true;
  // Both counts are set by hand, so no messages have to arrive. Each must be set before the call
  // that shows it: 30 before the button's setup, 120 before the label's update.
  screen.unReadMessage = 30;
  screen.p_setupUnReadMessageView();
  screen.unreadNewMsgCount = 120;
  screen.updateUnreadMsgCountLabel();
  celltest::Settle();
  // Checked ahead of the picture, so a wrong text fails by name and not as a mere pixel
  // difference.
  ASSERT_EQ(screen.unReadNewMessageLabel()->text(), "99+");
  auto image = scene.window->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 320);
  EXPECT_EQ(bitmap.height, 568);
  EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap, "chat_screen_private", Tolerance(bitmap),
                                                  testsupport::RenderReferenceDir() + "/chat"));
}

TEST(ChatScreenRender, HeaderPulledOut) {
  testsupport::VirtualTime time;
  auto scene = OpenScene(time);
  auto& screen = *scene.screen;
  auto list = screen.conversationMessageCollectionView;
  // OpenScene left the list at its bottom; this moves it 40 points above its top edge. The scroll
  // callback is then called directly so that the screen reacts to the new offset.
  list->SetContentOffset({0, -40});
  screen.ScrollViewDidScroll(*list);
  celltest::Settle();
  ASSERT_TRUE(screen.collectionViewHeader->indicatorView()->isAnimating());
  ExpectMatches(scene, "chat_screen_header_pulled");
}

// Own messages sending (10), failed (20), sent (30) and read (50), the
// peer's reply and a tip.
TEST(ChatScreenRender, OwnMessagesByStatusReplyAndTip) {
  testsupport::VirtualTime time;
  // Turned on before the screen opens and its cells are made, because one of the messages below
  // has the read status.
  TLIM::sharedTLIM().setEnableReadReceipt(true);
  Scene scene = OpenEmpty();
  auto& screen = *scene.screen;
  const int64_t t = 1457000000000;
  const uint32_t out = TLMessageDirectionSend;
  Add(screen, TLTextMessage::messageWithContent(std::string("sending 10")), out, t, 10);
  Add(screen, TLTextMessage::messageWithContent(std::string("failed 20")), out, t + 1000, 20);
  Add(screen, TLTextMessage::messageWithContent(std::string("sent 30")), out, t + 2000, 30);
  Add(screen, TLTextMessage::messageWithContent(std::string("read 50")), out, t + 3000, 50);
  Add(screen, TLTextMessage::messageWithContent(std::string("收到 got them")), TLMessageDirectionReceive, t + 4000);
  Add(screen, TLInformationNotificationMessage::notificationWithMessage("消息已发出，但被对方拒收了。", ""),
      out, t + 5000);
  celltest::Settle();
  time.Advance(1000);
  celltest::Settle();
  // The cells made by the layout show their status on the next main-queue
  // turn.
  screen.conversationMessageCollectionView->LayoutIfNeeded();
  celltest::Settle();
  {
    // Item 1 is "failed 20", since "sending 10" is item 0 and time rows take no items of their
    // own. A missing cell or one of another class gives null from the cast and stops the test at
    // the assertion.
    auto cell = std::dynamic_pointer_cast<TLMessageCell>(
        screen.conversationMessageCollectionView->CellForItem(plat::ui::IndexPath::ForItem(1, 0)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->messageFailedStatusView()->hidden());
  }
  ExpectMatches(scene, "chat_screen_send_statuses");
}

// The emoji board open under a bar grown to its 84-point limit.
TEST(ChatScreenRender, EmojiBoardUnderTheTallestBar) {
  testsupport::VirtualTime time;
  auto scene = OpenScene(time);
  auto& screen = *scene.screen;
  // The board opens first and the bar grows afterwards, so the picture shows the grown bar with
  // the board already under it.
  screen.setChatSessionInputBarStatus(TLBottomBarEmojiStatus, false);
  screen.chatSessionInputBarControl()->inputTextView->SetText("😀😀😀 一二三四五六七八九十 one two three four five six");
  // The content height is passed in and not measured from the text, so the bar's size does not
  // hang on font metrics. A height of 70 brings the whole bar to 84.
  screen.resizeInputForContentHeight(70);
  celltest::Settle();
  ASSERT_EQ(screen.chatSessionInputBarControl()->frame().height(), 84);
  ExpectMatches(scene, "chat_screen_emoji_board");
}

// The board is opened by setting the bar's status, without a tap on its button; the conversation
// is the shared one.
TEST(ChatScreenRender, PluginBoardOpen) {
  testsupport::VirtualTime time;
  auto scene = OpenScene(time);
  scene.screen->setChatSessionInputBarStatus(TLBottomBarPluginStatus, false);
  celltest::Settle();
  ExpectMatches(scene, "chat_screen_plugin_board");
}

// The recording overlay over the screen, the finger dragged off the button:
// the cancel view shows.
TEST(ChatScreenRender, RecordingOverlayWithItsCancelView) {
  testsupport::VirtualTime time;
  auto scene = OpenScene(time);
  auto& screen = *scene.screen;
  // The bar is put into its recording state before the touches are sent, and the button's handler
  // is then called with the events a finger would cause: down starts the overlay, drag exit brings
  // up its cancel view.
  screen.setChatSessionInputBarStatus(TLBottomBarRecordStatus, false);
  celltest::Settle();
  auto button = screen.chatSessionInputBarControl()->recordButton;
  screen.didTouchRecordButon(*button, plat::ui::kTouchDown);
  screen.didTouchRecordButon(*button, plat::ui::kTouchDragExit);
  celltest::Settle();
  ASSERT_TRUE(screen.voiceCaptureControl);
  ASSERT_FALSE(screen.voiceCaptureControl->recordCancelView->hidden());
  ExpectMatches(scene, "chat_screen_recording_cancel");
  // The touch is ended only after the comparison, since the overlay has to be on screen for the
  // picture.
  screen.didTouchRecordButon(*button, plat::ui::kTouchUpOutside);
}

}  // namespace
