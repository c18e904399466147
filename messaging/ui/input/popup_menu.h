// The popup list of an official account's sub menu: a rounded list that
// rises above the tapped menu item; it is closed by shrinking to height 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/client/services/public_service_profile.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

class TLPublicServicePopupMenuItemSelectedDelegate {
 public:
  virtual ~TLPublicServicePopupMenuItemSelectedDelegate() = default;
  virtual void onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) = 0;
};

class TLPublicServicePopupMenuView : public plat::ui::View {
 public:
  static constexpr double kMaxWidth = 150;
  static constexpr double kRowHeight = 37;

  explicit TLPublicServicePopupMenuView(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLPublicServicePopupMenuView> initWithFrame(const plat::ui::Rect& frame);

  std::weak_ptr<TLPublicServicePopupMenuItemSelectedDelegate> delegate;
  std::vector<TLPublicServiceMenuItemPtr> menuItems;
  const std::vector<plat::ui::ButtonPtr>& itemViews() const { return itemViews_; }
  const plat::ui::ImageViewPtr& backgroudImageView() const { return backgroudImageView_; }
  // The separators of the current display.
  const std::vector<plat::ui::LabelPtr>& separators() const { return separators_; }

  void SetFrame(const plat::ui::Rect& frame) override;
  void LayoutSubviews() override {}

  // Shows the items with the popup's bottom 5 pt above the point, at most
  // 150 wide and centred over the given width. No items: nothing changes
  // but the kept list.
  void displayMenuItems(const std::vector<TLPublicServiceMenuItemPtr>& items, plat::ui::Point point, double width);
  // Drops the buttons and separators; height 0, origin and width kept.
  void removeAllSubItems();
  void onMenuButtonPressed(plat::ui::Button& button);
  plat::ui::LabelPtr newLine();
  bool isOpen() const { return frame().size.height > 0; }

  bool CanBecomeFirstResponder() const override { return true; }
  bool BecomeFirstResponder() override;
  bool ResignFirstResponder() override;

 private:
  void setup();
  std::vector<plat::ui::ButtonPtr> itemViews_;
  std::vector<plat::ui::LabelPtr> separators_;
  plat::ui::ImageViewPtr backgroudImageView_;
};
