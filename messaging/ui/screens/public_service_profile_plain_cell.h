// The profile screen's row of a title and a wrapped text beside it, sized to
// its texts, with a thin line above and below.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

class TLPublicServiceProfilePlainCell : public plat::ui::TableViewCell {
 public:
  TLPublicServiceProfilePlainCell();
  static std::shared_ptr<TLPublicServiceProfilePlainCell> init();
  void setup();
  void setTitle(const std::string& title, const std::string& content);
  void updateFrame();
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;

  std::shared_ptr<plat::ui::Label> title;
  std::shared_ptr<plat::ui::Label> content;
};
