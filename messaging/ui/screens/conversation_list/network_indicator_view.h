// The bar above the conversation list while messages cannot flow: a warning
// image and a text, laid out with constraints.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class TLNetworkIndicatorView : public plat::ui::View {
 public:
  // initWithText:
  static std::shared_ptr<TLNetworkIndicatorView> initWithText(const std::string& text);

  std::shared_ptr<plat::ui::ImageView> networkUnreachableImageView;
  std::shared_ptr<plat::ui::Label> networkUnreachableDescriptionLabel;
};
