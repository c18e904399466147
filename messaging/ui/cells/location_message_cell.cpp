/*
 * Shows a location message as a map picture in a bubble with the place name on a dark strip along
 * its bottom. Binding a model fills in the name and picture, places both for the message's
 * direction, and then cuts the strip's mask from its new bounds. Unlike image messages, the bubble
 * has one fixed size, whatever the thumbnail's. Taps and long presses go to the cell's delegate.
 */
#include "messaging/ui/cells/location_message_cell.h"

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/bubble_mask.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/ui/label.h"
#include "platform/ui/shape_layer.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

void TLLocationMessageCell::initialize() {
  pictureView_ = plat::ui::ImageView::Create();
  pictureView_->SetClipsToBounds(true);
  // The thumbnail is stretched to the fixed 200 x 142, outline included: in one 400 wide, the
  // 15-unit tail shows 7.5 wide.
  pictureView_->SetContentMode(plat::ui::ContentMode::kScaleToFill);
  pictureView_->SetUserInteractionEnabled(true);
  locationNameLabel_ = plat::ui::Label::Create();
  locationNameLabel_->SetBackgroundColor(Color::Black().WithAlpha(0.6));
  locationNameLabel_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  locationNameLabel_->SetTextColor(Color::WhiteColor());
  locationNameLabel_->SetFont(Font::SystemFont(14));
  locationNameLabel_->SetClipsToBounds(true);
  // The strip is a child of the picture, so its frames below are in the picture's coordinates.
  pictureView_->AddSubview(locationNameLabel_);
  messageContentView()->AddSubview(pictureView_);
  addTapAndLongPress(*pictureView_, &TLLocationMessageCell::tapPicture, &TLLocationMessageCell::longPressed);
}

std::shared_ptr<plat::ui::Image> TLLocationMessageCell::getImageFromImage(const TLImagePtr& image,
                                                                          uint64_t direction) const {
  return TLBubbleMaskedImage(image, direction);
}

void TLLocationMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageCell::setDataModel(model);
  if (model && model->content) {
    auto location = std::dynamic_pointer_cast<TLLocationMessage>(model->content);
    // Content of another type, or without a name, gives an empty text, so a name from an earlier
    // model does not stay behind.
    locationNameLabel_->SetText(location ? location->locationName.value_or("") : "");
    const TLImagePtr thumb = location ? location->thumbnailImage : nullptr;
    const Rect M = messageContentView()->frame();
    if (model->messageDirection == TLMessageDirectionReceive) {
      messageContentView()->SetFrame(Rect(M.x(), M.y(), 200, 142));
      pictureView_->SetFrame(Rect(0, 0, 200, 142));
      pictureView_->SetImage(getImageFromImage(thumb, TLMessageDirectionReceive));
      // 117 + 25 = 142 puts the strip on the bottom edge. It is 192 wide, 8 less than the picture,
      // with the gap on the tail's side: left here, right for a sent message.
      locationNameLabel_->SetFrame(Rect(8, 117, 192, 25));
    } else {
      const Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
      const double Bw = baseContentView()->bounds().width();
      // 209 is the 200 of the bubble plus a gap of 9. With a base width of 320 and a portrait 46
      // wide, x is 320 - (46 + 209 + 10) = 55, so the bubble ends at 255, where a sent image
      // message would end too.
      messageContentView()->SetFrame(Rect(Bw - (P.width + 209 + 10), M.y(), 200, 142));
      pictureView_->SetFrame(Rect(0, 0, 200, 142));
      pictureView_->SetImage(getImageFromImage(thumb, TLMessageDirectionSend));
      locationNameLabel_->SetFrame(Rect(0, 117, 192, 25));
    }
  }
  // The strip's lower corners follow the bubble's.
  const Rect b = locationNameLabel_->bounds();
  // Built after the strip's frame is set, because the path is made from its bounds and does not
  // follow later changes; code that resizes the strip must make a new mask.
  auto mask = plat::ui::ShapeLayer::Create();
  mask->SetFrame(b);
  mask->SetPath(plat::ui::Path::Rounded(b, 5, plat::ui::kCornerBottomLeft | plat::ui::kCornerBottomRight));
  locationNameLabel_->layer().SetMask(mask);
}

void TLLocationMessageCell::tapPicture(plat::ui::GestureRecognizer&) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

void TLLocationMessageCell::longPressed(plat::ui::GestureRecognizer& g) {
  // Later states of the same press are ignored, so the delegate hears of it once.
  if (g.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongTouchMessageCell)) {
    d->didLongTouchMessageCell(model_, pictureView_);
  }
}
