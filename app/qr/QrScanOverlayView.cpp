/*
 * Lays out a dimmed screen with a clear square and moves a line down through it. The constructor
 * only computes the square; Create then adds the subviews, so a view built without it has none.
 * After startScanning, each timer tick passes through animationForLine to the line's
 * startAnimation, which takes one step based on the line's current frame and the shared restart
 * flag.
 */
#include "app/qr/QrScanOverlayView.h"

#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace hejudao {

namespace ui = plat::ui;

namespace {
// The tick in milliseconds and the step duration in seconds are the same time, so each step ends
// as the next begins; change them together.
constexpr int64_t kLineTickMs = 20;
constexpr double kLineStepSeconds = 0.02;
}  // namespace

QrScanLineView::QrScanLineView() : ui::ImageView(ui::Image::Named("QRCodeLine")) {}

bool& QrScanLineView::RestartFlag() {
  static bool restart = true;
  return restart;
}

// Each call is one tick. With minY 100 and maxY 370, the line goes to 102, then down by 2 until
// 358, where the test against maxY - 12 fails; it then returns to 100 without animation and sets
// the flag, so the next tick starts again at 102.
void QrScanLineView::startAnimation() {
  auto f = frame();
  const double y = f.origin.y;
  bool& restart = RestartFlag();
  auto move_to = [this, f](double top) mutable {
    f.origin.y = top;
    ui::AnimationOptions o;
    o.duration = kLineStepSeconds;
    ui::Animate(o, [this, f] { SetFrame(f); });
  };
  if (restart) {
    restart = false;
    move_to(minY + 2);
  } else if (y < minY) {
    // A line above the window isn't moved on this tick; setting the flag makes the next tick place
    // it.
    restart = !restart;
  } else if (y < maxY - 12) {
    move_to(y + 2);
  } else {
    f.origin.y = minY;
    SetFrame(f);
    restart = true;
  }
}

QrScanMaskView::QrScanMaskView(const ui::Rect& frame) : ui::View(frame) {
  SetBackgroundColor(ui::Color::RGBA(0, 0, 0, 0.5));
}

QrScanOverlayView::QrScanOverlayView() {
  const auto screen = ui::MainScreenBounds();
  const float w = static_cast<float>(screen.size.width), h = static_cast<float>(screen.size.height);
  // On a 375 by 667 screen the side is 270, the top 168.5 and the bottom 438.5.
  readerViewSideLength = w * 0.72f;
  animationLineMinY = (h - 20 - readerViewSideLength - 40) * 0.5f;
  animationLineMaxY = animationLineMinY + readerViewSideLength;
}

std::shared_ptr<QrScanOverlayView> QrScanOverlayView::Create() {
  auto v = ui::View::Make<QrScanOverlayView>();
  v->setOverlayPickerView();
  return v;
}

std::shared_ptr<QrScanLineView> QrScanOverlayView::animationLine() {
  if (!line_) {
    const double w = ui::MainScreenBounds().size.width;
    const double side = readerViewSideLength;
    line_ = QrScanLineView::Create();
    // The line starts at y 0, outside the square, and the first tick after a restart brings it in.
    // Its height is 12 * 0.72 = 8.64, so it still fits when the sweep ends 12 above maxY.
    line_->SetFrame(ui::Rect((w - side) / 2, 0, side, 12 * side / w));
    line_->minY = animationLineMinY;
    line_->maxY = animationLineMaxY;
  }
  return line_;
}

void QrScanOverlayView::setOverlayPickerView() {
  const auto screen = ui::MainScreenBounds();
  const double w = screen.size.width, h = screen.size.height;
  const double side = readerViewSideLength, minY = animationLineMinY, maxY = animationLineMaxY;

  // Added first, the line lies beneath the masks and the frame.
  AddSubview(animationLine());
  topMask = QrScanMaskView::Create(ui::Rect(0, 0, w, minY));
  AddSubview(topMask);
  leftMask = QrScanMaskView::Create(ui::Rect(0, minY, (w - side) / 2, side));
  AddSubview(leftMask);
  const double left_max_x = leftMask->frame().MaxX();
  // Mirrors the left mask. The four masks meet without overlapping, as two half-transparent layers
  // would show darker.
  rightMask = QrScanMaskView::Create(ui::Rect(w - left_max_x, minY, left_max_x, side));
  AddSubview(rightMask);
  bottomMask = QrScanMaskView::Create(ui::Rect(0, maxY, w, h - maxY));
  AddSubview(bottomMask);

  // The frame is slightly larger than the square: for a side of 270 it is 271 wide and 272 high.
  // cropRect takes this larger size.
  const double fw = w - 2 * left_max_x + 1;
  readerWindow = ui::View::Make(ui::Rect((w - fw) / 2, minY - 1, fw, side + 2));
  readerWindow->layer().SetBorderColor(ui::Color::WhiteColor());
  readerWindow->layer().SetBorderWidth(1);
  AddSubview(readerWindow);
  cropRect = readerWindow->frame();

  const double top_max_y = topMask->frame().MaxY(), bottom_min_y = bottomMask->frame().MinY();
  const double right_min_x = rightMask->frame().MinX();
  // With from_right or from_bottom set, x or y names the image's far edge, and its size is
  // subtracted to get the origin. A missing image gives a view of zero size.
  auto corner = [&](const char* name, double x, double y, bool from_right, bool from_bottom) {
    auto image = ui::Image::Named(name);
    const double iw = image ? image->size().width : 0, ih = image ? image->size().height : 0;
    auto view = ui::ImageView::Create(image);
    view->SetFrame(ui::Rect(from_right ? x - iw : x, from_bottom ? y - ih : y, iw, ih));
    AddSubview(view);
    return view;
  };
  topLeft = corner("QRCodeTopLeft", left_max_x - 1, top_max_y - 1, false, false);
  topRight = corner("QRCodeTopRight", right_min_x + 1, top_max_y - 1, true, false);
  bottomLeft = corner("QRCodeBottomLeft", left_max_x - 1, bottom_min_y + 2, false, true);
  bottomRight = corner("QRCodeBottomRight", right_min_x + 1, bottom_min_y + 2, true, true);

  promptLabel = ui::View::Make<ui::Label>(ui::Rect(left_max_x, bottom_min_y + 25, side, 20));
  promptLabel->SetBackgroundColor(ui::Color::Clear());
  promptLabel->SetTextAlignment(ui::TextAlignment::kCenter);
  promptLabel->SetFont(ui::Font::BoldSystemFont(13));
  promptLabel->SetTextColor(ui::Color::WhiteColor());
  promptLabel->SetText("将二维码置于框内, 即可自动扫描");
  AddSubview(promptLabel);
}

void QrScanOverlayView::startScanning() {
  // Without this, a second start would leave the old timer running, and two timers would step the
  // same line.
  if (lineTimer) lineTimer->Invalidate();
  // Each sweep begins at the window's top, wherever the line stopped.
  QrScanLineView::RestartFlag() = true;
  // The view owns the timer and the timer owns the closure, so a strong pointer here would keep
  // the view alive for as long as it scans.
  std::weak_ptr<QrScanOverlayView> weak = std::static_pointer_cast<QrScanOverlayView>(shared_from_this());
  lineTimer = plat::dispatch::Timer::Schedule(kLineTickMs, true, plat::dispatch::Main(), [weak] {
    if (auto self = weak.lock()) self->animationForLine();
  });
}

void QrScanOverlayView::stopScanning() {
  // The line stays where it stopped, and a repeated call finds no timer and does nothing.
  if (lineTimer) lineTimer->Invalidate();
  lineTimer.reset();
}

void QrScanOverlayView::animationForLine() { animationLine()->startAnimation(); }

}  // namespace hejudao
