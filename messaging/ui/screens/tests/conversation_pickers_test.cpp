// The chat screen's plugin items, camera, album and location results, the
// public-service menu and pages, and the call kit's summary tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/clock/clock.h"
#include "platform/foundation/log.h"
#include "platform/media/camera.h"
#include "platform/ui/alert.h"
#include "platform/ui/image_picker.h"

namespace chatscreen_test {
namespace {

using plat::foundation::NotificationCenter;

// The summary content the kit below names as its own. Its media type is fixed at 2 whatever is
// decoded, and the tap test expects that 2 in the call it starts.
class CallSummaryContent : public TLMessageContent, public TLCallSummaryMediaType {
  TL_CONTENT_CLASS(CallSummaryContent, "Test:CallSumMedia", MessagePersistent_ISPERSISTED)
 public:
  std::optional<std::string> encode() const override { return std::string("{}"); }
  void decodeWithData(const TLBytes&) override {}
  int getMediaType() const override { return 2; }
};

// The call kit's calls, as text.
struct CallKit : TLCallKit {
  // A single call to "t" with media 1 is kept as "single:t:1", a group call as "multi:3:t:1" with
  // the conversation type in front, so one comparison checks kind, target, media and order.
  std::vector<std::string> calls;
  const TLContentClass* getSummaryMessageClass() override { return TLClassOf<CallSummaryContent>(); }
  void startSingleCall(const std::string& target, int media) override {
    calls.push_back("single:" + target + ":" + std::to_string(media));
  }
  void startMultiCall(uint64_t type, const std::string& target, int media) override {
    calls.push_back("multi:" + std::to_string(type) + ":" + target + ":" + std::to_string(media));
  }
};

// Records the pickers it is asked to open, what it sends (with the clock
// time and thread-safe: the album sends from a global queue) and the photo
// the save hook gets.
struct Screen : TLConversationViewController {
  std::vector<std::string> opened;
  // The album and location overrides stop at the record, so no real picker comes up to cover the
  // screen during a test.
  void openSystemAlbum() override { opened.push_back("album"); }
  void openLocationPicker() override { opened.push_back("location"); }
  void openSystemCamera() override {
    opened.push_back("camera");
    // Only the camera tests set realCamera. Without it the call is just recorded, which lets the
    // tag test run through every tag without presenting anything.
    if (realCamera) TLConversationViewController::openSystemCamera();
  }
  bool realCamera = false;
  // Returns the content it was given, so recording does not change what is sent. The time is taken
  // under the lock, so entries are stored in the order of their times.
  TLMessageContentPtr willSendMessage(TLMessageContentPtr content) override {
    std::lock_guard<std::mutex> g(mu);
    sends.emplace_back(plat::Clock::NowMs(), content);
    return content;
  }
  void saveNewPhotoToLocalSystemAfterSendingSuccess(const TLImagePtr& image) override { saved.push_back(image); }
  // Hands out a copy made under the lock, so a test can walk it while the album's queue is still
  // adding entries.
  std::vector<std::pair<int64_t, TLMessageContentPtr>> Sends() {
    std::lock_guard<std::mutex> g(mu);
    return sends;
  }
  std::mutex mu;
  std::vector<std::pair<int64_t, TLMessageContentPtr>> sends;
  std::vector<TLImagePtr> saved;
};

class ChatPickers : public ChatPhoneFixture {
 protected:
  // Builds the recording subclass directly, as initWithConversationType would make the plain
  // screen. Type and target are set before Present() because loading the view already uses them.
  std::shared_ptr<Screen> OpenScreen(uint64_t type, const std::string& target) {
    auto screen = std::make_shared<Screen>();
    screen->conversationType = type;
    screen->targetId = target;
    return Present(screen);
  }
  static std::shared_ptr<plat::ui::Image> Photo(int w, int h) {
    plat::graphics::Image bitmap;
    bitmap.width = w;
    bitmap.height = h;
    bitmap.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    // All four bytes of a pixel get the same value, which rises by one per pixel: bytes 0 to 3 are
    // 0, bytes 4 to 7 are 1, and pixel 251 starts again at 0. The picture is therefore not one
    // flat colour.
    for (size_t i = 0; i < bitmap.rgba.size(); ++i) bitmap.rgba[i] = static_cast<uint8_t>((i / 4) % 251);
    return plat::ui::Image::FromBitmap(bitmap, 1);
  }
};

// Tags 1001-1003 open the pickers; the call items act only with the call
// kit, by conversation type; other tags do nothing.
TEST_F(ChatPickers, PluginItemsByTag) {
  Connect();
  std::vector<std::string> lines;
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  auto kit = std::make_shared<CallKit>();
  // The rows without a kit have to come first. Registering is never undone in this loop, so once a
  // row has registered the kit, each later row has it too.
  struct Row {
    bool withKit;
    uint64_t type;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {false, TLConversationTypePrivate, {}},
      {false, TLConversationTypeGroup, {}},
      {true, TLConversationTypePrivate, {"single:t:1", "single:t:2"}},
      {true, TLConversationTypeGroup, {"multi:3:t:1", "multi:3:t:2"}},
      {true, TLConversationTypeChatRoom, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + (row.withKit ? " with the kit" : ""));
    if (row.withKit) TLRegisterCallKitClass([kit] { return kit; });
    // One kit and one log serve all rows, so both are emptied to keep a row's calls and lines
    // apart from those of the row before.
    kit->calls.clear();
    lines.clear();
    auto screen = std::make_shared<Screen>();
    screen->conversationType = row.type;
    screen->targetId = "t";
    screen->view();
    auto board = screen->pluginBoardView();
    // The overload without arguments returns the board, and this one is the board's tap callback.
    // The range goes past the known tags on both sides, and walking it upwards gives the order
    // expected below: album, camera, location, then the calls.
    for (long tag = 1000; tag <= 1006; ++tag) screen->pluginBoardView(*board, tag);
    EXPECT_EQ(screen->opened, (std::vector<std::string>{"album", "camera", "location"}));
    EXPECT_EQ(kit->calls, row.calls);
    const bool logged = std::find(lines.begin(), lines.end(), "error, voip not support conversation type 4") != lines.end();
    // The chat room row has the kit but no kind of call for its type, so it leaves a log line in
    // place of a call. The other rows must not log it.
    EXPECT_EQ(logged, row.withKit && row.type == TLConversationTypeChatRoom);
  }
  // The capture writes into the local vector, so it is removed before that vector goes out of
  // scope.
  plat::foundation::SetLogCaptureForTesting(nullptr);
}

// The camera's photo is sent as an image with progress, then sent; with
// the switch on the save hook gets the photo.
TEST_F(ChatPickers, ACameraPhotoIsUploadedSentAndSaved) {
  // The upload server is set up before the client connects and long before the photo is taken, so
  // it is ready when the upload starts.
  ServeUploads();
  Connect();
  plat::media::SetAuthorizationStatus(plat::media::AVMediaTypeVideo, plat::media::AuthorizationStatus::kAuthorized);
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  screen->realCamera = true;
  screen->enableSaveNewPhotoToLocalSystem = true;
  std::mutex mu;
  std::vector<std::pair<std::string, int32_t>> updates;
  auto token = NotificationCenter::Default().AddObserver(
      KNotificationMessageBaseCellUpdateSendingStatus, nullptr, [&](const plat::foundation::Notification& n) {
        auto* m = static_cast<const TLMessageCellNotificationModel*>(n.sender);
        // The notifications may be posted off the main thread while the test pumps, so every
        // access to the list takes the lock.
        std::lock_guard<std::mutex> g(mu);
        updates.emplace_back(m->actionName, m->progress);
      });
  screen->pluginBoardView(*screen->pluginBoardView(), 1002);
  Flush();
  // The screen holds the picker in curPicker only while it is open. The local copy keeps it alive
  // for the answer, after which curPicker has to be null.
  auto picker = screen->curPicker;
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType(), plat::ui::ImagePickerSourceType::kCamera);
  EXPECT_EQ(screen->presentedViewController(), picker);
  EXPECT_TRUE(plat::ui::AlertView::VisibleAlerts().empty());
  ASSERT_TRUE(picker->AnswerImage(Photo(1920, 1080)));
  Flush();
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_FALSE(screen->curPicker);
  EXPECT_TRUE(screen->isTakeNewPhoto);
  // The save hook runs once the send has succeeded, so waiting for it also waits for the upload
  // and the server's reply. The flush in each round runs the main-queue tasks that carry the send
  // forward.
  ASSERT_TRUE(Pump([&] {
    Flush();
    return !screen->saved.empty();
  }, 20000));
  // Removed before the results are read, because the observer writes into locals of this test.
  NotificationCenter::Default().RemoveObserver(token);
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  EXPECT_EQ(screen->conversationDataRepository[0]->sentStatus, 30u);
  ASSERT_TRUE(screen->saved[0]);
  // The hook gets the photo in its full 1920 by 1080 and not a reduced copy made for sending.
  EXPECT_EQ(screen->saved[0]->width, 1920);
  EXPECT_EQ(screen->saved[0]->height, 1080);
  // Looks for the POST among all requests, since the test server may have had others as well.
  bool uploaded = false;
  for (const auto& r : http_.Requests()) uploaded |= r.method == "POST" && r.path == "/";
  EXPECT_TRUE(uploaded);
  std::lock_guard<std::mutex> g(mu);
  // Starting at -1 lets a first progress of 0 pass. After that each value has to be higher than
  // the one before, so a repeated or falling value fails.
  int last = -1;
  size_t progress = 0;
  for (const auto& [action, value] : updates) {
    if (action != CONVERSATION_CELL_STATUS_SEND_PROGRESS) continue;
    ++progress;
    EXPECT_GT(value, last);
    last = value;
  }
  EXPECT_GT(progress, 0u);
  // Success has to be the last update of all; a progress update after it would put the cell back
  // into its sending state.
  EXPECT_EQ(updates.back().first, CONVERSATION_CELL_STATUS_SEND_SUCCESS);
}

// The picker shows whatever the camera permission; a refused or restricted
// one adds the explanation; a cancel only closes it.
TEST_F(ChatPickers, ARefusedCameraStillShowsThePickerWithTheAlert) {
  Connect();
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  screen->realCamera = true;
  using plat::media::AuthorizationStatus;
  // Each status is paired with whether the alert is expected. A status not yet determined shows
  // none, just like an authorized one.
  const std::pair<AuthorizationStatus, bool> rows[] = {{AuthorizationStatus::kNotDetermined, false},
                                                       {AuthorizationStatus::kRestricted, true},
                                                       {AuthorizationStatus::kDenied, true},
                                                       {AuthorizationStatus::kAuthorized, false}};
  for (const auto& [status, alert] : rows) {
    SCOPED_TRACE(static_cast<int>(status));
    plat::media::SetAuthorizationStatus(plat::media::AVMediaTypeVideo, status);
    screen->openSystemCamera();
    Flush();
    ASSERT_TRUE(screen->curPicker);
    EXPECT_EQ(screen->presentedViewController(), screen->curPicker);
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    ASSERT_EQ(alerts.size(), alert ? 1u : 0u);
    if (alert) {
      EXPECT_EQ(alerts[0]->title(), tlkit::Localized("AccessRightTitle"));
      EXPECT_EQ(alerts[0]->message(), tlkit::Localized("cameraAccessRight"));
      EXPECT_EQ(alerts[0]->ButtonTitleAtIndex(0), tlkit::Localized("OK"));
      // Visible alerts are counted across the whole app, so this one is closed before the next row
      // counts again.
      alerts[0]->DismissWithClickedButtonIndex(0, false);
    }
    ASSERT_TRUE(screen->curPicker->AnswerCancel());
    Flush();
    EXPECT_FALSE(screen->presentedViewController());
    // The next row opens the camera on the same screen, so the cancel has to leave neither a
    // presented picker nor a stored one behind.
    EXPECT_FALSE(screen->curPicker);
  }
  EXPECT_TRUE(screen->Sends().empty());
}

// Three album photos go to the send path 0.5 s apart (paced on a global
// queue), each with the full-image flag.
TEST_F(ChatPickers, AlbumPhotosAreSentHalfASecondApart) {
  Connect();
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  // Set as if a camera photo had come just before, to show that choosing from the album clears it.
  screen->isTakeNewPhoto = true;
  const int64_t start = plat::Clock::NowMs();
  screen->albumListViewController(nullptr, {Photo(40, 30), Photo(30, 40), Photo(20, 20)}, true);
  EXPECT_FALSE(screen->isTakeNewPhoto);
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(Pump([&] { return screen->Sends().size() == n; }));
    // The clock moves by hand, and only between photos. After the third there is nothing left to
    // wait for, so no further step is made.
    if (n < 3) {
      // The loop sleeps on the clock: nothing more until it moves.
      Settle();
      EXPECT_EQ(screen->Sends().size(), n);
      vt_.Advance(500);
    }
  }
  const auto sends = screen->Sends();
  for (size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    // The photos are expected at 0, 500 and 1000 ms after the start; the first one goes out
    // without a wait.
    EXPECT_EQ(sends[i].first - start, static_cast<int64_t>(i) * 500);
    auto image = std::dynamic_pointer_cast<TLImageMessage>(sends[i].second);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->full);
  }
  // The hook sees a photo before it reaches the list, so the three recorded sends do not yet mean
  // three rows.
  ASSERT_TRUE(Pump([&] {
    Flush();
    return screen->conversationDataRepository.size() == 3;
  }));
}

// A chosen place is sent with its name and the picker goes.
TEST_F(ChatPickers, AChosenLocationIsSentAndThePickerPopped) {
  Connect();
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  // A bare view controller on the stack plays the picker. The screen is handed it together with
  // the result and has to take it off again.
  auto picker = std::make_shared<plat::ui::ViewController>();
  nav->PushViewController(picker, false);
  Flush();
  screen->locationPicker(picker, TLLocationCoordinate2D{39.9, 116.4}, "天安门", Photo(60, 40));
  Flush();
  EXPECT_EQ(nav->topViewController(), screen);
  // The message is sent asynchronously, so the test waits until the server has seen it before
  // looking at its class and content.
  ASSERT_TRUE(Pump([&] { return !Classes("ppMsgP", "u2").empty(); }));
  EXPECT_EQ(Classes("ppMsgP", "u2"), (std::vector<std::string>{"TL:LBSMsg"}));
  const auto content = LastContent("ppMsgP", "u2");
  EXPECT_EQ(content.value("poi", ""), "天安门");
  EXPECT_DOUBLE_EQ(content.value("latitude", 0.0), 39.9);
}

// Coming back from a picker reloads the list; the view recounts between
// main-queue tasks, so a chosen location and then two album photos each go
// in as one new item (no whole reload) and are scrolled into view.
TEST_F(ChatPickers, PickedItemsGoInAsOneItemEachAndScrollIntoView) {
  std::vector<std::string> logs;
  plat::foundation::SetLogCaptureForTesting([&logs](const std::string& line) { logs.push_back(line); });
  // A guard object and not a closing call, because an ASSERT returns from the middle of the test.
  // It is declared after logs and so destroyed first, which ends the capture while the vector
  // still exists.
  struct Uncapture {
    ~Uncapture() { plat::foundation::SetLogCaptureForTesting({}); }
  } uncapture;
  Connect();
  // Ten messages of three lines each make the list taller than its view, and the clock step gives
  // each its own sent time.
  for (int i = 0; i < 10; ++i) {
    vt_.Advance(5);
    Client().insertOutgoingMessage(TLConversationTypePrivate, "u2", static_cast<TLSentStatus>(30),
                                   TLTextMessage::messageWithContent("line " + std::to_string(i) + "\nline\nline"));
  }
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  auto& list = *screen->conversationMessageCollectionView;
  ASSERT_EQ(screen->conversationDataRepository.size(), 10u);
  screen->scrollToBottomAnimated(false);
  Flush();
  // If everything fitted on the screen, the last item would be in view without any scrolling and
  // the checks below would prove nothing.
  ASSERT_GT(list.contentSize().height, list.bounds().height());
  // The last item lies wholly in the list's visible area.
  auto lastInView = [&](size_t n) {
    // The count is compared first: while the view has not taken in the new item, the last index
    // would be another message. The bottom edge has half a point of slack for rounding in the
    // layout.
    if (list.NumberOfItems(0) != static_cast<long>(n)) return false;
    auto a = list.LayoutAttributesForItem(plat::ui::IndexPath::ForItem(static_cast<long>(n) - 1, 0));
    const plat::ui::Rect b = list.bounds();
    return a && a->frame.MinY() >= b.MinY() && a->frame.MaxY() <= b.MaxY() + 0.5;
  };
  auto appended = [&](size_t n) {
    return Pump([&] {
      Flush();
      return screen->conversationDataRepository.size() == n;
    });
  };

  auto picker = std::make_shared<plat::ui::ViewController>();
  nav->PushViewController(picker, false);
  Flush();
  screen->locationPicker(picker, TLLocationCoordinate2D{39.9, 116.4}, "天安门", Photo(60, 40));
  ASSERT_TRUE(appended(11));
  Advance(400);  // the scroll's animation
  EXPECT_TRUE(lastInView(11));

  // The photos are handed over while the album is still presented, and it is dismissed right
  // after, so the list changes while the screen is on its way back.
  auto albums = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
  screen->PresentViewController(albums, false);
  Flush();
  screen->albumListViewController(nullptr, {Photo(40, 30), Photo(30, 40)}, false);
  screen->DismissViewController(false);
  ASSERT_TRUE(appended(12));
  // The 400 ms for the scroll also count towards the pause between the photos: 400 here and 100
  // below make the 500 after which the second one goes out.
  Advance(400);
  EXPECT_TRUE(lastInView(12));
  Advance(100);  // the second photo half a second after the first
  ASSERT_TRUE(appended(13));
  Advance(400);
  EXPECT_TRUE(lastInView(13));

  // The screen logs this line when it has to fall back to a whole reload, so a count of 0 shows
  // that all three items were inserted one by one.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Error, datasource and collectionview are inconsistent!!"), 0);
}

// Menu items: a link opens its page and sends "VIEW", a command item sends
// "CLICK", a group sends nothing; none of them enters the list.
TEST_F(ChatPickers, MenuItemsSendTheirCommands) {
  Connect();
  auto screen = OpenScreen(TLConversationTypeAppPublicService, "ps1");
  // Opening a public service's screen sends a command of its own. The counts below start from that
  // one: 2 after the link, 3 after the command item.
  ASSERT_TRUE(Pump([&] { return Classes("pmcMsgN", "ps1").size() == 1; }));  // "entry"
  auto item = [](uint64_t type, const char* id, const char* url) {
    auto i = std::make_shared<TLPublicServiceMenuItem>();
    i->type = type;
    i->id = std::string(id);
    i->url = std::string(url);
    return i;
  };
  // Taken after the screen is on the stack, so exactly one more page has to be there once the link
  // is tapped.
  const size_t pages = nav->viewControllers().size();
  screen->onPublicServiceMenuItemSelected(item(1, "a", "http://example.org/menu"));
  Flush();
  ASSERT_EQ(nav->viewControllers().size(), pages + 1);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController()));
  ASSERT_TRUE(Pump([&] { return Classes("pmcMsgN", "ps1").size() == 2; }));
  EXPECT_EQ(LastContent("pmcMsgN", "ps1").value("cmd", ""), "VIEW");
  // The message carries the item's address, so the service can tell which page was opened.
  EXPECT_NE(LastContent("pmcMsgN", "ps1").dump().find("http://example.org/menu"), std::string::npos);
  screen->onPublicServiceMenuItemSelected(item(2, "b", ""));
  ASSERT_TRUE(Pump([&] { return Classes("pmcMsgN", "ps1").size() == 3; }));
  EXPECT_EQ(LastContent("pmcMsgN", "ps1").value("cmd", ""), "CLICK");
  // The quotes are part of the search, so it matches the id as a whole JSON string and not just a
  // letter b somewhere in the text.
  EXPECT_NE(LastContent("pmcMsgN", "ps1").dump().find("\"b\""), std::string::npos);
  screen->onPublicServiceMenuItemSelected(item(0, "c", ""));
  Settle();
  // Settle() gives a wrongly sent command time to arrive before the count is expected to stay at
  // 3.
  EXPECT_EQ(Classes("pmcMsgN", "ps1").size(), 3u);
  // The hook and the list are bypassed.
  EXPECT_EQ(screen->Sends().size(), 1u);  // only "entry" went through the hook
  Flush();
  EXPECT_TRUE(screen->conversationDataRepository.empty());
}

// A public-service page goes onto the screen's own navigation controller,
// or into a new one presented from the screen; other schemes never open.
TEST_F(ChatPickers, PublicServicePagesOpenOnTheScreensOwnStack) {
  Connect();
  auto inNav = OpenScreen(TLConversationTypePublicService, "ps2");
  const size_t depth = nav->viewControllers().size();
  // Comes before the https address so that the depth is still the starting one; a page opened for
  // this scheme would raise it.
  inNav->didTapUrlInPublicServiceMessageCell("javascript:alert(1)", nullptr);
  Flush();
  EXPECT_EQ(nav->viewControllers().size(), depth);
  inNav->didTapUrlInPublicServiceMessageCell("https://example.org/a", nullptr);
  Flush();
  EXPECT_EQ(nav->viewControllers().size(), depth + 1);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController()));
  // The first screen and its navigation controller are taken down, so the second screen cannot end
  // up on a stack left over from the first half.
  root->DismissViewController(false);
  nav.reset();
  Flush();

  auto bare = TLConversationViewController::initWithConversationType(TLConversationTypePublicService, "ps2");
  // Presented by itself, with no navigation controller around it, so the screen has no stack to
  // push onto and has to bring its own.
  root->PresentViewController(bare, false);
  Flush();
  bare->didTapUrlInPublicServiceMessageCell("https://example.org/b", nullptr);
  Flush();
  auto presented = std::dynamic_pointer_cast<plat::ui::NavigationController>(bare->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(presented->topViewController()));
  // The inner presentation is closed before the outer one, so no page is left presented from a
  // screen that has itself been dismissed.
  bare->DismissViewController(false);
  root->DismissViewController(false);
  Flush();
}

// The call kit's summary starts a call of its media type with the target.
TEST_F(ChatPickers, TappingACallSummaryStartsTheCall) {
  Connect();
  auto kit = std::make_shared<CallKit>();
  // Registered before the screen opens, so the kit is there when the tapped message is handled.
  TLRegisterCallKitClass([kit] { return kit; });
  auto screen = OpenScreen(TLConversationTypePrivate, "u2");
  auto message = TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionReceive, 7,
                                         std::make_shared<CallSummaryContent>());
  screen->didTapMessageCell(TLMessageModel::modelWithMessage(message));
  auto text = TLMessage::initWithType(TLConversationTypePrivate, std::string("u2"), TLMessageDirectionReceive, 8,
                                      TLTextMessage::messageWithContent(std::string("hi")));
  screen->didTapMessageCell(TLMessageModel::modelWithMessage(text));
  // Only one call is kept from the two taps. The summary gives "u2" from the conversation and 2
  // from getMediaType(), and the plain text starts none.
  EXPECT_EQ(kit->calls, (std::vector<std::string>{"single:u2:2"}));
}

}  // namespace
}  // namespace chatscreen_test
