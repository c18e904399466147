/*
 * Builds a profile row with a title on the left and a wrapped text on the right, as tall as the
 * taller of the two needs. init makes the cell and runs setup, which creates the labels; setTitle
 * then fills them and has updateFrame measure, place and size everything from the cell's current
 * width. Measuring, the content's top and the line drawing are free functions that hold no state,
 * so other rows can use them too.
 */
#include "messaging/ui/screens/public_service_profile_plain_cell.h"

#include <algorithm>

#include "messaging/ui/cells/attributed_label.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

// Unrounded, as the rows were measured on the platform.
Size TLProfileRowTextSize(const std::string& text, const Font& font, Size bound) {
  if (text.empty()) return {0, 0};
  if (TLSystemVersionBelow(7)) return plat::ui::SizeWithFont(text, font, bound, plat::ui::LineBreakMode::kTruncateTail);
  return plat::ui::BoundingRectWithSize(text, bound, 35, {.font = font}).size;
}

// A title no taller than the content leaves both tops at 10. Otherwise the content is centred on
// the title and moved by half the difference in x-height: heights 40 and 20 with x-heights 2 apart
// give 10 + 1 + 10 = 21.
double TLProfileRowContentY(double titleHeight, double contentHeight, const Font& titleFont, const Font& contentFont) {
  if (titleHeight <= contentHeight) return 10;
  // Single precision, as the row was measured on the platform.
  const float th = static_cast<float>(titleHeight), ch = static_cast<float>(contentHeight);
  const float dx = static_cast<float>(titleFont.xHeight()) - static_cast<float>(contentFont.xHeight());
  return (th - ch) / 2.0f + dx / 2.0f + 10.0f;
}

// The lines take the size of r but not its origin, so they fit a rect that starts at 0, 0. At a
// width of 320 they run from x 5 to 315.
void TLDrawProfileRowLines(plat::ui::GraphicsContext& ctx, const Rect& r) {
  ctx.SetFillColor(plat::ui::Color::Clear());
  ctx.FillRect(r);
  ctx.SetStrokeColor(plat::ui::Color::WhiteColor());
  ctx.StrokeRect(Rect{5, -1, r.width() - 10, 1});
  ctx.SetStrokeColor(plat::ui::Color::RGB255(226, 226, 226, 1));
  ctx.StrokeRect(Rect{5, r.height(), r.width() - 10, 1});
}

TLPublicServiceProfilePlainCell::TLPublicServiceProfilePlainCell()
    : TableViewCell(plat::ui::TableViewCellStyle::kSubtitle, "hello") {}

// The constructor creates no labels, so a cell made without this function has null title and
// content until setup is called.
std::shared_ptr<TLPublicServiceProfilePlainCell> TLPublicServiceProfilePlainCell::init() {
  auto cell = plat::ui::View::Make<TLPublicServiceProfilePlainCell>();
  cell->setup();
  return cell;
}

void TLPublicServiceProfilePlainCell::setup() {
  Rect f = plat::ui::MainScreenBounds();
  f.size.height = 0;
  SetFrame(f);
  title = plat::ui::Label::Create(Rect{});
  title->SetNumberOfLines(0);
  title->SetFont(Font::SystemFont(18));
  title->SetTextColor(plat::ui::Color::Black());
  title->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  content = plat::ui::Label::Create(Rect{});
  content->SetNumberOfLines(0);
  content->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  content->SetTextColor(plat::ui::Color::Gray());
  content->SetFont(Font::SystemFont(14));
  contentView()->AddSubview(title);
  contentView()->AddSubview(content);
}

void TLPublicServiceProfilePlainCell::setTitle(const std::string& titleText, const std::string& contentText) {
  title->SetText(titleText);
  content->SetText(contentText);
  updateFrame();
}

// Run this again after a change of width, since the content's bound is taken from the frame here.
void TLPublicServiceProfilePlainCell::updateFrame() {
  const double W = frame().width();
  const Font titleFont = Font::SystemFont(18), contentFont = Font::SystemFont(14);
  const Size t = TLProfileRowTextSize(title->text(), titleFont, Size{115, 2000});
  title->SetFrame(Rect{16, 10, t.width, t.height});
  // The content starts at 123 and may be W - 151 wide, so it ends at least 28 short of the right
  // edge: at 320 it gets 169 and ends by 292.
  const Size c = TLProfileRowTextSize(content->text(), contentFont, Size{W - 151, 2000});
  content->SetNumberOfLines(0);
  content->SetContentMode(plat::ui::ContentMode::kTop);
  const double y = TLProfileRowContentY(t.height, c.height, titleFont, contentFont);
  content->SetFrame(Rect{123, y, c.width, c.height});
  // Taken before SizeToFit, which may change the content's frame, so that the row's height rests
  // on the measured sizes. Heights of 22 and 51 give a row of 51 + 10 + 8 = 69.
  const double tallest = std::max(title->frame().height(), content->frame().height());
  content->SizeToFit();
  Rect f = frame();
  f.size.height = tallest + 10 + 8;
  SetFrame(f);
}

void TLPublicServiceProfilePlainCell::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& r) {
  TLDrawProfileRowLines(ctx, r);
}
