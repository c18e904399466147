// Pictures in a speech-bubble outline (image and location cells) and the
// size an image message shows at. A thumbnail or snapshot from a peer can be
// any size: over kTLMaxBubbleImageSide a side it is first scaled to fit that
// (aspect kept), so no bitmap drawn here is larger.
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/client/utilities/utilities.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

inline constexpr double kTLMaxBubbleImageSide = 2048;

// The size (image units) a picture is masked at: its own, or scaled to fit
// kTLMaxBubbleImageSide. 0 x 0 without an image.
plat::ui::Size TLBubbleImageSize(const TLImagePtr& image);

// The size an image message shows at: the bubble size, halved when wider
// than 121 (strictly). 0 x 0 without a thumbnail. The chat screen's item
// sizes use it too.
plat::ui::Size TLImageMessageDisplaySize(const TLImagePtr& thumbnail);

// The picture clipped to the bubble: the body from x 15 (received,
// direction 2) or to W - 15 (sent), corners rounded 10, and the tail
// (base y 20-50, tip at the outer edge at y 35). Null without an image.
std::shared_ptr<plat::ui::Image> TLBubbleMaskedImage(const TLImagePtr& image, uint64_t direction);
