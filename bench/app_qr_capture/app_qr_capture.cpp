// 640 x 480 camera frames through the capture's metadata output (decoding off
// main, delivery on the main queue, the scanner's rectangle of interest)
// beside bare zxing-cpp ReadBarcodes of the same frames.
#include <benchmark/benchmark.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <memory>

#include "app/qr/QrCodeCapture.h"
#include "bench/support/timed.h"
#include "platform/dispatch/dispatch.h"
#include "testing/qrframe/qrframe.h"

namespace {

namespace m = plat::media;

const m::VideoFrame& Frame() {
  static const m::VideoFrame frame = testsupport::MakeQrFrame("https://example.org/org/12345", {0.5, 0.45, 0.5});
  return frame;
}

void BareZxing(benchmark::State& state) {
  const auto& f = Frame();
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  int64_t read = 0;
  for (auto _ : state) {
    auto results = HJ_TIMED(
        ZXing::ReadBarcodes(ZXing::ImageView(f.luma.data(), f.width, f.height, ZXing::ImageFormat::Lum), hints));
    read += results.empty() ? 0 : 1;
    benchmark::DoNotOptimize(results);
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("no code read");
}
BENCHMARK(BareZxing)->Unit(benchmark::kMillisecond);

void ThroughTheOutput(benchmark::State& state) {
  plat::dispatch::BindMainThread();
  m::InstallCameras({{"back", m::CaptureDevicePosition::kBack}});
  auto capture = hejudao::QrCodeCapture::readerWithMetadataObjectTypes({m::AVMetadataObjectTypeQRCode});
  // The scanner window of a 320 x 568 screen.
  capture->metadataOutput->SetRectOfInterest({0.2426, 0.1384, 0.4092, 0.7231});
  // Owned by the completion: a frame still being decoded after a time-out
  // may deliver once this run has returned.
  auto results = std::make_shared<int>(0);
  capture->setCompletionWithBlock([results](const std::string&) { ++*results; });
  capture->startScanning();
  for (auto _ : state) {
    HJ_TIMED(m::FeedFrame(capture->defaultDevice, Frame()));
    if (!plat::dispatch::RunUntil([&] { return m::PendingFrames() == 0; }, 10000)) {
      state.SkipWithError("a frame was not taken within 10 s");
      break;
    }
  }
  capture->stopScanning();
  // One result per frame fed.
  if (*results != static_cast<int>(state.iterations())) state.SkipWithError("no result");
}
BENCHMARK(ThroughTheOutput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
