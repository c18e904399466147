// The scanner's camera capture: the session joining the current camera input
// and a metadata output that reports codes, the preview layer the scanner
// screen shows, and one completion callback for each recognised code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/media/capture_preview.h"

namespace hejudao {

class QrCodeCapture : public plat::media::MetadataOutputObjectsDelegate,
                      public std::enable_shared_from_this<QrCodeCapture> {
 public:
  using Completion = std::function<void(const std::string& result)>;

  static std::shared_ptr<QrCodeCapture> readerWithMetadataObjectTypes(std::vector<std::string> types);
  static std::shared_ptr<QrCodeCapture> initWithMetadataObjectTypes(std::vector<std::string> types) {
    return readerWithMetadataObjectTypes(std::move(types));
  }

  const std::vector<std::string>& metadataObjectTypes() const { return metadataObjectTypes_; }

  void startScanning();
  void stopScanning();
  bool running() const;
  void switchDeviceInput();
  bool hasFrontDevice() const { return frontDevice != nullptr; }
  void setCompletionWithBlock(Completion block) { completionBlock = std::move(block); }

  static bool isAvailable();
  // A missing or empty array stands for the QR code type alone.
  static bool supportsMetadataObjectTypes(const std::optional<std::vector<std::string>>& types);
  // Interface orientations 1 ... 4 keep their number; anything else is 2.
  static plat::media::CaptureVideoOrientation videoOrientationFromInterfaceOrientation(long orientation);

  void captureOutput(plat::media::MetadataOutput& output, const std::vector<plat::media::MetadataObjectPtr>& objects,
                     plat::media::CaptureConnection& connection) override;

  plat::media::CaptureDevicePtr defaultDevice;
  plat::media::CaptureDeviceInputPtr defaultDeviceInput;
  plat::media::CaptureDevicePtr frontDevice;
  plat::media::CaptureDeviceInputPtr frontDeviceInput;
  plat::media::MetadataOutputPtr metadataOutput;
  plat::media::CaptureSessionPtr session;
  std::shared_ptr<plat::media::CaptureVideoPreviewLayer> previewLayer;
  Completion completionBlock;

  explicit QrCodeCapture(std::vector<std::string> types) : metadataObjectTypes_(std::move(types)) {}

 private:
  void setupAVComponents();
  void makeConnections();
  std::vector<std::string> metadataObjectTypes_;
};

}  // namespace hejudao
