/*
 * Builds the scanner screen and joins the reader that owns the camera session, the overlay with
 * its moving line, and whoever waits for the answer. The creation forms all end in the
 * three-argument initWithCancelButtonTitle, which stores the reader and the start flag and then
 * runs Setup. Codes arrive through the block given to the reader and cancels through the button;
 * in both cases the capture stops first, then the completion block is told, then the delegate. The
 * reader and its preview layer may be missing, but the overlay must exist before scanning starts
 * or stops.
 */
#include "app/qr/QrScanViewController.h"

#include <cstdio>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/ui/application.h"
#include "platform/ui/layout_constraint.h"

namespace hejudao {

namespace ui = plat::ui;
using Screen = std::shared_ptr<QrScanViewController>;

Screen QrScanViewController::init() { return initWithCancelButtonTitle(std::nullopt); }

Screen QrScanViewController::initWithCancelButtonTitle(Title title) {
  // Without a type list the reader looks for QR codes only.
  return initWithCancelButtonTitleMetadataObjectTypes(std::move(title), {plat::media::AVMetadataObjectTypeQRCode});
}

Screen QrScanViewController::initWithMetadataObjectTypes(Types types) {
  return initWithCancelButtonTitleMetadataObjectTypes(std::nullopt, std::move(types));
}

Screen QrScanViewController::initWithCancelButtonTitleMetadataObjectTypes(Title title, Types types) {
  // A fresh reader is made for each screen on this path; the forms that take a reader use the
  // caller's own and may share it.
  return initWithCancelButtonTitleCodeReader(std::move(title),
                                             QrCodeCapture::readerWithMetadataObjectTypes(std::move(types)));
}

Screen QrScanViewController::initWithCancelButtonTitleCodeReader(Title title, std::shared_ptr<QrCodeCapture> reader) {
  // The flag picks the three-argument overload; true lets the screen start scanning when it
  // appears.
  return initWithCancelButtonTitle(std::move(title), std::move(reader), true);
}

Screen QrScanViewController::initWithCancelButtonTitle(Title title, std::shared_ptr<QrCodeCapture> reader,
                                                       bool startScanningAtLoad) {
  // The order matters: Setup calls shared_from_this, which needs an owning shared_ptr and so
  // cannot work inside the constructor, and it reads codeReader to place the preview and set its
  // block.
  auto screen = std::make_shared<QrScanViewController>();
  screen->codeReader = std::move(reader);
  screen->startScanningAtLoad = startScanningAtLoad;
  screen->Setup(title);
  return screen;
}

Screen QrScanViewController::readerWithCancelButtonTitle(Title title) {
  return initWithCancelButtonTitle(std::move(title));
}
Screen QrScanViewController::readerWithMetadataObjectTypes(Types types) {
  return initWithMetadataObjectTypes(std::move(types));
}
Screen QrScanViewController::readerWithCancelButtonTitleMetadataObjectTypes(Title title, Types types) {
  return initWithCancelButtonTitleMetadataObjectTypes(std::move(title), std::move(types));
}
Screen QrScanViewController::readerWithCancelButtonTitleCodeReader(Title title, std::shared_ptr<QrCodeCapture> reader) {
  return initWithCancelButtonTitleCodeReader(std::move(title), std::move(reader));
}
Screen QrScanViewController::readerWithCancelButtonTitle(Title title, std::shared_ptr<QrCodeCapture> reader,
                                                         bool startScanningAtLoad) {
  return initWithCancelButtonTitle(std::move(title), std::move(reader), startScanningAtLoad);
}

QrScanViewController::QrScanViewController() = default;

// Fields are tested because a screen may be destroyed without Setup having run. The reader is
// stopped explicitly since a caller may hold it longer than the screen lives.
QrScanViewController::~QrScanViewController() {
  if (codeReader) codeReader->stopScanning();
  if (cameraView) cameraView->stopScanning();
  if (observer_) plat::foundation::NotificationCenter::Default().RemoveObserver(*observer_);
}

// The components come first: the constraints and the preview insertion both use the camera view
// made there.
void QrScanViewController::Setup(const Title& title) {
  view()->SetBackgroundColor(ui::Color::Black());
  // Only a missing title is replaced by the bundle's text; an empty string counts as given and is
  // kept.
  const std::string cancel_title = title ? *title : plat::foundation::MainBundle::LocalizedString("取消", "");
  setupUIComponentsWithCancelButtonTitle(cancel_title);
  setupAutoLayoutConstraints();
  // Index 0 puts the preview beneath the overlay's other layers, so masks and corners stay visible
  // over the picture.
  if (codeReader && codeReader->previewLayer) cameraView->layer().InsertSublayer(codeReader->previewLayer, 0);

  // Both closures below hold the screen weakly. The screen owns the reader, and the reader keeps
  // the block, so a strong pointer would form a cycle and the destructor would never run.
  std::weak_ptr<QrScanViewController> weak = std::static_pointer_cast<QrScanViewController>(shared_from_this());
  observer_ = plat::foundation::NotificationCenter::Default().AddObserver(
      ui::UIDeviceOrientationDidChangeNotification, nullptr, [weak](const plat::foundation::Notification& note) {
        if (auto self = weak.lock()) self->orientationChanged(note);
      });
  if (codeReader) {
    codeReader->setCompletionWithBlock([weak](const std::string& result) {
      // The locked pointer keeps the screen alive through both calls, even if the completion block
      // drops the last outside reference. The delegate is looked up after the block, so a change
      // made there counts.
      auto self = weak.lock();
      if (!self) return;
      // One result per scan: capture and line stop before anyone hears of it.
      self->stopScanning();
      if (self->completionBlock) self->completionBlock(result);
      auto d = self->delegate.lock();
      if (d && d->respondsToDidScanResult()) d->reader(*self, result);
    });
  }
}

void QrScanViewController::setupUIComponentsWithCancelButtonTitle(const std::string& title) {
  cameraView = QrScanOverlayView::Create();
  cameraView->SetTranslatesAutoresizingMaskIntoConstraints(false);
  cameraView->SetClipsToBounds(true);
  view()->AddSubview(cameraView);

  const auto size = view()->frame().size;
  if (codeReader && codeReader->previewLayer) {
    auto& layer = *codeReader->previewLayer;
    // The layer needs its size before the division below, which uses the layer's own width and
    // height.
    layer.SetFrame(ui::Rect(0, 0, size.width, size.height));
    const auto crop = cameraView->cropRect;
    const auto l = layer.frame().size;
    // The metadata output expects fractions of the picture in the sensor's landscape axes, so
    // portrait y becomes x and height becomes width. On a 320 x 568 screen, a window at 44.3,
    // 137.8 sized 231.4 x 232.4 gives x 137.8/568 = 0.2426, y 44.3/320 = 0.1384, width 0.4092 and
    // height 0.7231.
    plat::media::NormalizedRect interest{crop.origin.y / l.height, crop.origin.x / l.width,
                                         crop.size.height / l.height, crop.size.width / l.width};
    char line[256];
    std::snprintf(line, sizeof line, "cropRect %g %g %g %g, layer %g %g %g %g, rectOfInterest %g %g %g %g",
                  crop.origin.x, crop.origin.y, crop.size.width, crop.size.height, layer.frame().origin.x,
                  layer.frame().origin.y, l.width, l.height, interest.x, interest.y, interest.width, interest.height);
    plat::foundation::Log(line);
    if (codeReader->metadataOutput) codeReader->metadataOutput->SetRectOfInterest(interest);
    ApplyStatusBarOrientation();
  }

  cancelButton = ui::Button::Create(ui::ButtonType::kCustom);
  // Otherwise the autoresizing mask would add constraints that conflict with those of
  // setupAutoLayoutConstraints.
  cancelButton->SetTranslatesAutoresizingMaskIntoConstraints(false);
  cancelButton->SetTitle(title, ui::kStateNormal);
  cancelButton->SetTitleColor(ui::Color::Gray(), ui::kStateHighlighted);
  std::weak_ptr<QrScanViewController> weak = std::static_pointer_cast<QrScanViewController>(shared_from_this());
  cancelButton->AddAction(
      [weak](ui::Control& sender, unsigned) {
        if (auto self = weak.lock()) self->cancelAction(&sender);
      },
      ui::kTouchUpInside);
  view()->AddSubview(cancelButton);

  // A switch button given before creation joins the view, wired to the swap.
  if (switchCameraButton) {
    // Added after the camera view, so it lies above the picture it overlaps. The initialisers run
    // Setup before returning, so a caller who wants this button makes the screen itself and sets
    // the field before calling Setup.
    switchCameraButton->SetTranslatesAutoresizingMaskIntoConstraints(false);
    switchCameraButton->AddAction(
        [weak](ui::Control& sender, unsigned) {
          if (auto self = weak.lock()) self->switchCameraAction(&sender);
        },
        ui::kTouchUpInside);
    view()->AddSubview(switchCameraButton);
  }
}

void QrScanViewController::setupAutoLayoutConstraints() {
  // The keys must match the names in the format strings below.
  std::map<std::string, ui::ViewPtr> views = {{"_cameraView", cameraView}, {"_cancelButton", cancelButton}};
  // Captures views by reference, so the switch button's later entry is seen. A format error is
  // logged, and whatever constraints came back are still added.
  auto add = [&](const char* format) {
    std::string error;
    auto constraints = ui::ConstraintsWithVisualFormat(format, 0, {}, views, &error);
    if (!error.empty()) plat::foundation::Log(std::string("QrScanViewController: ") + error);
    view()->AddConstraints(constraints);
  };
  // The button takes a fixed 40 points and the camera view the rest: 528 of 568.
  add("V:|[_cameraView][_cancelButton(40)]|");
  add("H:|[_cameraView]|");
  add("H:|-[_cancelButton]-|");
  if (switchCameraButton) {
    views["_switchCameraButton"] = switchCameraButton;
    add("V:|[_switchCameraButton(50)]");
    add("H:[_switchCameraButton(70)]|");
  }
}

void QrScanViewController::ApplyStatusBarOrientation() {
  // Without a camera there is no preview layer and nothing to turn.
  if (!codeReader || !codeReader->previewLayer) return;
  auto& connection = codeReader->previewLayer->connection();
  if (!connection.isVideoOrientationSupported()) return;
  connection.SetVideoOrientation(QrCodeCapture::videoOrientationFromInterfaceOrientation(
      static_cast<long>(ui::Application::Shared().statusBarOrientation())));
}

void QrScanViewController::orientationChanged(const plat::foundation::Notification&) {
  // The notification is only a trigger; the orientation itself is read from the status bar. The
  // camera view exists by now, as Setup registers the observer after making it.
  cameraView->SetNeedsDisplay();
  ApplyStatusBarOrientation();
}

void QrScanViewController::ViewWillAppear(bool animated) {
  ui::ViewController::ViewWillAppear(animated);
  // Tested at every appearance, so a screen that comes back scans again.
  if (startScanningAtLoad) startScanning();
}

void QrScanViewController::ViewWillDisappear(bool animated) {
  stopScanning();
  ui::ViewController::ViewWillDisappear(animated);
}

void QrScanViewController::ViewWillLayoutSubviews() {
  ui::ViewController::ViewWillLayoutSubviews();
  // Constraints do not move a bare layer, so its frame is refitted at each layout pass.
  if (codeReader && codeReader->previewLayer) codeReader->previewLayer->SetFrame(view()->bounds());
}

void QrScanViewController::startScanning() {
  // Without a reader the line still sweeps over an empty picture.
  if (codeReader) codeReader->startScanning();
  cameraView->startScanning();
}

void QrScanViewController::stopScanning() {
  // Runs again on disappearing after a result has already stopped the scan, so both calls must
  // tolerate repeats.
  if (codeReader) codeReader->stopScanning();
  cameraView->stopScanning();
}

void QrScanViewController::switchDeviceInput() {
  if (codeReader) codeReader->switchDeviceInput();
}

void QrScanViewController::switchCameraAction(ui::Control*) { switchDeviceInput(); }

void QrScanViewController::cancelAction(ui::Control*) {
  // Stops the capture only; the overlay's line runs on until stopScanning, which ViewWillDisappear
  // also calls.
  if (codeReader) codeReader->stopScanning();
  // An empty optional marks the cancel, which tells it apart from a code with empty text.
  if (completionBlock) completionBlock(std::nullopt);
  auto d = delegate.lock();
  if (d && d->respondsToReaderDidCancel()) d->readerDidCancel(*this);
}

}  // namespace hejudao
