/*
 * Lays out profile table rows that each measure their own text and keep the resulting height in
 * their frame. A static init makes the row and runs setup, which adds the subviews; a title setter
 * then fills them and calls updateFrame, which reads the row's width and writes its height. Link
 * rows hand their URL to a weakly held delegate, the telephone row opens a dial prompt, and the
 * switch row sends its new state to the client and shows the outcome. Handlers registered on a
 * recogniser, control or client call hold the row weakly, so they do nothing once it is gone.
 */
#include "messaging/ui/screens/public_service/public_service_profile_cells.h"

#include <algorithm>
#include <cfloat>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// The row must be a TableViewCell, as the cast is unchecked. Zero lines means no line limit, so a
// long title wraps inside the 115-wide column that TitleSize measures.
std::shared_ptr<plat::ui::Label> TitleLabel(plat::ui::View& row) {
  auto label = plat::ui::Label::Create(Rect{});
  label->SetFont(Font::SystemFont(18));
  label->SetTextColor(Color::Black());
  label->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  label->SetNumberOfLines(0);
  static_cast<plat::ui::TableViewCell&>(row).contentView()->AddSubview(label);
  return label;
}

std::shared_ptr<plat::ui::Label> ContentLabel(plat::ui::View& row) {
  auto label = plat::ui::Label::Create(Rect{});
  label->SetFont(Font::SystemFont(14));
  label->SetTextColor(Color::Gray());
  label->SetNumberOfLines(0);
  // Breaking at any character lets a long run without spaces, such as a number or Chinese text,
  // still wrap inside the measured width.
  label->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  static_cast<plat::ui::TableViewCell&>(row).contentView()->AddSubview(label);
  return label;
}

// Uses the font size set in TitleLabel; change both together, or titles get clipped or leave gaps.
Size TitleSize(const std::string& text) { return TLProfileRowTextSize(text, Font::SystemFont(18), Size{115, 2000}); }

// Only the height changes: the width has to survive, because the next updateFrame lays out from
// it.
void SetHeight(plat::ui::View& row, double h) {
  Rect f = row.frame();
  f.size.height = h;
  row.SetFrame(f);
}

}  // namespace

std::optional<std::string> TLTelPromptURL(const std::string& number) {
  std::string dial;
  for (const char c : number) {
    if (c == ' ' || c == '\t' || c == '-' || c == '.' || c == '(' || c == ')') continue;
    if (c >= '0' && c <= '9') {
      dial += c;
    } else if (c == '+' || c == '*' || c == '#' || c == ',' || c == ';') {
      static const char kHex[] = "0123456789ABCDEF";
      const auto u = static_cast<unsigned char>(c);
      dial += '%';
      // The high four bits give the first hex digit and the low four the second: '#' is 0x23, so
      // it becomes "%23".
      dial += kHex[u >> 4];
      dial += kHex[u & 15];
    } else {
      // One unexpected character, including any byte of a non-ASCII character, rejects the whole
      // number, so a shortened number is never dialled.
      return std::nullopt;
    }
  }
  // Text such as "(-)" passes the loop but leaves nothing to dial.
  if (dial.empty()) return std::nullopt;
  return "telprompt://" + dial;
}

TLPublicServiceProfileRow::TLPublicServiceProfileRow()
    : TableViewCell(plat::ui::TableViewCellStyle::kSubtitle, "hello") {}

// Must run before any layout: the updateFrame methods take their width from this frame, and the
// button row sizes its button from it during setup.
void TLPublicServiceProfileRow::setupFrame() {
  Rect f = plat::ui::MainScreenBounds();
  f.origin = {0, 0};
  f.size.height = 0;
  SetFrame(f);
}

// The recogniser calls whatever action is stored at the time of the tap, so setting the row's
// content again swaps the action without adding a second recogniser. A row that has never been
// active gets none.
void TLPublicServiceProfileRow::setTapAction(bool active, std::function<void()> action) {
  tapAction_ = std::move(action);
  if (!tap_ && active) {
    // The recogniser is kept in tap_, so a strong pointer in its handler would form a cycle and
    // the row would never be freed. weak_from_this also needs the row to be owned by a shared_ptr
    // already, which rules out calling this from a constructor.
    std::weak_ptr<plat::ui::View> weak = weak_from_this();
    tap_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
      auto self = weak.lock();
      if (!self) return;
      auto& row = static_cast<TLPublicServiceProfileRow&>(*self);
      if (row.tapAction_) row.tapAction_();
    });
    AddGestureRecognizer(tap_);
  }
  // A row whose new content has nothing to open keeps its recogniser, switched off, ready for
  // later content.
  if (tap_) tap_->SetEnabled(active);
}

void TLPublicServiceProfileLinkRow::setLink(const TLText& url,
                                            std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> d) {
  // Server links open only as web pages.
  urlString = url && TLIsHttpURL(*url) ? *url : std::string();
  // An absent or empty link is normal and stays silent; only a non-empty link that was turned down
  // is logged.
  if (url && !url->empty() && urlString.empty()) plat::foundation::Log("profile link is not http(s): " + *url);
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  setTapAction(!urlString.empty(), [weak] {
    if (auto self = weak.lock()) static_cast<TLPublicServiceProfileLinkRow&>(*self).onTaped();
  });
  delegate = std::move(d);
}

void TLPublicServiceProfileLinkRow::onTaped() {
  // onTaped is public, so it checks the link itself and does not rely on the recogniser being off.
  if (urlString.empty()) return;
  if (auto d = delegate.lock()) d->gotoUrl(urlString);
}

// ---- Owner.

std::shared_ptr<TLPublicServiceProfileOwnerCell> TLPublicServiceProfileOwnerCell::init() {
  auto row = plat::ui::View::Make<TLPublicServiceProfileOwnerCell>();
  row->setup();
  return row;
}

void TLPublicServiceProfileOwnerCell::setup() {
  setupFrame();
  title = TitleLabel(*this);
  content = ContentLabel(*this);
  SetAccessoryType(plat::ui::TableViewCellAccessory::kDisclosureIndicator);
}

void TLPublicServiceProfileOwnerCell::setTitle(const std::string& titleText, const std::string& contentText,
                                               const TLText& url,
                                               std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> d) {
  title->SetText(titleText);
  content->SetText(contentText);
  // The texts must be in the labels first, since updateFrame measures what the labels hold.
  updateFrame();
  setLink(url, std::move(d));
}

void TLPublicServiceProfileOwnerCell::updateFrame() {
  const double W = frame().width();
  const Font titleFont = Font::SystemFont(18);
  const Font contentFont = Font::PreferredFont(plat::ui::TextStyle::kSubheadline);
  const Size t = TitleSize(title->text());
  title->SetFrame(Rect{16, 10, t.width, t.height});
  // What is left beside the title column: on a 375-wide row the content may use 375 - 151 = 224
  // before it wraps.
  const Size c = TLProfileRowTextSize(content->text(), contentFont, Size{W - 8 - 115 - 8 - 20, 2000});
  const double y = TLProfileRowContentY(t.height, c.height, titleFont, contentFont);
  content->SetFrame(Rect{123, y, c.width, c.height});
  // The taller label decides, plus 10 above and 8 below: a title of 22 and content of 40 give a
  // row of 58.
  SetHeight(*this, std::max(title->frame().height(), content->frame().height()) + 10 + 8);
  // Runs after the height is set, so the row height comes from the measured text and not from the
  // label's fitted size.
  content->SizeToFit();
}

void TLPublicServiceProfileOwnerCell::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& r) {
  TLDrawProfileRowLines(ctx, r);
}

// ---- Telephone.

std::shared_ptr<TLPublicServiceProfileTelCell> TLPublicServiceProfileTelCell::init() {
  auto row = plat::ui::View::Make<TLPublicServiceProfileTelCell>();
  row->setup();
  return row;
}

void TLPublicServiceProfileTelCell::setup() {
  setupFrame();
  title = TitleLabel(*this);
  content = ContentLabel(*this);
  content->SetTextAlignment(plat::ui::TextAlignment::kRight);
}

void TLPublicServiceProfileTelCell::setTitle(const std::string& titleText, const std::string& number) {
  title->SetText(titleText);
  content->SetText(number);
  // A number of separators only dials nothing.
  bool digits = false;
  // Any character outside the separator list turns the flag on, not only a digit: "010-12" and
  // "ext" both enable the tap, and for "ext" onTel then logs and does not dial. Keep this list the
  // same as the separators skipped in TLTelPromptURL.
  for (const char c : number) digits = digits || !(c == ' ' || c == '\t' || c == '-' || c == '.' || c == '(' || c == ')');
  auto weak = std::weak_ptr<TLPublicServiceProfileTelCell>(
      std::static_pointer_cast<TLPublicServiceProfileTelCell>(shared_from_this()));
  setTapAction(digits, [weak] {
    if (auto self = weak.lock()) self->onTel();
  });
  updateFrame();
}

// Reads the number back from the label, so what is dialled is what the row shows.
void TLPublicServiceProfileTelCell::onTel() {
  const std::optional<std::string> url = TLTelPromptURL(content->text());
  if (!url) {
    plat::foundation::Log("profile telephone number not dialled: " + content->text());
    return;
  }
  plat::ui::Application::Shared().OpenURL(*url);
}

void TLPublicServiceProfileTelCell::updateFrame() {
  const double W = frame().width();
  const Size t = TitleSize(title->text());
  title->SetFrame(Rect{16, 10, t.width, t.height});
  const Size c = TLProfileRowTextSize(content->text(), Font::PreferredFont(plat::ui::TextStyle::kSubheadline),
                                      Size{W - 8 - 115 - 8, 2000});
  // The number's right edge stays 28 short of the row's edge whatever its length: with a row of
  // 375 and a number of 100, x is 375 - 100 - 28 = 247 and the text ends at 347.
  if (c.width + 123 < W)
    content->SetFrame(Rect{W - c.width - 8 - 20, 10, c.width, c.height});
  else
    content->SetFrame(Rect{100, 8, c.width, c.height});
  SetHeight(*this, std::max(title->frame().height(), content->frame().height()) + 10 + 8);
}

void TLPublicServiceProfileTelCell::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& r) {
  TLDrawProfileRowLines(ctx, r);
}

// ---- Link.

std::shared_ptr<TLPublicServiceProfileUrlCell> TLPublicServiceProfileUrlCell::init() {
  auto row = plat::ui::View::Make<TLPublicServiceProfileUrlCell>();
  row->setup();
  return row;
}

void TLPublicServiceProfileUrlCell::setup() {
  setupFrame();
  title = TitleLabel(*this);
  SetAccessoryType(plat::ui::TableViewCellAccessory::kDisclosureIndicator);
}

void TLPublicServiceProfileUrlCell::setTitle(const std::string& titleText, const TLText& url,
                                             std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> d) {
  title->SetText(titleText);
  updateFrame();
  setLink(url, std::move(d));
}

void TLPublicServiceProfileUrlCell::updateFrame() {
  const Size t = TitleSize(title->text());
  title->SetFrame(Rect{16, 10, t.width, t.height});
  // A one-line title of 22 gives 40 here; the profile screen raises rows below 44 to that height.
  SetHeight(*this, title->frame().height() + 10 + 8);
}

// ---- New-message notification.

std::shared_ptr<TLPublicServiceProfileRcvdMsgCell> TLPublicServiceProfileRcvdMsgCell::init() {
  // Construction and setup are separate steps because setup takes weak_from_this, which is still
  // empty while the constructor runs.
  auto row = plat::ui::View::Make<TLPublicServiceProfileRcvdMsgCell>();
  row->setup();
  return row;
}

void TLPublicServiceProfileRcvdMsgCell::setup() {
  setupFrame();
  title = TitleLabel(*this);
  switcher = plat::ui::View::Make<plat::ui::Switch>();
  // Gives the switch its own size, which updateFrame later reads to place it and to find the row
  // height.
  switcher->SizeToFit();
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  switcher->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) static_cast<TLPublicServiceProfileRcvdMsgCell&>(*self).switchAction();
      },
      plat::ui::kValueChanged);
  contentView()->AddSubview(switcher);
}

void TLPublicServiceProfileRcvdMsgCell::setTitleText(const std::string& text) {
  title->SetText(text);
  updateFrame();
}

void TLPublicServiceProfileRcvdMsgCell::setOn(bool on) { switcher->SetOn(on, false); }

// Sends the state the user has just chosen and waits for the answer. Turning the switch on passes
// false as the third argument; success then shows on, and a refusal shows off again. The state is
// captured by value, so an answer refers to its own request and not to what the switch shows when
// it arrives.
void TLPublicServiceProfileRcvdMsgCell::switchAction() {
  // Without a profile there is no conversation to change, so nothing is sent.
  if (!serviceProfile) return;
  const bool on = switcher->on();
  std::weak_ptr<TLPublicServiceProfileRcvdMsgCell> weak =
      std::static_pointer_cast<TLPublicServiceProfileRcvdMsgCell>(shared_from_this());
  auto show = [weak](bool state) {
    // Both answers go through the main queue, since only there may the switch be touched.
    plat::dispatch::Main()->Async([weak, state] {
      if (auto self = weak.lock()) self->setOn(state);
    });
  };
  // A refused change is not in force: the switch goes back.
  TLIMClient::sharedTLIMClient().setConversationNotificationStatus(
      static_cast<TLConversationType>(serviceProfile->publicServiceType), serviceProfile->publicServiceId, !on,
      [show, on](int) { show(on); }, [show, on](int32_t) { show(!on); });
}

void TLPublicServiceProfileRcvdMsgCell::updateFrame() {
  const double W = frame().width();
  const Size t = TLProfileRowTextSize(title->text(), Font::SystemFont(18), Size{115, FLT_MAX});
  const Size s = switcher->frame().size;
  // The smaller of the two is centred on the taller. With a switch of 31 and a title of 22, h is
  // 31, the title sits at 4.5 + 10 = 14.5, the switch at 10, and the row is 49 high.
  const double h = std::max(s.height, t.height);
  title->SetFrame(Rect{16, (h - t.height) / 2 + 10, t.width, t.height});
  switcher->SetFrame(Rect{W - 8 - s.width - 10, (h - s.height) / 2 + 10, s.width, s.height});
  SetHeight(*this, std::max(title->frame().height(), switcher->frame().height()) + 10 + 8);
}

void TLPublicServiceProfileRcvdMsgCell::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& r) {
  TLDrawProfileRowLines(ctx, r);
}

// ---- Button.

std::shared_ptr<TLPublicServiceProfileActionCell> TLPublicServiceProfileActionCell::init() {
  auto row = plat::ui::View::Make<TLPublicServiceProfileActionCell>();
  row->setup();
  return row;
}

void TLPublicServiceProfileActionCell::setup() {
  setupFrame();
  // The width comes from the frame, so setupFrame has to come first. The fixed height of 40 is
  // what updateFrame turns into a row of 58.
  button = plat::ui::Button::Create(plat::ui::ButtonType::kSystem, Rect{8, 10, frame().width() - 8 - 8, 40});
  button->layer().SetCornerRadius(5);
  button->SetBackgroundColor(Color::Red());
  button->SetTitleColor(Color::WhiteColor(), plat::ui::kStateNormal);
  button->SetTitleColor(Color::WhiteColor(), plat::ui::kStateSelected);
  button->SetFont(Font::SystemFont(18));
  SetBackgroundColor(Color::Clear());
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) static_cast<TLPublicServiceProfileActionCell&>(*self).onButtonPushDown();
      },
      plat::ui::kTouchDown);
  contentView()->AddSubview(button);
}

void TLPublicServiceProfileActionCell::setTitleText(const std::string& text, const Color& backgroundColor) {
  // Both states get the same text, so the title does not change when the button is selected.
  button->SetTitle(text, plat::ui::kStateNormal);
  button->SetTitle(text, plat::ui::kStateSelected);
  button->SetBackgroundColor(backgroundColor);
  updateFrame();
}

void TLPublicServiceProfileActionCell::onButtonPushDown() {
  // The handler is optional: a button that was given none ignores the press.
  if (onClickEvent) onClickEvent();
}

void TLPublicServiceProfileActionCell::updateFrame() { SetHeight(*this, button->frame().height() + 10 + 8); }
