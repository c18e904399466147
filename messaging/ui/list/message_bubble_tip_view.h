// The unread badge: a red rounded shape with the count in white, or a plain
// red dot, placed on a corner, edge or the centre of its parent (or of a
// reference rectangle) by one of nine alignments.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/font.h"
#include "platform/ui/view.h"

using TLMessageBubbleTipAlignment = long;

class TLMessageBubbleTipView : public plat::ui::View {
 public:
  explicit TLMessageBubbleTipView(const plat::ui::Rect& frame = plat::ui::Rect{});
  // A badge with a zero frame and the alignment, added to the parent.
  static std::shared_ptr<TLMessageBubbleTipView> initWithParentView(const plat::ui::ViewPtr& parent,
                                                                   TLMessageBubbleTipAlignment alignment);
  void awakeFromNib();

  // The count as text: 1 to 99 the number, 100 and more "···", a blank when
  // numbers are off; 0 and less hides the badge.
  void setBubbleTipNumber(int count);

  const std::string& bubbleTipText() const { return bubbleTipText_; }
  void setBubbleTipText(const std::string& text);
  TLMessageBubbleTipAlignment bubbleTipAlignment() const { return bubbleTipAlignment_; }
  void setBubbleTipAlignment(TLMessageBubbleTipAlignment alignment);
  plat::ui::Point bubbleTipPositionAdjustment() const { return bubbleTipPositionAdjustment_; }
  void setBubbleTipPositionAdjustment(plat::ui::Point adjustment);

  plat::ui::Color bubbleTipTextColor() const { return bubbleTipTextColor_; }
  void setBubbleTipTextColor(plat::ui::Color c);
  plat::ui::Size bubbleTipTextShadowOffset() const { return bubbleTipTextShadowOffset_; }
  void setBubbleTipTextShadowOffset(plat::ui::Size s);
  plat::ui::Color bubbleTipTextShadowColor() const { return bubbleTipTextShadowColor_; }
  void setBubbleTipTextShadowColor(plat::ui::Color c);
  const plat::ui::Font& bubbleTipTextFont() const { return bubbleTipTextFont_; }
  void setBubbleTipTextFont(const plat::ui::Font& f);
  plat::ui::Color bubbleTipBackgroundColor() const { return bubbleTipBackgroundColor_; }
  void setBubbleTipBackgroundColor(plat::ui::Color c);
  // Kept for callers; not drawn.
  plat::ui::Color bubbleTipOverlayColor() const { return bubbleTipOverlayColor_; }
  void setBubbleTipOverlayColor(plat::ui::Color c) { bubbleTipOverlayColor_ = c; }
  // When empty, the superview's frame is the reference (its size only).
  plat::ui::Rect frameToPositionInRelationWith() const { return frameToPositionInRelationWith_; }
  void setFrameToPositionInRelationWith(const plat::ui::Rect& r) { frameToPositionInRelationWith_ = r; }
  bool isShowNotificationNumber() const { return isShowNotificationNumber_; }
  void setIsShowNotificationNumber(bool show) { isShowNotificationNumber_ = show; }

  // The text's size as drawn, widths fixed by character count, rounded up.
  plat::ui::Size sizeOfTextForCurrentSettings() const;

  void LayoutSubviews() override;
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;

 private:
  void init();

  std::string bubbleTipText_;
  TLMessageBubbleTipAlignment bubbleTipAlignment_ = 1;
  plat::ui::Color bubbleTipTextColor_;
  plat::ui::Size bubbleTipTextShadowOffset_{};
  plat::ui::Color bubbleTipTextShadowColor_;
  plat::ui::Font bubbleTipTextFont_;
  plat::ui::Color bubbleTipBackgroundColor_;
  plat::ui::Color bubbleTipOverlayColor_;
  plat::ui::Point bubbleTipPositionAdjustment_{};
  plat::ui::Rect frameToPositionInRelationWith_{};
  bool isShowNotificationNumber_ = false;
};

using TLMessageBubbleTipViewPtr = std::shared_ptr<TLMessageBubbleTipView>;
