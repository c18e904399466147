/*
 * Builds the rows of the account search: a row that shows the keyword and reports a tap to its
 * delegate, a hint cell that holds such a row, and an account cell that colours the keyword in its
 * texts. Make them through their static init functions, because the constructors leave labels,
 * images and the held row null. The account cell's texts pass through TLColourSearchKey with the
 * searchKey of that moment, so the key has to be set before the name and description.
 */
#include "messaging/ui/screens/public_service_search_parts.h"

#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/layout_constraint.h"

using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

TLSearchItemView::TLSearchItemView(const Rect& frame) : View(frame) {}

// setup runs after Make because it calls weak_from_this, which gives an empty pointer until a
// shared_ptr owns the view; from the constructor the tap handler would find nothing to call.
std::shared_ptr<TLSearchItemView> TLSearchItemView::initWithFrame(const Rect& frame) {
  auto view = plat::ui::View::Make<TLSearchItemView>(frame);
  view->setup();
  return view;
}

// The name comes without its extension: default_portrait is looked up as default_portrait.png in
// the kit's bundle under the main bundle's resources.
std::shared_ptr<plat::ui::Image> TLSearchItemView::imageNamed(const std::string& name) {
  return plat::ui::Image::WithContentsOfFile(plat::foundation::MainBundle::ResourcePath() + "/" + kTLKitBundleName +
                                             "/" + name + ".png");
}

void TLSearchItemView::setup() {
  const Font font = Font::PreferredFont(plat::ui::TextStyle::kSubheadline);
  const std::string search = tlkit::Localized("Search");
  Size s{0, 0};
  if (!search.empty())
    s = TLSystemVersionBelow(7)
            ? plat::ui::SizeWithFont(search, font, Size{115, 2000}, plat::ui::LineBreakMode::kTruncateTail)
            : plat::ui::BoundingRectWithSize(search, Size{115, 2000}, 35, {.font = font}).size;
  imageView = plat::ui::ImageView::Create(imageNamed("default_portrait"));
  imageView->SetFrame(Rect{8, 10, 40, 40});
  AddSubview(imageView);
  // Centres the labels on y 30, the middle of the portrait (10 + 40 / 2): a text 20 high starts at
  // 20.
  const double y = 30 - s.height / 2;
  prefixLabel = plat::ui::Label::Create(Rect{60, y, s.width, s.height});
  prefixLabel->SetText("搜索: ");
  prefixLabel->SetFont(font);
  prefixLabel->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  prefixLabel->SetNumberOfLines(1);
  AddSubview(prefixLabel);
  const double x = 60 + s.width + 5;
  // Takes what is left of the row less a margin of 8. With s.width 40 in a view 320 wide, x is 105
  // and the label gets 207. The bounds are read here, so the view needs its proper width before
  // setup.
  key_ = plat::ui::Label::Create(Rect{x, y, bounds().width() - x - 8, s.height});
  key_->SetFont(font);
  key_->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  key_->SetNumberOfLines(1);
  AddSubview(key_);
  keyLabel = key_;
  // The view holds the recogniser, so a strong pointer in the handler would make a cycle and keep
  // the view alive. Locking it also keeps the view in existence while onTaped runs.
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  AddGestureRecognizer(plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
    if (auto self = weak.lock()) static_cast<TLSearchItemView*>(self.get())->onTaped();
  }));
}

void TLSearchItemView::setKeyContent(const std::string& key) {
  if (auto label = keyLabel.lock())
    label->SetAttributedText(plat::ui::AttributedString(key, {.foregroundColor = kTLSearchKeyColor}));
}

// The delegate is held weakly, so a tap does nothing when none was set or it is already gone.
void TLSearchItemView::onTaped() {
  if (auto d = delegate.lock()) d->onSearchItemTapped();
}

// Walks the matches from left to right, gathers those that overlap or touch into one stretch of
// bytes, and colours a stretch once a later one begins or the text ends. For aa on aaa, the match
// at 0 sets the stretch to 0-2, the one at 1 extends it to 0-3, and the last call colours it.
plat::ui::AttributedString TLColourSearchKey(const std::string& text, const std::string& key) {
  plat::ui::AttributedString out(text);
  // find reports an empty key at every position, so it is dealt with before the search.
  if (key.empty()) return out;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a match may not start or end
  // there. The end of the text counts as a boundary.
  auto boundary = [&text](size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  // Overlapping and touching occurrences are coloured as one stretch, and the
  // UTF-16 positions are counted on from the last one: colouring each match
  // on its own, counted from the start, took seconds on a few hundred bytes
  // of repeats.
  size_t counted = 0, units = 0;  // UTF-16 units before byte `counted`
  // Positions must be passed in rising order: the count moves forward from the last one, and a
  // smaller byte would make the unsigned difference wrap. With ab on éab the stretch is bytes 2 to
  // 4, which gives a start of 1 and a length of 2, since é is two bytes but one unit.
  auto unitsAt = [&](size_t byte) {
    units += plat::ui::Utf16Length(std::string_view(text).substr(counted, byte - counted));
    counted = byte;
    return units;
  };
  size_t from = 0, to = 0;  // the stretch being gathered, in bytes
  auto colour = [&] {
    // Nothing has been gathered yet when the first match lies past byte 0.
    if (to == from) return;
    const size_t start = unitsAt(from);
    out.SetAttributes(plat::ui::TextRange{start, unitsAt(to) - start}, {.foregroundColor = kTLSearchKeyColor});
  };
  // Goes on one byte after the match's start, not after its end, or overlapping matches would be
  // missed.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (!boundary(at) || !boundary(at + key.size())) continue;
    // A match that starts at or before the end of the stretch extends it. For ab on abxab the
    // second match is at 3, past 2, so 0-2 is coloured and a new stretch starts at 3.
    if (at > to) {
      colour();
      from = at;
    }
    to = at + key.size();
  }
  // The loop colours a stretch when the next one starts, so the last one is still open here.
  colour();
  return out;
}

TLPublicServiceListViewCell::TLPublicServiceListViewCell(plat::ui::TableViewCellStyle style,
                                                         std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {}

std::shared_ptr<TLPublicServiceListViewCell> TLPublicServiceListViewCell::initWithStyle(
    plat::ui::TableViewCellStyle style, const std::string& reuseIdentifier) {
  auto cell = plat::ui::View::Make<TLPublicServiceListViewCell>(style, reuseIdentifier);
  cell->setup();
  return cell;
}

void TLPublicServiceListViewCell::setup() {
  auto content = contentView();
  headerImageView = plat::ui::View::Make<plat::ui::URLImageView>(Rect{8, 10, 50, 50});
  headerImageView->SetImage(TLSearchItemView::imageNamed("default_portrait"));
  // Without clipping, the picture would show past the rounded corners. At 50 x 50 a radius of 25
  // makes a circle.
  headerImageView->SetClipsToBounds(true);
  if (portraitStyle == 0) headerImageView->layer().SetCornerRadius(4);
  else if (portraitStyle == 1) headerImageView->layer().SetCornerRadius(25);
  content->AddSubview(headerImageView);
  nameLabel = plat::ui::Label::Create();
  nameLabel->SetFont(Font::SystemFont(18));
  nameLabel->SetTextColor(plat::ui::Color::Black());
  nameLabel->SetNumberOfLines(1);
  describeLabel = plat::ui::Label::Create();
  describeLabel->SetFont(Font::SystemFont(14));
  describeLabel->SetTextColor(plat::ui::Color::Gray());
  describeLabel->SetNumberOfLines(2);
  describeLabel->SetLineBreakMode(plat::ui::LineBreakMode::kTruncateTail);
  for (const plat::ui::ViewPtr& v : {plat::ui::ViewPtr(nameLabel), plat::ui::ViewPtr(describeLabel)}) {
    // Otherwise the label's frame would be turned into constraints of its own, which would
    // conflict with those below.
    v->SetTranslatesAutoresizingMaskIntoConstraints(false);
    content->AddSubview(v);
  }
  using plat::ui::LayoutAttribute;
  using plat::ui::LayoutConstraint;
  using plat::ui::LayoutRelation;
  View* portrait = headerImageView.get();
  View* c = content.get();
  // The labels start at 8 + 50 + 8 = 66, beside the portrait's fixed frame. The introduction hangs
  // 4 below the name, so it moves down with a taller name.
  for (auto& k : std::vector<plat::ui::LayoutConstraintPtr>{
           LayoutConstraint::Create(nameLabel.get(), LayoutAttribute::kLeft, LayoutRelation::kEqual, portrait,
                                    LayoutAttribute::kRight, 1, 8),
           LayoutConstraint::Create(nameLabel.get(), LayoutAttribute::kTop, LayoutRelation::kEqual, c,
                                    LayoutAttribute::kTop, 1, 10),
           LayoutConstraint::Create(describeLabel.get(), LayoutAttribute::kLeft, LayoutRelation::kEqual, portrait,
                                    LayoutAttribute::kRight, 1, 8),
           LayoutConstraint::Create(describeLabel.get(), LayoutAttribute::kRight, LayoutRelation::kLessThanOrEqual, c,
                                    LayoutAttribute::kRight, 1, 8),
           LayoutConstraint::Create(describeLabel.get(), LayoutAttribute::kTop, LayoutRelation::kEqual,
                                    nameLabel.get(), LayoutAttribute::kBottom, 1, 4),
           LayoutConstraint::Create(describeLabel.get(), LayoutAttribute::kBottom, LayoutRelation::kLessThanOrEqual, c,
                                    LayoutAttribute::kBottom, 1, 4)})
    content->AddConstraint(k);
  UpdateConstraints();
}

plat::ui::AttributedString TLPublicServiceListViewCell::getAttributedStringWith(const std::string& text) const {
  return TLColourSearchKey(text, searchKey);
}

// The colour is worked out when the text is set; a later change of searchKey shows after the next
// call.
void TLPublicServiceListViewCell::setName(const std::optional<std::string>& name) {
  if (name) nameLabel->SetAttributedText(getAttributedStringWith(*name));
}

void TLPublicServiceListViewCell::setDescription(const std::optional<std::string>& description) {
  if (description) describeLabel->SetAttributedText(getAttributedStringWith(*description));
}

void TLPublicServiceListViewCell::setPortraitUrl(const std::optional<std::string>& url) {
  auto placeholder = TLSearchItemView::imageNamed("default_portrait");
  if (url && TLIsHttpURL(*url)) {
    headerImageView->SetImageWithURL(*url, placeholder);
  } else {
    // A load begun for an earlier account in a reused cell could still finish and replace the
    // placeholder, so it is cancelled first.
    headerImageView->CancelLoad();
    headerImageView->SetImage(placeholder);
  }
}

TLPublicServiceSearchHintCell::TLPublicServiceSearchHintCell(const Rect& frame)
    : TableViewCell(plat::ui::TableViewCellStyle::kDefault, "") {
  SetFrame(frame);
}

// item is created here and not in the constructor, and setSearchKey uses it without a check, so
// make the cell through this function.
std::shared_ptr<TLPublicServiceSearchHintCell> TLPublicServiceSearchHintCell::initWithFrame(const Rect& frame) {
  auto cell = plat::ui::View::Make<TLPublicServiceSearchHintCell>(frame);
  cell->item = TLSearchItemView::initWithFrame(frame);
  return cell;
}

void TLPublicServiceSearchHintCell::setSearchKey(const std::string& key) { item->setKeyContent(key); }
