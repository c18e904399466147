// The profile screen's row of a title and a wrapped text beside it, sized to
// its texts, with a thin line above and below.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/font.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

// What the profile rows share: a text's size within a bound (the empty text
// is 0 x 0), the content's top beside a taller title, and the thin lines.
plat::ui::Size TLProfileRowTextSize(const std::string& text, const plat::ui::Font& font, plat::ui::Size bound);
double TLProfileRowContentY(double titleHeight, double contentHeight, const plat::ui::Font& titleFont,
                            const plat::ui::Font& contentFont);
void TLDrawProfileRowLines(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect);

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
