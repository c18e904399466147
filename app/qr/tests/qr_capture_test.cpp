/*
 * Checks the reader against simulated cameras: what the device set makes available, which input a
 * switch leaves in the session, how interface orientations map, and which code of a delivery is
 * reported. Cameras are installed before a reader is made, since the reader picks its devices and
 * builds its session at creation. The switching test sends pictures through the decoder, while the
 * detection test hands metadata objects straight to captureOutput and needs no running session.
 */
#include "app/qr/QrCodeCapture.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "testing/qrframe/qrframe.h"
#include "testing/support/test_support.h"

namespace qr_capture_test {

namespace m = plat::media;
using hejudao::QrCodeCapture;
const std::string kQR = m::AVMetadataObjectTypeQRCode;
constexpr auto kBack = m::CaptureDevicePosition::kBack;
constexpr auto kFront = m::CaptureDevicePosition::kFront;

// Each row installs its cameras, asks the static questions, then makes a reader and compares its
// devices, session and running state.
TEST(QrCodeCapture, DevicesDecideAvailabilitySupportAndTheFrontCamera) {
  struct Row {
    const char* name;
    std::vector<m::CameraSpec> cameras;
    bool input_error;
    bool available, front;
    // Support of: nothing, [], [QR], [QR, other].
    bool supports_none, supports_empty, supports_qr, supports_qr_other;
    std::string front_id;
  };
  // An empty type list counts as supported once a camera works, a missing list never does, and one
  // unsupported type spoils the whole list. With two front cameras the later one, f2, is kept.
  const Row rows[] = {
      {"none", {}, false, false, false, false, false, false, false, ""},
      {"back", {{"b", kBack}}, false, true, false, true, true, true, false, ""},
      {"back and front", {{"b", kBack}, {"f", kFront}}, false, true, true, true, true, true, false, "f"},
      {"two fronts", {{"f1", kFront}, {"f2", kFront}}, false, true, true, true, true, true, false, "f2"},
      {"input error", {{"b", kBack}}, true, false, false, false, false, false, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::InstallCameras(row.cameras);
    // Armed after the cameras are installed, because the error belongs to the current default
    // device, and before the first query that could open an input.
    if (row.input_error) m::ArmInputError(m::CaptureDevice::DefaultDevice(), m::Error{1, "busy"});
    EXPECT_EQ(QrCodeCapture::isAvailable(), row.available);
    EXPECT_EQ(QrCodeCapture::supportsMetadataObjectTypes(std::vector<std::string>{}), row.supports_empty);
    EXPECT_EQ(QrCodeCapture::supportsMetadataObjectTypes(std::nullopt), row.supports_none);
    EXPECT_EQ(QrCodeCapture::supportsMetadataObjectTypes(std::vector<std::string>{kQR}), row.supports_qr);
    EXPECT_EQ(QrCodeCapture::supportsMetadataObjectTypes(std::vector<std::string>{kQR, "org.gs1.EAN-13"}), row.supports_qr_other);

    auto capture = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
    EXPECT_EQ(capture->hasFrontDevice(), row.front);
    EXPECT_EQ(capture->frontDevice ? capture->frontDevice->uniqueID() : "", row.front_id);
    // The session depends on a camera being present, not on its input opening: the input error row
    // has a session with no inputs and no metadata types.
    EXPECT_EQ(capture->session != nullptr, !row.cameras.empty()) << "no camera: no session";
    if (capture->session) {
      EXPECT_EQ(capture->session->inputs().size(), row.input_error ? 0u : 1u);
      EXPECT_EQ(capture->previewLayer->videoGravity(), plat::ui::ContentMode::kScaleAspectFill);
      EXPECT_EQ(capture->metadataOutput->metadataObjectTypes(),
                row.input_error ? std::vector<std::string>{} : std::vector<std::string>{kQR});
    }
    capture->startScanning();
    // Running follows the session alone, so the input error row also runs. Without a camera, start
    // and stop must pass without effect.
    EXPECT_EQ(capture->running(), !row.cameras.empty());
    capture->stopScanning();
    EXPECT_FALSE(capture->running());
  }
}

TEST(QrCodeCapture, SwitchingSwapsBackAndFrontAndChangesNothingWithoutAFront) {
  m::InstallCameras({{"b", kBack}});
  auto alone = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
  // With no front camera the switch must leave the original input in place rather than an empty
  // session.
  alone->switchDeviceInput();
  ASSERT_EQ(alone->session->inputs().size(), 1u);
  EXPECT_EQ(alone->session->inputs()[0], alone->defaultDeviceInput);

  m::InstallCameras({{"b", kBack}, {"f", kFront}});
  auto capture = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
  // Three swaps starting from the back camera, so the reader ends on the front one, which the
  // frames below rely on.
  const std::vector<std::string> expected = {"f", "b", "f"};
  for (const auto& id : expected) {
    capture->switchDeviceInput();
    ASSERT_EQ(capture->session->inputs().size(), 1u);
    EXPECT_EQ(capture->session->inputs()[0]->device()->uniqueID(), id);
  }
  // Frames of the camera in use are read after a switch.
  std::vector<std::string> results;
  capture->setCompletionWithBlock([&](const std::string& r) { results.push_back(r); });
  capture->startScanning();
  // Both cameras get a picture, but only the front one is an input now, so the back camera's code
  // must not appear in the results.
  m::FeedFrame(capture->defaultDevice, testsupport::MakeQrFrame("back"));
  m::FeedFrame(capture->frontDevice, testsupport::MakeQrFrame("front"));
  // Waits until no frame is pending, then runs the queued work so the block has been called before
  // the comparison.
  ASSERT_TRUE(testsupport::Eventually([] { return m::PendingFrames() == 0; }));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(results, std::vector<std::string>{"front"});
}

TEST(QrCodeCapture, InterfaceOrientationsMapToCameraOrientations) {
  using O = m::CaptureVideoOrientation;
  // Only 1, 3 and 4 have orientations of their own. Every other value tried, including 0, the
  // out-of-range 5 and 7, and -1, falls back to upside down.
  const std::pair<long, O> rows[] = {{0, O::kPortraitUpsideDown}, {1, O::kPortrait},
                                     {2, O::kPortraitUpsideDown}, {3, O::kLandscapeRight},
                                     {4, O::kLandscapeLeft},      {5, O::kPortraitUpsideDown},
                                     {7, O::kPortraitUpsideDown}, {-1, O::kPortraitUpsideDown}};
  for (const auto& [in, out] : rows) EXPECT_EQ(QrCodeCapture::videoOrientationFromInterfaceOrientation(in), out) << in;
}

TEST(QrCodeCapture, DetectionReportsTheFirstMatchingCodeOfADelivery) {
  m::InstallCameras({{"b", kBack}});
  auto capture = QrCodeCapture::readerWithMetadataObjectTypes({kQR});
  // Makes a code object without corner points.
  auto code = [](std::string type, std::string text) {
    return std::make_shared<m::MachineReadableCodeObject>(std::move(type), std::move(text),
                                                          std::vector<m::NormalizedPoint>{});
  };
  struct Row {
    const char* name;
    std::vector<m::MetadataObjectPtr> objects;
    std::vector<std::string> results;
  };
  // The first row holds two matching codes and expects only "a": a delivery yields at most one
  // result. Objects that are not codes, and codes of types not asked for, are passed over rather
  // than ending the search.
  const Row rows[] = {
      {"non-code first", {std::make_shared<m::MetadataObject>("face"), code(kQR, "a"), code(kQR, "b")}, {"a"}},
      {"other type first", {code("org.gs1.EAN-13", "123"), code(kQR, "b")}, {"b"}},
      {"nothing", {}, {}},
  };
  m::CaptureConnection connection(false);
  for (const auto& row : rows) {
    std::vector<std::string> results;
    // Each row sets a new block, because the old one refers to the previous row's vector.
    capture->setCompletionWithBlock([&](const std::string& r) { results.push_back(r); });
    capture->captureOutput(*capture->metadataOutput, row.objects, connection);
    EXPECT_EQ(results, row.results) << row.name;
  }
  // The last row's block refers to a vector that is gone by now, so it must be cleared before
  // another delivery.
  capture->setCompletionWithBlock(nullptr);
  // No block: the code is dropped (an empty callback would throw).
  capture->captureOutput(*capture->metadataOutput, {code(kQR, "a")}, connection);
}

}  // namespace qr_capture_test
