/*
 * Shows a column of buttons above a point and folds it away again. displayMenuItems sizes the
 * frame, rebuilds buttons and separators and takes first responder status; giving that status up
 * empties the list and brings the height to 0, which is how a closed popup is recognised. A
 * button's tag is its index in menuItems, so a press is turned back into an item there and handed
 * to the delegate after closing.
 */
#include "messaging/ui/input/popup_menu.h"

#include <algorithm>

#include "messaging/ui/utility/kit_utility.h"

using namespace plat::ui;

TLPublicServicePopupMenuView::TLPublicServicePopupMenuView(const Rect& frame) : View(frame) { setup(); }

std::shared_ptr<TLPublicServicePopupMenuView> TLPublicServicePopupMenuView::initWithFrame(const Rect& frame) {
  return Make<TLPublicServicePopupMenuView>(frame);
}

void TLPublicServicePopupMenuView::setup() {
  layer().SetCornerRadius(5);
  layer().SetMasksToBounds(true);
  std::shared_ptr<const Image> bg;
  // The 15 pt caps keep the image's edges unscaled while its middle stretches with the number of
  // rows.
  if (auto image = TLKitUtility::imageNamed("public_service_submenu_bg", kTLKitBundleName))
    bg = image->ResizableImage(EdgeInsets{15, 15, 15, 15}, ImageResizingMode::kStretch);
  backgroudImageView_ = ImageView::Create(bg);
  backgroudImageView_->SetFrame(bounds());
  AddSubview(backgroudImageView_);
}

void TLPublicServicePopupMenuView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  // LayoutSubviews is empty, so the background has to follow the frame here. It is null until
  // setup has made it.
  if (backgroudImageView_) backgroudImageView_->SetFrame(bounds());
}

LabelPtr TLPublicServicePopupMenuView::newLine() {
  auto line = Label::Create();
  line->SetBackgroundColor(Color::RGB255(221, 221, 221));
  return line;
}

void TLPublicServicePopupMenuView::displayMenuItems(const std::vector<TLPublicServiceMenuItemPtr>& items, Point point,
                                                   double width) {
  menuItems = items;
  if (items.empty()) return;
  const double w = std::min(width, kMaxWidth);
  const double x = point.x + (width - w) / 2;
  const double n = static_cast<double>(items.size());
  // Three items give 38 * 3 + 11 = 125; the last button ends at 37 * 3 + 5 = 116, which leaves 9
  // pt below it.
  const double h = 38 * n + 11;
  SetFrame(Rect(x, point.y - 5 - h, w, h));

  for (auto& b : itemViews_) b->RemoveFromSuperview();
  for (auto& s : separators_) s->RemoveFromSuperview();
  itemViews_.clear();
  separators_.clear();

  // The popup owns its buttons and they own this action, so a strong pointer would form a cycle.
  // shared_from_this needs the popup to be held by a shared_ptr already.
  std::weak_ptr<TLPublicServicePopupMenuView> weak =
      std::static_pointer_cast<TLPublicServicePopupMenuView>(shared_from_this());
  for (size_t i = 0; i < items.size(); ++i) {
    const double di = static_cast<double>(i);
    if (i > 0) {
      auto line = newLine();
      // Added after the button above, whose last point it covers: for i = 1 the line is at y 41
      // and button 0 ends at 42.
      line->SetFrame(Rect(12, kRowHeight * di + 4, w - 24, 1));
      AddSubview(line);
      separators_.push_back(line);
    }
    auto button = Button::Create(ButtonType::kCustom, Rect(7, kRowHeight * di + 5, w - 14, kRowHeight));
    button->SetTitle(items[i] ? items[i]->name : std::nullopt, kStateNormal);
    button->SetTitleColor(Color::Black(), kStateNormal);
    button->SetFont(Font::SystemFont(16));
    button->SetTag(static_cast<long>(i));
    button->SetBackgroundColor(Color::WhiteColor());
    button->AddAction(
        [weak](Control& sender, unsigned) {
          if (auto self = weak.lock()) self->onMenuButtonPressed(static_cast<Button&>(sender));
        },
        kTouchDown);
    itemViews_.push_back(button);
    AddSubview(button);
  }
  BecomeFirstResponder();
}

void TLPublicServicePopupMenuView::removeAllSubItems() {
  for (auto& b : itemViews_) b->RemoveFromSuperview();
  for (auto& s : separators_) s->RemoveFromSuperview();
  itemViews_.clear();
  separators_.clear();
  Rect f = frame();
  f.size.height = 0;
  SetFrame(f);
}

void TLPublicServicePopupMenuView::onMenuButtonPressed(Button& button) {
  const long tag = button.tag();
  // An empty displayMenuItems call replaces menuItems but leaves the old buttons, so a tag can
  // point past the list.
  if (tag < 0 || static_cast<size_t>(tag) >= menuItems.size()) return;
  const TLPublicServiceMenuItemPtr item = menuItems[static_cast<size_t>(tag)];
  // The popup drops the button while it closes, inside the button's action.
  auto keep = shared_from_this();
  auto keepButton = button.shared_from_this();
  // Closing comes first, so the delegate already finds the popup at height 0.
  ResignFirstResponder();
  if (auto d = delegate.lock()) d->onPublicServiceMenuItemSelected(item);
}

bool TLPublicServicePopupMenuView::BecomeFirstResponder() {
  View::BecomeFirstResponder();
  return true;
}

bool TLPublicServicePopupMenuView::ResignFirstResponder() {
  View::ResignFirstResponder();
  removeAllSubItems();
  const Rect f = frame();
  SetFrame(Rect(f.origin.x, f.origin.y + f.size.height, f.size.width, f.size.height));
  return true;
}
