// The chat screen's bottom bar: the input bar over the keyboard or a board,
// emoji input, voice recording, the plugin items, the public-service menu
// and pages, and what the pickers hand back.
#include <algorithm>
#include <cmath>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/photos/asset_helper.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/screens/location/location_picker_view_controller.h"
#include "messaging/ui/screens/photos/album_list_view_controller.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/log.h"
#include "platform/media/camera.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using plat::ui::Rect;

namespace chat_bottom_bar {

// These sizes belong together: 7 points above the text, 36 of text and 7 below make the 50-point
// bar. At the 70-point text limit the bar is 70 - 36 + 50 = 84 high.
constexpr double kBarHeight = 50;
constexpr double kTextHeight = 36;
constexpr double kTextTop = 7;
constexpr double kTextMaxHeight = 70;
constexpr double kEmojiBoardHeight = 213;
constexpr double kPluginBoardHeight = 215;
constexpr int64_t kRecordEndDelayMs = 400;
constexpr int64_t kTooShortMs = 1000;
constexpr int64_t kAlbumPauseMs = 500;

void SetEmojiIcon(TLChatSessionInputBarControl& bar, const char* name) {
  if (bar.emojiButton) bar.emojiButton->SetImage(TLKitUtility::imageNamed(name, "Teluma.bundle"), plat::ui::kStateNormal);
}

// A null image gives a null bitmap. The camera and album paths drop such a photo, while the
// location path passes the null on to its message.
TLImagePtr Bitmap(const std::shared_ptr<plat::ui::Image>& image) {
  if (!image) return nullptr;
  return std::make_shared<TLImage>(image->bitmap());
}

}  // namespace chat_bottom_bar

namespace cb = chat_bottom_bar;

// Needs the screen to be owned by a shared_ptr already, so it can't be used from the constructor
// or destructor.
std::shared_ptr<TLConversationViewController> TLConversationViewController::self() {
  return std::static_pointer_cast<TLConversationViewController>(shared_from_this());
}

// ---- Layout ----

void TLConversationViewController::layoutBottomBarWithStatus(TLBottomBarStatus status) {
  // Places bar, board and message list for one status. With a 667-point view, its bottom edge B
  // also at 667 and a one-line bar, the bar's top is 617 at rest, 404 over the emoji board and 402
  // over the plugin board. The keyboard goes first, before the bar's frame is read, so a layout
  // set off by its hiding can't leave a stale frame here.
  auto bar = chatSessionInputBarControl();
  auto textView = bar->inputTextView;
  if (status != TLBottomBarKeyboardStatus && textView && textView->IsFirstResponder()) textView->ResignFirstResponder();
  const double B = getBoardViewBottonOriginY();
  const Rect bounds = view()->bounds();
  const double V = bounds.height(), W = bounds.width();
  const Rect f = bar->frame();
  double Y = f.origin.y;
  switch (status) {
    case TLBottomBarDefaultStatus:
    case TLBottomBarRecordStatus:
      if (emojiBoard_) emojiBoard_->setHidden(true);
      if (pluginBoard_) pluginBoard_->setHidden(true);
      Y = B - bar->bounds().height();
      // originalPositionY is where a one-line bar would have its top in this status.
      // resizeInputForContentHeight and didSendButtonEvent measure from it, so each case has to
      // set it along with Y.
      bar->originalPositionY = V - cb::kBarHeight;
      break;
    case TLBottomBarKeyboardStatus:
      if (emojiBoard_) emojiBoard_->setHidden(true);
      if (pluginBoard_) pluginBoard_->setHidden(true);
      // Uses the stored text height, not the bar's bounds. With B at 667, a 253-point keyboard and
      // 70 points of text, Y is 667 - 84 - 253 = 330, which is 34 above the one-line position of
      // 364.
      Y = B - (bar->inputTextview_height + cb::kBarHeight - cb::kTextHeight) - KeyboardFrame.height();
      bar->originalPositionY = V - cb::kBarHeight - KeyboardFrame.height();
      break;
    case TLBottomBarPluginStatus: {
      if (emojiBoard_) emojiBoard_->setHidden(true);
      auto board = pluginBoardView();
      board->setHidden(false);
      Y = B - bar->bounds().height() - board->bounds().height();
      bar->originalPositionY = V - cb::kBarHeight - cb::kPluginBoardHeight;
      board->SetFrame(Rect{0, B - cb::kPluginBoardHeight, W, cb::kPluginBoardHeight});
      break;
    }
    case TLBottomBarEmojiStatus: {
      if (pluginBoard_) pluginBoard_->setHidden(true);
      auto board = emojiBoardView();
      board->setHidden(false);
      Y = B - bar->bounds().height() - board->bounds().height();
      bar->originalPositionY = V - cb::kBarHeight - cb::kEmojiBoardHeight;
      board->SetFrame(Rect{0, B - cb::kEmojiBoardHeight, W, cb::kEmojiBoardHeight});
      break;
    }
    // An unlisted status leaves the bar where it was, but the list is still fitted to it and the
    // status is still recorded.
    default:
      break;
  }
  // The list ends where the bar begins: a list starting at 64 under a bar at 617 becomes 553 high.
  // The scroll at the end comes after this, so it works with the new height.
  if (conversationMessageCollectionView) {
    Rect list = conversationMessageCollectionView->frame();
    list.size.height = Y - list.origin.y;
    conversationMessageCollectionView->SetFrame(list);
  }
  bar->SetFrame(Rect{f.origin.x, Y, f.width(), f.height()});
  bar->currentPositionY = Y;
  currentBottomBarStatus = status;
  if (conversationMessageCollectionView) scrollToBottomAnimated(false);
}

void TLConversationViewController::animationLayoutBottomBarWithStatus(TLBottomBarStatus status, bool animated) {
  // Back at rest no board is showing, so both flags are dropped. Left set, the next press of the
  // emoji or add button would raise the keyboard instead of opening its board.
  if (status == TLBottomBarDefaultStatus) {
    isClickEmojiButton = false;
    isClickAddButton = false;
  }
  if (status == TLBottomBarEmojiStatus) {
    // The board is fetched before the animation block opens, so any setup it does on first use
    // stays outside the animated changes.
    emojiBoardView();
  } else {
    // Leaving the emoji board by any route through here restores the normal icon. The keyboard
    // icon is set in didTouchEmojiButton, not here.
    cb::SetEmojiIcon(*chatSessionInputBarControl(), "chatting_biaoqing_btn_normal");
    if (status == TLBottomBarPluginStatus) pluginBoardView();
  }
  if (!animated) {
    layoutBottomBarWithStatus(status);
    return;
  }
  // The frames set between begin and commit glide for 0.25 s, but the fields, such as
  // currentBottomBarStatus, hold their new values at once.
  plat::ui::BeginAnimations("Move_bar");
  plat::ui::SetAnimationCurve(plat::ui::AnimationCurve::kEaseOut);
  plat::ui::SetAnimationDuration(0.25);
  layoutBottomBarWithStatus(status);
  plat::ui::CommitAnimations();
}

void TLConversationViewController::setChatSessionInputBarStatus(TLBottomBarStatus status, bool animated) {
  // The record status is laid out like the default one. What differs is this notification, posted
  // before the layout, and that the two click flags are kept.
  if (status == TLBottomBarRecordStatus)
    plat::foundation::NotificationCenter::Default().Post(TLChatSessionInputBarControl::kSwitchToRecordNotification);
  animationLayoutBottomBarWithStatus(status, animated);
}

void TLConversationViewController::resetBottomBarStatus() {
  // Does nothing when the bar is already at rest, so repeated taps start no new animation and
  // don't scroll the list.
  if (currentBottomBarStatus != TLBottomBarDefaultStatus)
    animationLayoutBottomBarWithStatus(TLBottomBarDefaultStatus, true);
}

void TLConversationViewController::currentViewFrameChange() {
  // The notification comes before the status bar takes its new height: the
  // boards' bottom edge is read once it has.
  std::weak_ptr<TLConversationViewController> weak = self();
  plat::dispatch::Main()->Async([weak] {
    auto me = weak.lock();
    // Applying the current status again recomputes the positions from the new bottom edge without
    // changing which board is open. A cleared screen is left alone.
    if (me && !me->isClear) me->animationLayoutBottomBarWithStatus(me->currentBottomBarStatus, true);
  });
}

void TLConversationViewController::observeStatusBar() {
  // Calling this again while an observer is held adds no second one. The weak pointer keeps the
  // notification centre from holding the screen alive.
  if (statusBarObserver_ || isClear) return;
  std::weak_ptr<TLConversationViewController> weak = self();
  statusBarObserver_ = plat::foundation::NotificationCenter::Default().AddObserver(
      plat::ui::UIApplicationWillChangeStatusBarFrameNotification, nullptr,
      [weak](const plat::foundation::Notification&) {
        // This hop adds to the one inside currentViewFrameChange, so the layout runs two
        // main-queue turns after the notification.
        plat::dispatch::Main()->Async([weak] {
          if (auto me = weak.lock(); me && !me->isClear) me->currentViewFrameChange();
        });
      });
}

void TLConversationViewController::tap4ResetDefaultBottomBarStatus(plat::ui::GestureRecognizer& recognizer) {
  // Other recognizer states are ignored, so one tap resets the bar once. The menu popup is
  // dismissed even when the bar is already at rest.
  if (recognizer.state() != plat::ui::GestureRecognizerState::kEnded) return;
  chatSessionInputBarControl()->dismissPublicServiceMenuPopupView();
  resetBottomBarStatus();
}

void TLConversationViewController::tabRightBottomMsgCountIcon(plat::ui::GestureRecognizer& recognizer) {
  if (recognizer.state() == plat::ui::GestureRecognizerState::kEnded) scrollToBottomAnimated(true);
}

// ---- Keyboard and the bar's size ----

void TLConversationViewController::keyboardWillShowWithFrame(const Rect& keyboardFrame) {
  auto bar = chatSessionInputBarControl();
  // A keyboard raised for some other text field must not move this bar. The frame is stored before
  // the layout because the keyboard case reads its height.
  if (bar->inputTextView && bar->inputTextView->IsFirstResponder()) {
    KeyboardFrame = keyboardFrame;
    layoutBottomBarWithStatus(TLBottomBarKeyboardStatus);
  }
  // Cleared on each show. A button pressed with no keyboard up sets the flag without a hide to use
  // it up, and it would otherwise swallow the next real hide.
  isIgnoreKeyboardHide = false;
}

void TLConversationViewController::keyboardWillHide() {
  // A one-shot flag, set by the emoji and add buttons when a board takes the keyboard's place.
  // Without it the hide would send the bar to the bottom and hide the new board.
  if (isIgnoreKeyboardHide) {
    isIgnoreKeyboardHide = false;
    return;
  }
  layoutBottomBarWithStatus(TLBottomBarDefaultStatus);
}

void TLConversationViewController::chatSessionInputBarControlContentSizeChanged(const Rect& frame) {
  // Until the list exists there is nothing to fit. Otherwise its bottom is moved to the bar's new
  // top and its end scrolled into view.
  if (!conversationMessageCollectionView) return;
  Rect list = conversationMessageCollectionView->frame();
  list.size.height = frame.origin.y - list.origin.y;
  conversationMessageCollectionView->SetFrame(list);
  scrollToBottomAnimated(false);
}

void TLConversationViewController::resizeInputForContentHeight(double c) {
  auto bar = chatSessionInputBarControl();
  if (!bar->inputTextView) return;
  // Keeps the text between 36 and 70 points: a content height of 20 gives 36, 50 stays 50, and 90
  // gives 70.
  const double H = c < cb::kTextMaxHeight ? std::max(cb::kTextHeight, c) : cb::kTextMaxHeight;
  const Rect t = bar->inputTextView->frame();
  bar->inputTextView->SetFrame(Rect{t.origin.x, cb::kTextTop, t.width(), H});
  bar->inputTextview_height = H;
  const Rect f = bar->frame();
  // The bar grows upward while its bottom edge stays put. For a text height of 50 the top rises by
  // 14 and the bar becomes 64 high, so it still ends 50 below originalPositionY.
  const Rect grown{f.origin.x, bar->originalPositionY - (H - cb::kTextHeight), f.width(), H - cb::kTextHeight + cb::kBarHeight};
  bar->SetFrame(grown);
  bar->currentPositionY = grown.origin.y;
  chatSessionInputBarControlContentSizeChanged(grown);
}

// ---- Input bar buttons and text ----

void TLConversationViewController::didTouchEmojiButton(plat::ui::Button& /*button*/) {
  // Works as a toggle. With the keyboard up, or with no emoji board opened by this button, it
  // shows the board; a second press brings the keyboard back, and keyboardWillShowWithFrame then
  // does the layout.
  auto bar = chatSessionInputBarControl();
  auto textView = bar->inputTextView;
  if (!textView) return;
  isClickAddButton = false;
  if (textView->IsFirstResponder()) {
    isClickEmojiButton = false;
  } else if (isClickEmojiButton) {
    textView->BecomeFirstResponder();
    cb::SetEmojiIcon(*bar, "chatting_biaoqing_btn_normal");
    isClickEmojiButton = false;
    return;
  }
  isClickEmojiButton = true;
  cb::SetEmojiIcon(*bar, "chat_setmode_key_btn_normal");
  // Has to be set before the text view gives up focus, since keyboardWillHide reads it.
  isIgnoreKeyboardHide = true;
  textView->ResignFirstResponder();
  animationLayoutBottomBarWithStatus(TLBottomBarEmojiStatus, true);
}

void TLConversationViewController::didTouchAddtionalButton(plat::ui::Button& /*button*/) {
  // The same toggle as didTouchEmojiButton, for the plugin board. Each button clears the other's
  // flag, so switching straight from one board to the other opens the new board rather than the
  // keyboard.
  auto textView = chatSessionInputBarControl()->inputTextView;
  if (!textView) return;
  isClickEmojiButton = false;
  if (textView->IsFirstResponder()) {
    isClickAddButton = false;
  } else if (isClickAddButton) {
    textView->BecomeFirstResponder();
    isClickAddButton = false;
    return;
  }
  isIgnoreKeyboardHide = true;
  textView->ResignFirstResponder();
  animationLayoutBottomBarWithStatus(TLBottomBarPluginStatus, true);
  isClickAddButton = true;
}

void TLConversationViewController::didTouchSwitchButton(bool switched) {
  isClickEmojiButton = false;
  isClickAddButton = false;
  // When true, the bar is laid out at rest here. When false, the text view takes focus and the
  // layout is left to the keyboard's own callback.
  if (switched) {
    animationLayoutBottomBarWithStatus(TLBottomBarDefaultStatus, true);
  } else if (auto textView = chatSessionInputBarControl()->inputTextView) {
    textView->BecomeFirstResponder();
  }
}

void TLConversationViewController::didTouchPubSwitchButton(bool /*switched*/) { resetBottomBarStatus(); }

void TLConversationViewController::didTouchKeyboardReturnKey(TLChatSessionInputBarControl& /*bar*/,
                                                            const std::string& text) {
  sendMessage(TLTextMessage::messageWithContent(text), std::nullopt);
}

namespace chat_bottom_bar {

void SendTyping(uint64_t type, const TLText& target, const std::string& objectName) {
  // Nothing is sent when typing status is turned off or the chat has no target. The object name
  // tells the peer which kind of message is being composed, text or voice.
  if (!TLIM::sharedTLIM().enableTypingStatus() || !target) return;
  TLIMClient::sharedTLIMClient().sendTypingStatus(static_cast<TLConversationType>(type), *target, objectName);
}

}  // namespace chat_bottom_bar

void TLConversationViewController::inputTextView(plat::ui::TextView& /*textView*/, plat::ui::TextRange /*range*/,
                                                 const std::string& /*text*/) {
  cb::SendTyping(conversationType, targetId, TLTextMessage::getObjectName());
}

// ---- Emoji board ----

void TLConversationViewController::didTouchEmojiView(TLEmojiBoardView& /*board*/,
                                                     const std::optional<std::string>& emoji) {
  auto textView = chatSessionInputBarControl()->inputTextView;
  if (!textView) return;
  // No emoji means the board's delete key. An emoji is appended to the end of the text, wherever
  // the caret stands, and the bar is then resized to the new content height.
  if (!emoji) {
    textView->DeleteBackward();
  } else {
    textView->SetText(textView->text() + *emoji);
    resizeInputForContentHeight(textView->contentSize().height);
  }
  // Keep the caret in sight.
  const Rect caret = textView->CaretRectForPosition(textView->selectedRange().location);
  const plat::ui::Point offset = textView->contentOffset();
  const plat::ui::EdgeInsets inset = textView->contentInset();
  // How far the caret's bottom lies below the visible text. With zero insets and offset, a caret
  // ending at 80 in a 70-point view overflows by 10, and the text scrolls to 17, leaving 7 points
  // to spare.
  const double overflow =
      caret.origin.y + caret.height() - (offset.y + textView->bounds().height() - inset.bottom - inset.top);
  if (overflow > 0) {
    // The block captures locals by reference, so it has to run before this method returns.
    plat::ui::Animate({0.2, 0, plat::ui::AnimationCurve::kEaseInOut, ""},
                      [&] { textView->SetContentOffset(plat::ui::Point{offset.x, offset.y + overflow + 7}); });
  }
  cb::SendTyping(conversationType, targetId, TLTextMessage::getObjectName());
}

void TLConversationViewController::didSendButtonEvent(TLEmojiBoardView& /*board*/, plat::ui::Button& /*sendButton*/) {
  auto bar = chatSessionInputBarControl();
  auto textView = bar->inputTextView;
  if (!textView) return;
  const std::string text = textView->text();
  // Trimming serves the blank check alone: empty or all-space text gets the alert, while other
  // text is sent with its spaces kept.
  if (tlkit::TrimSpaces(text).empty()) {
    auto alert = plat::ui::AlertView::Create("", tlkit::Localized("whiteSpaceMessage"), {}, tlkit::Localized("OK"));
    alert->Show();
    return;
  }
  sendMessage(TLTextMessage::messageWithContent(text), std::nullopt);
  textView->SetText("");
  const Rect t = textView->frame();
  // Puts the bar back to one line in its current status. Over the emoji board in a 667-point view,
  // a bar 84 high with its top at 370 returns to 404 and a height of 50, and both end at 454.
  textView->SetFrame(Rect{t.origin.x, cb::kTextTop, t.width(), cb::kTextHeight});
  bar->inputTextview_height = cb::kTextHeight;
  const Rect f = bar->frame();
  const Rect base{f.origin.x, bar->originalPositionY, f.width(), cb::kBarHeight};
  bar->SetFrame(base);
  bar->currentPositionY = bar->originalPositionY;
  chatSessionInputBarControlContentSizeChanged(base);
}

// ---- Voice recording ----

void TLConversationViewController::didTouchRecordButon(plat::ui::Button& /*button*/, unsigned event) {
  switch (event) {
    case plat::ui::kTouchDown:
      onBeginRecordEvent();
      break;
    case plat::ui::kTouchDragEnter:
      dragEnterRecordEvent();
      break;
    case plat::ui::kTouchDragExit:
      dragExitRecordEvent();
      break;
    case plat::ui::kTouchUpInside: {
      // The recording ends 0.4 s later, for the overlay of this touch only.
      std::weak_ptr<TLConversationViewController> weak = self();
      std::weak_ptr<TLVoiceCaptureControl> overlay = voiceCaptureControl;
      plat::dispatch::After(cb::kRecordEndDelayMs, plat::dispatch::Main(), [weak, overlay] {
        auto me = weak.lock();
        auto o = overlay.lock();
        // If the overlay was cancelled, replaced or closed by a timeout during the delay, the
        // comparison fails and this touch ends nothing.
        if (me && o && me->voiceCaptureControl == o) me->onEndRecordEvent();
      });
      break;
    }
    case plat::ui::kTouchUpOutside:
      onCancelRecordEvent();
      break;
    default:
      break;
  }
}

void TLConversationViewController::onBeginRecordEvent() {
  // Voice playback is told to stop before the recording starts.
  plat::foundation::NotificationCenter::Default().Post(kNotificationStopVoicePlayer);
  // A second touch-down while an overlay is still up replaces it.
  if (voiceCaptureControl) destoryVoiceCaptureControl();
  const Rect screen = plat::ui::MainScreenBounds();
  voiceCaptureControl = TLVoiceCaptureControl::initWithFrame(Rect{0, 20, screen.width(), screen.height()});
  // Set before startRecord, so that a timeout report has somewhere to go.
  voiceCaptureControl->setDelegate(std::weak_ptr<TLVoiceCaptureControlDelegate>(self()));
  voiceCaptureControl->startRecord();
  cb::SendTyping(conversationType, targetId, TLVoiceMessage::getObjectName());
}

void TLConversationViewController::onEndRecordEvent() {
  // The local copy keeps the overlay alive after destoryVoiceCaptureControl clears the member.
  auto overlay = voiceCaptureControl;
  if (!overlay) return;
  const std::optional<std::string> data = overlay->stopRecord();
  const double duration = overlay->duration();
  // The limit is strict: exactly 1.0 s counts as too short. The cast below drops the fraction, so
  // 2.9 s is sent as 2.
  if (data && !data->empty() && duration > 1.0) {
    destoryVoiceCaptureControl();
    sendMessage(TLVoiceMessage::messageWithAudio(*data, static_cast<int64_t>(duration)), std::nullopt);
    return;
  }
  if (isAudioRecoderTimeOut) {
    // Nothing usable when time ran out: no "too short", and the overlay goes.
    destoryVoiceCaptureControl();
    return;
  }
  overlay->showMsgShortView();
  std::weak_ptr<TLConversationViewController> weak = self();
  // Holds the overlay strongly, so the notice can be removed even if the screen is gone. If a new
  // recording has taken its place within the second, the old view alone is removed and the new
  // overlay stays.
  plat::dispatch::After(cb::kTooShortMs, plat::dispatch::Main(), [weak, overlay] {
    auto me = weak.lock();
    if (me && me->voiceCaptureControl == overlay) {
      me->destoryVoiceCaptureControl();
    } else {
      overlay->RemoveFromSuperview();
    }
  });
}

void TLConversationViewController::destoryVoiceCaptureControl() {
  if (voiceCaptureControl) voiceCaptureControl->RemoveFromSuperview();
  voiceCaptureControl = nullptr;
  // The timeout flag belongs to one recording, so it goes with the overlay. If it stayed set, a
  // later short recording would close without its "too short" notice.
  isAudioRecoderTimeOut = false;
}

void TLConversationViewController::dragEnterRecordEvent() {
  // Dragging in or out just switches the cancel hint while the recording goes on; lifting the
  // finger outside is what cancels it.
  if (voiceCaptureControl) voiceCaptureControl->hideCancelView();
}

void TLConversationViewController::dragExitRecordEvent() {
  if (voiceCaptureControl) voiceCaptureControl->showCancelView();
}

void TLConversationViewController::onCancelRecordEvent() {
  // The member is emptied before cancelRecord runs, so if the overlay calls back into
  // onEndRecordEvent it finds no recording to send.
  auto overlay = std::move(voiceCaptureControl);
  voiceCaptureControl = nullptr;
  isAudioRecoderTimeOut = false;
  if (overlay) overlay->cancelRecord();
}

void TLConversationViewController::TLVoiceCaptureControlTimeout(double /*escapeTime*/) {
  // Set first because onEndRecordEvent reads it. A usable recording is still sent when time runs
  // out.
  isAudioRecoderTimeOut = true;
  onEndRecordEvent();
}

// ---- Plugin board ----

void TLConversationViewController::pluginBoardView(TLPluginBoardView& /*board*/, long tag) {
  switch (tag) {
    case 1001:
      openSystemAlbum();
      return;
    case 1002:
      openSystemCamera();
      return;
    case 1003:
      openLocationPicker();
      return;
    case 1004:
    case 1005:
      break;
    default:
      return;
  }
  // Tags 1004 and 1005 share this call path. Without a call kit the tap does nothing.
  auto kit = isTLCallKitPresent() ? sharedTLCallKit() : nullptr;
  if (!kit) return;
  // Maps the tags to the kit's media types: 1004 gives 1 and 1005 gives 2.
  const int mediaType = static_cast<int>(tag - 1003);
  const std::string target = targetId.value_or("");
  switch (conversationType) {
    case TLConversationTypePrivate:
      kit->startSingleCall(target, mediaType);
      break;
    case TLConversationTypeDiscussion:
    case TLConversationTypeGroup:
      kit->startMultiCall(conversationType, target, mediaType);
      break;
    default:
      plat::foundation::Log("error, voip not support conversation type " + std::to_string(conversationType));
      break;
  }
}

// ---- Public-service menu and pages ----

void TLConversationViewController::onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) {
  if (!item) return;
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  // Opening the page and sending the command are separate steps. A type 1 item with a URL tries
  // the page first, and the command below is sent whether or not a page opened.
  if (item->type == 1 && item->url) {
    if (!tlkit::IsHttpUrl(*item->url)) {
      plat::foundation::Log("refused to open a menu link that is not http(s): " + *item->url);
    } else if (auto page = client.getPublicServiceWebViewController(*item->url, type, targetId.value_or(""))) {
      didTapImageTxtMsgCell(*item->url, page);
    }
  }
  auto command = TLPublicServiceCommandMessage::messageFromMenuItem(*item);
  if (!command || !targetId) return;
  // Goes straight to the client rather than through the screen's sendMessage, and the empty
  // callbacks ignore both success and failure.
  client.sendMessage(type, *targetId, command, std::nullopt, std::nullopt, [](int64_t) {}, [](int32_t, int64_t) {});
}

void TLConversationViewController::didTapUrlInPublicServiceMessageCell(const std::string& url,
                                                                       const TLMessageModelPtr& /*model*/) {
  // Links come from message content, so other schemes are logged and dropped before a page is
  // asked for.
  if (!tlkit::IsHttpUrl(url)) {
    plat::foundation::Log("refused to open a link that is not http(s): " + url);
    return;
  }
  auto page = TLIMClient::sharedTLIMClient().getPublicServiceWebViewController(
      url, static_cast<TLConversationType>(conversationType), targetId.value_or(""));
  if (page) didTapImageTxtMsgCell(url, page);
}

void TLConversationViewController::didTapImageTxtMsgCell(const std::string& /*url*/,
                                                         const plat::ui::ViewControllerPtr& webViewController) {
  if (!webViewController) return;
  // With no navigation controller to push onto, the page is presented inside a new one of its own.
  if (auto* nav = navigationController()) {
    nav->PushViewController(webViewController, true);
    return;
  }
  PresentViewController(plat::ui::NavigationController::Create(webViewController), true);
}

// ---- Pickers ----

void TLConversationViewController::openSystemAlbum() {
  auto list = TLAlumListTableViewController::Create();
  list->delegate = std::weak_ptr<TLAlbumListViewControllerDelegate>(self());
  auto albums = plat::ui::NavigationController::Create(list);
  std::weak_ptr<TLConversationViewController> weak = self();
  // The helper may answer on another thread: the list is filled and shown on
  // the main queue.
  TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(
      TLAssetHelper::kAllGroups, [weak, list, albums](TLAlbumList groups) {
        plat::dispatch::Main()->Async([weak, list, albums, groups] {
          auto me = weak.lock();
          if (!me) return;
          // A null answer still presents the list, just without albums set from here.
          if (groups) list->setLibraryList(*groups);
          if (auto* nav = me->navigationController()) nav->PresentViewController(albums, true);
        });
      });
}

void TLConversationViewController::openLocationPicker() {
  auto picker = TLLocationPickerViewController::Create();
  picker->delegate = std::weak_ptr<TLLocationPickerViewControllerDelegate>(self());
  // The result comes back through locationPicker, which sends the message and pops the picker
  // again.
  if (auto* nav = navigationController()) nav->PushViewController(picker, true);
}

void TLConversationViewController::openSystemCamera() {
  auto picker = plat::ui::ImagePickerController::Create();
  picker->SetSourceType(plat::ui::ImagePickerSourceType::kCamera);
  picker->SetDelegate(std::weak_ptr<plat::ui::ImagePickerControllerDelegate>(self()));
  curPicker = picker;
  // Camera access is looked at in the callback, once the picker has been asked for. Restricted or
  // denied access brings up the alert; an undecided or granted one returns quietly.
  PresentViewController(picker, true, [] {
    const auto status = plat::media::AuthorizationStatusForMediaType(plat::media::AVMediaTypeVideo);
    if (status != plat::media::AuthorizationStatus::kRestricted && status != plat::media::AuthorizationStatus::kDenied)
      return;
    plat::ui::AlertView::Create(tlkit::Localized("AccessRightTitle"), tlkit::Localized("cameraAccessRight"), {},
                                tlkit::Localized("OK"))
        ->Show();
  });
}

void TLConversationViewController::DidFinishPickingImage(plat::ui::ImagePickerController& /*picker*/,
                                                         std::shared_ptr<plat::ui::Image> image,
                                                         const nlohmann::json& /*editingInfo*/) {
  // The picker is closed before the image is checked, so a missing image still returns the user to
  // the chat.
  DismissViewController(true);
  curPicker = nullptr;
  TLImagePtr photo = cb::Bitmap(image);
  if (!photo) return;
  // Both fields are set before the send, so code run by sendImageMessage already sees them.
  isTakeNewPhoto = true;
  pendingCameraPhoto = photo;
  sendImageMessage(TLImageMessage::messageWithImage(photo), std::nullopt);
}

void TLConversationViewController::DidCancel(plat::ui::ImagePickerController& /*picker*/) {
  DismissViewController(true);
  curPicker = nullptr;
}

void TLConversationViewController::albumListViewController(
    const std::shared_ptr<plat::ui::ViewController>& /*controller*/,
    const std::vector<std::shared_ptr<plat::ui::Image>>& selectedImages, bool isSendFullImage) {
  isTakeNewPhoto = false;
  std::vector<TLImagePtr> photos;
  // Null images are left out here, before the timing starts, so they cost no pause between the
  // photos that remain.
  for (const auto& image : selectedImages)
    if (auto photo = cb::Bitmap(image)) photos.push_back(std::move(photo));
  // The pauses run on a global queue; each send itself runs on the main
  // queue: the client writes a message's status on the thread its upload
  // reports on (main) while the send's start is still being posted, so a
  // send begun off main raced with its own failure.
  std::weak_ptr<TLConversationViewController> weak = self();
  plat::dispatch::Global()->Async([weak, photos = std::move(photos), isSendFullImage] {
    // Each pause is counted from the one before, not from when the loop
    // gets to sleep.
    int64_t at = plat::Clock::MonotonicMs();
    for (size_t i = 0; i < photos.size(); ++i) {
      if (i > 0) {
        // Three photos starting at time t are due at t, t + 500 and t + 1000. Waking 30 ms late
        // for the second doesn't shift the third.
        at += cb::kAlbumPauseMs;
        plat::Clock::SleepUntil(at);
      }
      // Ends the loop early once the screen is gone. A screen that still exists but has been
      // cleared is caught on the main queue, where isClear is read.
      if (weak.expired()) return;
      plat::dispatch::Main()->Async([weak, photo = photos[i], isSendFullImage] {
        auto me = weak.lock();
        if (!me || me->isClear) return;
        auto content = TLImageMessage::messageWithImage(photo);
        content->full = isSendFullImage;
        me->sendImageMessage(content, std::nullopt);
      });
    }
  });
}

void TLConversationViewController::locationPicker(const std::shared_ptr<plat::ui::ViewController>& /*picker*/,
                                                  TLLocationCoordinate2D location, const std::string& locationName,
                                                  const std::shared_ptr<plat::ui::Image>& mapScreenShot) {
  // The message is handed over before the picker is popped.
  sendMessage(TLLocationMessage::messageWithLocationImage(cb::Bitmap(mapScreenShot), location, locationName),
              std::nullopt);
  if (auto* nav = navigationController()) nav->PopViewController(true);
}
