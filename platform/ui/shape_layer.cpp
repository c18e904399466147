/*
 * Paints a path's fill and then its stroke over it, or narrows the context's clip to that path.
 */
#include "platform/ui/shape_layer.h"

namespace plat::ui {

void ShapeLayer::ClipAsMask(GraphicsContext& ctx) const {
  ctx.TranslateCTM(frame().x(), frame().y());
  ctx.BeginPath();
  if (path_.IsEmpty()) {
    // A zero rectangle leaves an empty clip, which hides what is drawn afterwards.
    ctx.AddRect(Rect(0, 0, 0, 0));
  } else {
    ctx.AddPath(path_);
  }
  ctx.Clip();
  // Undone by hand, since restoring a saved state would lose the clip too.
  ctx.TranslateCTM(-frame().x(), -frame().y());
}

void ShapeLayer::DrawContent(GraphicsContext& ctx) const {
  if (path_.IsEmpty()) return;
  if (fill_) {
    ctx.SetFillColor(*fill_);
    ctx.BeginPath();
    ctx.AddPath(path_);
    ctx.FillPath();
  }
  if (stroke_) {
    ctx.SetStrokeColor(*stroke_);
    ctx.SetLineWidth(line_width_);
    ctx.BeginPath();
    ctx.AddPath(path_);
    ctx.StrokePath();
  }
}

}  // namespace plat::ui
