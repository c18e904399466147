/*
 * Builds and runs the input bar of a chat: a text box that grows with its text, a record button in
 * the same place, emoji and extra buttons, and for some types a side switch or a menu row.
 * setInputBarType tears the old views down, builds those of the new type, lays them out and
 * registers for notifications. Edits lead to a new text height, from which the bar's frame is
 * derived against originalPositionY, and the delegate is told of the result. The delegate is held
 * weakly and decides what taps, sent text and keyboard moves lead to; the bar sends nothing
 * itself.
 */
#include "messaging/ui/input/input_bar.h"

#include <algorithm>
#include <cmath>

#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text.h"

using namespace plat::ui;
using plat::foundation::Notification;
using plat::foundation::NotificationCenter;

namespace {

std::shared_ptr<Image> KitImage(const std::string& name) { return TLKitUtility::imageNamed(name, kTLKitBundleName); }

void SetViewHeight(View& v, double h) {
  Rect f = v.frame();
  f.size.height = h;
  v.SetFrame(f);
}

}  // namespace

TLChatSessionInputBarControl::TLChatSessionInputBarControl(const Rect& frame) : View(frame) {}

// The factory is needed because setInputBarType calls self(), which requires a shared_ptr that
// already owns the bar. The origin passed in becomes originalPositionY, the resting position that
// later height changes are measured from.
std::shared_ptr<TLChatSessionInputBarControl> TLChatSessionInputBarControl::initWithFrame(const Rect& frame,
                                                                                         const ViewPtr& contextView,
                                                                                         int type, int style) {
  auto bar = Make<TLChatSessionInputBarControl>(frame);
  bar->SetActionHandler("onSubMenuPushed:", [](const void*) {});
  bar->inputContainerSubViewConstraints.clear();
  bar->setInputBarType(type, style);
  bar->contextView_ = contextView;
  bar->currentPositionY = frame.origin.y;
  bar->originalPositionY = frame.origin.y;
  bar->inputTextview_height = kTextViewHeight;
  bar->SetBackgroundColor(Color::RGB255(244, 244, 246));
  bar->layer().SetBorderWidth(0.5);
  bar->layer().SetBorderColor(Color::RGB255(219, 219, 221));
  return bar;
}

// Removes the observers so that the notification center keeps no callbacks of a dead bar. The call
// must stay free of self(), which can't give a pointer once destruction has begun.
TLChatSessionInputBarControl::~TLChatSessionInputBarControl() { tlInputBar_unregisterForNotifications(); }

std::shared_ptr<TLChatSessionInputBarControl> TLChatSessionInputBarControl::self() {
  return std::static_pointer_cast<TLChatSessionInputBarControl>(shared_from_this());
}

// Admits a single action name, the one initWithFrame gives an empty handler; other actions are
// refused.
bool TLChatSessionInputBarControl::CanPerformAction(const std::string& action, const void*) const {
  return action == "onSubMenuPushed:";
}

// Created on first use, so even a dismiss call may create it. The aliasing shared_ptr shares
// ownership of the bar but points at its popup delegate base, which brings a pick back to
// onPublicServiceMenuItemSelected.
std::shared_ptr<TLPublicServicePopupMenuView> TLChatSessionInputBarControl::publicServicePopupMenu() {
  if (!publicServicePopupMenu_) {
    publicServicePopupMenu_ = TLPublicServicePopupMenuView::initWithFrame(Rect{});
    std::shared_ptr<TLPublicServicePopupMenuItemSelectedDelegate> me(self(), this);
    publicServicePopupMenu_->delegate = me;
  }
  return publicServicePopupMenu_;
}

LabelPtr TLChatSessionInputBarControl::newLine() {
  auto line = Label::Create();
  line->SetBackgroundColor(Color::RGB255(221, 221, 221));
  return line;
}

// ---- building ---------------------------------------------------------------

void TLChatSessionInputBarControl::resetInputBar() {
  // Constraints go before the views they refer to, and the vector is emptied because
  // setLayoutForInputContainerView appends to it. Pointers are reset as well as detached: a null
  // menuContainerView or inputTextView later tells other methods that the current type has no such
  // view. Null members are skipped, so this also works on a bar that has not been built yet.
  if (inputContainerView) inputContainerView->RemoveConstraints(inputContainerSubViewConstraints);
  inputContainerSubViewConstraints.clear();
  auto drop = [](auto& view) {
    if (!view) return;
    view->RemoveFromSuperview();
    view.reset();
  };
  drop(pubSwitchButton);
  drop(robotSwitchButton);
  drop(switchButton);
  drop(recordButton);
  drop(inputTextView);
  drop(emojiButton);
  drop(additionalButton);
  drop(inputContainerView);
  drop(menuContainerView);
}

// Can be called again to change the type, since it starts from a reset. The style counts for the
// plain and public-service types; the robot and disabled types use TLInputBarStyleTextEmoji
// whatever is passed. In each case the container is created before configInputContainerView fills
// it, and layout comes last because it needs the finished buttons.
void TLChatSessionInputBarControl::setInputBarType(int type, int style) {
  resetInputBar();
  const Rect b = bounds();
  const Rect side(b.origin.x + kSideSwitchWidth, b.origin.y, b.size.width - kSideSwitchWidth, b.size.height);
  std::weak_ptr<TLChatSessionInputBarControl> weak = self();
  switch (type) {
    case TLInputBarTypePlain:
      inputContainerView = View::Create(b);
      AddSubview(inputContainerView);
      configInputContainerView();
      setAutoLayoutForSubViews(0, style);
      break;
    case TLInputBarTypePublicService: {
      // The popup joins clientView only if that view is set and alive at this moment.
      if (auto client = clientView.lock()) client->AddSubview(publicServicePopupMenu());
      inputContainerView = View::Create(side);
      menuContainerView = View::Create(side);
      menuContainerView->SetHidden(true);
      inputContainerView->SetHidden(true);
      AddSubview(menuContainerView);
      AddSubview(inputContainerView);
      pubSwitchButton = Button::Create(ButtonType::kCustom, Rect(0, 0, kSideSwitchWidth, kBaseHeight));
      pubSwitchButton->SetImage(KitImage("pub_input"), kStateNormal);
      pubSwitchButton->SetContentEdgeInsets(EdgeInsets{8, 5, 8, 5});
      pubSwitchButton->SetAlpha(0.8);
      pubSwitchButton->AddAction(
          [weak](Control&, unsigned) {
            if (auto s = weak.lock()) s->pubSwitchValueChanged();
          },
          kTouchUpInside);
      pubSwitchButton->SetExclusiveTouch(true);
      // The menu row is the starting side and the input container stays hidden. The switch shows
      // the image of the side a tap leads to, hence pub_input here; pubSwitchValueChanged keeps to
      // the same rule.
      menuContainerView->SetHidden(false);
      AddSubview(pubSwitchButton);
      const Rect sf = pubSwitchButton->frame();
      auto vertical = newLine();
      vertical->SetFrame(Rect(sf.size.width - 1, 0, 1, sf.size.height));
      // As children of the button, the two lines go away with it when the bar is reset.
      pubSwitchButton->AddSubview(vertical);
      auto horizontal = newLine();
      horizontal->SetFrame(Rect(0, 0, sf.size.width, 1));
      pubSwitchButton->AddSubview(horizontal);
      configInputContainerView();
      setAutoLayoutForSubViews(1, style);
      break;
    }
    case TLInputBarTypeRobotSwitch:
      inputContainerView = View::Create(side);
      AddSubview(inputContainerView);
      robotSwitchButton = Button::Create(ButtonType::kCustom, Rect(0, 0, kSideSwitchWidth, kBaseHeight));
      robotSwitchButton->SetImage(KitImage("custom_service_switch_to_admin"), kStateNormal);
      robotSwitchButton->SetImage(KitImage("custom_service_switch_to_admin_hover"), kStateHighlighted);
      robotSwitchButton->AddAction(
          [weak](Control&, unsigned) {
            if (auto s = weak.lock()) s->onRobotSwitch();
          },
          kTouchUpInside);
      robotSwitchButton->SetExclusiveTouch(true);
      AddSubview(robotSwitchButton);
      inputContainerView->SetHidden(false);
      configInputContainerView();
      setAutoLayoutForSubViews(2, TLInputBarStyleTextEmoji);
      break;
    case TLInputBarTypeDisabled:
      inputContainerView = View::Create(b);
      AddSubview(inputContainerView);
      configInputContainerView();
      setAutoLayoutForSubViews(0, TLInputBarStyleTextEmoji);
      // Must follow configInputContainerView, which creates the text view and the emoji button.
      inputTextView->SetEditable(false);
      emojiButton->SetEnabled(false);
      break;
    default:
      return;  // an unknown type leaves the bar empty and deaf
  }
  tlInputBar_registerForNotifications();
}

// An empty name means no image, as for the record button, which gets background images instead.
ButtonPtr TLChatSessionInputBarControl::MakeButton(const std::string& image) {
  auto button = Button::Create(ButtonType::kCustom, Rect{});
  if (!image.empty()) button->SetImage(KitImage(image), kStateNormal);
  button->SetExclusiveTouch(true);
  // A style gives the buttons it leaves out width 0: nothing of them shows.
  button->SetClipsToBounds(true);
  return button;
}

// Creates the full set of controls whatever the style; a style leaves a button out by giving it
// width 0. Frames are empty until setAutoLayoutForSubViews runs. The text view and the record
// button share one place, and exactly one of them is visible: text at the start, as the record
// button is hidden here.
void TLChatSessionInputBarControl::configInputContainerView() {
  std::weak_ptr<TLChatSessionInputBarControl> weak = self();
  switchButton = MakeButton("chat_setmode_voice_btn_normal");
  switchButton->AddAction(
      [weak](Control&, unsigned) {
        if (auto s = weak.lock()) s->switchInputBoxOrRecord();
      },
      kTouchUpInside);
  inputContainerView->AddSubview(switchButton);

  inputTextView = TLTextView::Create(Rect{});
  inputTextView->SetDelegate(std::shared_ptr<TextViewDelegate>(self(), this));
  inputTextView->SetTextColor(Color::Black());
  inputTextView->SetFont(Font::SystemFont(16));
  inputTextView->SetReturnKeyType(ReturnKeyType::kSend);
  inputTextView->SetEnablesReturnKeyAutomatically(true);
  inputTextView->SetBackgroundColor(Color::RGB255(248, 248, 248));
  inputTextView->layer().SetCornerRadius(4);
  inputTextView->layer().SetMasksToBounds(true);
  inputTextView->layer().SetBorderWidth(0.3);
  inputTextView->layer().SetBorderColor(Color::RGB255(164, 164, 164));
  inputTextView->SetExclusiveTouch(true);
  inputContainerView->AddSubview(inputTextView);

  recordButton = MakeButton("");
  recordButton->SetHidden(true);
  recordButton->SetBackgroundImage(KitImage("press_for_audio"), kStateNormal);
  recordButton->SetBackgroundImage(KitImage("press_for_audio_down"), kStateHighlighted);
  recordButton->SetTitle(tlkit::Localized("hold_to_talk_title"), kStateNormal);
  recordButton->SetTitle(tlkit::Localized("release_to_send_title"), kStateHighlighted);
  recordButton->SetFont(Font::SystemFont(16));
  recordButton->SetTitleColor(Color::Black(), kStateNormal);
  // Registers one action for each event and captures that event, so the delegate learns which
  // phase of the press it is: press, release inside or outside, drag out or back in, or cancel.
  for (unsigned event : {kTouchDown, kTouchUpInside, kTouchUpOutside, kTouchDragExit, kTouchDragEnter, kTouchCancel}) {
    recordButton->AddAction(
        [weak, event](Control& sender, unsigned) {
          auto s = weak.lock();
          if (!s) return;
          if (auto d = s->delegate.lock()) d->didTouchRecordButon(static_cast<Button&>(sender), event);
        },
        event);
  }
  inputContainerView->AddSubview(recordButton);

  emojiButton = MakeButton("chatting_biaoqing_btn_normal");
  emojiButton->AddAction(
      [weak](Control& sender, unsigned) {
        if (auto s = weak.lock()) s->didTouchEmojiDown(static_cast<Button&>(sender));
      },
      kTouchUpInside);
  inputContainerView->AddSubview(emojiButton);

  additionalButton = MakeButton("chat_setmode_add_btn_normal");
  additionalButton->AddAction(
      [weak](Control& sender, unsigned) {
        if (auto s = weak.lock()) s->didTouchAddtionalDown(static_cast<Button&>(sender));
      },
      kTouchUpInside);
  inputContainerView->AddSubview(additionalButton);
}

// The style is the index into the table, and a value outside 0 to 8 gives an empty string, which
// makes the caller skip layout. The record button has no width of its own and takes what is left:
// in a container 320 wide, style 0 uses 120 for gaps and buttons and leaves it 200, style 8 uses
// 60 and leaves 260.
std::string TLChatSessionInputBarControl::HorizontalFormatForStyle(int style) {
  static const char* const kFormats[] = {
      "H:|-4-[_switchButton(30)]-8-[_recordButton]-8-[_emojiButton(30)]-6-[_additionalButton(30)]-4-|",
      "H:|-10-[_additionalButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-[_additionalButton(30)]-10-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(30)]-10-[_switchButton(30)]-10-|",
      "H:|-10-[_switchButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(0)]-0-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-[_additionalButton(0)]-0-|",
      "H:|-10-[_additionalButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(0)]-0-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(30)]-10-[_switchButton(0)]-0-|",
      "H:|-0-[_switchButton(0)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(0)]-0-|",
  };
  if (style < 0 || style > 8) return {};
  return kFormats[style];
}

// Type 0 goes with the plain and disabled bars, 1 with public service, 2 with the robot switch.
// The number must match what was built, because the views named in each case are used without a
// null check. The containers stay driven by their frames, which later height changes set directly.
void TLChatSessionInputBarControl::setAutoLayoutForSubViews(int layoutType, int style) {
  switch (layoutType) {
    case 0:
      inputContainerView->SetTranslatesAutoresizingMaskIntoConstraints(true);
      break;
    case 1:
      inputContainerView->SetTranslatesAutoresizingMaskIntoConstraints(true);
      menuContainerView->SetTranslatesAutoresizingMaskIntoConstraints(true);
      pubSwitchButton->SetTranslatesAutoresizingMaskIntoConstraints(true);
      break;
    case 2:
      inputContainerView->SetTranslatesAutoresizingMaskIntoConstraints(true);
      robotSwitchButton->SetTranslatesAutoresizingMaskIntoConstraints(true);
      break;
    default:
      return;
  }
  setLayoutForInputContainerView(style);
}

void TLChatSessionInputBarControl::setLayoutForInputContainerView(int style) {
  const std::string horizontal = HorizontalFormatForStyle(style);
  if (horizontal.empty()) return;
  // Without this the constraints derived from their empty frames would conflict with the ones
  // added below.
  for (auto* b : {switchButton.get(), recordButton.get(), emojiButton.get(), additionalButton.get()})
    b->SetTranslatesAutoresizingMaskIntoConstraints(false);
  const std::map<std::string, ViewPtr> views = {{"_switchButton", switchButton},
                                                {"_recordButton", recordButton},
                                                {"_emojiButton", emojiButton},
                                                {"_additionalButton", additionalButton}};
  // Buttons 30 pt high 10 from the top; the record button (and the text view
  // in its place) 36 pt high 7 from it.
  for (const std::string& format :
       {horizontal, std::string("V:|-10-[_switchButton(30)]"), std::string("V:|-7-[_recordButton(36)]"),
        std::string("V:|-10-[_emojiButton(30)]"), std::string("V:|-10-[_additionalButton(30)]")}) {
    std::string error;
    auto made = ConstraintsWithVisualFormat(format, 0, {}, views, &error);
    inputContainerSubViewConstraints.insert(inputContainerSubViewConstraints.end(), made.begin(), made.end());
  }
  // Adds the whole vector, so it must hold nothing from an earlier layout; resetInputBar sees to
  // that.
  inputContainerView->AddConstraints(inputContainerSubViewConstraints);
  inputContainerView->SetNeedsUpdateConstraints();
  inputContainerView->UpdateConstraintsIfNeeded();
  inputContainerView->SetNeedsLayout();
  // Forces the layout now, because the record button's frame is copied two lines below and would
  // still be empty otherwise. The text view gets a plain frame instead of constraints since its
  // height is set by hand as the text grows.
  inputContainerView->LayoutIfNeeded();
  inputTextView->SetTranslatesAutoresizingMaskIntoConstraints(true);
  inputTextView->SetFrame(recordButton->frame());
}

// ---- the official-account menu row -------------------------------------------

void TLChatSessionInputBarControl::setPublicServiceMenu(std::shared_ptr<TLPublicServiceMenu> menu) {
  // The menu is stored even when there is no row to show it in. Since items are drawn only here, a
  // menu has to be set again after setInputBarType has made a new row.
  publicServiceMenu_ = std::move(menu);
  if (!menuContainerView) return;
  // A copy of the list, as removing views from their parent changes the original while the loop
  // runs.
  const auto old = menuContainerView->subviews();
  for (const auto& v : old) v->RemoveFromSuperview();
  if (!publicServiceMenu_ || publicServiceMenu_->menuItems.empty()) return;
  const auto& items = publicServiceMenu_->menuItems;
  const double W = menuContainerView->bounds().size.width;
  const double H = menuContainerView->bounds().size.height;
  const double n = static_cast<double>(items.size());
  // More items than points would give negative widths.
  const double w = std::max(0.0, (W - (n - 1)) / n);
  std::weak_ptr<TLChatSessionInputBarControl> weak = self();
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    auto itemView = View::Create(Rect(static_cast<double>(i) * (w + 1), 0, w + 1, H));
    // The tag carries the item's index to onMenuGroupPushed, which looks it up in the menu held at
    // that time.
    itemView->SetTag(static_cast<long>(i));
    auto tap = TapGestureRecognizer::Create([weak](GestureRecognizer& g) {
      auto s = weak.lock();
      if (s && g.state() == GestureRecognizerState::kEnded && g.view()) s->onMenuGroupPushed(*g.view());
    });
    itemView->AddGestureRecognizer(tap);
    menuContainerView->AddSubview(itemView);

    const std::string name = item && item->name ? *item->name : std::string();
    auto label = Label::Create();
    label->SetNumberOfLines(1);
    label->SetFont(Font::SystemFont(16));
    label->SetTextColor(Color::Black());
    label->SetTextAlignment(TextAlignment::kCenter);
    label->SetText(name);
    // Measured in the item's width as the text view's texts are (zero when empty).
    Size measured{0, 0};
    if (!name.empty()) {
      const Rect r = BoundingRectWithSize(name, Size{w, 2000}, 35, {.font = Font::SystemFont(16)});
      measured = Size{std::ceil(r.size.width), std::ceil(r.size.height)};
    }
    const double I = measured.width;
    const double J = measured.height;
    if (item && item->type == 0) {
      auto image = KitImage("public_serive_menu_icon");
      const Size is = image ? image->size() : Size{0, 0};
      auto icon = ImageView::Create(image);
      // Centres icon, a gap of 3 and text as one group: with w 106, an icon 10 wide and text 33
      // wide, u is 30, the text starts at 43 and ends at 76, leaving 30 on the right too.
      const double u = (w - I - is.width - 3) / 2;
      icon->SetFrame(Rect(u, (H - is.height) / 2, is.width, is.height));
      itemView->AddSubview(icon);
      label->SetFrame(Rect(u + is.width + 3, (H - J) / 2, I, J));
    } else {
      label->SetFrame(Rect((w - I) / 2, (H - J) / 2, I, J));
    }
    itemView->AddSubview(label);
    if (i + 1 < items.size()) {
      auto line = newLine();
      line->SetFrame(Rect(w, 0, 1, H));
      itemView->AddSubview(line);
    }
  }
}

void TLChatSessionInputBarControl::onMenuGroupPushed(View& itemView) {
  if (!publicServiceMenu_) return;
  const long tag = itemView.tag();
  const auto& items = publicServiceMenu_->menuItems;
  // The tag is checked against the present menu, which may be shorter than the one the row was
  // drawn from.
  if (tag < 0 || static_cast<size_t>(tag) >= items.size()) return;
  // Copied, not referenced: the delegate may set a new menu while handling the item, which would
  // destroy the list a reference points into.
  const TLPublicServiceMenuItemPtr item = items[static_cast<size_t>(tag)];
  if (!item) return;
  auto client = clientView.lock();
  Rect f = itemView.frame();
  // The popup is placed in clientView's coordinates, while the item's frame is in those of the
  // menu row.
  if (itemView.superview()) f = itemView.superview()->ConvertRectToView(f, client.get());
  auto popup = publicServicePopupMenu();
  // While the popup is open, a tap on the row just closes it, even on an item that would otherwise
  // go straight to the delegate.
  if (popup->isOpen()) {
    popup->ResignFirstResponder();
    return;
  }
  if (item->type != 0) {
    if (auto d = delegate.lock()) d->onPublicServiceMenuItemSelected(item);
    return;
  }
  // Type 0 opens its sub-items, an absent list counting as empty. The popup is inset 6 points on
  // both sides: an item at x 107 and 107 wide gives x 113 and width 95.
  popup->displayMenuItems(item->subMenuItems.value_or(std::vector<TLPublicServiceMenuItemPtr>{}),
                          Point{f.origin.x + 6, f.origin.y}, f.size.width - 12);
}

void TLChatSessionInputBarControl::onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) {
  if (auto d = delegate.lock()) d->onPublicServiceMenuItemSelected(item);
}

void TLChatSessionInputBarControl::dismissPublicServiceMenuPopupView() { publicServicePopupMenu()->ResignFirstResponder(); }

void TLChatSessionInputBarControl::pubSwitchValueChanged() {
  if (!menuContainerView || !inputContainerView) return;
  // The menu row's hidden flag is the state of the switch. Going back to the menu discards the
  // typed text and returns the bar to its base height, so the menu row is not left in a taller
  // bar. The delegate gets true when the menu is now showing.
  if (menuContainerView->hidden()) {
    menuContainerView->SetHidden(false);
    inputContainerView->SetHidden(true);
    inputTextView->SetText("");
    ReturnToBase();
  } else {
    menuContainerView->SetHidden(true);
    inputContainerView->SetHidden(false);
  }
  pubSwitchButton->SetImage(KitImage(menuContainerView->hidden() ? "pub_menu" : "pub_input"), kStateNormal);
  if (auto d = delegate.lock()) d->didTouchPubSwitchButton(inputContainerView->hidden());
  dismissPublicServiceMenuPopupView();
}

void TLChatSessionInputBarControl::onRobotSwitch() {
  // Changes nothing in the bar; what the switch does is up to the delegate.
  if (auto d = delegate.lock()) d->didTouchRobotSwitchButton(inputContainerView && inputContainerView->hidden());
}

// ---- text and voice ------------------------------------------------------------

Size TLChatSessionInputBarControl::MeasuredSize(const std::string& text, double width) {
  // Height is limited to 70 and both sides are rounded up, so 38.2 becomes 39. Empty text gives
  // zero without being measured, which the height rules rely on for their lowest step.
  if (text.empty()) return Size{0, 0};
  const Rect r = BoundingRectWithSize(text, Size{width, 70}, 35, {.font = Font::SystemFont(16)});
  return Size{std::ceil(r.size.width), std::ceil(r.size.height)};
}

// Takes the height from the text view's own content, kept between kTextViewHeight and 70. Without
// a text view it gives kTextViewHeight.
double TLChatSessionInputBarControl::ContentRule() const {
  const double content = inputTextView ? inputTextView->contentSize().height : 0;
  if (content >= 70) return 70;
  if (content > kTextViewHeight) return content;
  return kTextViewHeight;
}

// Snaps a measured height to one of three steps: 20 gives 36, 39 gives 55 and 58 gives 70.
double TLChatSessionInputBarControl::MeasuredRule(const std::string& text) const {
  const double m = MeasuredSize(text, inputTextView->frame().size.width).height;
  if (m <= 36) return 36;
  if (m <= 55) return 55;
  return 70;
}

void TLChatSessionInputBarControl::changeInputViewFrame(const std::string& text, TextView& textView,
                                                        TextRange range) {
  // The text is the inserted piece when called from ShouldChangeTextInRange and the whole text
  // when called from DidChange. The content height is the default; the measured height of the
  // passed text overrides it above 36, or at the start of the text. A single letter typed at
  // position 10 measures low and keeps the content height, while a long paste moves straight to 55
  // or 70.
  double h = ContentRule();
  const double width = textView.frame().size.width;
  const double m = MeasuredSize(text, width).height;
  if (range.location == 0 && m <= 36) {
    h = 36;
  } else if (m > 36 && m <= 55) {
    h = 55;
  } else if (m > 55) {
    h = 70;
  }
  // Empty text away from the start is a deletion, and the view still holds the old text. Deleting
  // one unit from text at least as wide as the view uses the content height; otherwise the text
  // that will remain is measured.
  if (text.empty() && range.location != 0) {
    // mw: the measured width of the current text, needed only here.
    if (range.length == 1 && MeasuredSize(textView.text(), width).width >= width) {
      h = ContentRule();
    } else {
      const std::string& current = textView.text();
      // Ranges count UTF-16 units, not the bytes of the string, and are cut to the text's length.
      // Deleting {5, 6} from "hello world" gives start 5 and end 11, so "hello" is measured.
      const size_t length = Utf16Length(current);
      const size_t start = std::min(range.location, length);
      const size_t end = std::min(range.End(), length);
      const std::string after = Utf16Substring(current, TextRange{0, start}) +
                                Utf16Substring(current, TextRange{end, length - end});
      h = MeasuredRule(after);
    }
  }
  ApplyTextViewHeight(h);
}

void TLChatSessionInputBarControl::ApplyTextViewHeight(double h) {
  inputTextview_height = h;
  // The block holds h by reference, so it has to run before this method returns.
  Animate({0.5, 0, AnimationCurve::kEaseInOut, ""}, [&] {
    SetViewHeight(*inputTextView, h);
    const Rect f = frame();
    // Grows upwards: the origin rises by as much as the height grows, so the bottom edge stays at
    // originalPositionY + kTextViewHeight + 14. With h 55 the bar is 69 high, which leaves 7
    // points above and below the text view.
    SetFrame(Rect(f.origin.x, originalPositionY - (h - kTextViewHeight), f.size.width, h + 14));
    if (inputContainerView) SetViewHeight(*inputContainerView, h + 14);
    currentPositionY = frame().origin.y;
    if (auto d = delegate.lock()) d->chatSessionInputBarControlContentSizeChanged(frame());
  });
}

// Undoes the growth at once, without animation, and puts the bar back at originalPositionY. Used
// after sending, on the change to voice and on the return to the menu row. The text view keeps its
// x and width.
void TLChatSessionInputBarControl::ReturnToBase() {
  inputTextview_height = kTextViewHeight;
  if (inputTextView) {
    const Rect t = inputTextView->frame();
    inputTextView->SetFrame(Rect(t.origin.x, 7, t.size.width, kTextViewHeight));
  }
  const Rect f = frame();
  SetFrame(Rect(f.origin.x, originalPositionY, f.size.width, kBaseHeight));
  currentPositionY = originalPositionY;
  if (inputContainerView) SetViewHeight(*inputContainerView, kBaseHeight);
  if (auto d = delegate.lock()) d->chatSessionInputBarControlContentSizeChanged(frame());
}

bool TLChatSessionInputBarControl::ShouldChangeTextInRange(TextView& textView, TextRange range,
                                                           const std::string& text) {
  // Holds the bar for the length of the call, in case a delegate callback drops the last outside
  // pointer to it.
  auto keep = self();
  if (auto d = delegate.lock()) d->inputTextView(textView, range, text);
  // The return key arrives as a lone newline and means send; a pasted text that merely contains
  // newlines takes the ordinary path. Text of nothing but spaces and tabs is not delivered, yet
  // the box is cleared all the same. Returning false keeps the newline out of the box.
  if (text == "\n") {
    // Copied before the box is cleared below, so the delegate gets the text as typed.
    const std::string typed = textView.text();
    const bool blank = typed.find_first_not_of(" \t") == std::string::npos;
    if (!blank) {
      if (auto d = delegate.lock(); d && d->respondsToDidTouchKeyboardReturnKey())
        d->didTouchKeyboardReturnKey(*this, std::string(typed));
    }
    if (inputTextView) inputTextView->SetText("");
    ReturnToBase();
    return false;
  }
  changeInputViewFrame(text, textView, range);
  return true;
}

void TLChatSessionInputBarControl::DidChange(TextView& textView) {
  const std::string text = textView.text();
  // Passes the whole text with an empty range at its end. Text that isn't empty is therefore not
  // taken for a deletion, and empty text has location 0 and gives height 36.
  changeInputViewFrame(text, textView, TextRange{Utf16Length(text), 0});
}

// The switch shows the mode a tap leads to: key images in voice mode, voice images in text mode.
void TLChatSessionInputBarControl::SetSwitchImages(bool voice) {
  if (!switchButton) return;
  switchButton->SetImage(KitImage(voice ? "chat_setmode_key_btn_normal" : "chat_setmode_voice_btn_normal"),
                         kStateNormal);
  switchButton->SetImage(KitImage(voice ? "chat_setmode_key_btn_selected" : "chat_setmode_voice_btn_selected"),
                         kStateHighlighted);
}

void TLChatSessionInputBarControl::switchInputBoxOrRecord() {
  if (!inputTextView) return;
  // The text view's hidden flag is the record of the mode; no separate one is kept.
  if (inputTextView->hidden()) {
    switchToInputBox();
  } else {
    switchToRecord();
  }
}

void TLChatSessionInputBarControl::switchToRecord() {
  // Does nothing in voice mode, so a repeated kSwitchToRecordNotification neither resizes the bar
  // nor tells the delegate twice. The typed text stays in the hidden view.
  if (!inputTextView || inputTextView->hidden()) return;
  inputTextView->SetHidden(true);
  recordButton->SetHidden(false);
  ReturnToBase();
  SetSwitchImages(true);
  if (auto d = delegate.lock()) d->didTouchSwitchButton(true);
}

void TLChatSessionInputBarControl::switchToInputBox() {
  if (!inputTextView) return;
  recordButton->SetHidden(true);
  inputTextView->SetHidden(false);
  // The text kept during voice mode may need more than one line, so the height is worked out again
  // from its content. The frame follows the same rule as in ApplyTextViewHeight but without
  // animation, and the delegate hears of the new frame before the new mode.
  const double h = ContentRule();
  inputTextview_height = h;
  const Rect t = inputTextView->frame();
  inputTextView->SetFrame(Rect(t.origin.x, 7, t.size.width, h));
  const Rect f = frame();
  SetFrame(Rect(f.origin.x, originalPositionY - (h - kTextViewHeight), f.size.width, h + 14));
  if (inputContainerView) SetViewHeight(*inputContainerView, h + 14);
  currentPositionY = frame().origin.y;
  if (auto d = delegate.lock()) d->chatSessionInputBarControlContentSizeChanged(frame());
  SetSwitchImages(false);
  if (auto d = delegate.lock()) d->didTouchSwitchButton(false);
}

void TLChatSessionInputBarControl::didTouchEmojiDown(Button& button) {
  // In voice mode the text box comes back first, so the delegate gets didTouchSwitchButton(false)
  // before the emoji tap. The additional button below works in the same way.
  if (inputTextView && inputTextView->hidden()) switchInputBoxOrRecord();
  if (auto d = delegate.lock()) d->didTouchEmojiButton(button);
}

void TLChatSessionInputBarControl::didTouchAddtionalDown(Button& button) {
  if (inputTextView && inputTextView->hidden()) switchInputBoxOrRecord();
  if (auto d = delegate.lock()) d->didTouchAddtionalButton(button);
}

// ---- keyboard and notifications -----------------------------------------------------

void TLChatSessionInputBarControl::tlInputBar_registerForNotifications() {
  // Drops earlier observers first; otherwise a second setInputBarType would make each notification
  // arrive twice.
  tlInputBar_unregisterForNotifications();
  std::weak_ptr<TLChatSessionInputBarControl> weak = self();
  auto& center = NotificationCenter::Default();
  observers_.push_back(center.AddObserver(UIKeyboardWillShowNotification, nullptr, [weak](const Notification& n) {
    if (auto s = weak.lock()) s->KeyboardNotification(n, true);
  }));
  observers_.push_back(center.AddObserver(UIKeyboardWillHideNotification, nullptr, [weak](const Notification& n) {
    if (auto s = weak.lock()) s->KeyboardNotification(n, false);
  }));
  observers_.push_back(center.AddObserver(kSwitchToRecordNotification, nullptr, [weak](const Notification&) {
    auto run = [weak] {
      if (auto s = weak.lock()) s->switchToRecord();
    };
    // The notification may be posted from another thread, while views have to be changed on the
    // main one. The queued block holds the bar weakly, so a bar freed in the meantime is skipped.
    if (plat::dispatch::IsMainThread()) {
      run();
    } else {
      plat::dispatch::Main()->Async(run);
    }
  }));
}

void TLChatSessionInputBarControl::tlInputBar_unregisterForNotifications() {
  for (auto token : observers_) NotificationCenter::Default().RemoveObserver(token);
  // Clearing the tokens makes a second call harmless, as happens when the destructor follows an
  // earlier removal.
  observers_.clear();
}

void TLChatSessionInputBarControl::KeyboardNotification(const Notification& n, bool show) {
  const auto begin = KeyboardFrameFromUserInfo(n.user_info, UIKeyboardFrameBeginUserInfoKey);
  const auto end = KeyboardFrameFromUserInfo(n.user_info, UIKeyboardFrameEndUserInfoKey);
  // Without both frames, or when they are equal and the keyboard doesn't move, nothing is passed
  // on. Duration and curve are optional: a missing value or one of the wrong type stays 0.
  if (!begin || !end || *begin == *end) return;
  double duration = 0;
  unsigned curve = 0;
  if (n.user_info.is_object()) {
    const auto d = n.user_info.find(UIKeyboardAnimationDurationUserInfoKey);
    if (d != n.user_info.end() && d->is_number()) duration = d->get<double>();
    const auto c = n.user_info.find(UIKeyboardAnimationCurveUserInfoKey);
    if (c != n.user_info.end() && c->is_number_integer()) curve = static_cast<unsigned>(c->get<int64_t>() & 0xFFFF);
  }
  const Rect endFrame = *end;
  std::weak_ptr<TLChatSessionInputBarControlDelegate> weakDelegate = delegate;
  Animate({duration, 0, AnimationCurve::kEaseInOut, ""}, [&] {
    // Animation options hold the curve from bit 16 up, so curve 7 becomes 458752. Cutting the
    // value to 16 bits above keeps the shift within 32. The delegate is called inside the block so
    // that the views it moves travel with the keyboard; the bar doesn't move itself here.
    SetAnimationOptionBits(curve << 16);
    auto d = weakDelegate.lock();
    if (!d) return;
    if (show) {
      d->keyboardWillShowWithFrame(endFrame);
    } else {
      d->keyboardWillHide();
    }
  });
}
