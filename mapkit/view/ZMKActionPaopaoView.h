// The callout bubble shown above a selected annotation view: a standard
// bubble (a stretchable picture in two halves with a title and an optional
// detail line between optional accessory views) or a wrapper round an
// application's own view. A tap goes to the delegate. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/ZMKActionPaopaoViewDelegate.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace _zenmo_framework {

// The standard bubble: two picture halves and two single-line labels.
class PaopaoButton : public plat::ui::Control {
 public:
  using Rect = plat::ui::Rect;
  static std::shared_ptr<PaopaoButton> initWithLeftImage(const std::string& leftImage,
                                                         const std::string& highlightedLeftImage,
                                                         const CGRect& leftStretchRect,
                                                         const std::string& rightImage,
                                                         const std::string& highlightedRightImage,
                                                         const CGRect& rightStretchRect);
  PaopaoButton() = default;

  // Lays the labels out and sizes the picture to the texts (detail may be
  // none).
  void setText(const std::string& text, const std::optional<std::string>& detailText);
  void adjustPaopaoForWidth(double width, double leftOffset);
  // Both halves show their highlighted images; the control's own state is
  // left as it was.
  void SetHighlighted(bool highlighted) override;

  double maxWidth() const { return maxWidth_; }
  void setMaxWidth(double w) { maxWidth_ = w; }
  double minWidth() const { return minWidth_; }
  void setMinWidth(double w) { minWidth_ = w; }
  double paopaoHeight() const { return paopaoHeight_; }
  void setPaopaoHeight(double h) { paopaoHeight_ = h; }
  const std::shared_ptr<plat::ui::Label>& label() const { return label_; }
  const std::shared_ptr<plat::ui::Label>& detailLabel() const { return detailLabel_; }
  // The labels' texts as last set; none before the first set.
  const std::optional<std::string>& labelText() const { return labelText_; }
  const std::optional<std::string>& detailLabelText() const { return detailText_; }
  const std::shared_ptr<plat::ui::ImageView>& leftImageView() const { return leftImageView_; }
  const std::shared_ptr<plat::ui::ImageView>& rightImageView() const { return rightImageView_; }

 private:
  void initElements();
  std::shared_ptr<plat::ui::ImageView> leftImageView_, rightImageView_;
  std::shared_ptr<plat::ui::Label> label_, detailLabel_;
  std::optional<std::string> labelText_, detailText_;
  double minWidth_ = 86, maxWidth_ = 300;
  double p_ = 5;
  double paopaoHeight_ = 41;
};

class ZMKActionPaopaoView : public plat::ui::View {
 public:
  using Point = plat::ui::Point;
  // Either view may be null.
  static std::shared_ptr<ZMKActionPaopaoView> initWithLeftView(const plat::ui::ViewPtr& left,
                                                               const plat::ui::ViewPtr& right);
  // A null view gives the standard bubble without accessories.
  static std::shared_ptr<ZMKActionPaopaoView> initWithCustomView(const plat::ui::ViewPtr& custom);
  static std::shared_ptr<ZMKActionPaopaoView> init() { return initWithLeftView(nullptr, nullptr); }
  ZMKActionPaopaoView() = default;
  ~ZMKActionPaopaoView() override;

  void setText(const std::string& text, const std::optional<std::string>& detailText);
  // The middle of the bottom edge goes to the point.
  void showAtPoint(Point p);
  void onClickContentButton();

  std::shared_ptr<ZMKActionPaopaoViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ZMKActionPaopaoViewDelegate>& d) { delegate_ = d; }
  const std::shared_ptr<PaopaoButton>& paopaoButton() const { return paopaoButton_; }
  const std::shared_ptr<PaopaoButton>& getPaopaoButton() const { return paopaoButton_; }
  bool getIsCustom() const { return isCustom_; }
  void setIsCustom(bool c) { isCustom_ = c; }
  int accessoryWidth() const { return accessoryWidth_; }

  // The bubble picture's names and stretch rectangles.
  static std::string middlePaopaoLeftImage() { return "icon_paopao_middle_left"; }
  static std::string middlePaopaoLeftHighlightedImage() { return "icon_paopao_middle_left_highlighted"; }
  static CGRect middlePaopaoLeftImageStretchRect() { return CGRect{{10, 0}, {0, 0}}; }
  static std::string middlePaopaoRightImage() { return "icon_paopao_middle_right"; }
  static std::string middlePaopaoRightHighlightedImage() { return "icon_paopao_middle_right_highlighted"; }
  static CGRect middlePaopaoRightImageStretchRect() { return CGRect{{9, 0}, {0, 0}}; }

 private:
  void initPaopaoButton();
  plat::ui::ViewPtr leftView_, rightView_;
  int accessoryWidth_ = 0;
  std::shared_ptr<PaopaoButton> paopaoButton_;
  bool isCustom_ = false;
  std::weak_ptr<ZMKActionPaopaoViewDelegate> delegate_;
};

}  // namespace _zenmo_framework
