// The rich-content (image and text) message cell: a white card with the
// title, a 60 x 60 picture and the digest; a tap hands the article's link to
// the delegate.
#pragma once

#include <memory>

#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/message_cell.h"
#include "platform/ui/image_view.h"
#include "platform/ui/url_image_view.h"

class TLRichContentMessageCell : public TLMessageCell {
 public:
  explicit TLRichContentMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageCell(frame) {}

  void setDataModel(const TLMessageModelPtr& model) override;
  void tapBubbleBackgroundViewEvent(plat::ui::GestureRecognizer& g);
  void longPressed(plat::ui::GestureRecognizer& g);
  void tapMessage();

  const std::shared_ptr<plat::ui::ImageView>& bubbleBackgroundView() const { return bubbleBackgroundView_; }
  const TLAttributedLabelPtr& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<plat::ui::URLImageView>& richContentImageView() const { return richContentImageView_; }
  const TLAttributedLabelPtr& digestLabel() const { return digestLabel_; }

 protected:
  void initializeCell() override {
    TLMessageCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  std::shared_ptr<plat::ui::ImageView> bubbleBackgroundView_;
  TLAttributedLabelPtr titleLabel_;
  std::shared_ptr<plat::ui::URLImageView> richContentImageView_;
  std::shared_ptr<const plat::ui::Image> placeholder_;
  TLAttributedLabelPtr digestLabel_;
};
