/*
 * Works out how large a picture is drawn and clips it to a speech-bubble outline. The size limit
 * is applied first, and both the display size and the mask start from that result, so they agree
 * on the aspect. The outline is part of the finished bitmap, so a view that scales the picture
 * scales its corners and tail too.
 */
#include "messaging/ui/cells/bubble_mask.h"

#include <algorithm>
#include <cmath>

#include "messaging/client/model/message.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_context.h"

using plat::ui::Point;
using plat::ui::Size;

Size TLBubbleImageSize(const TLImagePtr& image) {
  if (!image || image->width <= 0 || image->height <= 0) return {0, 0};
  const double w = image->PointWidth(), h = image->PointHeight();
  if (w <= kTLMaxBubbleImageSide && h <= kTLMaxBubbleImageSide) return {w, h};
  // The tighter side decides: 4096 x 1024 gives min(0.5, 2) = 0.5, so 2048 x 512. The floor of 1
  // below keeps a very thin picture from vanishing: 10000 x 1 becomes 2048 x 1, not 2048 x 0.
  const double k = std::min(kTLMaxBubbleImageSide / w, kTLMaxBubbleImageSide / h);
  return {std::max(1.0, std::floor(w * k)), std::max(1.0, std::floor(h * k))};
}

Size TLImageMessageDisplaySize(const TLImagePtr& thumbnail) {
  const Size s = TLBubbleImageSize(thumbnail);
  // A width of 121 stays as it is, while 122 shows at 61.
  if (s.width > 121) return {s.width / 2, s.height / 2};
  return s;
}

std::shared_ptr<plat::ui::Image> TLBubbleMaskedImage(const TLImagePtr& image, uint64_t direction) {
  const Size size = TLBubbleImageSize(image);
  if (size.width <= 0 || size.height <= 0) return nullptr;
  const double w = size.width, h = size.height;
  const bool received = direction == TLMessageDirectionReceive;
  // One path serves both directions. When received, r equals w, so the right-hand tail points lie
  // on the straight edge and vanish; when sent, e is 0 and the same happens on the left.
  const double e = received ? 15 : 0;
  const double r = received ? w : w - 15;
  plat::ui::ScopedImageContext scope(size, false, 1);
  if (!scope.ok()) return nullptr;
  plat::ui::GraphicsContext& ctx = *scope.context();
  ctx.BeginPath();
  ctx.MoveTo({e + 10, 0});
  ctx.AddLineTo({r - 10, 0});
  ctx.AddArcToPoint({r, 0}, {r, h - 10}, 10);
  ctx.AddLineTo({r, 20});
  ctx.AddLineTo({w, 35});
  ctx.AddLineTo({r, 50});
  ctx.AddLineTo({r, h - 10});
  ctx.AddArcToPoint({r, h}, {r - 10, h}, 10);
  ctx.AddLineTo({e + 10, h});
  ctx.AddArcToPoint({e, h}, {e, h - 10}, 10);
  ctx.AddLineTo({e, 50});
  ctx.AddLineTo({0, 35});
  ctx.AddLineTo({e, 20});
  ctx.AddArcToPoint({e, 0}, {e + 10, 0}, 10);
  ctx.ClosePath();
  ctx.Clip();
  // The bitmap is drawn with y pointing up, so the context is flipped after the clip is set; the
  // outline itself stays in y-down coordinates.
  ctx.FlipVertical(h);
  ctx.DrawBitmapYUp(*image, plat::ui::Rect(0, 0, w, h));
  return scope.image();
}
