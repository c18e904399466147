/*
 * Paints a button purely from filled and stroked paths and repaints it on touch. The touch
 * overrides let the base button handle the event first and then mark the view for redrawing;
 * DrawRect then asks fillColor, which follows the base's highlighted state. Shape sizes all scale
 * from the width of the bounds, while the height only sets the vertical centre.
 */
#include "app/qr/QrCameraSwitchButton.h"

#include "platform/ui/graphics_context.h"

namespace hejudao {

namespace ui = plat::ui;

QrCameraSwitchButton::QrCameraSwitchButton(const ui::Rect& frame) : ui::Button(ui::ButtonType::kCustom, frame) {}

std::shared_ptr<QrCameraSwitchButton> QrCameraSwitchButton::Create(const ui::Rect& frame) {
  return ui::View::Make<QrCameraSwitchButton>(frame);
}

ui::Color QrCameraSwitchButton::edgeColor() const { return ui::Color::WhiteColor(); }

ui::Color QrCameraSwitchButton::fillColor() const {
  return highlighted() ? ui::Color::Black() : ui::Color::DarkGray();
}

void QrCameraSwitchButton::TouchesBegan(const ui::TouchSet& touches, const ui::Event& event) {
  ui::Button::TouchesBegan(touches, event);
  SetNeedsDisplay();
}

void QrCameraSwitchButton::TouchesMoved(const ui::TouchSet& touches, const ui::Event& event) {
  ui::Button::TouchesMoved(touches, event);
  SetNeedsDisplay();
}

void QrCameraSwitchButton::TouchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
  ui::Button::TouchesEnded(touches, event);
  SetNeedsDisplay();
}

void QrCameraSwitchButton::TouchesCancelled(const ui::TouchSet& touches, const ui::Event& event) {
  ui::Button::TouchesCancelled(touches, event);
  SetNeedsDisplay();
}

void QrCameraSwitchButton::DrawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
  const ui::Rect b = bounds();
  const double cx = b.x() + b.width() / 2, cy = b.y() + b.height() / 2;
  // For bounds of 100 by 100 the body is 40 by 24 and, centred on 50, has its top at 38.
  const double bodyW = b.width() * 0.4, bodyH = bodyW * 0.6;
  const double bodyTop = cy - bodyH / 2;

  // The saved state keeps the colours and line width set here from reaching later drawing, so it
  // must stay paired with the restore at the end.
  ctx.SaveGState();
  ctx.SetStrokeColor(edgeColor());
  ctx.SetFillColor(fillColor());
  ctx.SetLineWidth(2);
  auto draw = [&] { ctx.DrawPath(ui::PathDrawingMode::kFillStroke); };

  ctx.BeginPath();
  ctx.AddRoundedRect(ui::Rect(cx - bodyW / 2, bodyTop, bodyW, bodyH), bodyW / 80);
  draw();

  // The mount stands on the body's top edge and narrows upwards.
  const double mountW = bodyW * 0.8, mountH = bodyH * 0.17, inset = mountW * 0.14;
  // A 40 by 24 body gets a mount 32 wide at its foot, 4.08 high and 23.04 wide on top.
  ctx.BeginPath();
  ctx.MoveTo({cx - mountW / 2, bodyTop});
  ctx.AddLineTo({cx - mountW / 2 + inset, bodyTop - mountH});
  ctx.AddLineTo({cx + mountW / 2 - inset, bodyTop - mountH});
  ctx.AddLineTo({cx + mountW / 2, bodyTop});
  ctx.ClosePath();
  draw();

  // The larger circle must come first: each one is filled, so drawn last it would hide the
  // smaller.
  for (double diameter : {bodyH * 0.8, bodyH * 0.56}) {
    ctx.BeginPath();
    ctx.AddEllipseInRect(ui::Rect(cx - diameter / 2, cy - diameter / 2, diameter, diameter));
    draw();
  }

  // The arrows: triangles as tall as wide, level with the lens centre, a
  // tenth of the body width clear of its sides; the left one points up, the
  // right one down (the turn from one camera to the other).
  const double a = bodyH * 0.3, gap = bodyW * 0.1;
  for (int side : {-1, 1}) {
    const double ax = cx + side * (bodyW / 2 + gap + a / 2);
    // Since y grows downwards, side -1 puts the tip above the base and side 1 below it. With a 40
    // by 24 body centred on 50, the left tip is at 46.4 and its base at 53.6.
    const double tipY = cy + side * a / 2, baseY = cy - side * a / 2;
    ctx.BeginPath();
    ctx.MoveTo({ax, tipY});
    ctx.AddLineTo({ax - a / 2, baseY});
    ctx.AddLineTo({ax + a / 2, baseY});
    ctx.ClosePath();
    draw();
  }
  ctx.RestoreGState();
}

}  // namespace hejudao
