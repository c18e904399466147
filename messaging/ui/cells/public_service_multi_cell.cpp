/*
 * Shows a message of several articles as a table inside one message cell: the first article as a
 * large picture with the title over it, the others as short rows with a small picture.
 * setDataModel builds a new table for each model, sized by getCellHeight, and makes the cell its
 * data source and delegate. The table then asks the cell for count, heights and rows, and these
 * answers read the articles from model_. Both row kinds share showArticle and onTaped of their
 * base class, which fill in the article and pass a tapped link to the delegate.
 */
#include "messaging/ui/cells/public_service_multi_cell.h"

#include <algorithm>

#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// The two row classes have separate reuse identifiers, so a dequeued row is of the class its
// position needs.
constexpr char kHeaderIdentifier[] = "mpnewscellheadercell";
constexpr char kContentIdentifier[] = "mpnewscellcontentcell";

// Used both to draw and to measure titles; a different font in either place would make the label
// frames miss the text.
Font TitleFont() { return Font::PreferredFont(plat::ui::TextStyle::kSubheadline); }

// Unrounded; an empty title is 0 x 0.
Size TitleSize(const std::string& text, double width) {
  if (text.empty()) return {0, 0};
  if (TLSystemVersionBelow(7))
    return plat::ui::SizeWithFont(text, TitleFont(), Size{width, 2000}, plat::ui::LineBreakMode::kTruncateTail);
  return plat::ui::BoundingRectWithSize(text, Size{width, 2000}, 35, {.font = TitleFont()}).size;
}

std::string Text(const TLText& t) { return t.value_or(""); }

// An article picture: clipped to its rounded corners, filling its frame.
std::shared_ptr<plat::ui::URLImageView> Picture(const Rect& frame, double cornerRadius) {
  auto picture = plat::ui::View::Make<plat::ui::URLImageView>(frame);
  picture->layer().SetCornerRadius(cornerRadius);
  picture->SetClipsToBounds(true);
  picture->SetContentMode(plat::ui::ContentMode::kScaleAspectFill);
  return picture;
}

void SetHeight(plat::ui::View& v, double h) {
  Rect f = v.frame();
  f.size.height = h;
  v.SetFrame(f);
}

}  // namespace

// ---- The two article rows.

TLPublicServiceArticleRow::TLPublicServiceArticleRow(const std::string& reuseIdentifier)
    : TableViewCell(plat::ui::TableViewCellStyle::kDefault, reuseIdentifier) {}

// Needs headerImageView and headerLabel to be set, as both initWithFrame functions do. A null
// article clears the picture and the title and turns the tap off.
void TLPublicServiceArticleRow::showArticle(const TLRichContentItemPtr& article) {
  richContent = article;
  const std::string picture = article ? Text(article->imageURL) : "";
  // Only web pictures load.
  if (TLIsHttpURL(picture)) {
    headerImageView->SetImageWithURL(picture, nullptr);
  } else {
    headerImageView->CancelLoad();
    headerImageView->SetImage(nullptr);
  }
  headerLabel->SetText(article ? Text(article->title) : "");
  // Made once per row, however many articles it goes on to show. The weak pointer is typed as
  // View, and the cast back holds because the recognizer is made by this very row.
  if (!tap_) {
    std::weak_ptr<plat::ui::View> weak = weak_from_this();
    tap_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
      if (auto self = weak.lock()) static_cast<TLPublicServiceArticleRow&>(*self).onTaped();
    });
    AddGestureRecognizer(tap_);
  }
  // A link that is not http(s) counts as none.
  tap_->SetEnabled(article && TLIsHttpURL(Text(article->url)));
}

void TLPublicServiceArticleRow::onTaped() {
  if (!richContent || !TLIsHttpURL(Text(richContent->url))) return;
  auto d = publicServiceDelegate.lock();
  if (!d || !d->respondsTo(TLPublicServiceMessageCellDelegateMethod::didTapUrlInPublicServiceMessageCell)) return;
  // A row holds its article but not the message, so the model passed is null and delegates must
  // allow for that.
  d->didTapUrlInPublicServiceMessageCell(*richContent->url, nullptr);
}

std::shared_ptr<TLPublicServiceMultiImgTxtCellHeaderCell> TLPublicServiceMultiImgTxtCellHeaderCell::initWithFrame(
    const Rect& frame, const std::string& reuseIdentifier) {
  auto row = plat::ui::View::Make<TLPublicServiceMultiImgTxtCellHeaderCell>(reuseIdentifier);
  row->SetFrame(frame);
  // Only the width of the given frame matters for the size; the height is set to 170. With a width
  // of 272 the picture is 252 by 150, 10 from each edge.
  SetHeight(*row, 170);
  row->layer().SetCornerRadius(4);
  row->SetClipsToBounds(true);
  const double W = row->frame().width();
  row->headerImageView = Picture(Rect{10, 10, W - 10 - 10, 170 - 10 - 10}, 2);
  row->headerLabel = plat::ui::Label::Create();
  row->headerLabel->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  row->headerLabel->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  row->headerLabel->SetNumberOfLines(0);
  row->headerLabel->SetTextColor(Color::WhiteColor());
  row->headerLabel->SetFont(TitleFont());
  row->headerLabel->SetBackgroundColor(Color::Black());
  row->headerLabel->SetAlpha(0.5);
  row->AddSubview(row->headerImageView);
  // Added after the picture, so the half-transparent title strip lies on top of it.
  row->AddSubview(row->headerLabel);
  return row;
}

const std::shared_ptr<plat::ui::View>& TLPublicServiceMultiImgTxtCellHeaderCell::line() {
  if (!line_) {
    line_ = plat::ui::View::Create();
    line_->SetBackgroundColor(Color::RGB255(221, 221, 221, 1));
    contentView()->AddSubview(line_);
  }
  return line_;
}

void TLPublicServiceMultiImgTxtCellHeaderCell::setRichContent(const TLRichContentItemPtr& article) {
  showArticle(article);
  const double rowH = frame().height();
  // The strip is as high as the title needs, within 30 and 150, the latter being the picture's
  // full height. In a row 170 high, a title 40 high gives a strip from 120 to 160, ending level
  // with the picture. showArticle has to run first, as the title is read back from the label.
  const double t = std::clamp(TitleSize(headerLabel->text(), frame().width() - 10 - 10).height, 30.0, 150.0);
  headerLabel->SetFrame(Rect{10, rowH - t - 10, headerImageView->frame().width(), t});
  line()->SetFrame(Rect{0, rowH + 2, contentView()->frame().width() + 20, 1});
}

std::shared_ptr<TLPublicServiceMultiImgTxtCellContentCell> TLPublicServiceMultiImgTxtCellContentCell::initWithFrame(
    const Rect& frame, const std::string& reuseIdentifier) {
  auto row = plat::ui::View::Make<TLPublicServiceMultiImgTxtCellContentCell>(reuseIdentifier);
  row->SetFrame(frame);
  SetHeight(*row, 150);
  const double W = row->frame().width();
  row->headerImageView = Picture(Rect{W - 10 - 50, 5, 50, 50}, 4);
  row->headerLabel = plat::ui::Label::Create();
  row->headerLabel->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  row->headerLabel->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  row->headerLabel->SetNumberOfLines(2);
  row->headerLabel->SetFont(TitleFont());
  row->AddSubview(row->headerImageView);
  row->AddSubview(row->headerLabel);
  return row;
}

// Only the width depends on the title; the height is 50 for every article. A row 272 wide measures
// the title within 202, so the label, starting at 10, has room up to 212, where the picture
// begins.
Size TLPublicServiceMultiImgTxtCellContentCell::getContentCellSize(const TLRichContentItem& article, double width) {
  return Size{TitleSize(Text(article.title), width - 10 - 10 - 50).width, 50};
}

const std::shared_ptr<plat::ui::View>& TLPublicServiceMultiImgTxtCellContentCell::line() {
  if (!line_) {
    line_ = plat::ui::View::Create();
    line_->SetBackgroundColor(Color::RGB255(221, 221, 221, 1));
    AddSubview(line_);
  }
  return line_;
}

// Reads isShowline, so that has to be set before the call, as CellForRow does.
void TLPublicServiceMultiImgTxtCellContentCell::setRichContent(const TLRichContentItemPtr& article) {
  showArticle(article);
  const Size size = article ? getContentCellSize(*article, frame().width()) : Size{0, 50};
  headerLabel->SetFrame(Rect{10, 3, size.width, size.height});
  SetHeight(*this, 50 + 20);
  // A row shown last after showing a middle article has no line.
  if (isShowline) line()->SetFrame(Rect{0, headerImageView->frame().height() + 10, contentView()->frame().width() + 20, 1});
  // Uses line_ and not line(), so a row that has never shown a separator does not get one made
  // just to be hidden.
  if (line_) line_->SetHidden(!isShowline);
}

// ---- The message cell.

double TLPublicServiceMultiImgTxtCell::getCellHeight(const TLPublicServiceMultiRichContentMessage& content,
                                                     double width) {
  // The first article adds the header height and each later one 50 + 10 + 5 = 65, so three
  // articles give the header height plus 130. A null article after the first counts as 50 too. The
  // 24 taken off on both sides is the table's inset in setDataModel.
  double h = 0;
  for (size_t i = 0; i < content.richConents.size(); ++i) {
    if (i == 0) {
      h += TLPublicServiceMultiImgTxtCellHeaderCell::getHeaderCellHeight();
    } else {
      const auto& a = content.richConents[i];
      const double row = a ? TLPublicServiceMultiImgTxtCellContentCell::getContentCellSize(*a, width - 24 - 24).height
                           : 50;
      h += row + 10 + 5;
    }
  }
  return h;
}

const plat::ui::ViewPtr& TLPublicServiceMultiImgTxtCell::container() {
  if (!container_) {
    container_ = plat::ui::View::Create();
    contentView()->AddSubview(container_);
  }
  return container_;
}

const plat::ui::TableViewPtr& TLPublicServiceMultiImgTxtCell::tableView() {
  if (!tableView_) {
    tableView_ = plat::ui::TableView::Create(Rect{}, plat::ui::TableViewStyle::kPlain);
    container()->AddSubview(tableView_);
  }
  return tableView_;
}

// The pointer leads into content that model_ keeps alive, so callers use it at once and do not
// store it. Null means no model or content of another type.
const std::vector<TLRichContentItemPtr>* TLPublicServiceMultiImgTxtCell::articles() const {
  auto content = model_ ? std::dynamic_pointer_cast<TLPublicServiceMultiRichContentMessage>(model_->content) : nullptr;
  return content ? &content->richConents : nullptr;
}

void TLPublicServiceMultiImgTxtCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageBaseCell::setDataModel(model);
  // The table is replaced and not refilled, so no rows of the former message stay in view.
  tableView()->RemoveFromSuperview();
  auto content = model ? std::dynamic_pointer_cast<TLPublicServiceMultiRichContentMessage>(model->content) : nullptr;
  const TLPublicServiceMultiRichContentMessage empty;
  const double W = frame().width();
  // No article: an empty table 0 high.
  const double h = std::max(0.0, getCellHeight(content ? *content : empty, W) - 5);
  // The table starts 5 down and is 5 less high than getCellHeight's result, so its lower edge
  // falls at that height.
  auto table = plat::ui::TableView::Create(Rect{24, 5, W - 24 - 24, h},
                                           plat::ui::TableViewStyle::kPlain);
  tableView_ = table;
  auto self = std::static_pointer_cast<TLPublicServiceMultiImgTxtCell>(shared_from_this());
  table->SetDataSource(std::weak_ptr<plat::ui::TableViewDataSource>(self));
  table->SetTableDelegate(std::weak_ptr<plat::ui::TableViewDelegate>(self));
  table->layer().SetCornerRadius(4);
  table->SetClipsToBounds(true);
  table->SetSeparatorStyle(plat::ui::TableViewCellSeparatorStyle::kNone);
  table->SetTableFooterView(plat::ui::View::Create());
  table->SetScrollEnabled(false);
  baseContentView()->AddSubview(table);
  // Comes last because a reload asks the data source and the delegate set above.
  table->ReloadData();
}

long TLPublicServiceMultiImgTxtCell::NumberOfRows(plat::ui::TableView&, long) {
  const auto* list = articles();
  return list ? static_cast<long>(list->size()) : 0;
}

plat::ui::TableViewCellPtr TLPublicServiceMultiImgTxtCell::CellForRow(plat::ui::TableView& table,
                                                                     const plat::ui::IndexPath& path) {
  const auto* list = articles();
  if (!list || path.row < 0 || path.row >= static_cast<long>(list->size())) return nullptr;
  const TLRichContentItemPtr& article = (*list)[static_cast<size_t>(path.row)];
  if (path.row == 0) {
    // The cast gives null both when no row is waiting for reuse and when the row is of another
    // class; either way a new one is made with the table's width.
    auto row = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCellHeaderCell>(
        table.DequeueReusableCell(kHeaderIdentifier));
    if (!row) row = TLPublicServiceMultiImgTxtCellHeaderCell::initWithFrame(table.frame(), kHeaderIdentifier);
    // Set on each use, because a reused row may still hold an earlier delegate.
    row->publicServiceDelegate = publicServiceDelegate_;
    row->setRichContent(article);
    return row;
  }
  auto row = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCellContentCell>(
      table.DequeueReusableCell(kContentIdentifier));
  if (!row) row = TLPublicServiceMultiImgTxtCellContentCell::initWithFrame(table.frame(), kContentIdentifier);
  // False only for the last row: with three articles, row 1 has a separator and row 2 has none.
  row->isShowline = path.row != static_cast<long>(list->size()) - 1;
  row->publicServiceDelegate = publicServiceDelegate_;
  row->setRichContent(article);
  return row;
}

std::optional<double> TLPublicServiceMultiImgTxtCell::HeightForRow(plat::ui::TableView& table,
                                                                  const plat::ui::IndexPath& path) {
  // Row 0 is answered without looking at the list. Later rows come to 50 + 10 = 60, whether or not
  // their article is there.
  if (path.row == 0) return TLPublicServiceMultiImgTxtCellHeaderCell::getHeaderCellHeight();
  const auto* list = articles();
  const bool known = list && path.row < static_cast<long>(list->size()) && (*list)[static_cast<size_t>(path.row)];
  const double h = known ? TLPublicServiceMultiImgTxtCellContentCell::getContentCellSize(
                               *(*list)[static_cast<size_t>(path.row)], table.frame().width())
                               .height
                         : 50;
  return h + 10;
}
