// The full image viewer: presented from a tapped image cell, the download's
// outcomes, sent images read only inside the sandbox, the fitted and zoomed
// image, late answers after dismissal, and Save.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/image_message_cell.h"
#include "messaging/ui/screens/image_preview_controller.h"
#include "messaging/ui/screens/tests/image_viewer_model.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/photos/photos.h"
#include "platform/ui/alert.h"

namespace chatscreen_test {
namespace {

namespace fs = std::filesystem;
using plat::ui::Point;
using plat::ui::Rect;

// Counts the attempts; the count outlives the viewer.
class CountingViewer : public TLImagePreviewController {
 public:
  // The base version is not called, so the hook does nothing here but count. The tests expect one
  // call per attempt whether it ends in an image or in a failure, which lets Done() wait on both
  // alike.
  void imageDownloadDone() override { ++*done; }
  // A test that copies this pointer can still read the count after dropping the viewer; the
  // late-answer test needs that to show nothing was counted.
  std::shared_ptr<std::atomic<int>> done = std::make_shared<std::atomic<int>>(0);
};

// Encodes an opaque image of one colour and returns the bytes as a string, the form both the HTTP
// body and WriteFile take. The encoder is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string Png(int w, int h) {
  plat::graphics::Image bm;
  bm.width = w;
  bm.height = h;
  // Four bytes a pixel, so 100 x 50 takes 20000. The cast comes first so that the whole product is
  // computed as size_t and not as int.
  bm.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 0; i < bm.rgba.size(); i += 4) {
    bm.rgba[i] = 40;
    bm.rgba[i + 1] = 120;
    bm.rgba[i + 2] = 200;
    bm.rgba[i + 3] = 255;
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(plat::graphics::EncodePng(bm, &out));
  return std::string(out.begin(), out.end());
}

// A PNG head claiming a size no decoder should take on.
std::string HugePngHead() {
  // Starting from a real 2 x 2 PNG keeps the signature and the chunk layout, so the bytes still
  // look like a PNG and just the claimed size is out of proportion.
  std::string png = Png(2, 2);
  // PNG stores its integers with the high byte first: 60000 is 0xEA60, so the four bytes become 00
  // 00 EA 60.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  // The width is at byte 16, after the 8-byte signature and the header chunk's 4-byte length and
  // 4-byte type; the height follows at 20. At four bytes a pixel, 60000 x 60000 would need 14.4
  // GB.
  put(16, 60000);
  put(20, 60000);
  return png;
}

// Missing parent folders are made first because ofstream does not create them. The stream is a
// temporary, closed at the end of its statement, so the bytes are in the file when this returns.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test builds a model, presents a viewer for it with Show(), waits for the attempt with
// Done() and takes the viewer down with Close(). Several viewers can follow one another in a test
// as long as each is closed before the next is shown.
class ImageViewer : public ChatScreenFixture {
 protected:
  void SetUp() override {
    ChatScreenFixture::SetUp();
    Connect();
  }
  void TearDown() override {
    // The armed failure and the alerts are not held by the fixture, so they are cleared here,
    // where it happens even after a failed ASSERT. A switch left armed would make saves fail in
    // the next test.
    plat::photos::ArmSaveFailure(false);
    for (auto& a : plat::ui::AlertView::VisibleAlerts()) a->DismissWithClickedButtonIndex(0, false);
    ChatScreenFixture::TearDown();
  }
  static TLMessageModelPtr Model(const std::string& url, uint32_t direction = TLMessageDirectionReceive) {
    return viewertest::ImageMessageModel(url, direction);
  }
  std::shared_ptr<CountingViewer> Show(const TLMessageModelPtr& model) {
    auto viewer = std::make_shared<CountingViewer>();
    // The model has to be in place before the viewer is presented, because appearing is what
    // starts the attempt.
    viewer->setMessageModel(model);
    nav = std::make_shared<plat::ui::NavigationController>(viewer);
    root->PresentViewController(nav, false);
    Flush();
    return viewer;
  }
  // Drops the presentation and the fixture's own navigation controller, which both keep the viewer
  // alive. A pointer held by the test is not touched, so the viewer is freed here only if the test
  // has let go of its own.
  void Close() {
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
  // Waits for at least n attempts, so one too many would pass. Where the exact number matters the
  // test flushes afterwards and compares the count itself.
  bool Done(const std::shared_ptr<CountingViewer>& v, int n = 1) {
    return Pump([&] { return v->done->load() >= n; });
  }
  std::string Served(const std::string& path, peer_http::Answer answer) {
    http_.Set(path, answer);
    return http_.Url(path);
  }
  // The failure view shows the symbol and the text, centred as laid down.
  void ExpectFailure(const std::shared_ptr<CountingViewer>& v, const char* symbol, const char* text) {
    // A failed ASSERT leaves just this helper, not the calling test; it is here because the next
    // lines go through the pointer.
    ASSERT_TRUE(v->failureImageView());
    EXPECT_EQ(v->failureImageView()->image(), TLKitUtility::imageNamed(symbol, kTLKitBundleName));
    EXPECT_EQ(v->failureLabel()->text(), text);
    // On a 320 x 568 screen the symbol's centre is (160, 234) and the text's frame is (85, 284,
    // 150, 30), so both are centred on x = 160.
    const double W = 320, H = 568;
    EXPECT_EQ(v->failureImageView()->center(), (Point{W / 2, H / 2 - 50}));
    EXPECT_EQ(v->failureLabel()->frame(), Rect(W / 2 - 75, H / 2, 150, 30));
    EXPECT_EQ(v->failureLabel()->textAlignment(), plat::ui::TextAlignment::kCenter);
    EXPECT_EQ(v->view()->backgroundColor(), plat::ui::Color::WhiteColor());
    EXPECT_FALSE(v->scrollView());
    EXPECT_EQ(v->originalImageView()->image(), nullptr);
  }
};

TEST_F(ImageViewer, ATappedImageCellPresentsTheViewerInItsOwnNavigation) {
  TLIM::sharedTLIM().setGlobalNavigationBarTintColor(plat::ui::Color::RGB255(10, 20, 30));
  const std::string url = Served("/full.png", {.body = Png(100, 50)});
  auto content = std::make_shared<TLImageMessage>();
  content->setImageUrl(url);
  // The thumbnail is 80 x 60 and the served picture 100 x 50, so the frame checked at the end can
  // tell the downloaded image from the thumbnail.
  auto thumb = std::make_shared<plat::graphics::Image>();
  thumb->width = 80;
  thumb->height = 60;
  thumb->rgba.assign(80 * 60 * 4, 180);
  content->setThumbnailImage(thumb);
  // Sent, not sending: a sending image shows the upload overlay and takes
  // no taps once the cell's queued overlay change has run.
  ASSERT_TRUE(Client().insertOutgoingMessage(TLConversationTypePrivate, "u2", TLSentStatus(30), content));
  auto screen = Open(TLConversationTypePrivate, "u2");
  Flush();
  std::shared_ptr<TLImageMessageCell> cell;
  for (const auto& c : screen->conversationMessageCollectionView->VisibleCells())
    if (auto image = std::dynamic_pointer_cast<TLImageMessageCell>(c)) cell = image;
  ASSERT_TRUE(cell);
  // Converting to a null view gives window coordinates, which is what the injected tap needs; the
  // cell's own coordinates would miss the picture.
  const Rect r = cell->pictureView()->ConvertRectToView(cell->pictureView()->bounds(), nullptr);
  plat::ui::InjectTap(*window, Point{r.MidX(), r.MidY()});
  Flush();
  auto presented = std::dynamic_pointer_cast<plat::ui::NavigationController>(screen->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_NE(presented.get(), screen->navigationController());
  auto viewer = std::dynamic_pointer_cast<TLImagePreviewController>(presented->topViewController());
  ASSERT_TRUE(viewer);
  const auto& item = viewer->navigationItem();
  ASSERT_TRUE(item.leftBarButtonItem && item.rightBarButtonItem);
  EXPECT_EQ(item.leftBarButtonItem->title(), tlkit::Localized("Cancel"));
  EXPECT_EQ(item.rightBarButtonItem->title(), tlkit::Localized("Save"));
  EXPECT_EQ(item.leftBarButtonItem->tintColor(), plat::ui::Color::RGB255(10, 20, 30));
  EXPECT_EQ(item.rightBarButtonItem->tintColor(), plat::ui::Color::RGB255(10, 20, 30));
  EXPECT_EQ(viewer->tlImageProressView()->frame().size, (plat::ui::Size{135, 135}));
  ASSERT_TRUE(Pump([&] { return viewer->imageView() != nullptr; }));
  // Smaller than the screen, the image keeps its size and is centred: (320 - 100) / 2 = 110 and
  // (568 - 50) / 2 = 259.
  EXPECT_EQ(viewer->imageView()->frame(), Rect(110, 259, 100, 50));
  // Cancel dismisses the whole navigation controller.
  item.leftBarButtonItem->action();
  Flush();
  EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(ImageViewer, DownloadOutcomes) {
  // 200 in two pieces: the percentage of each, then the image.
  const std::string two = Served("/two.png", {.body = Png(40, 30), .pauseAfter = 20, .pauseMs = 1000});
  auto v = Show(Model(two));
  EXPECT_FALSE(v->tlImageProressView()->superview() == nullptr);
  EXPECT_EQ(v->tlImageProressView()->center(), (Point{160, 284}));
  ASSERT_TRUE(Pump([&] { return !v->tlImageProressView()->label()->text().empty(); }));
  // Copied, since the label moves on. The exact figure is not checked because it depends on how
  // many bytes the encoder produced.
  const std::string first = v->tlImageProressView()->label()->text();
  EXPECT_NE(first, "100%");
  ASSERT_TRUE(AdvanceUntil([&] { return v->done->load() == 1; }));
  EXPECT_EQ(v->tlImageProressView()->label()->text(), "100%");
  ASSERT_TRUE(v->imageView());
  EXPECT_EQ(v->originalImageView()->image(), v->imageView()->image());
  EXPECT_EQ(v->tlImageProressView()->superview(), nullptr);
  EXPECT_FALSE(v->failureImageView());
  Close();
  // The same address again comes from the client's cache.
  const size_t asked = http_.RequestCount();
  v = Show(Model(two));
  ASSERT_TRUE(Done(v));
  EXPECT_TRUE(v->imageView());
  EXPECT_EQ(http_.RequestCount(), asked);
  Close();

  // The symbol tells the two kinds of failure apart although the text is the same: "broken" when
  // the address gave no usable answer, "exclamation" when bytes came with a 200 but no image could
  // be made of them.
  struct Row {
    const char* what;
    std::string url;
    const char* symbol;
    const char* text;
  } rows[] = {
      {"404", Served("/gone.png", {.status = 404, .reason = "Not Found", .body = "no"}), "broken", "图片加载失败"},
      {"500", Served("/err.png", {.status = 500, .reason = "Oops", .body = "no"}), "broken", "图片加载失败"},
      {"closed port", "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort()) + "/x.png", "broken",
       "图片加载失败"},
      {"file URL", "file:///etc/hostname", "broken", "图片加载失败"},
      {"a text file", Served("/text.png", {.body = "just some text"}), "exclamation", "图片加载失败"},
      {"a huge head", Served("/huge.png", {.body = HugePngHead()}), "exclamation", "图片加载失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto viewer = Show(Model(row.url));
    ASSERT_TRUE(Done(viewer));
    // Gives a second, unwanted attempt the chance to be counted before the count is compared with
    // 1.
    Flush();
    EXPECT_EQ(viewer->done->load(), 1);
    ExpectFailure(viewer, row.symbol, row.text);
    Close();
  }
  // Code 404 from the client itself means the image was deleted.
  auto viewer = Show(Model(Served("/stall.png", {.stallHead = true})));
  // The stalled peer never finishes the download itself, so this code is the one outcome. An HTTP
  // 404 from the peer, as in the first row above, gives the other symbol and the general text.
  viewer->downloadFailed(404);
  ExpectFailure(viewer, "exclamation", "图片已被删除");
  Close();
}

TEST_F(ImageViewer, SentImagesAreReadOnlyInsideTheSandbox) {
  const std::string inDocs = plat::foundation::DocumentsDir() + "/sent/photo.png";
  WriteFile(inDocs, Png(60, 40));
  // Two levels above Documents: /a/home/Documents would give /a/elsewhere.png. It holds a proper
  // PNG, so the refusal can come from its place alone and not from its content.
  const std::string outside = (fs::path(plat::foundation::DocumentsDir()).parent_path().parent_path() /
                               "elsewhere.png").string();
  WriteFile(outside, Png(60, 40));
  // A relative name must not be read either: put a file where "../x" points, from a working folder
  // inside the sandbox, so the test writes nothing outside it.
  struct WorkIn {
    fs::path before = fs::current_path();
    explicit WorkIn(const fs::path& dir) {
      fs::create_directories(dir);
      fs::current_path(dir);
    }
    ~WorkIn() { fs::current_path(before); }
  } workIn(fs::path(plat::foundation::DocumentsDir()) / "work");
  // The working folder is Documents/work, so "../x" names Documents/x. That file exists and lies
  // inside the sandbox, so it is the relative spelling that is refused.
  WriteFile(fs::current_path().parent_path().string() + "/x", Png(60, 40));
  const size_t asked = http_.RequestCount();
  {
    auto v = Show(Model(inDocs, TLMessageDirectionSend));
    ASSERT_TRUE(Done(v));
    ASSERT_TRUE(v->imageView());
    EXPECT_EQ(v->imageView()->frame().size, (plat::ui::Size{60, 40}));
    Close();
  }
  // Only the first row names a file that does not exist. The other three lead to readable images,
  // and the viewer must still answer as if the picture were deleted.
  struct Row {
    const char* what;
    std::string url;
  } rows[] = {
      {"deleted", plat::foundation::DocumentsDir() + "/sent/deleted.png"},
      {"outside the sandbox", outside},
      {"relative", "../x"},
      {"file URL", "file://" + inDocs},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto v = Show(Model(row.url, TLMessageDirectionSend));
    ASSERT_TRUE(Done(v));
    ExpectFailure(v, "exclamation", "图片已被删除");
    Close();
  }
  // None of the refused paths, nor the one that was read, may turn into a request to the peer.
  EXPECT_EQ(http_.RequestCount(), asked);
}

TEST_F(ImageViewer, FitsZoomsAndRecentres) {
  // A sent image without its file ends the attempt with no picture, so the view-building methods
  // can be called directly with nothing else about to arrive.
  auto v = Show(Model(plat::foundation::DocumentsDir() + "/none.png", TLMessageDirectionSend));
  ASSERT_TRUE(Done(v));
  // An image is scaled by the smaller of the two ratios and is not enlarged. 3000 x 2000 shrinks
  // by 9.375 to 320 x 213.33; 600 x 2272 has ratios 0.533 and 0.25, so 0.25 gives 150 x 568; 100 x
  // 50 stays. Only the sizes are compared, not the origins.
  struct Fit {
    int w, h;
    Rect frame;
  } fits[] = {{3000, 2000, Rect(0, 0, 320, 2000 / 9.375)}, {100, 50, Rect(0, 0, 100, 50)},
              {600, 2272, Rect(0, 0, 150, 568)}};
  for (const auto& f : fits) {
    plat::graphics::Image bm;
    bm.width = f.w;
    bm.height = f.h;
    bm.rgba.assign(static_cast<size_t>(f.w) * f.h * 4, 255);
    auto image = plat::ui::Image::FromBitmap(bm, 1);
    auto iv = v->createUIImageView(image, v->view());
    EXPECT_EQ(iv->frame().size, f.frame.size) << f.w << " x " << f.h;
    EXPECT_EQ(iv->contentMode(), plat::ui::ContentMode::kScaleAspectFill);
  }
  plat::graphics::Image bm;
  bm.width = 3000;
  bm.height = 2000;
  bm.rgba.assign(3000 * 2000 * 4, 255);
  v->createScaleView(plat::ui::Image::FromBitmap(bm, 1));
  auto scroll = v->scrollView();
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->maximumZoomScale(), 10);
  EXPECT_EQ(scroll->contentSize(), (plat::ui::Size{320, 568}));
  EXPECT_EQ(v->imageView()->center(), (Point{160, 284}));
  // A wide pinch stops at 10; the image then covers the whole content.
  plat::ui::InjectPinch(*window, {160, 284}, 10, 300);
  Flush();
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 10);
  // The fitted 320 x 213.33 becomes 3200 x 2133.33 at scale 10. That exceeds the screen both ways,
  // so no centring margin remains and the frame must start at 0, 0.
  const Rect zoomed = v->imageView()->frame();
  EXPECT_NEAR(zoomed.x(), 0, 1e-6);
  EXPECT_NEAR(zoomed.y(), 0, 1e-6);
  EXPECT_NEAR(zoomed.width(), scroll->contentSize().width, 1e-6);
  EXPECT_NEAR(zoomed.height(), scroll->contentSize().height, 1e-6);
  // Panning reaches each edge of the image.
  for (Point to : {Point{310, 560}, Point{10, 10}}) {
    plat::ui::InjectDrag(*window, {160, 284}, to, 4);
    plat::ui::InjectDrag(*window, {160, 284}, to, 4);
    Flush();
  }
  plat::ui::InjectDrag(*window, {10, 10}, {2000, 2000}, 8);
  Flush();
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
  // The furthest offset is the zoomed size less the screen: 3200 - 320 = 2880 across and 2133.33 -
  // 568 = 1565.33 down. There the screen's far edges meet the image's.
  scroll->SetContentOffset({zoomed.width() - 320, zoomed.height() - 568});
  EXPECT_NEAR(scroll->contentOffset().x + 320, zoomed.MaxX(), 1e-6);
  EXPECT_NEAR(scroll->contentOffset().y + 568, zoomed.MaxY(), 1e-6);
  // Back at 1 it sits in the middle again.
  scroll->SetZoomScale(1);
  EXPECT_EQ(v->imageView()->center(), (Point{160, 284}));
  // A scale below the minimum is held at 1, so the image cannot be made smaller than its fit.
  scroll->SetZoomScale(0.2);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
}

TEST_F(ImageViewer, EveryAppearanceIsOneAttemptAndLateAnswersChangeNothing) {
  const std::string url = Served("/once.png", {.body = Png(20, 20)});
  auto v = Show(Model(url));
  ASSERT_TRUE(Done(v));
  Close();
  // The same viewer goes into a new navigation controller, since Close() dropped the first. Its
  // model is unchanged, so the second count comes from appearing again.
  root->PresentViewController(std::make_shared<plat::ui::NavigationController>(v), false);
  Flush();
  ASSERT_TRUE(Done(v, 2));
  Flush();
  EXPECT_EQ(v->done->load(), 2);
  root->DismissViewController(false);
  Flush();

  // Dismissed while the peer holds the answer back: the late failure lands
  // on nothing.
  auto stalled = Show(Model(Served("/stalled.png", {.stallHead = true})));
  auto done = stalled->done;
  // The viewer must not be closed before its request is under way. /once.png was asked for
  // earlier, so a count above zero is not enough and the last path is compared too.
  ASSERT_TRUE(Pump([&] { return http_.RequestCount() > 0 && !http_.Requests().empty() &&
                                http_.Requests().back().path == "/stalled.png"; }));
  std::weak_ptr<TLImagePreviewController> gone = stalled;
  stalled.reset();
  Close();
  // The viewer is gone while its request is still open, so the pending download must not be what
  // keeps it alive.
  EXPECT_TRUE(gone.expired());
  // Stopping the peer ends the held request as a failure, now with no viewer to receive it.
  http_.Stop();
  ASSERT_TRUE(AdvanceUntil([&] { return Quiet(); }));
  Flush();
  EXPECT_EQ(done->load(), 0);
}

TEST_F(ImageViewer, SaveWritesToTheAlbumAndSaysSo) {
  // Reads the newest message and then dismisses every alert, so the next call sees just what the
  // next save raised. With no alert it returns an empty string.
  auto alertText = [] {
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    std::string text = alerts.empty() ? "" : alerts.back()->message();
    for (auto& a : alerts) a->DismissWithClickedButtonIndex(0, false);
    return text;
  };
  // The error code keeps a missing album folder from throwing; it counts as zero files.
  auto files = [] {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(plat::photos::CameraRollDir(), ec); !ec && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  };
  // Nothing loaded yet.
  auto early = Show(Model(Served("/late.png", {.stallHead = true})));
  early->rightBarButtonItemPressed();
  Flush();
  EXPECT_EQ(alertText(), tlkit::Localized("SavePhotoFailed"));
  EXPECT_EQ(files(), 0u);
  Close();

  auto v = Show(Model(Served("/save.png", {.body = Png(30, 20)})));
  ASSERT_TRUE(Done(v));
  // The image is loaded by now, so this failure comes from writing to the album, unlike the
  // earlier one, where there was no image yet.
  plat::photos::ArmSaveFailure(true);
  v->navigationItem().rightBarButtonItem->action();
  Flush();
  EXPECT_EQ(alertText(), tlkit::Localized("SavePhotoFailed"));
  EXPECT_EQ(files(), 0u);
  plat::photos::ArmSaveFailure(false);
  v->navigationItem().rightBarButtonItem->action();
  Flush();
  EXPECT_EQ(alertText(), tlkit::Localized("SavePhotoSuccess"));
  EXPECT_EQ(files(), 1u);
  // alertText() has dismissed the success message, so an alert still showing here would be an
  // unexpected second one.
  auto alerts = plat::ui::AlertView::VisibleAlerts();
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
}  // namespace chatscreen_test
