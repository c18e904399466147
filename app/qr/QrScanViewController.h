// The full-screen QR scanner: the camera picture under the overlay, a cancel
// button below it; detection limited to the overlay's reading window. Tells
// its completion callback and its delegate of a result or a cancel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qr/QrCameraSwitchButton.h"
#include "app/qr/QrCodeCapture.h"
#include "app/qr/QrScanOverlayView.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"

namespace hejudao {

class QrScanViewController;

class QrScanDelegate {
 public:
  virtual ~QrScanDelegate() = default;
  virtual bool respondsToDidScanResult() const { return false; }
  virtual void reader(QrScanViewController& /*reader*/, const std::string& /*result*/) {}
  virtual bool respondsToReaderDidCancel() const { return false; }
  virtual void readerDidCancel(QrScanViewController& /*reader*/) {}
};

class QrScanViewController : public plat::ui::ViewController {
 public:
  using Title = std::optional<std::string>;
  using Types = std::vector<std::string>;
  // A result's text, or nothing for a cancel.
  using Completion = std::function<void(const std::optional<std::string>& result)>;

  // Initialisers; each makes a new screen.
  static std::shared_ptr<QrScanViewController> init();
  static std::shared_ptr<QrScanViewController> initWithCancelButtonTitle(Title title);
  static std::shared_ptr<QrScanViewController> initWithMetadataObjectTypes(Types types);
  static std::shared_ptr<QrScanViewController> initWithCancelButtonTitleMetadataObjectTypes(Title title, Types types);
  static std::shared_ptr<QrScanViewController> initWithCancelButtonTitleCodeReader(
      Title title, std::shared_ptr<QrCodeCapture> codeReader);
  static std::shared_ptr<QrScanViewController> initWithCancelButtonTitle(
      Title title, std::shared_ptr<QrCodeCapture> codeReader, bool startScanningAtLoad);
  // The class forms.
  static std::shared_ptr<QrScanViewController> readerWithCancelButtonTitle(Title title);
  static std::shared_ptr<QrScanViewController> readerWithMetadataObjectTypes(Types types);
  static std::shared_ptr<QrScanViewController> readerWithCancelButtonTitleMetadataObjectTypes(Title title,
                                                                                              Types types);
  static std::shared_ptr<QrScanViewController> readerWithCancelButtonTitleCodeReader(
      Title title, std::shared_ptr<QrCodeCapture> codeReader);
  static std::shared_ptr<QrScanViewController> readerWithCancelButtonTitle(
      Title title, std::shared_ptr<QrCodeCapture> codeReader, bool startScanningAtLoad);

  QrScanViewController();
  ~QrScanViewController() override;

  void setCompletionWithBlock(Completion block) { completionBlock = std::move(block); }
  void startScanning();
  void stopScanning();
  void switchDeviceInput();
  void switchCameraAction(plat::ui::Control* sender);
  void cancelAction(plat::ui::Control* sender);
  bool shouldAutorotate() const { return true; }
  void orientationChanged(const plat::foundation::Notification& note);

  // The designated initialiser's work on a made screen with codeReader and
  // startScanningAtLoad set (a switch button set before it is laid out).
  void Setup(const Title& title);

  void ViewWillAppear(bool animated) override;
  void ViewWillDisappear(bool animated) override;
  void ViewWillLayoutSubviews() override;

  std::shared_ptr<QrCodeCapture> codeReader;
  std::shared_ptr<QrScanOverlayView> cameraView;
  std::shared_ptr<plat::ui::Button> cancelButton;
  // Laid out when set before creation ends; never made here.
  std::shared_ptr<QrCameraSwitchButton> switchCameraButton;
  bool startScanningAtLoad = true;
  std::weak_ptr<QrScanDelegate> delegate;
  Completion completionBlock;

 private:
  void setupUIComponentsWithCancelButtonTitle(const std::string& title);
  void setupAutoLayoutConstraints();
  void ApplyStatusBarOrientation();
  std::optional<plat::foundation::NotificationCenter::Token> observer_;
};

}  // namespace hejudao
