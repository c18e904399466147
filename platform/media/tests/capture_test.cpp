/*
 * Tests QR capture from installed cameras to the delegate, without hardware: a test installs
 * cameras, feeds made-up frames to a device and checks what a recording delegate received. MakeRig
 * wires device, session, output and delegate together, and Drain must come between feeding and
 * checking, because decoding runs off the main queue and delivery on it. Installed cameras are
 * process-wide, so the device tests use a fixture that clears them, while the others install their
 * own. The remaining cases check the decoder and the preview picture directly.
 */
#include "platform/media/capture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/media/capture_preview.h"
#include "platform/settings/settings.h"
#include "testing/qrframe/qrframe.h"
#include "testing/support/test_support.h"

namespace capture_test {

namespace m = plat::media;
using testsupport::MakeQrFrame;
using testsupport::QrCodeSpec;

// Keeps every delivery on the main queue.
class Recorder : public m::MetadataOutputObjectsDelegate {
 public:
  void captureOutput(m::MetadataOutput&, const std::vector<m::MetadataObjectPtr>& objects,
                     m::CaptureConnection&) override {
    // MakeRig passes the main queue along with the delegate, so a call on another thread would
    // mean that the choice was ignored.
    EXPECT_TRUE(plat::dispatch::IsMainThread());
    std::vector<std::string> texts;
    for (const auto& o : objects) {
      auto code = std::dynamic_pointer_cast<m::MachineReadableCodeObject>(o);
      texts.push_back(code ? code->stringValue() : "?");
    }
    deliveries.push_back(texts);
  }
  std::vector<std::vector<std::string>> deliveries;
};

// Waits until every fed frame was decoded and delivered.
void Drain() {
  // A decoded frame still counts as pending until main has dealt with it, so waiting for the
  // decoding alone would be too early. A failed ASSERT here leaves only Drain, not the test that
  // called it.
  ASSERT_TRUE(testsupport::Eventually([] { return m::PendingFrames() == 0; }));
  plat::dispatch::RunUntilIdle();
}

// Holds the parts of a capture chain for the length of a test, the recorder among them, so the
// delegate outlives the frames fed to it.
struct Rig {
  m::CaptureDevicePtr device;
  m::CaptureSessionPtr session;
  m::MetadataOutputPtr output;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

Rig MakeRig() {
  m::InstallCameras({{"back", m::CaptureDevicePosition::kBack}});
  Rig r;
  r.device = m::CaptureDevice::DefaultDevice();
  r.session = m::CaptureSession::Create();
  r.output = m::MetadataOutput::Create();
  // The order matters: the output offers the QR type only once it is in a session that has an
  // input, so the types are set after both have been added.
  EXPECT_TRUE(r.session->AddOutput(r.output));
  EXPECT_TRUE(r.session->AddInput(m::CaptureDeviceInput::Create(r.device)));
  EXPECT_TRUE(r.output->SetMetadataObjectTypes({m::AVMetadataObjectTypeQRCode}));
  r.output->SetMetadataObjectsDelegate(r.recorder, plat::dispatch::Main());
  return r;
}

// The cameras and the setting are the process's: each case starts with
// neither, as a fresh process does.
class CaptureDevices : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // Both steps are needed: an install hides the setting, and without an install the setting
    // supplies the cameras.
    plat::settings::Set("media.cameras", nullptr);
    m::UninstallCameras();
  }
};

TEST_F(CaptureDevices, DefaultIsTheFirstBackCameraAndTheSettingInstallsCameras) {
  EXPECT_TRUE(m::CaptureDevice::Devices().empty()) << "no camera unless installed";
  EXPECT_EQ(m::CaptureDevice::DefaultDevice(), nullptr);

  struct Row {
    std::vector<m::CameraSpec> cameras;
    std::string default_id;
  };
  // The first row puts a front camera ahead of two back ones, so "b1" shows that position beats
  // order. With only front cameras the first is taken, and with none there is no default.
  const Row rows[] = {
      {{{"f", m::CaptureDevicePosition::kFront}, {"b1", m::CaptureDevicePosition::kBack}, {"b2", m::CaptureDevicePosition::kBack}}, "b1"},
      {{{"f1", m::CaptureDevicePosition::kFront}, {"f2", m::CaptureDevicePosition::kFront}}, "f1"},
      {{}, ""},
  };
  for (const auto& row : rows) {
    m::InstallCameras(row.cameras);
    auto d = m::CaptureDevice::DefaultDevice();
    // A missing device becomes the empty string, so that the row without cameras fits the same
    // comparison.
    EXPECT_EQ(d ? d->uniqueID() : "", row.default_id);
    EXPECT_EQ(m::CaptureDevice::Devices().size(), row.cameras.size());
  }
}

TEST_F(CaptureDevices, TheHostSettingDecidesWhenNothingWasInstalled) {
  // The third entry is not an object; it is skipped and the two valid ones stay, hence the size of
  // 2 below.
  plat::settings::Set("media.cameras", nlohmann::json::array({{{"id", "rear"}, {"position", "back"}},
                                                              {{"id", "selfie"}, {"position", "front"}},
                                                              "not a camera"}));
  const auto devices = m::CaptureDevice::Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->uniqueID(), "rear");
  EXPECT_EQ(devices[1]->position(), m::CaptureDevicePosition::kFront);

  m::InstallCameras({{"installed", m::CaptureDevicePosition::kFront}});
  EXPECT_EQ(m::CaptureDevice::DefaultDevice()->uniqueID(), "installed") << "an install wins over the setting";
  m::UninstallCameras();
  // This entry has no position and still counts as a camera.
  plat::settings::Set("media.cameras", nlohmann::json::array({{{"id", "again"}}}));
  ASSERT_EQ(m::CaptureDevice::Devices().size(), 1u) << "uninstalled: the setting decides again";
  EXPECT_EQ(m::CaptureDevice::DefaultDevice()->uniqueID(), "again");
}

TEST_F(CaptureDevices, AnArmedErrorRefusesInputsUntilCleared) {
  m::InstallCameras({{"back", m::CaptureDevicePosition::kBack}});
  auto device = m::CaptureDevice::DefaultDevice();
  // The device can still be found while the error is armed; it is the creation of an input that
  // fails, with the armed error handed through.
  m::ArmInputError(device, m::Error{m::kErrorDeviceUnavailable, "in use"});
  m::Error error;
  EXPECT_EQ(m::CaptureDeviceInput::Create(device, &error), nullptr);
  EXPECT_EQ(error.code, m::kErrorDeviceUnavailable);
  m::ArmInputError(device, std::nullopt);
  EXPECT_NE(m::CaptureDeviceInput::Create(device), nullptr);
}

TEST(MetadataOutput, OffersTheQrTypeOnlyInASessionWithAnInputAndRefusesOthers) {
  m::InstallCameras({{"back", m::CaptureDevicePosition::kBack}});
  auto output = m::MetadataOutput::Create();
  EXPECT_TRUE(output->availableMetadataObjectTypes().empty());
  EXPECT_FALSE(output->SetMetadataObjectTypes({m::AVMetadataObjectTypeQRCode})) << "not in a session yet";
  auto session = m::CaptureSession::Create();
  ASSERT_TRUE(session->AddOutput(output));
  EXPECT_TRUE(output->availableMetadataObjectTypes().empty()) << "no input yet";
  auto input = m::CaptureDeviceInput::Create(m::CaptureDevice::DefaultDevice());
  ASSERT_TRUE(session->AddInput(input));
  // A second input object for the same device is refused too: what counts is the device, not the
  // object.
  EXPECT_FALSE(session->AddInput(m::CaptureDeviceInput::Create(input->device()))) << "one input per device";
  EXPECT_EQ(output->availableMetadataObjectTypes(), std::vector<std::string>{m::AVMetadataObjectTypeQRCode});
  EXPECT_TRUE(output->SetMetadataObjectTypes({m::AVMetadataObjectTypeQRCode}));
  // One unsupported type refuses the whole list, including the QR type in it, and the list set
  // before stays in force.
  EXPECT_FALSE(output->SetMetadataObjectTypes({m::AVMetadataObjectTypeQRCode, "org.gs1.EAN-13"}));
  EXPECT_EQ(output->metadataObjectTypes(), std::vector<std::string>{m::AVMetadataObjectTypeQRCode}) << "kept";
  EXPECT_FALSE(m::CaptureSession::Create()->AddOutput(output)) << "already in a session";
}

TEST(MetadataOutput, FramesAreDecodedOnlyWhileTheSessionRunsOnThatDevice) {
  auto rig = MakeRig();
  const auto frame = MakeQrFrame("hello");
  m::FeedFrame(rig.device, frame);
  Drain();
  EXPECT_TRUE(rig.recorder->deliveries.empty()) << "not running";

  rig.session->StartRunning();
  rig.session->BeginConfiguration();
  // Fed while a configuration is open, the frame is dropped rather than held back: after the
  // commit a single new frame gives exactly one delivery, not two.
  m::FeedFrame(rig.device, frame);
  Drain();
  EXPECT_TRUE(rig.recorder->deliveries.empty()) << "being configured";
  rig.session->CommitConfiguration();

  m::FeedFrame(rig.device, frame);
  Drain();
  ASSERT_EQ(rig.recorder->deliveries.size(), 1u);
  EXPECT_EQ(rig.recorder->deliveries[0], std::vector<std::string>{"hello"});

  // Replaces the installed cameras, but the session keeps its input on the old device. The new
  // default is thus a different device, and its frame must not reach the rig.
  m::InstallCameras({{"other", m::CaptureDevicePosition::kBack}});
  m::FeedFrame(m::CaptureDevice::DefaultDevice(), frame);
  Drain();
  EXPECT_EQ(rig.recorder->deliveries.size(), 1u) << "another device's frame";

  rig.session->StopRunning();
  m::FeedFrame(rig.device, frame);
  Drain();
  EXPECT_EQ(rig.recorder->deliveries.size(), 1u);
}

TEST(MetadataOutput, AStopBeforeTheDeliveryRunsReportsNothing) {
  auto rig = MakeRig();
  rig.session->StartRunning();
  m::FeedFrame(rig.device, MakeQrFrame("late"));
  // Decoded off main; the delivery waits for the main queue, which the stop
  // reaches first. Waited for without running main, which would deliver.
  ASSERT_TRUE(testsupport::PollFor([] { return m::DecodingFrames() == 0; }, 30000));
  // Shows that the frame was decoded and only its delivery is outstanding; otherwise an empty
  // result could just mean that the stop came before the decoding.
  ASSERT_EQ(m::PendingFrames(), 1);
  rig.session->StopRunning();
  Drain();
  EXPECT_TRUE(rig.recorder->deliveries.empty());
}

TEST(MetadataOutput, TheRectangleOfInterestLimitsWhereCodesAreRead) {
  auto rig = MakeRig();
  rig.session->StartRunning();
  // Codes in the portrait picture's upper and lower halves; the portrait's
  // top is the sensor's left.
  const auto frame = MakeQrFrame({{"top", {0.5, 0.22, 0.4}}, {"bottom", {0.5, 0.78, 0.4}}});
  struct Row {
    m::NormalizedRect rect;
    std::vector<std::string> texts;  // sorted
  };
  // The rectangle is in sensor terms, so its x runs down the portrait picture. A code's side of
  // 0.4 of the width is 0.3 of the height, so "top" spans 0.07 to 0.37 and "bottom" 0.63 to 0.93.
  // The band from 0.3 to 0.7 cuts both, and a code that is only partly inside is not read.
  const Row rows[] = {
      {{0, 0, 1, 1}, {"bottom", "top"}},
      {{0, 0, 0.5, 1}, {"top"}},
      {{0.5, 0, 0.5, 1}, {"bottom"}},
      {{0.3, 0, 0.4, 1}, {}},
      {{0, 0, 0, 0}, {}},
  };
  for (const auto& row : rows) {
    // The recorder is shared by the rows, so the deliveries of the row before have to go first.
    rig.recorder->deliveries.clear();
    rig.output->SetRectOfInterest(row.rect);
    m::FeedFrame(rig.device, frame);
    Drain();
    std::vector<std::string> got;
    // No delivery at all counts as no texts, which is what the last two rows expect.
    if (!rig.recorder->deliveries.empty()) got = rig.recorder->deliveries.at(0);
    // Sorted because the order of codes within one frame is not what is being tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.texts) << row.rect.x << "," << row.rect.width;
  }
}

TEST(MetadataOutput, BadFramesAreDroppedAndCornersLieInTheCode) {
  auto rig = MakeRig();
  rig.session->StartRunning();
  // Three kinds of frame without a result: 5 bytes where 10 by 10 pixels need 100, a picture of no
  // size, and a well-formed frame that holds no code. None of them may cause even an empty
  // delivery.
  m::FeedFrame(rig.device, m::VideoFrame{10, 10, std::vector<uint8_t>(5)});
  m::FeedFrame(rig.device, m::VideoFrame{0, 0, {}});
  m::FeedFrame(rig.device, MakeQrFrame(std::vector<QrCodeSpec>{}));
  Drain();
  EXPECT_TRUE(rig.recorder->deliveries.empty());

  const auto codes = m::DecodeQrCodes(MakeQrFrame("corner", {0.5, 0.5, 0.5}), {0, 0, 1, 1});
  ASSERT_EQ(codes.size(), 1u);
  ASSERT_EQ(codes[0]->corners().size(), 4u);
  // The code's portrait square spans x 0.25 ... 0.75, y 0.3125 ... 0.6875
  // (side 0.5 of the width, 480 / 640 of the height).
  const auto lo = testsupport::SensorPointOfPortrait(0.75, 0.3125);
  // Portrait x runs against sensor y, so the left edge, 0.25, gives the larger y. That is why the
  // low point is taken from the right edge and the high one from the left: sensor x 0.3125 to
  // 0.6875, y 0.25 to 0.75.
  const auto hi = testsupport::SensorPointOfPortrait(0.25, 0.6875);
  for (const auto& c : codes[0]->corners()) {
    EXPECT_GE(c.x, lo.x);
    EXPECT_LE(c.x, hi.x);
    EXPECT_GE(c.y, lo.y);
    EXPECT_LE(c.y, hi.y);
  }
}

TEST(PreviewLayer, ShowsTheLatestFrameTurnedBackToPortrait) {
  // One byte per pixel, with the sensor rows 1 2 3 4 and 5 6 7 8. Portrait (0, 0) shows sensor (0,
  // 1), which is 5.
  m::VideoFrame frame{4, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto pic = m::CaptureVideoPreviewLayer::PortraitPicture(frame);
  ASSERT_EQ(pic.width, 2);
  ASSERT_EQ(pic.height, 4);
  // Portrait (px, py) shows sensor (py, height - 1 - px).
  const uint8_t expected[4][2] = {{5, 1}, {6, 2}, {7, 3}, {8, 4}};
  for (int py = 0; py < 4; ++py) {
    // The picture has four bytes per pixel, and only the first is compared.
    for (int px = 0; px < 2; ++px) EXPECT_EQ(pic.rgba[(py * 2 + px) * 4], expected[py][px]) << px << "," << py;
  }
  // The frame maker and the preview agree: a code placed high in the portrait
  // picture shows high in the preview.
  const auto qr = m::CaptureVideoPreviewLayer::PortraitPicture(MakeQrFrame("x", {0.5, 0.2, 0.3}));
  auto dark_rows = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < qr.width; ++x) n += qr.rgba[(static_cast<size_t>(y) * qr.width + x) * 4] == 0;
    return n;
  };
  // The code is centred at 0.2 of the height and is 0.3 * 480 / 640 = 0.225 high, so it ends near
  // 0.31 and the lower half must hold no black pixel.
  EXPECT_GT(dark_rows(0, qr.height / 2), 0);
  EXPECT_EQ(dark_rows(qr.height / 2, qr.height), 0);
}

TEST(MetadataOutput, FramesFedFromAnotherThreadArriveInOrder) {
  auto rig = MakeRig();
  rig.session->StartRunning();
  std::thread host([&] {
    for (const char* t : {"one", "two", "three"}) m::FeedFrame(rig.device, MakeQrFrame(t));
  });
  // Joined before draining, so all three frames have been fed by the time Drain looks at the
  // pending count.
  host.join();
  Drain();
  // One delivery per frame, in feeding order; frames that wait together must not be merged or
  // overtake one another.
  const std::vector<std::vector<std::string>> expected = {{"one"}, {"two"}, {"three"}};
  EXPECT_EQ(rig.recorder->deliveries, expected);
}

}  // namespace capture_test
