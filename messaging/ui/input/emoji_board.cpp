/*
 * Lays out a horizontally paged emoji picker with a dot indicator and passes taps to a weakly held
 * delegate. The list is read first, page counts are derived from it and the board's width, and the
 * scroll view is sized from them before buttons go in. Buttons are made up to two pages at a time,
 * first while building and then when a drag starts; emojiLoadedPage records how far this has come.
 * A scroll that has come to rest sets the current dot, and a value change of the indicator scrolls
 * to its page.
 */
#include "messaging/ui/input/emoji_board.h"

#include <algorithm>
#include <cstdlib>

#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/plist/plist.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

constexpr double kAreaHeight = 175;
constexpr double kEmojiSize = 30;
constexpr double kStepAcross = 42;
constexpr double kStepDown = 47;
constexpr double kEdge = 18;
constexpr double kTop = 17;

// Parses the leading number of the version, so 6.1.3 reads as 6.1, and 10.2 compares as a number
// where a string comparison would put it below 7. Text without a leading number gives 0 and counts
// as below 7.
bool SystemBelow7() { return std::strtod(plat::device::SystemVersion().c_str(), nullptr) < 7.0; }

}  // namespace

// ---- TLEmojiPageControl ------------------------------------------------------

TLEmojiPageControl::TLEmojiPageControl(const Rect& frame) : PageControl(frame) {
  activeImage_ = TLKitUtility::imageNamed("emoji_pagecontrol_selected", kTLKitBundleName);
  inactiveImage_ = TLKitUtility::imageNamed("emoji_pagecontrol_normol", kTLKitBundleName);
  SetHidesForSinglePage(true);
  SetEnabled(false);
  PageControl::SetCurrentPage(0);
}

std::shared_ptr<TLEmojiPageControl> TLEmojiPageControl::initWithFrame(const Rect& frame) {
  return Make<TLEmojiPageControl>(frame);
}

void TLEmojiPageControl::setCurrentPage(long page) {
  // The page is stored first because updateDots compares currentPage() with the index of each dot.
  PageControl::SetCurrentPage(page);
  updateDots();
}

void TLEmojiPageControl::updateDots() {
  // Subview i is taken as the dot of page i: an ImageView gets the image itself, another kind of
  // view gets it as layer contents. Without subviews the loop does nothing, and the dots come from
  // DrawRect, which picks between the same two images.
  const auto& views = subviews();
  for (size_t i = 0; i < views.size(); ++i) {
    const auto& image = static_cast<long>(i) == currentPage() ? activeImage_ : inactiveImage_;
    if (auto* iv = dynamic_cast<ImageView*>(views[i].get())) {
      iv->SetImage(image);
    } else if (image) {
      views[i]->layer().SetContents(image);
    }
  }
  SetNeedsDisplay();
}

void TLEmojiPageControl::DrawRect(GraphicsContext& ctx, const Rect& r) {
  const long pages = numberOfPages();
  if (pages == 0 || (pages == 1 && hidesForSinglePage())) return;
  // The platform's dot places, each dot an image.
  constexpr double kDot = 7, kGap = 9;
  const Size s = SizeForNumberOfPages(pages);
  // Centres the row, then places dots 16 points apart (7 of dot, 9 of gap): starting at x 100 they
  // fall at 100, 116 and 132. A missing image leaves its place blank without shifting the rest.
  double x = r.x() + (r.width() - s.width) / 2;
  const double y = r.y() + (r.height() - kDot) / 2;
  for (long i = 0; i < pages; ++i, x += kDot + kGap) {
    const auto& image = i == currentPage() ? activeImage_ : inactiveImage_;
    if (image) ctx.DrawImage(*image, Rect(x, y, kDot, kDot));
  }
}

// ---- TLEmojiBoardView ----------------------------------------------------------

TLEmojiBoardView::TLEmojiBoardView(const Rect& frame) : View(frame) {}

std::shared_ptr<TLEmojiBoardView> TLEmojiBoardView::initWithFrame(const Rect& frame) {
  auto board = Make<TLEmojiBoardView>(frame);
  // Build calls shared_from_this, which needs a shared_ptr that already owns the board, so this
  // step can't move into the constructor.
  board->Build();
  return board;
}

std::optional<std::vector<std::string>> TLEmojiBoardView::ReadEmojiList() {
  const auto root =
      plat::plist::ReadFile(plat::foundation::MainBundle::ResourcePath() + "/" + kEmojiFileName);
  // A root that is not an array counts as a missing file.
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& entry : *root) {
    if (entry.is_string()) list.push_back(entry.get<std::string>());
  }
  return list;
}

void TLEmojiBoardView::generateDefaultLayoutParameters() {
  emojiSpanHorizontal = 47;
  emojiSpanVertial = 42;
  emojiRow = 3;
  emojiMariginHorizontalMin = 6;
  emojiTotal = faceEmojiArray ? static_cast<int32_t>(faceEmojiArray->size()) : 0;
  const int32_t W = static_cast<int32_t>(width_);
  // Whole-number arithmetic: columns of 42 points, with one given up when W % 44 is 11 or less. At
  // width 320 the remainder is 12 and 7 columns stay; at 360 it is 8, so 8 columns become 7 and r
  // becomes 50.
  emojiColumn = W / 42;
  int32_t r = W % 44;
  if (r <= 11) {
    emojiColumn -= 1;
    r += 42;
  }
  // Three rows less one place, which is left for the delete key: 7 columns give 20 emoji a page.
  emojiMaxCountPerPage = emojiColumn * 3 - 1;
  emojiMariginHorizontalMin = r / 2;
  // A board too narrow for one column holds no page.
  if (emojiMaxCountPerPage <= 0) {
    emojiTotalPage = 0;
    return;
  }
  // Rounds up so that a part-filled last page counts: 45 emoji at 20 a page give 2 + 1 = 3.
  emojiTotalPage = emojiTotal / emojiMaxCountPerPage + (emojiTotal % emojiMaxCountPerPage != 0 ? 1 : 0);
}

void TLEmojiBoardView::Build() {
  width_ = frame().size.width;
  const double W = width_;
  const double H = frame().size.height;
  // The list and width_ must be set before the parameters are derived, since the page count rests
  // on both and the content size below uses that count.
  faceEmojiArray = ReadEmojiList();
  emojiLoadedPage = 0;
  generateDefaultLayoutParameters();
  SetBackgroundColor(Color::RGB255(235, 235, 235));

  // Handlers hold the board weakly: the board owns the buttons and they own their handlers, so a
  // strong pointer would close a cycle and keep the board alive.
  std::weak_ptr<TLEmojiBoardView> weak = std::static_pointer_cast<TLEmojiBoardView>(shared_from_this());
  emojiBackgroundView = ScrollView::Create(Rect(0, 0, W, kAreaHeight));
  emojiBackgroundView->SetBackgroundColor(Color::RGB255(250, 250, 250));
  emojiBackgroundView->SetPagingEnabled(true);
  emojiBackgroundView->SetContentSize(Size{emojiTotalPage * W, kAreaHeight});
  emojiBackgroundView->SetShowsHorizontalScrollIndicator(false);
  emojiBackgroundView->SetShowsVerticalScrollIndicator(false);
  emojiBackgroundView->SetDelegate(std::shared_ptr<ScrollViewDelegate>(weak.lock(), this));
  AddSubview(emojiBackgroundView);

  auto topLine = View::Create(Rect(0, 0, W, 1));
  topLine->SetBackgroundColor(Color::RGB255(220, 220, 220));
  AddSubview(topLine);

  loadLabelView();

  pageControl = TLEmojiPageControl::initWithFrame(Rect(0, 162, W, 5));
  pageControl->SetNumberOfPages(emojiTotalPage);
  pageControl->setCurrentPage(0);
  pageControl->AddAction(
      [weak](plat::ui::Control& sender, unsigned) {
        if (auto s = weak.lock()) s->pageTurn(static_cast<PageControl&>(sender));
      },
      kValueChanged);
  AddSubview(pageControl);

  auto line = View::Create(Rect(0, kAreaHeight, W, 1));
  line->SetBackgroundColor(Color::RGB255(191, 191, 191));
  AddSubview(line);

  sendButton = Button::Create(ButtonType::kCustom, Rect(W - 70, H - 38, 70, 38));
  sendButton->SetBackgroundColor(Color::RGB255(1, 149, 255));
  sendButton->SetTitle(tlkit::Localized("Send"), kStateNormal);
  sendButton->AddAction(
      [weak](plat::ui::Control& sender, unsigned) {
        if (auto s = weak.lock()) s->sendBtnHandle(static_cast<Button&>(sender));
      },
      kTouchUpInside);
  AddSubview(sendButton);

  emojiTabButton = Button::Create(ButtonType::kCustom, Rect(0, H - 38, 38, 38));
  emojiTabButton->SetBackgroundColor(Color::White(1, 0.5));
  emojiTabButton->SetContentEdgeInsets(EdgeInsets{8, 8, 8, 8});
  emojiTabButton->SetImage(TLKitUtility::imageNamed("emoji_btn_normal", kTLKitBundleName), kStateNormal);
  AddSubview(emojiTabButton);
}

void TLEmojiBoardView::loadLabelView() { loadEmojiViewPartly(); }

void TLEmojiBoardView::loadEmojiViewPartly() {
  if (emojiMaxCountPerPage <= 0 || !faceEmojiArray) return;
  const int32_t M = emojiMaxCountPerPage;
  const int32_t N = emojiColumn;
  // Continues where the last call stopped. With 45 emoji at 20 a page, the first call makes 0 to
  // 39 and leaves emojiLoadedPage at 2, the next makes 40 to 44 and leaves 3, and a later one
  // finds begin 60 past end 45 and returns.
  const int32_t begin = emojiLoadedPage * M;
  const int32_t end = std::min(emojiTotal, (emojiLoadedPage + 2) * M);
  if (begin >= end) return;
  const double W = width_;
  std::weak_ptr<TLEmojiBoardView> weak = std::static_pointer_cast<TLEmojiBoardView>(shared_from_this());
  auto handler = [weak](plat::ui::Control& sender, unsigned) {
    if (auto s = weak.lock()) s->emojiBtnHandle(static_cast<Button&>(sender));
  };
  for (int32_t i = begin; i < end; ++i) {
    // p is the page and k the place in it. With 7 columns and 20 a page, emoji 29 has p 1 and k 9,
    // so row 1, column 2: x = 84 + 18 + W, y = 47 + 17 = 64.
    const int32_t p = i / M;
    const int32_t k = i % M;
    const double y = (k / N) * kStepDown + kTop;
    auto button = Button::Create(ButtonType::kCustom,
                                 Rect((k % N) * kStepAcross + kEdge + p * W, y, kEmojiSize, kEmojiSize));
    button->SetTitle((*faceEmojiArray)[static_cast<size_t>(i)], kStateNormal);
    button->SetFont(Font::SystemFont(30));
    button->AddAction(handler, kTouchUpInside);
    emojiBackgroundView->AddSubview(button);
    emojiButtons_.push_back(button);
    // The delete key follows the last emoji of a page, whether the page is full or the list ends
    // there, and takes that emoji's row at the right edge. It gets no title, which is how the
    // delegate tells it from an emoji, as both share one handler.
    if ((i + 1) % M == 0 || i == emojiTotal - 1) {
      auto del = Button::Create(ButtonType::kCustom, Rect(W - kEdge - kEmojiSize + p * W, y, kEmojiSize, kEmojiSize));
      del->SetImage(TLKitUtility::imageNamed("emoji_btn_delete", kTLKitBundleName), kStateNormal);
      del->SetContentEdgeInsets(EdgeInsets{3, 0, 0, 0});
      del->AddAction(handler, kTouchUpInside);
      emojiBackgroundView->AddSubview(del);
      deleteButtons_.push_back(del);
    }
    emojiLoadedPage = std::max(emojiLoadedPage, p + 1);
  }
}

void TLEmojiBoardView::emojiBtnHandle(Button& button) {
  if (auto d = delegate.lock()) d->didTouchEmojiView(*this, button.TitleForState(kStateNormal));
}

void TLEmojiBoardView::sendBtnHandle(Button& button) {
  if (auto d = delegate.lock()) d->didSendButtonEvent(*this, button);
}

void TLEmojiBoardView::ScrollViewWillBeginDragging(ScrollView&) { loadEmojiViewPartly(); }

void TLEmojiBoardView::ScrollViewDidEndDecelerating(ScrollView& scrollView) {
  const double w = scrollView.frame().size.width;
  if (w <= 0) return;
  // Cut to a whole page: offset 640 at width 320 gives page 2.
  pageControl->setCurrentPage(static_cast<long>(scrollView.contentOffset().x / w));
}

void TLEmojiBoardView::pageTurn(PageControl& control) {
  emojiBackgroundView->ScrollRectToVisible(
      Rect(width_ * static_cast<double>(control.currentPage()), 0, width_, emojiBackgroundView->frame().size.height),
      true);
}

double TLEmojiBoardView::getBoardViewBottonOriginY() {
  const double h = MainScreenBounds().size.height;
  return SystemBelow7() ? h - 64 : h;
}

void TLEmojiBoardView::setHidden(bool hidden) {
  Rect f = frame();
  // With a screen 568 high and a board 210 high, y is 358 when shown and 568 when hidden; below
  // system 7 both are 64 less.
  f.origin.y = hidden ? getBoardViewBottonOriginY() : getBoardViewBottonOriginY() - f.size.height;
  SetFrame(f);
  SetHidden(hidden);
}
