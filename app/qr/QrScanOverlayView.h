// The scanner's overlay: masks darkening all but a square reading window,
// the window's white frame and corner images, a prompt under it and a scan
// line that a 0.02 s timer sweeps down through it. Geometry comes from the
// main screen's bounds, not from the view's own size.
#pragma once

#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace hejudao {

class QrScanLineView : public plat::ui::ImageView {
 public:
  QrScanLineView();
  static std::shared_ptr<QrScanLineView> Create() { return plat::ui::View::Make<QrScanLineView>(); }
  float minY = 0;
  float maxY = 0;
  // One step of the sweep.
  void startAnimation();
  // The restart flag shared by every scan line of the process (set at start).
  static bool& RestartFlag();
};

// Black at alpha 0.5.
class QrScanMaskView : public plat::ui::View {
 public:
  explicit QrScanMaskView(const plat::ui::Rect& frame);
  static std::shared_ptr<QrScanMaskView> Create(const plat::ui::Rect& frame) {
    return plat::ui::View::Make<QrScanMaskView>(frame);
  }
};

class QrScanOverlayView : public plat::ui::View {
 public:
  QrScanOverlayView();
  static std::shared_ptr<QrScanOverlayView> Create();

  float readerViewSideLength = 0;
  float animationLineMinY = 0;
  float animationLineMaxY = 0;
  std::shared_ptr<plat::dispatch::Timer> lineTimer;
  plat::ui::Rect cropRect;

  void startScanning();
  void stopScanning();
  void animationForLine();
  // Created on first use.
  std::shared_ptr<QrScanLineView> animationLine();

  // The parts, for the screen and its tests.
  std::shared_ptr<QrScanMaskView> topMask, leftMask, rightMask, bottomMask;
  std::shared_ptr<plat::ui::View> readerWindow;
  std::shared_ptr<plat::ui::ImageView> topLeft, topRight, bottomLeft, bottomRight;
  std::shared_ptr<plat::ui::Label> promptLabel;

 private:
  void setOverlayPickerView();
  std::shared_ptr<QrScanLineView> line_;
};

}  // namespace hejudao
