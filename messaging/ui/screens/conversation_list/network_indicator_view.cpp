#include "messaging/ui/screens/conversation_list/network_indicator_view.h"

#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/layout_constraint.h"

using plat::ui::Color;
using plat::ui::LayoutAttribute;
using plat::ui::LayoutConstraint;
using plat::ui::LayoutRelation;
using plat::ui::View;

std::shared_ptr<TLNetworkIndicatorView> TLNetworkIndicatorView::initWithText(const std::string& text) {
  auto bar = View::Make<TLNetworkIndicatorView>();
  auto image = TLKitUtility::imageNamed("network_status_warning", kTLKitBundleName);
  bar->networkUnreachableImageView = plat::ui::ImageView::Create(image);
  bar->networkUnreachableImageView->SetTranslatesAutoresizingMaskIntoConstraints(false);
  auto label = View::Make<plat::ui::Label>();
  label->SetText(text);
  label->SetTextColor(Color::RGB255(140, 140, 140));
  label->SetFont(plat::ui::Font::SystemFont(15));
  label->SetBackgroundColor(Color::Clear());
  label->SetTranslatesAutoresizingMaskIntoConstraints(false);
  bar->networkUnreachableDescriptionLabel = label;
  bar->AddSubview(bar->networkUnreachableImageView);
  bar->AddSubview(label);

  const double w = image ? image->size().width : 0;
  const double h = image ? image->size().height : 0;
  const std::map<std::string, plat::ui::ViewPtr> views = {
      {"_networkUnreachableImageView", bar->networkUnreachableImageView},
      {"_networkUnreachableDescriptionLabel", label}};
  bar->AddConstraints(plat::ui::ConstraintsWithVisualFormat(
      "H:|-26-[_networkUnreachableImageView(==width)]-10-[_networkUnreachableDescriptionLabel]-5-|", 0,
      {{"width", w}}, views));
  bar->AddConstraints(plat::ui::ConstraintsWithVisualFormat("V:|-8-[_networkUnreachableImageView(>=height)]", 0,
                                                            {{"height", h}}, views));
  bar->AddConstraint(LayoutConstraint::Create(label.get(), LayoutAttribute::kTop, LayoutRelation::kEqual,
                                              bar->networkUnreachableImageView.get(), LayoutAttribute::kTop, 1, 2));
  return bar;
}
