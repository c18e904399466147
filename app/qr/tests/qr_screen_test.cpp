/*
 * Runs the whole scanner screen on the fixture's 320 x 568 screen under virtual time, from overlay
 * geometry and layout to the reports a result or a cancel sends out. The screens are never put in
 * a window, so no appearance callback starts them and the tests call startScanning themselves.
 * Pictures reach a screen through its simulated camera, and Drain waits until they are decoded and
 * delivered. The Events recorder notes the capture state with every report, which shows that the
 * capture stopped before anyone was told.
 */
#include "app/qr/QrScanViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/qr/tests/qr_fixture.h"
#include "platform/ui/application.h"
#include "testing/qrframe/qrframe.h"

namespace qr_screen_test {

namespace m = plat::media;
namespace ui = plat::ui;
using hejudao::QrCodeCapture;
using hejudao::QrScanViewController;
const std::string kQR = m::AVMetadataObjectTypeQRCode;

// The tolerance absorbs rounding, as sizes like 230.4 have no exact binary form.
void ExpectRect(const ui::Rect& r, double x, double y, double w, double h, const char* what) {
  EXPECT_NEAR(r.origin.x, x, 1e-4) << what;
  EXPECT_NEAR(r.origin.y, y, 1e-4) << what;
  EXPECT_NEAR(r.size.width, w, 1e-4) << what;
  EXPECT_NEAR(r.size.height, h, 1e-4) << what;
}

// Records results and cancels, with whether the capture ran at that moment.
struct Events : hejudao::QrScanDelegate {
  // With responds off, the delegate is attached but must not be called.
  bool respondsToDidScanResult() const override { return responds; }
  bool respondsToReaderDidCancel() const override { return responds; }
  void reader(QrScanViewController& r, const std::string& result) override {
    // The state is read at the moment of the call; reading it after the test step could not show
    // which came first.
    log.push_back("delegate " + result + (r.codeReader->running() ? " running" : " stopped"));
  }
  void readerDidCancel(QrScanViewController& r) override {
    log.push_back(std::string("delegate cancel") + (r.codeReader->running() ? " running" : " stopped"));
  }
  void Attach(QrScanViewController& screen) {
    // The block keeps plain pointers to this recorder and the reader, so both must outlive its
    // last call. Later changes of the screen's codeReader are not followed.
    auto* reader = screen.codeReader.get();
    screen.setCompletionWithBlock([this, reader](const std::optional<std::string>& r) {
      log.push_back("block " + r.value_or("(none)") + (reader->running() ? " running" : " stopped"));
    });
  }
  bool responds = true;
  std::vector<std::string> log;
};

class ScannerScreen : public qrtest::ScreenFixture {};

TEST_F(ScannerScreen, OverlayGeometryOnA320By568Screen) {
  auto screen = QrScanViewController::init();
  auto& o = *screen->cameraView;
  // The window is 0.72 of the width: 320 x 0.72 = 230.4, leaving 44.8 at each side. Its top,
  // 138.8, is 30 points above the centred position (568 - 230.4) / 2 = 168.8, and its bottom is
  // 138.8 + 230.4 = 369.2.
  EXPECT_FLOAT_EQ(o.readerViewSideLength, 230.4f);
  EXPECT_FLOAT_EQ(o.animationLineMinY, 138.8f);
  EXPECT_FLOAT_EQ(o.animationLineMaxY, 369.2f);
  const double side = o.readerViewSideLength, minY = o.animationLineMinY, maxY = o.animationLineMaxY;
  // The four masks surround the window without gap or overlap; top, window and bottom heights add
  // up to 568.
  ExpectRect(o.topMask->frame(), 0, 0, 320, minY, "top mask");
  ExpectRect(o.leftMask->frame(), 0, minY, 44.8, side, "left mask");
  ExpectRect(o.rightMask->frame(), 320 - 44.8, minY, 44.8, side, "right mask");
  ExpectRect(o.bottomMask->frame(), 0, maxY, 320, 568 - maxY, "bottom mask");
  // The reading window is slightly larger than the clear area: half a point more at left and
  // right, one point more at top and bottom.
  ExpectRect(o.cropRect, 44.3, 137.8, 231.4, 232.4, "reading window");
  EXPECT_EQ(o.readerWindow->layer().borderWidth(), 1);
  // The line keeps its image's proportions, 12 x 230.4 / 320 = 8.64 high, and stays at y 0 until a
  // tick places it.
  ExpectRect(o.animationLine()->frame(), 44.8, 0, side, 12 * side / 320, "scan line before the first tick");
  // Corner images are 18 x 18.
  ExpectRect(o.topLeft->frame(), 43.8, minY - 1, 18, 18, "top left");
  ExpectRect(o.topRight->frame(), 275.2 - 18 + 1, minY - 1, 18, 18, "top right");
  ExpectRect(o.bottomLeft->frame(), 43.8, maxY - 18 + 2, 18, 18, "bottom left");
  ExpectRect(o.bottomRight->frame(), 275.2 - 18 + 1, maxY - 18 + 2, 18, 18, "bottom right");
  ExpectRect(o.promptLabel->frame(), 44.8, maxY + 25, side, 20, "prompt");
  EXPECT_EQ(o.promptLabel->text(), "将二维码置于框内, 即可自动扫描");
  EXPECT_TRUE(o.promptLabel->font().bold());
  EXPECT_EQ(o.promptLabel->font().pointSize(), 13);
  EXPECT_EQ(o.subviews().front().get(), o.animationLine().get()) << "the line is the first subview";

  // The reading window as fractions of the screen, with the axes exchanged: x and width come from
  // the portrait height, y and height from its width.
  const auto roi = screen->codeReader->metadataOutput->rectOfInterest();
  EXPECT_NEAR(roi.x, 0.2426, 1e-4);
  EXPECT_NEAR(roi.y, 0.1384, 1e-4);
  EXPECT_NEAR(roi.width, 0.4092, 1e-4);
  EXPECT_NEAR(roi.height, 0.7231, 1e-4);
  // The preview must be the rearmost layer, or it would cover the masks.
  EXPECT_EQ(screen->cameraView->layer().sublayers().front(), screen->codeReader->previewLayer);
}

TEST_F(ScannerScreen, LayoutPlacesCameraViewCancelButtonAndASwitchButton) {
  // Replaces the fixture's single camera before the reader is made, so that the switch has a front
  // camera to go to.
  m::InstallCameras({{"b", m::CaptureDevicePosition::kBack}, {"f", m::CaptureDevicePosition::kFront}});
  // Put together by hand, since the initialisers finish Setup before returning and a button set
  // afterwards would not be laid out.
  auto screen = std::make_shared<QrScanViewController>();
  screen->codeReader = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
  screen->switchCameraButton = hejudao::QrCameraSwitchButton::Create();
  screen->Setup(std::string("取消"));
  // The constraints take effect only when a layout pass runs on a view with a size.
  screen->view()->SetFrame(ui::Rect(0, 0, 320, 568));
  screen->view()->LayoutIfNeeded();
  // The cancel button takes the bottom 40 points, so the picture ends at 528. Margins of 20 leave
  // it 320 - 40 = 280 wide, and the 70-point switch button starts at 320 - 70 = 250.
  ExpectRect(screen->cameraView->frame(), 0, 0, 320, 528, "camera view");
  ExpectRect(screen->cancelButton->frame(), 20, 528, 280, 40, "cancel");
  ExpectRect(screen->switchCameraButton->frame(), 250, 0, 70, 50, "switch");
  EXPECT_EQ(screen->view()->backgroundColor(), ui::Color::Black());
  // Sent through the control, so the wiring made in Setup is tested along with the swap.
  screen->switchCameraButton->SendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_EQ(screen->codeReader->session->inputs().front(), screen->codeReader->frontDeviceInput);
}

TEST_F(ScannerScreen, EveryInitialiserFillsInTheRest) {
  // Shared by the four rows that pass a reader; the others must make their own, which the pointer
  // comparison below tells apart.
  auto own = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
  struct Row {
    const char* name;
    std::shared_ptr<QrScanViewController> screen;
    std::string title;
    bool own_reader;
    bool start_at_load;
  };
  // Without a title the bundle's text for "取消" (the key itself here).
  const Row rows[] = {
      {"init", QrScanViewController::init(), "取消", false, true},
      {"title", QrScanViewController::initWithCancelButtonTitle(std::string("Close")), "Close", false, true},
      {"types", QrScanViewController::initWithMetadataObjectTypes({kQR}), "取消", false, true},
      {"title types", QrScanViewController::initWithCancelButtonTitleMetadataObjectTypes(std::string("X"), {kQR}),
       "X", false, true},
      {"title reader", QrScanViewController::initWithCancelButtonTitleCodeReader(std::string("Y"), own), "Y", true,
       true},
      {"designated", QrScanViewController::initWithCancelButtonTitle(std::string("Z"), own, false), "Z", true, false},
      {"class title", QrScanViewController::readerWithCancelButtonTitle(std::nullopt), "取消", false, true},
      {"class types", QrScanViewController::readerWithMetadataObjectTypes({kQR}), "取消", false, true},
      {"class title types", QrScanViewController::readerWithCancelButtonTitleMetadataObjectTypes(std::string("A"), {kQR}),
       "A", false, true},
      {"class title reader", QrScanViewController::readerWithCancelButtonTitleCodeReader(std::string("B"), own), "B",
       true, true},
      {"class designated", QrScanViewController::readerWithCancelButtonTitle(std::string("C"), own, false), "C", true,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.screen->cancelButton->TitleForState(ui::kStateNormal), row.title);
    EXPECT_EQ(row.screen->cancelButton->TitleColorForState(ui::kStateHighlighted), ui::Color::Gray());
    EXPECT_EQ(row.screen->codeReader == own, row.own_reader);
    EXPECT_EQ(row.screen->codeReader->metadataObjectTypes(), std::vector<std::string>{kQR});
    EXPECT_EQ(row.screen->startScanningAtLoad, row.start_at_load);
  }
}

TEST_F(ScannerScreen, TheLineSweeps50TicksAClockSecondAndRestartsAtEveryStart) {
  auto screen = QrScanViewController::init();
  auto line = screen->cameraView->animationLine();
  const double minY = screen->cameraView->animationLineMinY;
  // Moved away from the top on purpose, to show that a start puts the line back rather than going
  // on from 300.
  line->SetFrame(ui::Rect(44.8, 300, line->frame().size.width, line->frame().size.height));
  screen->startScanning();
  EXPECT_TRUE(screen->codeReader->running());
  struct Step {
    int64_t ms;
    double top;  // minus minY
  };
  // Side 230.4: the line moves while above maxY - 12 = minY + 218.4.
  const Step steps[] = {{20, 2}, {980, 100}, {1200, 220}, {20, 0}, {20, 2}, {40, 6}};
  int64_t total = 0;
  for (const auto& s : steps) {
    Advance(s.ms);
    total += s.ms;
    // A wider tolerance than for the frames, as rounding builds up over many small moves.
    EXPECT_NEAR(line->frame().origin.y - minY, s.top, 1e-3) << "after " << total << " ms";
  }
  screen->stopScanning();
  EXPECT_FALSE(screen->codeReader->running());
  EXPECT_EQ(screen->cameraView->lineTimer, nullptr);
  // Time for ten ticks; a timer still alive would have carried the line from 6 to 26.
  Advance(200);
  EXPECT_NEAR(line->frame().origin.y - minY, 6, 1e-3) << "no tick after stop";
  screen->startScanning();
  Advance(20);
  // Going on from 6 would give 8, so 2 proves the restart from the top.
  EXPECT_NEAR(line->frame().origin.y - minY, 2, 1e-3) << "the first tick after a start";
  screen->stopScanning();
}

TEST_F(ScannerScreen, CancelStopsTheCaptureThenTellsBlockAndDelegate) {
  struct Row {
    bool block, delegate, responds;
    std::vector<std::string> log;
  };
  // Block and delegate are independent: either may be missing, a delegate may decline, and with
  // neither the cancel still has to stop the capture.
  const Row rows[] = {
      {true, true, true, {"block (none) stopped", "delegate cancel stopped"}},
      {false, true, true, {"delegate cancel stopped"}},
      {true, true, false, {"block (none) stopped"}},
      {false, false, false, {}},
  };
  for (const auto& row : rows) {
    auto screen = QrScanViewController::init();
    auto events = std::make_shared<Events>();
    events->responds = row.responds;
    if (row.block) events->Attach(*screen);
    if (row.delegate) screen->delegate = events;
    screen->startScanning();
    // Pressed through the control, so the action attached in Setup is covered too.
    screen->cancelButton->SendActionsForControlEvents(ui::kTouchUpInside);
    EXPECT_EQ(events->log, row.log);
    EXPECT_FALSE(screen->codeReader->running());
    // The cancel stopped the capture alone; this ends the overlay's line before the next row.
    screen->stopScanning();
  }
}

TEST_F(ScannerScreen, ACodeInTheWindowIsReportedAndOneOutsideIsNot) {
  auto screen = QrScanViewController::init();
  auto events = std::make_shared<Events>();
  events->Attach(*screen);
  screen->delegate = events;
  screen->startScanning();
  auto device = m::CaptureDevice::DefaultDevice();
  // The window spans portrait y 0.2426 ... 0.6518: a code above it is not read.
  m::FeedFrame(device, testsupport::MakeQrFrame("above", {0.5, 0.12, 0.3}));
  Drain();
  // Besides reporting nothing, the unread code must leave the capture running, or the next picture
  // would not be seen.
  EXPECT_TRUE(events->log.empty());
  m::FeedFrame(device, testsupport::MakeQrFrame("inside", {0.5, 0.45, 0.5}));
  Drain();
  // Exactly one report each, the block before the delegate, both after the capture stopped.
  EXPECT_EQ(events->log, (std::vector<std::string>{"block inside stopped", "delegate inside stopped"}));
  // A result goes through stopScanning, so the line's timer is gone as well.
  EXPECT_EQ(screen->cameraView->lineTimer, nullptr);
  screen->stopScanning();
}

TEST_F(ScannerScreen, PreviewFollowsTheStatusBarOrientation) {
  auto& app = ui::Application::Shared();
  // Set before the screen is made, so the first check covers the orientation applied during
  // creation.
  app.SetStatusBarOrientation(ui::InterfaceOrientation::kLandscapeLeft);
  auto screen = QrScanViewController::init();
  auto& connection = screen->codeReader->previewLayer->connection();
  EXPECT_EQ(connection.videoOrientation(), m::CaptureVideoOrientation::kLandscapeLeft);
  app.SetStatusBarOrientation(ui::InterfaceOrientation::kPortrait);
  // Posted by hand to reach the observer; this covers the second path, a turn while the screen
  // exists.
  plat::foundation::NotificationCenter::Default().Post(ui::UIDeviceOrientationDidChangeNotification);
  EXPECT_EQ(connection.videoOrientation(), m::CaptureVideoOrientation::kPortrait);
}

TEST_F(ScannerScreen, WithoutACameraTheScreenShowsOnlyTheOverlay) {
  // Takes away the fixture's camera. The screen still gets a reader, but one without a session or
  // preview layer.
  m::InstallCameras({});
  auto screen = QrScanViewController::init();
  EXPECT_EQ(screen->codeReader->session, nullptr);
  EXPECT_TRUE(screen->cameraView->layer().sublayers().empty());
  // Starting moves the line although nothing can be captured, so the timer check at the end means
  // something.
  screen->startScanning();
  EXPECT_FALSE(screen->codeReader->running());
  // With no block and no delegate set, the cancel must pass quietly.
  screen->cancelButton->SendActionsForControlEvents(ui::kTouchUpInside);
  screen->stopScanning();
  EXPECT_EQ(screen->cameraView->lineTimer, nullptr);
}

}  // namespace qr_screen_test
