/*
 * Runs the chat screen of one conversation. The shown messages are kept as models, oldest first,
 * in conversationDataRepository, and the collection view must mirror that list. Notifications
 * bring in new messages and send results: the observers compare them with record_ on the posting
 * thread, copy what they need and go to the main queue, where the list is changed. Live messages
 * enter through appendMessageModel, history through pushOldMessageModel, after which
 * figureOutAllConversationDataRepository settles the time rows that the heights depend on.
 * quitConversationViewAndClear ends the session, and notification work still queued then returns
 * early.
 */
#include "messaging/ui/screens/conversation_view_controller.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/audio/system_sound_player.h"
#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/bubble_mask.h"
#include "messaging/ui/cells/image_message_cell.h"
#include "messaging/ui/cells/location_message_cell.h"
#include "messaging/ui/cells/public_service_cells.h"
#include "messaging/ui/cells/public_service_multi_cell.h"
#include "messaging/ui/cells/rich_content_message_cell.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/screens/image_preview_controller.h"
#include "messaging/ui/screens/location_view_controller.h"
#include "messaging/ui/screens/setting_view_controller.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/log.h"
#include "platform/graphics/image.h"
#include "platform/ui/edit_menu.h"
#include "platform/foundation/notification_center.h"
#include "platform/app/app.h"
#include "platform/clock/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using plat::ui::Rect;
using plat::ui::Size;

namespace {

// Turns a cell type into a factory for the list. A new kind of cell needs a registration with
// this, a branch in CellForItem and a height in SizeForItem.
template <class T>
plat::ui::CollectionView::CellFactory CellOf() {
  return [] { return TLMessageBaseCell::Create<T>(); };
}

}  // namespace

TLConversationViewController::TLConversationViewController() { tlinit(); }

// The type and target are set after construction because tlinit, run by the constructor, clears
// targetId. registerNotification uses shared_from_this, which works only once make_shared has
// returned, so it cannot move into the constructor either.
std::shared_ptr<TLConversationViewController> TLConversationViewController::initWithConversationType(
    uint64_t conversationType, const TLText& targetId) {
  auto screen = std::make_shared<TLConversationViewController>();
  screen->conversationType = conversationType;
  screen->targetId = targetId;
  screen->registerNotification();
  return screen;
}

TLConversationViewController::~TLConversationViewController() {
  if (IsViewLoaded()) {
    // A copy of the list is walked, because each removal changes the view's own list.
    auto subviews = view()->subviews();
    for (auto& v : subviews) v->RemoveFromSuperview();
  }
  // Does nothing if the session was already ended. Nothing reached from here may call
  // shared_from_this, as the last owner is already gone in a destructor.
  quitConversationViewAndClear();
}

// Puts the fields back to their starting values. Whatever was set before is lost, targetId
// included, and with the list pointer null the next initializedSubViews builds a new one;
// conversationType is left alone.
void TLConversationViewController::tlinit() {
  ++tlinitCount_;
  isLoading = false;
  isConversationAppear = false;
  conversationDataRepository.clear();
  conversationMessageCollectionView = nullptr;
  targetId = std::nullopt;
  userName = std::nullopt;
  currentBottomBarStatus = TLBottomBarDefaultStatus;
  KeyboardFrame = Rect{};
  isAudioRecoderTimeOut = false;
  displayUserNameInCell = true;
  defaultInputType_ = 0;
  defaultHistoryMessageCountOfChatRoom = 10;
  enableContinuousReadUnreadVoice = true;
  isClear = false;
  typingMessageArray.clear();
  loadHistoryMessageFromRemote = false;
}

void TLConversationViewController::registerClass(plat::ui::CollectionView::CellFactory factory,
                                                 const std::string& identifier) {
  conversationMessageCollectionView->RegisterCell(identifier, std::move(factory));
}

void TLConversationViewController::initializedSubViews() {
  // Makes a second call harmless: the list, its header and the cell registrations are set up once.
  if (conversationMessageCollectionView) return;
  customFlowLayout = std::make_shared<plat::ui::CollectionViewFlowLayout>();
  customFlowLayout->minimumLineSpacing = 0;
  customFlowLayout->sectionInset = plat::ui::EdgeInsets{0, 0, 0, 0};
  customFlowLayout->scrollDirection = plat::ui::ScrollDirection::kVertical;

  auto v = view();
  v->SetBackgroundColor(plat::ui::Color::WhiteColor());
  auto* nav = navigationController();
  const double top = (nav && !nav->navigationBarHidden()) ? 64 : 20;
  const Rect b = v->bounds();
  // The 50 left free at the bottom is the input bar's height. In a view 568 high under a visible
  // navigation bar the list starts at 64 and is 568 - 50 - 64 = 454 high, so it ends at 518, just
  // where chatSessionInputBarControl places the bar.
  const Rect frame{b.origin.x, TLSystemVersionBelow(7) ? 0 : top, b.size.width, b.size.height - 50 - top};
  conversationMessageCollectionView = plat::ui::CollectionView::Create(frame, customFlowLayout);
  conversationMessageCollectionView->SetBackgroundColor(plat::ui::Color::RGBA(235 / 255.0, 235 / 255.0, 235 / 255.0, 1));
  conversationMessageCollectionView->SetShowsHorizontalScrollIndicator(false);
  conversationMessageCollectionView->SetAlwaysBounceVertical(true);

  // A subview of the list at y = -40, so it lies above the first row and comes into sight when the
  // list is pulled down.
  collectionViewHeader = TLConversationCollectionViewHeader::Create(Rect{0, -40, b.size.width, 40});
  collectionViewHeader->SetTag(1999);
  conversationMessageCollectionView->AddSubview(collectionViewHeader);

  registerClass(CellOf<TLTextMessageCell>(), kTLTextCellIdentifier);
  registerClass(CellOf<TLImageMessageCell>(), kTLImageCellIdentifier);
  registerClass(CellOf<TLVoiceMessageCell>(), kTLVoiceCellIdentifier);
  registerClass(CellOf<TLRichContentMessageCell>(), kTLRichCellIdentifier);
  registerClass(CellOf<TLLocationMessageCell>(), kTLLocationCellIdentifier);
  registerClass(CellOf<TLTipMessageCell>(), kTLTipMessageCellIdentifier);
  registerClass(CellOf<TLPublicServiceMultiImgTxtCell>(), kTLMPMsgCellIdentifier);
  registerClass(CellOf<TLPublicServiceImgTxtMsgCell>(), kTLMPSingleMsgCellIdentifier);
  registerClass(CellOf<TLUnknownMessageCell>(), kTLUnknownMessageCellIdentifier);
  registerClass(CellOf<TLOldMessageNotificationMessageCell>(), kTLOldMessageNotificationMessageCellIdentifier);
  // The call kit is optional. Without it this identifier has no factory, but then IsCallSummary is
  // false as well, so CellForItem does not ask for such a cell.
  if (auto kit = sharedTLCallKit())
    if (auto summaryCell = kit->getRegisteredClassForMessageCell(conversationType))
      registerClass(std::move(summaryCell), kTLVoIPCallSummaryMessageCellIdentifier);

  auto self = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // Weak references, since the screen owns the list; quitConversationViewAndClear takes both back.
  conversationMessageCollectionView->SetDataSource(std::weak_ptr<plat::ui::CollectionViewDataSource>(self));
  conversationMessageCollectionView->SetCollectionDelegate(std::weak_ptr<plat::ui::CollectionViewDelegate>(self));
  v->AddSubview(conversationMessageCollectionView);
}

std::shared_ptr<TLChatSessionInputBarControl> TLConversationViewController::chatSessionInputBarControl() {
  // The first call builds the bar and adds it to the view. Code that must not create it as a side
  // effect tests inputBar_ directly, as ViewDidAppear and setDefaultInputType do.
  if (inputBar_) return inputBar_;
  auto v = view();
  const Rect b = v->bounds();
  inputBar_ = TLChatSessionInputBarControl::initWithFrame(Rect{0, b.size.height - 50, b.size.width, 50}, v, 0, 0);
  auto self = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  inputBar_->delegate = std::weak_ptr<TLChatSessionInputBarControlDelegate>(self);
  inputBar_->clientView = v;
  v->AddSubview(inputBar_);
  // A type chosen before the bar existed takes effect here; setDefaultInputType handles a bar that
  // is already there.
  if (defaultInputType_ == 1) {
    inputBar_->inputTextView->SetHidden(true);
    inputBar_->recordButton->SetHidden(false);
  }
  return inputBar_;
}

// Gives the y at which the boards start out, at the bottom edge of the screen. On a screen 568
// high that is 568, or 504 on systems below 7, or 548 on a newer system while the status bar is 40
// high.
float TLConversationViewController::getBoardViewBottonOriginY() const {
  double y = plat::ui::MainScreenBounds().size.height;
  if (TLSystemVersionBelow(7)) y -= 64;
  if (plat::ui::Application::Shared().statusBarFrame().size.height == 40) y -= 20;
  return static_cast<float>(y);
}

std::shared_ptr<TLEmojiBoardView> TLConversationViewController::emojiBoardView() {
  if (emojiBoard_) return emojiBoard_;
  auto v = view();
  emojiBoard_ = TLEmojiBoardView::initWithFrame(Rect{0, getBoardViewBottonOriginY(), v->bounds().size.width, 213});
  // Hidden until a change of the bottom bar's status asks for it; the first call only prepares the
  // board.
  emojiBoard_->SetHidden(true);
  emojiBoard_->delegate =
      std::weak_ptr<TLEmojiViewDelegate>(std::static_pointer_cast<TLConversationViewController>(shared_from_this()));
  v->AddSubview(emojiBoard_);
  return emojiBoard_;
}

std::shared_ptr<TLPluginBoardView> TLConversationViewController::pluginBoardView() {
  if (pluginBoard_) return pluginBoard_;
  auto v = view();
  pluginBoard_ = TLPluginBoardView::initWithFrame(Rect{0, getBoardViewBottonOriginY(), v->bounds().size.width, 215});
  pluginBoard_->SetHidden(true);
  pluginBoard_->pluginBoardDelegate = std::weak_ptr<TLPluginBoardViewDelegate>(
      std::static_pointer_cast<TLConversationViewController>(shared_from_this()));
  const char* bundle = "Teluma.bundle";
  pluginBoard_->insertItemWithImage(TLKitUtility::imageNamed("actionbar_picture_icon", bundle),
                                    tlkit::Localized("Album"), 0, 1001);
  pluginBoard_->insertItemWithImage(TLKitUtility::imageNamed("actionbar_camera_icon", bundle),
                                    tlkit::Localized("Photo"), 1, 1002);
  pluginBoard_->insertItemWithImage(TLKitUtility::imageNamed("actionbar_location_icon", bundle),
                                    tlkit::Localized("Location"), 2, 1003);
  // The call entries depend on the kit and on conversationType. The board is built once, so they
  // follow the type held at the first call, and a type set later does not change them.
  if (auto kit = sharedTLCallKit()) {
    if (kit->isAudioCallEnabled(conversationType))
      pluginBoard_->insertItemWithImage(kit->imageFromVoIPBundle("voip/actionbar_audio_call_icon.png"),
                                        tlkit::Localized("VoIPAudioCall"), 1004);
    if (kit->isVideoCallEnabled(conversationType))
      pluginBoard_->insertItemWithImage(kit->imageFromVoIPBundle("voip/actionbar_video_call_icon.png"),
                                        tlkit::Localized("VoIPVideoCall"), 1005);
  }
  v->AddSubview(pluginBoard_);
  return pluginBoard_;
}

void TLConversationViewController::setDefaultInputType(int64_t type) {
  // Stored even without a bar, so the choice waits for chatSessionInputBarControl to build it.
  defaultInputType_ = type;
  if (type == 1 && inputBar_) {
    inputBar_->inputTextView->SetHidden(true);
    inputBar_->recordButton->SetHidden(false);
  }
}

void TLConversationViewController::addResetTapGesture() {
  // A new recognizer replaces the old one: one tap resets the bar once.
  if (resetBottomTapGesture && conversationMessageCollectionView)
    conversationMessageCollectionView->RemoveGestureRecognizer(resetBottomTapGesture.get());
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // The recognizer is made here but not yet attached; ViewWillAppear adds it to the list. Its
  // block holds the screen weakly because the screen owns the recognizer.
  resetBottomTapGesture = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
    if (auto self = weak.lock()) self->tap4ResetDefaultBottomBarStatus(r);
  });
  resetBottomTapGesture->SetDelegate(std::weak_ptr<plat::ui::GestureRecognizerDelegate>(weak.lock()));
}

void TLConversationViewController::ViewDidLoad() {
  // Zero until the first ViewWillAppear is through. That one resets the bottom bar, while later
  // returns to the screen leave the bar as it was.
  isNew = 0;
  TLBaseViewController::ViewDidLoad();
  // A subclass may have set the type and target after creation.
  registerNotification();
  // The list is placed below the bar by hand.
  if (!TLSystemVersionBelow(7)) SetAutomaticallyAdjustsScrollViewInsets(false);
  // The list has to exist before messages are shown, since appendAndDisplayMessage dereferences it
  // without a test.
  initializedSubViews();
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  if (type == TLConversationTypeChatRoom) {
    // Still false when the first messages of the room arrive, so didReceiveMessageNotification can
    // notice the end of that first batch and scroll down once. A chat room loads nothing from the
    // store here; its history comes with the join.
    isChatRoomHistoryMessageLoaded = false;
    client.joinChatRoom(
        targetId, defaultHistoryMessageCountOfChatRoom, [] {},
        [weak](int32_t code) {
          // The alert must be built on the main queue, whatever thread reports the failure. Code
          // 23409 has its own text, and either way loadErrorAlert leaves the screen afterwards.
          plat::dispatch::Main()->Async([weak, code] {
            if (auto self = weak.lock())
              self->loadErrorAlert(tlkit::Localized(code == 23409 ? "JoinChatRoomRejected" : "JoinChatRoomFailed"));
          });
        });
  } else {
    loadLatestHistoryMessage();
  }
  layoutBottomBarWithStatus(TLBottomBarDefaultStatus);
  if (type == TLConversationTypeCustomerService) startCustomerService();
  navigationItem().rightBarButtonItem =
      plat::ui::BarButtonItem::WithImage(plat::ui::Image::Named("Setting"), [weak] {
        if (auto self = weak.lock()) self->rightBarButtonItemClicked();
      });
  client.clearMessagesUnreadStatus(type, targetId);
  if (type == TLConversationTypeDiscussion) {
    // The lookup keeps the screen until it answers; the screen is let go on
    // the main queue, never on the answering thread.
    auto keep = std::make_shared<std::shared_ptr<TLConversationViewController>>(weak.lock());
    auto done = [keep](std::shared_ptr<TLDiscussion> discussion) {
      plat::dispatch::Main()->Async([keep, discussion] {
        auto self = std::move(*keep);
        if (self && discussion) self->currentDiscussion = discussion;
      });
    };
    // A failure takes the same path with null: currentDiscussion stays as it is, but the screen is
    // still let go on the main queue.
    client.getDiscussion(targetId, done, [done](int32_t) { done(nullptr); });
  }
  if (TLIM::sharedTLIM().enableReadReceipt() && type == TLConversationTypePrivate) {
    // The store's page was loaded synchronously above, so the list is already filled. It is
    // searched from the end, where the newest messages are, and a result of 0 means nothing was
    // received and no receipt goes out.
    int64_t newest = 0;
    for (auto it = conversationDataRepository.rbegin(); it != conversationDataRepository.rend(); ++it)
      if ((*it)->messageDirection == TLMessageDirectionReceive) {
        newest = (*it)->sentTime;
        break;
      }
    if (newest != 0) client.sendReadReceiptMessage(type, targetId.value_or(""), newest);
  }
  if (type == TLConversationTypeAppPublicService || type == TLConversationTypePublicService) {
    auto profile = client.getPublicServiceProfile(type, targetId.value_or(""));
    // The bar changes to its menu form just for a profile with at least one menu item; with no
    // profile, or an empty menu, it stays as it is.
    if (profile && profile->menu && !profile->menu->menuItems.empty()) {
      chatSessionInputBarControl()->setInputBarType(1, 0);
      chatSessionInputBarControl()->setPublicServiceMenu(profile->menu);
    }
    sendMessage(TLPublicServiceCommandMessage::messageWithCommand(std::string("entry"), std::nullopt), std::nullopt);
  }
  addResetTapGesture();
}

void TLConversationViewController::ViewWillAppear(bool animated) {
  TLBaseViewController::ViewWillAppear(animated);
  // ViewWillDisappear removes this observer, so it has to be set up again for each appearance.
  observeVoiceFinish();
  // The two calls belong together: addResetTapGesture detaches the old recognizer from the list
  // and makes a new one, which does nothing until it is added here.
  addResetTapGesture();
  conversationMessageCollectionView->AddGestureRecognizer(resetBottomTapGesture);
  if (isNew == 0) animationLayoutBottomBarWithStatus(TLBottomBarDefaultStatus, true);
  auto bar = chatSessionInputBarControl();
  if (currentBottomBarStatus == TLBottomBarKeyboardStatus && bar->inputTextView) bar->inputTextView->BecomeFirstResponder();
  isClickEmojiButton = false;
  isClickAddButton = false;
  observeStatusBar();
  bar->emojiButton->SetImage(TLKitUtility::imageNamed("chatting_biaoqing_btn_normal", "Teluma.bundle"),
                             plat::ui::kStateNormal);
  // Paired with resetIgnoreConversation in ViewWillDisappear; one without the other would leave
  // the player with the wrong conversation set.
  TLSystemSoundPlayer::defaultPlayer().setIgnoreConversationType(static_cast<uint32_t>(conversationType), targetId);
  // The unread count speaks of messages in the list, so an empty list drops both the button and
  // the count.
  if (conversationDataRepository.empty() && unReadButton) {
    unReadButton->RemoveFromSuperview();
    unReadMessage = 0;
  }
  scrollNum = 0;
  // The first page already holds 10 messages, so the button has a use from 11 unread on. With 25
  // unread, didTipUnReadButton fetches the other 15. Above 150 no button is offered.
  if (unReadMessage >= 11 && unReadMessage <= 150 && enableUnreadMessageIcon) p_setupUnReadMessageView();
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  // The draft moves from the store into the bar and is then deleted; ViewWillDisappear writes the
  // bar's text back. An empty or missing draft leaves the bar's text untouched.
  const TLText draft = client.getTextMessageDraft(type, targetId);
  if (draft && !draft->empty()) {
    bar->inputTextView->SetText(*draft);
    client.saveTextMessageDraft(type, targetId, std::nullopt);
  }
  conversationMessageCollectionView->ReloadData();
  isNew = 1;
}

void TLConversationViewController::observeVoiceFinish() {
  // Keeps the observer single, since a second one would start the next voice message twice, and
  // stops a closed session from observing again.
  if (voiceFinishObserver_ || isClear) return;
  auto record = record_;
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // The block runs on the thread that posts. It owns the record, so it may read it even after the
  // screen is gone, and it locks the weak screen on the main queue.
  voiceFinishObserver_ = plat::foundation::NotificationCenter::Default().AddObserver(
      kTLPlayVoiceFinishNotification, nullptr, [record, weak](const plat::foundation::Notification& n) {
        const auto& u = n.user_info;
        // The types are checked before get is called, because get throws when the JSON holds
        // another type.
        if (!n.sender || !u.is_object() || !u.contains("conversationType") ||
            !u["conversationType"].is_number_integer() || !u.contains("targetId") || !u["targetId"].is_string())
          return;
        if (!record->Matches(u["conversationType"].get<uint64_t>(), u["targetId"].get<std::string>())) return;
        // The id is read now, as the notification is a reference that the queued block could
        // outlive.
        const int64_t id = TLVoiceFinishMessageId(n);
        plat::dispatch::Main()->Async([weak, id] {
          auto self = weak.lock();
          if (self && !self->isClear) self->receivePlayVoiceFinishNotification(id);
        });
      });
}

void TLConversationViewController::ViewDidAppear(bool animated) {
  TLBaseViewController::ViewDidAppear(animated);
  isConversationAppear = true;
  // Read by the message observer off the main thread: while it is true, a message that arrives for
  // this conversation clears the unread status at once.
  record_->onScreen = true;
  TLIMClient::sharedTLIMClient().clearMessagesUnreadStatus(static_cast<TLConversationType>(conversationType),
                                                          targetId);
  // Takes the focus and runs the text change handler, so that the bar fits a draft put back by
  // ViewWillAppear. The bar is not created just for this test.
  if (inputBar_ && !inputBar_->inputTextView->text().empty()) changeTextViewHeight(inputBar_->inputTextView->text());
  // The title onTypingStatusChanged returns to when typing ends. It is read at each appearance, so
  // a title set later while the screen is shown would be replaced by this one.
  navigationTitle = navigationItem().title;
  TLIMClient::sharedTLIMClient().setTLTypingStatusDelegate(std::weak_ptr<TLTypingStatusDelegate>(
      std::static_pointer_cast<TLConversationViewController>(shared_from_this())));
}

void TLConversationViewController::ViewWillDisappear(bool animated) {
  TLBaseViewController::ViewWillDisappear(animated);
  TLSystemSoundPlayer::defaultPlayer().resetIgnoreConversation();
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  client.clearMessagesUnreadStatus(type, targetId);
  plat::foundation::NotificationCenter::Default().Post(kNotificationStopVoicePlayer);
  isConversationAppear = false;
  record_->onScreen = false;
  // With the observer gone, a voice message that ends after the screen was left does not start the
  // next one.
  if (voiceFinishObserver_) plat::foundation::NotificationCenter::Default().RemoveObserver(*voiceFinishObserver_);
  voiceFinishObserver_.reset();
  // The text is trimmed first, so a bar that holds nothing but spaces leaves an empty draft, which
  // ViewWillAppear ignores.
  client.saveTextMessageDraft(type, targetId, tlkit::TrimSpaces(chatSessionInputBarControl()->inputTextView->text()));
  if (voiceCaptureControl) onCancelRecordEvent();
}

void TLConversationViewController::leftBarButtonItemPressed() { quitConversationViewAndClear(); }

void TLConversationViewController::rightBarButtonItemClicked() {
  auto* nav = navigationController();
  if (!nav) return;
  const auto type = static_cast<TLConversationType>(conversationType);
  // Public services have a profile screen of their own; the remaining types share the settings
  // screen built below.
  if (type == TLConversationTypeAppPublicService || type == TLConversationTypePublicService) {
    auto profile = TLPublicServiceProfileViewController::init();
    profile->setServiceProfile(TLIMClient::sharedTLIMClient().getPublicServiceProfile(type, targetId.value_or("")));
    profile->fromConversation = true;
    nav->PushViewController(profile, true);
    return;
  }
  auto settings = std::make_shared<TLSettingViewController>();
  settings->conversationType = conversationType;
  settings->targetId = targetId;
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // The list is emptied on the main queue too: the completion may come from
  // the store's thread.
  settings->clearHistoryCompletion = [weak](bool cleared) {
    // A failed clearing changes nothing on screen. After a successful one only the list needs
    // emptying here, the store having been dealt with by the settings screen.
    if (!cleared) return;
    plat::dispatch::Main()->Async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->conversationDataRepository.clear();
      if (self->conversationMessageCollectionView) self->conversationMessageCollectionView->ReloadData();
    });
  };
  nav->PushViewController(settings, true);
}

void TLConversationViewController::quitConversationViewAndClear() {
  // The flag makes this run once, although both an explicit exit and the destructor call it.
  if (isClear) return;
  auto& client = TLIMClient::sharedTLIMClient();
  if (conversationType == TLConversationTypeChatRoom) client.quitChatRoom(targetId, [] {}, [](int32_t) {});
  if (conversationMessageCollectionView) {
    // Detached first, so the list no longer asks this screen for rows if it outlives the session.
    conversationMessageCollectionView->SetDataSource({});
    conversationMessageCollectionView->SetCollectionDelegate({});
  }
  client.setTLTypingStatusDelegate({});
  removeObservers();
  // Queued notification blocks test this flag, and registerNotification and observeVoiceFinish
  // refuse to add observers once it is set, so an ended session cannot be started again.
  isClear = true;
}

long TLConversationViewController::NumberOfItems(plat::ui::CollectionView& /*view*/, long /*section*/) {
  return static_cast<long>(conversationDataRepository.size());
}

namespace {

// Compares the dynamic type, so a class derived from T does not match and goes on to later
// branches. Null content gives false; the test comes first because typeid on a null dereference
// throws.
template <class T>
bool IsExactly(const TLMessageContentPtr& content) {
  return content && typeid(*content) == typeid(T);
}

// A dequeued cell takes its item's frame before it gets its model, as the
// cells lay their contents out for their width when given a model.
std::shared_ptr<TLMessageBaseCell> Dequeue(plat::ui::CollectionView& view, const char* id,
                                           const plat::ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<TLMessageBaseCell>(view.DequeueReusableCell(id, path));
  if (auto attributes = view.LayoutAttributesForItem(path)) cell->SetFrame(attributes->frame);
  return cell;
}

// The class descriptors are compared by address. Without a kit, or with a kit that names no
// summary class, nothing counts as a call summary.
bool IsCallSummary(const TLMessageContentPtr& content) {
  if (!content) return false;
  auto kit = sharedTLCallKit();
  const TLContentClass* summary = kit ? kit->getSummaryMessageClass() : nullptr;
  return summary && content->contentClass() == summary;
}

// Options 35, the font the only attribute; rounded up in single precision.
double MeasuredHeight(const std::string& text, double width, double height, double fontSize) {
  if (text.empty()) return 0;
  const plat::ui::Font font = plat::ui::Font::SystemFont(fontSize);
  const double t = TLSystemVersionBelow(7)
                       ? plat::ui::SizeWithFont(text, font, Size{width, height}, plat::ui::LineBreakMode::kTruncateTail)
                             .height
                       : plat::ui::BoundingRectWithSize(text, Size{width, height}, 35, {.font = font}).size.height;
  // The cast to float removes tiny excesses before rounding: 20.0000000001 becomes 20 and stays
  // 20, where a ceil in double would give 21. A true 19.1 still becomes 20.
  return std::ceil(static_cast<float>(t));
}

}  // namespace

// Measures the content height c, raises it to at least the portrait's height and adds 10 above and
// 10 below. For a text 20 high with a portrait of 46, c is max(40, 35) = 40, then 46, and the row
// is 66 high, or 96 with a time row.
Size TLConversationViewController::sizeForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  const double W = view.frame().width();
  const TLMessageModelPtr& model = conversationDataRepository.at(static_cast<size_t>(path.row));
  const TLMessageContentPtr& content = model->content;
  if (IsExactly<TLDiscussionNotificationMessage>(content) || IsExactly<TLInformationNotificationMessage>(content)) {
    const double t = MeasuredHeight(TLKitUtility::formatMessage(content), W - 60, plat::ui::kUnlimited, 12.5);
    // A notice 15 high gives 15 + 5 + 10 + 10 = 40, or 70 with its time. The difference is 30, the
    // same amount figureOutAllConversationDataRepository adds to or takes from a cached height, so
    // the two must change together.
    return {W, t + 5 + (model->isDisplayMessageTime ? 40 : 10) + 10};
  }
  const Size portrait = TLIM::sharedTLIM().globalMessagePortraitSize();
  double c = 0;
  if (IsExactly<TLTextMessage>(content)) {
    const auto& text = static_cast<const TLTextMessage&>(*content);
    // The text gets the width left after a portrait and 20 on both sides and 40 more: with W = 320
    // and a portrait of 46 that is 320 - 132 - 40 = 148. A longer text is measured up to a height
    // of 8000.
    const double t = MeasuredHeight(text.content.value_or(""), W - 2 * (portrait.width + 20) - 40, 8000, 16);
    c = std::max(40.0, t + 15);
    if (auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model); cs && cs->isNeedEvaluateArea())
      c += 15;
  } else if (IsExactly<TLImageMessage>(content)) {
    c = TLImageMessageDisplaySize(static_cast<const TLImageMessage&>(*content).thumbnailImage()).height;
  } else if (IsExactly<TLVoiceMessage>(content)) {
    c = 40;
  } else if (IsExactly<TLLocationMessage>(content)) {
    c = 142;
  } else if (IsExactly<TLRichContentMessage>(content)) {
    const auto& rich = static_cast<const TLRichContentMessage&>(*content);
    c = MeasuredHeight(rich.title.value_or(""), 200, plat::ui::kUnlimited, 16) + 90;
  }
  // Room for the name line. The flag is set when a model enters the list, so it is settled before
  // the height is first asked for.
  if (model->messageDirection == TLMessageDirectionReceive && model->isDisplayNickname) c += 17 + 3;
  c = std::max(c, portrait.height);
  return {W, c + 10 + (model->isDisplayMessageTime ? 30 : 0) + 10};
}

// Plain content types map to an identifier and share one branch; public-service, history-tip and
// call-summary cells have their own, and the rest goes to the conversation hooks. In each branch
// the two willDisplay calls come last, when the cell already has its model and delegate. A row
// outside the list throws from at().
plat::ui::CollectionViewCellPtr TLConversationViewController::CellForItem(plat::ui::CollectionView& view,
                                                                         const plat::ui::IndexPath& path) {
  const TLMessageModelPtr& model = conversationDataRepository.at(static_cast<size_t>(path.row));
  model->isDisplayNickname = model->messageDirection == TLMessageDirectionReceive ? displayUserNameInCell : false;
  const TLMessageContentPtr& content = model->content;
  auto self = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  const std::weak_ptr<TLMessageCellDelegate> cellDelegate = self;
  const char* id = nullptr;
  if (IsExactly<TLTextMessage>(content)) id = kTLTextCellIdentifier;
  else if (IsExactly<TLImageMessage>(content)) id = kTLImageCellIdentifier;
  else if (IsExactly<TLVoiceMessage>(content)) id = kTLVoiceCellIdentifier;
  else if (IsExactly<TLLocationMessage>(content)) id = kTLLocationCellIdentifier;
  else if (IsExactly<TLRichContentMessage>(content)) id = kTLRichCellIdentifier;
  else if (IsExactly<TLDiscussionNotificationMessage>(content) || IsExactly<TLInformationNotificationMessage>(content))
    id = kTLTipMessageCellIdentifier;
  std::shared_ptr<TLMessageBaseCell> cell;
  if (id) {
    cell = Dequeue(view, id, path);
    cell->setDataModel(model);
    cell->setDelegate(cellDelegate);
  } else if (IsExactly<TLPublicServiceMultiRichContentMessage>(content) ||
             IsExactly<TLPublicServiceRichContentMessage>(content)) {
    const bool multi = IsExactly<TLPublicServiceMultiRichContentMessage>(content);
    cell = Dequeue(view, multi ? kTLMPMsgCellIdentifier : kTLMPSingleMsgCellIdentifier, path);
    cell->setDataModel(model);
    // These two cell kinds take a public-service delegate in place of the general message
    // delegate.
    if (auto single = std::dynamic_pointer_cast<TLPublicServiceImgTxtMsgCell>(cell))
      single->setPublicServiceDelegate(std::weak_ptr<TLPublicServiceMessageCellDelegate>(self));
    if (auto several = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCell>(cell))
      several->setPublicServiceDelegate(std::weak_ptr<TLPublicServiceMessageCellDelegate>(self));
  } else if (IsExactly<TLOldMessageNotificationMessage>(content)) {
    cell = Dequeue(view, kTLOldMessageNotificationMessageCellIdentifier, path);
    cell->setDataModel(model);
  } else if (IsCallSummary(content)) {
    cell = Dequeue(view, kTLVoIPCallSummaryMessageCellIdentifier, path);
    cell->setDataModel(model);
    cell->setDelegate(cellDelegate);
  } else {
    // Null content stands for a message that could not be turned into a known type; such rows
    // exist only if showing them was on when they were added. The method called must return a
    // cell, because it is dereferenced below.
    auto hooked = (!content && TLIM::sharedTLIM().showUnkownMessage())
                      ? tlUnkownConversationCollectionView(view, path)
                      : tlConversationCollectionView(view, path);
    // A cell that is no TLMessageBaseCell is still shown; it merely gets no delegate and no read
    // status.
    cell = std::dynamic_pointer_cast<TLMessageBaseCell>(hooked);
    if (cell) cell->setDelegate(cellDelegate);
    if (TLIM::sharedTLIM().enableReadReceipt() && cell) cell->setIsDisplayReadStatus(true);
    willDisplayConversationTableCell(*hooked, path);
    willDisplayMessageCell(*hooked, path);
    return hooked;
  }
  if (TLIM::sharedTLIM().enableReadReceipt()) cell->setIsDisplayReadStatus(true);
  willDisplayConversationTableCell(*cell, path);
  willDisplayMessageCell(*cell, path);
  return cell;
}

// Falls back to the unknown-message cell for content that has no cell of its own here.
plat::ui::CollectionViewCellPtr TLConversationViewController::tlConversationCollectionView(
    plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  auto cell = Dequeue(view, kTLUnknownMessageCellIdentifier, path);
  cell->setDataModel(conversationDataRepository.at(static_cast<size_t>(path.row)));
  return cell;
}

plat::ui::CollectionViewCellPtr TLConversationViewController::tlUnkownConversationCollectionView(
    plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  // Forwards, so that both kinds of unknown row look the same unless this method is given its own
  // cell.
  return tlConversationCollectionView(view, path);
}

// The height without a time row: SizeForItem adds 30 when one is shown, so a replacement must not
// count it in.
Size TLConversationViewController::tlConversationCollectionView(plat::ui::CollectionView& view, plat::ui::CollectionViewLayout& /*layout*/,
                                                                    const plat::ui::IndexPath& /*path*/) {
  return {view.bounds().width(), 65};
}

Size TLConversationViewController::tlUnkownConversationCollectionView(plat::ui::CollectionView& view, plat::ui::CollectionViewLayout& layout,
                                                                          const plat::ui::IndexPath& path) {
  return tlConversationCollectionView(view, layout, path);
}

// ---- The list: time rows, appends, pages.

namespace {

// Shared by the screens of the whole process: once the server refuses with 33007, no conversation
// asks it for history again until this is reset. Atomic, because the failure callback writes it on
// its own thread while the main queue reads it.
std::atomic<bool> g_remoteHistoryDisabled{false};

// A received message counts by its arrival, not by the time the sender gave it.
int64_t ModelTime(const TLMessageModel& m) {
  return m.messageDirection == TLMessageDirectionSend ? m.sentTime : m.receivedTime;
}

bool ShowsTimeAfter(const TLMessageModel& previous, const TLMessageModel& model) {
  const int64_t gap = ModelTime(model) - ModelTime(previous);
  // A gap of 61000 starts a new time row, one of 60999 does not. Both signs count, since sent and
  // received times are mixed and a later row may carry an earlier time.
  return gap > 60999 || gap < -60999;
}

// Tests the lowest bit of the flag, so 1 and 3 are stored while 2 is not, and a class without a
// flag counts as not stored. The content must not be null; callers check that first.
bool IsStored(const TLMessageContentPtr& content) {
  const auto* cls = content->contentClass();
  return cls && (cls->persistentFlag.value_or(0) & 1) != 0;
}

// The "new messages below" tip, taking the id of the model it goes before.
TLMessageModelPtr HistoryTip(uint64_t type, const TLText& target, const TLMessageModelPtr& before) {
  auto message = TLMessage::initWithType(static_cast<TLConversationType>(type), target, TLMessageDirectionSend, -1,
                                         std::make_shared<TLOldMessageNotificationMessage>());
  auto tip = TLMessageModel::modelWithMessage(message);
  // With its neighbour's id a tip at the top still gives loadMoreHistoryMessage a usable
  // reference. The price is that two rows share one id, which is why findDataIndexFromMessageList
  // passes over tips.
  tip->messageId = before->messageId;
  tip->isDisplayNickname = false;
  return tip;
}

TLMessageModelPtr ModelForPage(const std::shared_ptr<TLMessage>& message) {
  auto model = TLMessageModel::modelWithMessage(message);
  // Applies to models from a history page only; a live message goes through
  // appendAndDisplayMessage and keeps its evaluation area.
  if (auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model)) cs->disableEvaluate();
  return model;
}

}  // namespace

bool TLConversationViewController::remoteHistoryDisabled() { return g_remoteHistoryDisabled.load(); }
void TLConversationViewController::resetRemoteHistoryForTesting() { g_remoteHistoryDisabled = false; }

// Call this before the model is appended, as it compares with the last model in the list;
// afterwards it would compare the model with itself and find no gap.
void TLConversationViewController::figureOutLatestModel(const TLMessageModelPtr& model) {
  model->isDisplayMessageTime =
      conversationDataRepository.empty() || ShowsTimeAfter(*conversationDataRepository.back(), *model);
}

// A time row depends on the model before it, so an insert at the front or in the middle can change
// the flag of a row already shown. Say the first row had its time and a cached height of 96; once
// a message from five seconds earlier stands above it, the time goes and the height becomes 66.
// Run it before reloading the list.
void TLConversationViewController::figureOutAllConversationDataRepository() {
  for (size_t i = 0; i < conversationDataRepository.size(); ++i) {
    auto& model = *conversationDataRepository[i];
    // A history tip never shows a time (it is dated when made), so its
    // height never takes a time row.
    const bool shows = !IsExactly<TLOldMessageNotificationMessage>(model.content) &&
                       (i == 0 || ShowsTimeAfter(*conversationDataRepository[i - 1], model));
    // A cached height follows the time row both ways: 30 less when it goes,
    // 30 more when it comes.
    if (model.cellSize.height > 0 && model.isDisplayMessageTime != shows)
      model.cellSize.height += shows ? 30 : -30;
    model.isDisplayMessageTime = shows;
  }
}

bool TLConversationViewController::appendMessageModel(const TLMessageModelPtr& model) {
  // An id of -1 marks a message without a place in the store, so it can neither be a duplicate nor
  // need the stored flag. The others are refused when already listed or not stored, and one
  // without content needs a positive id and the setting that shows unknown messages.
  if (model->messageId != -1) {
    for (const auto& m : conversationDataRepository)
      if (m->messageId == model->messageId) return false;
    if (!model->content) {
      if (!(model->messageId > 0 && TLIM::sharedTLIM().showUnkownMessage())) return false;
    } else if (!IsStored(model->content)) {
      return false;
    }
  }
  model->isDisplayNickname = model->messageDirection == TLMessageDirectionReceive ? displayUserNameInCell : false;
  conversationDataRepository.push_back(model);
  return true;
}

void TLConversationViewController::appendAndDisplayMessage(const std::shared_ptr<TLMessage>& message) {
  if (!message) return;
  auto model = TLMessageModel::modelWithMessage(message);
  // Comes before the append because it looks at the present last row.
  figureOutLatestModel(model);
  if (!appendMessageModel(model)) return;
  // Counted only for a model really added: handleMessagesAfterLoadMore subtracts this number to
  // find where the unread messages begin.
  ++sendOrReciveMessageNum;
  auto& list = *conversationMessageCollectionView;
  const long count = static_cast<long>(conversationDataRepository.size());
  // The view still reports its old count, and a single insert fits only if the data holds exactly
  // one more: with 12 models over 11 shown items, item 11 is inserted. Any other difference would
  // make the insert inconsistent, so the list is reloaded.
  if (count == list.NumberOfItems(0) + 1) {
    list.InsertItems({plat::ui::IndexPath::ForItem(count - 1, 0)});
    // A user reading further up is left there. isNeedScrollToButtom overrides that for one
    // message, after a resend or at the end of a chat room's first batch.
    if (isAtTheBottomOfTableView() || isNeedScrollToButtom) {
      scrollToBottomAnimated(true);
      isNeedScrollToButtom = false;
    }
  } else {
    plat::foundation::Log("Error, datasource and collectionview are inconsistent!!");
    list.ReloadData();
  }
}

// Puts one model at the front, so a page has to come newest first: 9, 8, 7 ends up as 7, 8, 9. It
// applies the stored and duplicate rules of appendMessageModel, except that a message with id -1
// must be storable here as well.
void TLConversationViewController::pushOldMessageModel(const TLMessageModelPtr& model) {
  if (!model->content) {
    if (!(model->messageId > 0 && TLIM::sharedTLIM().showUnkownMessage())) return;
  } else if (!IsStored(model->content)) {
    return;
  }
  if (model->messageId != -1)
    for (const auto& m : conversationDataRepository)
      if (m->messageId == model->messageId) return;
  model->isDisplayNickname = model->messageDirection == TLMessageDirectionReceive ? displayUserNameInCell : false;
  conversationDataRepository.insert(conversationDataRepository.begin(), model);
}

std::optional<int64_t> TLConversationViewController::findDataIndexFromMessageList(
    const TLMessageModelPtr& model) const {
  for (size_t i = 0; i < conversationDataRepository.size(); ++i) {
    const auto& m = conversationDataRepository[i];
    // A history tip carries the id of the message below it and stands before it, so without this
    // test a delete would hit the tip.
    if (m->messageId == model->messageId && !IsExactly<TLOldMessageNotificationMessage>(m->content))
      return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

void TLConversationViewController::loadLatestHistoryMessage() {
  loadHistoryMessageFromRemote = false;
  const auto page = TLIMClient::sharedTLIMClient()
                        .getLatestMessages(static_cast<TLConversationType>(conversationType), targetId, 10)
                        .value_or(std::vector<std::shared_ptr<TLMessage>>{});
  // A page of fewer than 10 means the store has no older messages, so the next pull asks the
  // server. A missing page counts as empty and does the same.
  if (page.size() < 10) loadHistoryMessageFromRemote = true;
  for (const auto& m : page) pushOldMessageModel(ModelForPage(m));
  // Needs the complete page in place, and must precede the reload that asks for the heights.
  figureOutAllConversationDataRepository();
  if (conversationMessageCollectionView) conversationMessageCollectionView->ReloadData();
}

void TLConversationViewController::loadMoreHistoryMessage() {
  // An empty list leaves -1 and 0, the values for starting without a reference message. The store
  // pages by id, the server by time.
  int64_t refId = -1, refTime = 0;
  if (!conversationDataRepository.empty()) refId = conversationDataRepository.front()->messageId;
  // The server pages by time: a history tip at the top is dated when it was
  // made, so the oldest message below it gives the time.
  for (const auto& model : conversationDataRepository) {
    if (IsExactly<TLOldMessageNotificationMessage>(model->content)) continue;
    refTime = model->sentTime;
    break;
  }
  const auto type = static_cast<TLConversationType>(conversationType);
  auto& client = TLIMClient::sharedTLIMClient();
  // The server is asked only when the store has run out and the server has not refused before.
  // Chat rooms and public services keep to the store however short their pages are.
  if (loadHistoryMessageFromRemote && !remoteHistoryDisabled() && type != TLConversationTypeChatRoom &&
      type != TLConversationTypeAppPublicService && type != TLConversationTypePublicService) {
    std::weak_ptr<TLConversationViewController> weak =
        std::static_pointer_cast<TLConversationViewController>(shared_from_this());
    client.getRemoteHistoryMessages(
        type, targetId.value_or(""), refTime, 10,
        [weak](std::vector<std::shared_ptr<TLMessage>> messages) {
          plat::dispatch::Main()->Async([weak, messages] {
            auto self = weak.lock();
            if (!self) return;
            if (!messages.empty()) {
              // Server messages may carry ids that clash with stored ones; with -1,
              // pushOldMessageModel does not compare them. Paging is not harmed, since further
              // server pages go by time.
              for (const auto& m : messages) m->messageId = -1;
              self->handleMessagesAfterLoadMore(messages);
            }
            self->collectionViewHeader->stopAnimating();
            // Has to be reset on success and on failure alike: ScrollViewDidEndDragging starts no
            // new load while it is set.
            self->isLoading = false;
          });
        },
        [weak](int32_t code) {
          // Set at once on the calling thread and not in the queued block, so the refusal counts
          // even if this screen is gone.
          if (code == 33007) g_remoteHistoryDisabled = true;
          plat::dispatch::Main()->Async([weak, code] {
            auto self = weak.lock();
            if (!self) return;
            self->collectionViewHeader->stopAnimating();
            self->isLoading = false;
            plat::foundation::Log("load remote history message failed(" + std::to_string(code) + ")");
          });
        });
    return;
  }
  const auto page = client.getHistoryMessages(type, targetId, refId, 10).value_or(std::vector<std::shared_ptr<TLMessage>>{});
  if (page.size() < 10) loadHistoryMessageFromRemote = true;
  handleMessagesAfterLoadMore(page);
  isLoading = false;
  collectionViewHeader->stopAnimating();
}

void TLConversationViewController::handleMessagesAfterLoadMore(const std::vector<std::shared_ptr<TLMessage>>& messages) {
  for (const auto& m : messages) pushOldMessageModel(ModelForPage(m));
  ++scrollNum;
  // The first page plus scrollNum further pages are loaded by now. With 25 unread, the first pull
  // gives 25 < 20 and nothing happens; the second gives 25 < 30, so the oldest unread message is
  // in the list and the button has done its work.
  if (unReadMessage < scrollNum * 10 + 10) {
    if (unReadButton && enableUnreadMessageIcon) {
      // Counts back from the end past the live messages and the unread ones. With 30 models, none
      // of them live, and 25 unread, h is 5, and the tip goes in between the five read messages
      // and the first unread one.
      const int64_t h = static_cast<int64_t>(conversationDataRepository.size()) - sendOrReciveMessageNum - unReadMessage;
      // Trimming or refused messages can push the position out of the list; the tip is then left
      // out, but the button still goes.
      if (h >= 0 && h < static_cast<int64_t>(conversationDataRepository.size())) {
        conversationDataRepository.insert(conversationDataRepository.begin() + h,
                                          HistoryTip(conversationType, targetId, conversationDataRepository[h]));
      }
      unReadButton->RemoveFromSuperview();
      unReadButton = nullptr;
    }
    unReadMessage = 0;
  }
  // After the tip is in, because the tip counts as a neighbour when the time rows are worked out.
  figureOutAllConversationDataRepository();
  auto& list = *conversationMessageCollectionView;
  list.ReloadData();
  // The rows just loaded are 0 to n - 1. Bringing the last of them to the top without animation
  // keeps the user next to the message they pulled from: after ten new rows, item 9 is on top.
  const long n = static_cast<long>(messages.size());
  // Only to an item that exists: a partly refused page may hold fewer.
  if (!conversationDataRepository.empty() && n >= 1 && list.NumberOfItems(0) > n - 1)
    list.ScrollToItem(plat::ui::IndexPath::ForItem(n - 1, 0), plat::ui::kScrollPositionTop, false);
}

void TLConversationViewController::scrollToBottomAnimated(bool animated) {
  auto& list = *conversationMessageCollectionView;
  // The counts come from the view and not from the model list, since the view can scroll only to
  // an item it knows. With no item, or a single one, nothing moves.
  if (list.NumberOfSections() < 1) return;
  const long items = list.NumberOfItems(0);
  if (items < 2) return;
  list.ScrollToItem(plat::ui::IndexPath::ForItem(items - 1, 0), plat::ui::kScrollPositionBottom, animated);
}

bool TLConversationViewController::isAtTheBottomOfTableView() const {
  const auto& list = *conversationMessageCollectionView;
  const double content = list.contentSize().height, frame = list.frame().height();
  // Allows 200 of slack: with content 2000 high in a frame of 454 the end lies at offset 1546, and
  // any offset from 1346 on counts as the bottom. Content that fits into the frame counts as well.
  return content <= frame || list.contentOffset().y + 200 >= content - frame;
}

std::optional<Size> TLConversationViewController::SizeForItem(plat::ui::CollectionView& view,
                                                              const plat::ui::IndexPath& path) {
  const TLMessageModelPtr& model = conversationDataRepository.at(static_cast<size_t>(path.row));
  const TLMessageContentPtr& content = model->content;
  // Customer-service text is measured on each call and not taken from the cache, because the 15
  // for its evaluation area come and go with the state of the model.
  const bool csText = model->conversationType == TLConversationTypeCustomerService &&
                      std::dynamic_pointer_cast<TLTextMessage>(content) != nullptr;
  // A height above 0 marks a size as cached. Code that changes a time row afterwards has to
  // correct the cached height by 30 itself, as figureOutAllConversationDataRepository and
  // deleteMessage do.
  if (model->cellSize.height > 0 && !csText) return model->cellSize;
  if (IsExactly<TLTextMessage>(content) || IsExactly<TLImageMessage>(content) || IsExactly<TLVoiceMessage>(content) ||
      IsExactly<TLLocationMessage>(content) || IsExactly<TLRichContentMessage>(content) ||
      IsExactly<TLInformationNotificationMessage>(content) || IsExactly<TLDiscussionNotificationMessage>(content) ||
      csText) {
    model->cellSize = sizeForItem(view, path);
    return model->cellSize;
  }
  const double W = view.frame().width();
  if (IsExactly<TLPublicServiceMultiRichContentMessage>(content)) {
    const auto& several = static_cast<const TLPublicServiceMultiRichContentMessage&>(*content);
    model->cellSize =
        Size{W, TLPublicServiceMultiImgTxtCell::getCellHeight(several, W) + (model->isDisplayMessageTime ? 30.0 : 0.0) + 20};
    return model->cellSize;
  }
  if (IsExactly<TLPublicServiceRichContentMessage>(content)) {
    model->cellSize =
        Size{W, TLPublicServiceImgTxtMsgCell::getCellHeight(*model, W) + (model->isDisplayMessageTime ? 30 : 0)};
    return model->cellSize;
  }
  if (IsExactly<TLOldMessageNotificationMessage>(content)) {
    // Fixed, without room for a time, in line with the rule that a tip shows none.
    model->cellSize = Size{W, 40};
    return model->cellSize;
  }
  Size s = (!content && TLIM::sharedTLIM().showUnkownMessage())
               ? tlUnkownConversationCollectionView(view, *view.collectionViewLayout(), path)
               : tlConversationCollectionView(view, *view.collectionViewLayout(), path);
  // This size is not cached, so the method above is asked again each time, and the time row is
  // added to whatever it returns.
  if (model->isDisplayMessageTime) s.height += 30;
  return s;
}

// ---- Notifications: the observers read only their record off main.

void TLConversationViewController::registerNotification() {
  {
    // Updated on every call, under the lock because observers read the record on other threads.
    // The method runs at creation and again in ViewDidLoad, so a type or target set in between
    // reaches observers that already exist.
    std::lock_guard<std::mutex> g(record_->mu);
    record_->conversationType = conversationType;
    record_->targetId = targetId;
  }
  // The observers themselves are added once; a second set would show each message twice or count
  // it twice.
  if (!observers_.empty() || isClear) return;
  auto record = record_;
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  auto& center = plat::foundation::NotificationCenter::Default();
  using plat::foundation::Notification;

  // Runs on the posting thread. Up to the hop it touches the record and the client but no view or
  // list, and the message is copied because the pointer belongs to the notification.
  observers_.push_back(center.AddObserver(TLKitDispatchMessageNotification, nullptr, [record, weak](const Notification& n) {
    const TLMessage* m = TLKitNotificationMessage(n);
    if (!m) return;
    // A message for another conversation does not concern this list; it can only change the unread
    // count on the back button.
    if (!record->Matches(m->conversationType, m->targetId)) {
      plat::dispatch::Main()->Async([weak] {
        auto self = weak.lock();
        if (self && !self->isClear) self->notifyUpdateUnreadMessageCount();
      });
      return;
    }
    // Stays empty when the notification has no such integer. An empty optional is not equal to 0,
    // so no receipt is sent below in that case.
    std::optional<int64_t> left;
    if (n.user_info.is_object() && n.user_info.contains("left") && n.user_info["left"].is_number_integer())
      left = n.user_info["left"].get<int64_t>();
    auto& client = TLIMClient::sharedTLIMClient();
    const auto type = static_cast<TLConversationType>(m->conversationType);
    if (record->onScreen) client.clearMessagesUnreadStatus(type, m->targetId);
    // Waiting for left == 0 gives one receipt for a whole batch: of 20 messages that arrive
    // together, the last one sends it, and its time covers the earlier ones.
    if (left == 0 && TLIM::sharedTLIM().enableReadReceipt() && m->messageDirection == TLMessageDirectionReceive &&
        type == TLConversationTypePrivate && client.sdkRunningMode() == 1 && m->content && IsStored(m->content))
      client.sendReadReceiptMessage(type, m->targetId.value_or(""), m->sentTime);
    auto message = std::make_shared<TLMessage>(*m);
    plat::dispatch::Main()->Async([weak, message, left] {
      auto self = weak.lock();
      if (self && !self->isClear) self->didReceiveMessageNotification(message, left);
    });
  }));

  observers_.push_back(center.AddObserver(TLKitSendingMessageNotification, nullptr, [record, weak](const Notification& n) {
    const TLKitSendingInfo* info = TLKitNotificationSending(n);
    // The notification has two forms. One with a message says that a send has started and adds a
    // row; one without reports on a message already listed, with its fields in user_info.
    if (!info || !info->message) {
      // The second form: progress, success or failure of one message.
      const auto& u = n.user_info;
      if (!u.is_object() || !u.contains("conversationType") || !u["conversationType"].is_number_integer() ||
          !u.contains("targetId") || !u["targetId"].is_string() || !u.contains("messageId") ||
          !u["messageId"].is_number_integer() || !u.contains("sentStatus") || !u["sentStatus"].is_number_integer())
        return;
      if (!record->Matches(u["conversationType"].get<uint64_t>(), u["targetId"].get<std::string>())) return;
      const int64_t status = u["sentStatus"].get<int64_t>();
      const int64_t messageId = u["messageId"].get<int64_t>();
      // One number serves two purposes, the progress while sending and the error code otherwise;
      // it is 0 when the field is missing.
      const int32_t value = status == TLSentStatusSending
                                ? (u.contains("progress") && u["progress"].is_number_integer() ? u["progress"].get<int32_t>() : 0)
                                : (u.contains("error") && u["error"].is_number_integer() ? u["error"].get<int32_t>() : 0);
      if (status != TLSentStatusSending && status != TLSentStatusSent && status != TLSentStatusFailed) return;
      // The status form may carry the content for the didSendMessage hook, or nothing, so the
      // handlers must accept null.
      TLMessageContentPtr content = info ? info->content : nullptr;
      plat::dispatch::Main()->Async([weak, status, messageId, value, content] {
        auto self = weak.lock();
        if (!self || self->isClear) return;
        if (status == TLSentStatusSending) self->updateForMessageSendProgress(value, messageId);
        else if (status == TLSentStatusSent) self->updateForMessageSendSuccess(messageId, content);
        else self->updateForMessageSendError(value, messageId, content);
      });
      return;
    }
    if (!record->Matches(info->message->conversationType, info->message->targetId)) return;
    // The client goes on writing its message (status, time) on the socket
    // thread once the answer comes: the screen keeps a copy made now.
    auto message = std::make_shared<TLMessage>(*info->message);
    // Posted in order with the status blocks above, so a row is queued before a result that is
    // reported later.
    plat::dispatch::Main()->Async([weak, message] {
      auto self = weak.lock();
      if (self && !self->isClear) self->didSendingMessageNotification(message);
    });
  }));

  observers_.push_back(
      center.AddObserver(kTLLibDispatchReadReceiptNotification, nullptr, [record, weak](const Notification& n) {
        const auto& info = n.user_info;
        // Same rule as in the other observers: presence and type are tested first, as get throws
        // on a mismatch.
        if (!info.is_object() || !info.contains("cType") || !info["cType"].is_number_integer() ||
            !info.contains("tId") || !info["tId"].is_string() || !info.contains("messageTime") ||
            !info["messageTime"].is_number_integer())
          return;
        if (!record->Matches(info["cType"].get<uint64_t>(), info["tId"].get<std::string>())) return;
        const int64_t time = info["messageTime"].get<int64_t>();
        plat::dispatch::Main()->Async([weak, time] {
          auto self = weak.lock();
          if (self && !self->isClear) self->receiveMessageHasReadNotification(time);
        });
      }));

  observers_.push_back(center.AddObserver(plat::app::UIApplicationWillEnterForegroundNotification, nullptr,
                                          [weak](const Notification&) {
                                            // No comparison with the record is needed, as the
                                            // event concerns the whole app; handleAppResume
                                            // decides whether this conversation has anything to
                                            // do.
                                            plat::dispatch::Main()->Async([weak] {
                                              auto self = weak.lock();
                                              if (self && !self->isClear) self->handleAppResume();
                                            });
                                          }));
}

// Tokens are dropped as soon as they are removed, so a second call finds nothing and does no harm.
void TLConversationViewController::removeObservers() {
  if (voiceFinishObserver_) plat::foundation::NotificationCenter::Default().RemoveObserver(*voiceFinishObserver_);
  voiceFinishObserver_.reset();
  if (statusBarObserver_) plat::foundation::NotificationCenter::Default().RemoveObserver(*statusBarObserver_);
  statusBarObserver_.reset();
  for (auto token : observers_) plat::foundation::NotificationCenter::Default().RemoveObserver(token);
  observers_.clear();
}

void TLConversationViewController::didReceiveMessageNotification(const std::shared_ptr<TLMessage>& message,
                                                                 std::optional<int64_t> left) {
  // The last message of the room's first batch has left == 0. It requests one scroll to the end,
  // and the flag keeps later batches from pulling the user down again.
  if (conversationType == TLConversationTypeChatRoom && left == 0 && !isChatRoomHistoryMessageLoaded) {
    isNeedScrollToButtom = true;
    isChatRoomHistoryMessageLoaded = true;
  }
  if (!conversationMessageCollectionView) return;
  // Keeps a long session bounded: at 301 models the oldest 200 go and 101 remain. The reload is
  // needed at once, because appendAndDisplayMessage compares its count with the view's and expects
  // a difference of one.
  if (conversationDataRepository.size() > 300) {
    conversationDataRepository.erase(conversationDataRepository.begin(), conversationDataRepository.begin() + 200);
    conversationMessageCollectionView->ReloadData();
  }
  // The hook may exchange the message or return null to keep it out of the list; in that case the
  // new-message counter does not move either.
  auto shown = willAppendAndDisplayMessage(message);
  if (!shown) return;
  appendAndDisplayMessage(shown);
  plat::ui::MenuController::Shared().SetMenuVisible(false);
  // Tested after the append, which may itself have scrolled to the end. Only a stored message that
  // the user cannot see yet adds to the bubble.
  if (enableNewComingMessageIcon && message->content && IsStored(message->content) && !isAtTheBottomOfTableView()) {
    ++unreadNewMsgCount;
    updateUnreadMsgCountLabel();
  }
}

void TLConversationViewController::didSendingMessageNotification(const std::shared_ptr<TLMessage>& started) {
  updateForMessageSendOut(started);
}

void TLConversationViewController::updateForMessageSendOut(const std::shared_ptr<TLMessage>& message) {
  // The row is measured from the thumbnail, so the full image is let go here.
  // didTapmessageFailedStatusViewForResend decodes it again from its file when it is needed.
  if (auto image = std::dynamic_pointer_cast<TLImageMessage>(message->content)) image->originalImage = nullptr;
  if (!conversationMessageCollectionView) return;
  if (auto shown = willAppendAndDisplayMessage(message)) appendAndDisplayMessage(shown);
}

void TLConversationViewController::receiveMessageHasReadNotification(int64_t messageTime) {
  for (const auto& model : conversationDataRepository) {
    // A receipt covers the user's own messages up to its time. Only status 30 moves on to 50, so a
    // repeated receipt finds nothing to change and posts no further updates.
    if (model->messageDirection != TLMessageDirectionSend || model->sentTime > messageTime || model->sentStatus != 30)
      continue;
    model->sentStatus = 50;
    TLMessageCellNotificationModel update;
    update.actionName = CONVERSATION_CELL_STATUS_SEND_HASREAD;
    update.messageId = model->messageId;
    // The update lives on the stack and is passed by address, so an observer has to copy from it
    // during the call and must not keep the pointer.
    plat::foundation::NotificationCenter::Default().Post(KNotificationMessageBaseCellUpdateSendingStatus, &update);
  }
}

void TLConversationViewController::handleAppResume() {
  if (!TLIM::sharedTLIM().enableReadReceipt() || conversationType != TLConversationTypePrivate ||
      conversationDataRepository.empty())
    return;
  // Goes back from the newest and stops at the first received message, even if its time is 0 and
  // no receipt is sent; older messages are covered by a newer time.
  for (auto it = conversationDataRepository.rbegin(); it != conversationDataRepository.rend(); ++it) {
    if ((*it)->messageDirection != TLMessageDirectionReceive) continue;
    if ((*it)->sentTime != 0)
      TLIMClient::sharedTLIMClient().sendReadReceiptMessage(TLConversationTypePrivate, targetId.value_or(""),
                                                            (*it)->sentTime);
    return;
  }
}

void TLConversationViewController::sendMessage(TLMessageContentPtr content, const TLText& pushContent) {
  if (!targetId) return;
  // The hook may replace the content, or cancel the send by returning null. No row is added here:
  // it appears when the sending notification comes in, and so do the results, which is why the
  // callbacks below are empty.
  content = willSendMessage(std::move(content));
  if (!content) return;
  TLIM::sharedTLIM().sendMessage(static_cast<TLConversationType>(conversationType), *targetId, content, pushContent,
                                 std::nullopt, [](int64_t) {}, [](int32_t, int64_t) {});
}

void TLConversationViewController::changeTextViewHeight(const std::string& text) {
  auto bar = chatSessionInputBarControl();
  // While a visible menu covers the text field, taking the focus would bring up the keyboard over
  // it.
  if (bar->menuContainerView && !bar->menuContainerView->hidden()) return;
  if (text.empty()) return;
  bar->inputTextView->BecomeFirstResponder();
  // Text set by code does not raise the change event by itself, so it is raised by hand.
  if (auto d = bar->inputTextView->delegate()) d->DidChange(*bar->inputTextView);
}

void TLConversationViewController::loadErrorAlert(const std::string& title) {
  auto alert = plat::ui::AlertView::Create(title, "", {}, std::nullopt);
  alert->Show();
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // The alert goes away by itself after 1000 ms. The timer owns the alert but not the screen, so
  // it is closed even when the user has already left; going back happens only if the screen still
  // exists.
  plat::dispatch::Timer::Schedule(1000, false, plat::dispatch::Main(), [weak, alert] {
    if (auto self = weak.lock()) self->cancelAlertAndGoBack(alert);
    else alert->DismissWithClickedButtonIndex(0, false);
  });
}

void TLConversationViewController::cancelAlertAndGoBack(const std::shared_ptr<plat::ui::AlertView>& alert) {
  alert->DismissWithClickedButtonIndex(0, false);
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

// ---- Dragging and the pull-to-load header.

void TLConversationViewController::ScrollViewWillBeginDragging(plat::ui::ScrollView& /*view*/) {
  // Dragging the list folds the keyboard or an open board away; in the default state nothing is
  // laid out again.
  if (currentBottomBarStatus != TLBottomBarDefaultStatus) layoutBottomBarWithStatus(TLBottomBarDefaultStatus);
}

void TLConversationViewController::ScrollViewDidScroll(plat::ui::ScrollView& view) {
  // Skipped only when the bubble is switched off and nothing is counted, since this runs on each
  // scroll step.
  if (enableNewComingMessageIcon || unreadNewMsgCount != 0) checkVisiableCell();
  if (view.contentOffset().y < -5) collectionViewHeader->startAnimating();
}

void TLConversationViewController::ScrollViewDidEndDragging(plat::ui::ScrollView& view, bool /*willDecelerate*/) {
  // The indicator already starts at -5, the load only on release beyond -15. Pulled to -10 and let
  // go, the list loads nothing, and the else branch stops the indicator.
  if (view.contentOffset().y < -15 && !isLoading) {
    // Set before the delay and not in the delayed block, so a second pull within the 400 ms cannot
    // queue another page.
    isLoading = true;
    std::weak_ptr<TLConversationViewController> weak =
        std::static_pointer_cast<TLConversationViewController>(shared_from_this());
    plat::dispatch::After(400, plat::dispatch::Main(), [weak] {
      if (auto self = weak.lock()) self->loadMoreHistoryMessage();
    });
  } else {
    collectionViewHeader->stopAnimating();
  }
}

// ---- The unread-messages button and the new-message bubble.

void TLConversationViewController::p_setupUnReadMessageView() {
  // An earlier button is taken off first, so that repeated appearances do not stack buttons.
  if (unReadButton) unReadButton->RemoveFromSuperview();
  const double width = plat::ui::MainScreenBounds().size.width;
  unReadButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect{width - 124, 70, 124, 36});
  unReadButton->SetBackgroundImage(TLKitUtility::imageNamed("up", "Teluma.bundle"), plat::ui::kStateNormal);
  // Has no width yet; labelAdaptive measures the finished text and then sizes both the label and
  // the button.
  unReadMessageLabel = plat::ui::Label::Create(Rect{14, 0, 0, unReadButton->frame().height()});
  // The table text is a format: only its placeholder takes the count.
  unReadMessageLabel->SetText(
      tlkit::FillPlaceholders(tlkit::Localized("Right_unReadMessage"), {std::to_string(unReadMessage)}));
  unReadMessageLabel->SetFont(plat::ui::Font::SystemFont(12));
  unReadMessageLabel->SetTextColor(plat::ui::Color::RGBA(1 / 255.0, 149 / 255.0, 1, 1));
  unReadMessageLabel->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  unReadButton->AddSubview(unReadMessageLabel);
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  unReadButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->didTipUnReadButton();
      },
      plat::ui::kTouchUpInside);
  view()->AddSubview(unReadButton);
  labelAdaptive(*unReadMessageLabel);
}

void TLConversationViewController::labelAdaptive(plat::ui::Label& label) {
  Rect frame = label.frame();
  const double w = plat::ui::BoundingRectWithSize(label.text(), Size{2000, frame.height()}, 1,
                                                  {.font = plat::ui::Font::SystemFont(12)})
                       .size.width;
  frame.size.width = w;
  label.SetFrame(frame);
  if (!unReadButton) return;
  Rect button = unReadButton->frame();
  // For a text 80 wide in a view of 320, x is 320 - 23 - 80 - 14 = 203 and the width below is 80 +
  // 5 + 14 + 23 = 122, so the button ends at 325, 5 past the edge. The label covers 14 to 94 and
  // the arrow begins at 99.
  button.origin.x = view()->bounds().width() - 23 - w - 14;
  button.size.width = w + 5 + 14 + 23;
  unReadButton->SetFrame(button);
  auto arrow = plat::ui::ImageView::Create(TLKitUtility::imageNamed("arrow", "Teluma.bundle"));
  arrow->SetFrame(Rect{button.size.width - 23, 13, 11, button.size.height - 26});
  // An arrow is added on every call, so call this once per button.
  unReadButton->AddSubview(arrow);
}

void TLConversationViewController::didTipUnReadButton() {
  if (unReadButton) unReadButton->RemoveFromSuperview();
  const int64_t refId = conversationDataRepository.empty() ? -1 : conversationDataRepository.front()->messageId;
  // The first page of 10 is already listed, so 25 unread need 15 more. The max keeps a count of 10
  // or less from turning negative.
  const auto count = static_cast<int32_t>(std::max<int64_t>(unReadMessage - 10, 0));
  const auto page = TLIMClient::sharedTLIMClient()
                        .getHistoryMessages(static_cast<TLConversationType>(conversationType), targetId, refId, count)
                        .value_or(std::vector<std::shared_ptr<TLMessage>>{});
  for (const auto& m : page) pushOldMessageModel(ModelForPage(m));
  unReadMessage = 0;
  if (unReadButton && enableUnreadMessageIcon && !conversationDataRepository.empty()) {
    // The page ends with the oldest unread message, so the tip belongs at the very top. Its id
    // comes from the old front model, which is why the page is pushed before this.
    conversationDataRepository.insert(conversationDataRepository.begin(),
                                      HistoryTip(conversationType, targetId, conversationDataRepository.front()));
    unReadButton->RemoveFromSuperview();
    unReadButton = nullptr;
  }
  // The tip and the page change the neighbours of existing rows, so the times are settled before
  // the reload asks for heights.
  figureOutAllConversationDataRepository();
  conversationMessageCollectionView->ReloadData();
  if (conversationMessageCollectionView->NumberOfItems(0) > 0)
    conversationMessageCollectionView->ScrollToItem(plat::ui::IndexPath::ForItem(0, 0), plat::ui::kScrollPositionTop,
                                                    true);
}

std::shared_ptr<plat::ui::ImageView> TLConversationViewController::unreadRightBottomIcon() {
  if (unreadIcon_) return unreadIcon_;
  unreadIcon_ = plat::ui::ImageView::Create(TLKitUtility::imageNamed("bubble", "Teluma.bundle"));
  unreadIcon_->SetFrame(Rect{0, 0, 30, 30});
  // An image view ignores touches by default, and the tap below would not arrive without this.
  unreadIcon_->SetUserInteractionEnabled(true);
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // The tap scrolls to the bottom once it ends.
  unreadIcon_->AddGestureRecognizer(plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
    if (auto self = weak.lock()) self->tabRightBottomMsgCountIcon(r);
  }));
  unreadIcon_->SetHidden(true);
  auto v = view();
  v->AddSubview(unreadIcon_);
  const Rect b = v->bounds();
  // In a view of 320 by 568 the centre is (305, 495), so the icon, 30 by 30, touches the right
  // edge and ends at 510, 8 above the input bar.
  unreadIcon_->SetCenter(plat::ui::Point{b.width() - 15, b.height() - 50 - 15 - 8});
  return unreadIcon_;
}

std::shared_ptr<plat::ui::Label> TLConversationViewController::unReadNewMessageLabel() {
  if (unreadNewLabel_) return unreadNewLabel_;
  auto icon = unreadRightBottomIcon();
  unreadNewLabel_ = plat::ui::Label::Create(icon->bounds());
  unreadNewLabel_->SetBackgroundColor(plat::ui::Color::Clear());
  unreadNewLabel_->SetFont(plat::ui::Font::SystemFont(12));
  unreadNewLabel_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  unreadNewLabel_->SetTextColor(plat::ui::Color::WhiteColor());
  unreadNewLabel_->SetCenter(plat::ui::Point{unreadNewLabel_->frame().width() / 2, unreadNewLabel_->frame().height() / 2});
  // As a child of the icon the label is shown and hidden together with it, so
  // updateUnreadMsgCountLabel switches the icon alone.
  icon->AddSubview(unreadNewLabel_);
  return unreadNewLabel_;
}

void TLConversationViewController::updateUnreadMsgCountLabel() {
  if (unreadNewMsgCount == 0) {
    unreadRightBottomIcon()->SetHidden(true);
    return;
  }
  unreadRightBottomIcon()->SetHidden(false);
  // Counts up to 99 are written out; from 100 on the text is "99+", so that it fits the small
  // icon.
  unReadNewMessageLabel()->SetText(unreadNewMsgCount < 100 ? std::to_string(unreadNewMsgCount) : "99+");
}

std::optional<plat::ui::IndexPath> TLConversationViewController::getLastIndexPathForVisibleItems() {
  auto visible = conversationMessageCollectionView->IndexPathsForVisibleItems();
  if (visible.empty()) return std::nullopt;
  // The visible paths are not relied on to be sorted, hence the search for the largest.
  return *std::max_element(visible.begin(), visible.end());
}

void TLConversationViewController::checkVisiableCell() {
  const auto last = getLastIndexPathForVisibleItems();
  // The index of the first uncounted new message: with 50 models and 3 new ones it is 47. While
  // the last visible row is above 47 and the end is not near, the bubble stays; once row 47 shows,
  // the whole count is cleared, not just one.
  const int64_t firstNew = static_cast<int64_t>(conversationDataRepository.size()) - unreadNewMsgCount;
  if (last && last->row < firstNew && !isAtTheBottomOfTableView()) return;
  unreadNewMsgCount = 0;
  updateUnreadMsgCountLabel();
}

// ---- Cell actions ----

namespace {

constexpr char kCopyAction[] = "onCopyMessage:";
constexpr char kDeleteAction[] = "onDeleteMessage:";

// The send-failure codes that leave a stored tip, with the tip's key.
const char* FailureTipKey(int32_t code) {
  // A null result means that the code leaves no tip; updateForMessageSendError still marks the
  // message as failed.
  switch (code) {
    case 405: return "Message rejected";
    case 21406: return "NOT_IN_DISCUSSION";
    case 22406: return "NOT_IN_GROUP";
    case 22408: return "FORBIDDEN_IN_GROUP";
    case 23406: return "NOT_IN_CHATROOM";
    case 23408: return "ForbiddenInChatRoom";
    case 23409: return "KickedFromChatRoom";
    default: return nullptr;
  }
}

// Tells the cells about a status change by message id, so no cell has to be looked up. The update
// is a local object and valid only while Post runs.
void PostCellUpdate(const char* action, int64_t messageId, int32_t progress = 0) {
  TLMessageCellNotificationModel update;
  update.actionName = action;
  update.messageId = messageId;
  update.progress = progress;
  plat::foundation::NotificationCenter::Default().Post(KNotificationMessageBaseCellUpdateSendingStatus, &update);
}

}  // namespace

void TLConversationViewController::didTapMessageCell(const TLMessageModelPtr& model) {
  if (!model) return;
  const TLMessageContentPtr& content = model->content;
  if (IsExactly<TLImageMessage>(content)) {
    presentImagePreviewController(model);
  } else if (IsExactly<TLVoiceMessage>(content)) {
    for (const auto& m : conversationDataRepository) {
      // Looked up by id, as the tapped model need not be the listed object. Status 2 makes
      // receivePlayVoiceFinishNotification skip this message when it searches for the next one to
      // play.
      if (m->messageId == model->messageId) {
        m->receivedStatus = 2;
        break;
      }
    }
  } else if (IsExactly<TLLocationMessage>(content)) {
    presentLocationViewController(std::static_pointer_cast<TLLocationMessage>(content));
  } else if (IsCallSummary(content)) {
    auto kit = sharedTLCallKit();
    auto call = std::dynamic_pointer_cast<TLCallSummaryMediaType>(content);
    // The new call takes the media type of the one that was tapped; without a kit, or if the
    // content does not offer a type, the tap does nothing.
    if (kit && call) kit->startSingleCall(targetId.value_or(""), call->getMediaType());
  }
}

void TLConversationViewController::didTapUrlInMessageCell(const std::string& url, const TLMessageModelPtr& /*model*/) {
  // Only web addresses open, in a page whose script bridge serves the
  // conversation's own service (public services) or none.
  if (!tlkit::IsHttpUrl(url)) {
    plat::foundation::Log("refused to open a link that is not http(s): " + url);
    return;
  }
  // The escaped form is used to load the page, while didTapImageTxtMsgCell gets the address as it
  // was tapped.
  const std::string escaped = plat::foundation::PercentEscape(url);
  auto& client = TLIMClient::sharedTLIMClient();
  std::shared_ptr<TLPublicServiceWebViewController> page =
      (conversationType == TLConversationTypeAppPublicService || conversationType == TLConversationTypePublicService)
          ? client.getPublicServiceWebViewController(escaped, static_cast<TLConversationType>(conversationType),
                                                     targetId.value_or(""))
          : client.getPublicServiceWebViewController(escaped);
  if (page) didTapImageTxtMsgCell(url, page);
}

void TLConversationViewController::didTapPhoneNumberInMessageCell(const std::string& tel,
                                                                  const TLMessageModelPtr& /*model*/) {
  plat::ui::Application::Shared().OpenURL(tel);
}

void TLConversationViewController::didLongTouchMessageCell(const TLMessageModelPtr& model,
                                                           const plat::ui::ViewPtr& inView) {
  if (!model) return;
  // Keeps the text field's own menu from mixing with this one; onCopyMessage and onDeleteMessage
  // switch it on again.
  chatSessionInputBarControl()->inputTextView->disableActionMenu = true;
  longPressSelectedModel = model;
  plat::ui::Rect rect{};
  // The frame is given in the superview's coordinates, while the menu is placed in the screen's
  // view. Without a superview the rectangle stays empty.
  if (inView && inView->superview()) rect = inView->superview()->ConvertRectToView(inView->frame(), view().get());
  auto& menu = plat::ui::MenuController::Shared();
  std::vector<plat::ui::MenuItem> items;
  if (IsExactly<TLTextMessage>(model->content)) items.push_back({tlkit::Localized("Copy"), kCopyAction});
  items.push_back({tlkit::Localized("Delete"), kDeleteAction});
  menu.SetMenuItems(std::move(items));
  // The menu asks the first responder which actions apply, so the screen must take that role
  // before the menu is shown, or CanPerformAction is not consulted.
  BecomeFirstResponder();
  menu.SetTargetRect(rect, view());
  menu.SetMenuVisible(true, true);
}

bool TLConversationViewController::CanPerformAction(const std::string& action, const void* sender) const {
  // Both actions work on the model remembered by the last long press and make no sense without
  // one.
  if (action == kCopyAction || action == kDeleteAction) return longPressSelectedModel != nullptr;
  return TLBaseViewController::CanPerformAction(action, sender);
}

bool TLConversationViewController::PerformAction(const std::string& action, const void* sender) {
  if (action == kCopyAction) {
    onCopyMessage();
    return true;
  }
  if (action == kDeleteAction) {
    onDeleteMessage();
    return true;
  }
  return TLBaseViewController::PerformAction(action, sender);
}

void TLConversationViewController::onCopyMessage() {
  chatSessionInputBarControl()->inputTextView->disableActionMenu = false;
  if (!longPressSelectedModel) return;
  if (auto text = std::dynamic_pointer_cast<TLTextMessage>(longPressSelectedModel->content))
    plat::app::SetPasteboardString(text->content.value_or(""));
}

void TLConversationViewController::onDeleteMessage() {
  chatSessionInputBarControl()->inputTextView->disableActionMenu = false;
  if (!longPressSelectedModel) return;
  auto& player = TLVoicePlayer::defaultPlayer();
  // Stopped before the delete, so that a voice message does not go on playing after its row is
  // gone.
  if (player.isPlaying() && player.messageId() == longPressSelectedModel->messageId) player.stopPlayVoice();
  deleteMessage(longPressSelectedModel);
}

void TLConversationViewController::deleteMessage(const TLMessageModelPtr& model) {
  if (!model) return;
  const std::optional<int64_t> index = findDataIndexFromMessageList(model);
  TLIMClient::sharedTLIMClient().deleteMessages(nlohmann::json::array({model->messageId}));
  // A model no longer listed (trimmed while its menu was open) leaves only
  // the store.
  if (!index || !conversationMessageCollectionView) return;
  conversationDataRepository.erase(conversationDataRepository.begin() + *index);
  // Follows the erase, since the view expects its data source to hold the reduced count already.
  conversationMessageCollectionView->DeleteItems({plat::ui::IndexPath::ForItem(*index, 0)});

  auto tip = std::find_if(conversationDataRepository.begin(), conversationDataRepository.end(),
                          [](const TLMessageModelPtr& m) { return IsExactly<TLOldMessageNotificationMessage>(m->content); });
  if (tip == conversationDataRepository.end()) return;
  const bool last = tip + 1 == conversationDataRepository.end();
  const bool first = tip == conversationDataRepository.begin();
  // A tip is useful while it separates older messages from newer ones. It goes when nothing is
  // left below it, or when it reaches the top after older pages were loaded. At the top with
  // scrollNum 0, as didTipUnReadButton places it, it stays.
  if (!last && !(first && scrollNum > 0)) return;
  // Taken before the erase, which makes the iterator invalid.
  const int64_t tipIndex = tip - conversationDataRepository.begin();
  conversationDataRepository.erase(tip);
  conversationMessageCollectionView->DeleteItems({plat::ui::IndexPath::ForItem(tipIndex, 0)});
  // With the tip gone, another message is first, and the first row shows its time as in
  // figureOutAllConversationDataRepository. Its cached height grows along with the flag, for
  // example from 66 to 96.
  if (first && !conversationDataRepository.empty()) {
    const TLMessageModelPtr& next = conversationDataRepository.front();
    // The time row is added only to a model that lacks it.
    if (!next->isDisplayMessageTime) {
      next->isDisplayMessageTime = true;
      if (next->cellSize.height > 0) next->cellSize.height += 30;
    }
    if (auto cell = std::dynamic_pointer_cast<TLMessageBaseCell>(
            conversationMessageCollectionView->CellForItem(plat::ui::IndexPath::ForItem(0, 0))))
      cell->setDataModel(next);
    conversationMessageCollectionView->ReloadData();
  }
}

void TLConversationViewController::didTapmessageFailedStatusViewForResend(const TLMessageModelPtr& model) {
  if (!model) return;
  TLMessageContentPtr content = model->content;
  // An image is read back before its failed copy goes: unreadable, the
  // failed message stays and nothing is sent.
  if (auto image = std::dynamic_pointer_cast<TLImageMessage>(content); image && IsExactly<TLImageMessage>(content)) {
    // The full image was dropped when the message first went out, so it must come from the file. A
    // missing path, a path that is not local and a file that does not decode all end the resend
    // here, before anything is deleted.
    const TLText path = image->imageUrl();
    auto full = std::make_shared<TLImage>();
    if (!path || !TLImageMessage::isLocalPath(path) || !plat::graphics::DecodeImageFile(*path, full.get())) {
      plat::foundation::Log("resend: the image file cannot be read");
      return;
    }
    image->originalImage = full;
  }
  // A resend makes a new message, so the failed one leaves the store and the list first; otherwise
  // both would be shown.
  const std::optional<int64_t> index = findDataIndexFromMessageList(model);
  TLIMClient::sharedTLIMClient().deleteMessages(nlohmann::json::array({model->messageId}));
  if (index && conversationMessageCollectionView) {
    conversationDataRepository.erase(conversationDataRepository.begin() + *index);
    conversationMessageCollectionView->DeleteItems({plat::ui::IndexPath::ForItem(*index, 0)});
  }
  // appendAndDisplayMessage uses this up when the new row arrives, so the user is taken to it from
  // wherever the failed one was.
  isNeedScrollToButtom = true;
  resendMessage(content);
}

void TLConversationViewController::resendMessage(const TLMessageContentPtr& content) {
  // Images go through their own upload path. A class derived from TLImageMessage does not match
  // and is sent as ordinary content.
  if (IsExactly<TLImageMessage>(content))
    sendImageMessage(std::static_pointer_cast<TLImageMessage>(content), std::nullopt);
  else
    sendMessage(content, std::nullopt);
}

void TLConversationViewController::presentLocationViewController(const std::shared_ptr<TLLocationMessage>& content) {
  if (!content) return;
  auto viewer = std::make_shared<TLLocationViewController>();
  viewer->setLocationName(content->locationName.value_or(""));
  viewer->setLocation(TLLocationCoordinate{content->location.latitude, content->location.longitude});
  auto nav = std::make_shared<plat::ui::NavigationController>(viewer);
  // The viewer gets its own navigation stack, so the bar's background is carried over to make it
  // look the same.
  if (auto* own = navigationController())
    nav->navigationBar().SetBackgroundImage(own->navigationBar().backgroundImage());
  PresentViewController(nav, true);
}

void TLConversationViewController::presentImagePreviewController(const TLMessageModelPtr& model) {
  auto viewer = std::make_shared<TLImagePreviewController>();
  viewer->setMessageModel(model);
  auto nav = std::make_shared<plat::ui::NavigationController>(viewer);
  if (auto* own = navigationController())
    nav->navigationBar().SetBackgroundImage(own->navigationBar().backgroundImage());
  PresentViewController(nav, true);
}

// ---- Sending ----

void TLConversationViewController::sendImageMessage(std::shared_ptr<TLImageMessage> content,
                                                    const TLText& pushContent) {
  if (!targetId) return;
  // If the hook returns null or something other than an image message, the cast gives null and
  // nothing is sent.
  auto sent = std::dynamic_pointer_cast<TLImageMessage>(willSendMessage(content));
  if (!sent) return;
  TLIM::sharedTLIM().sendImageMessage(static_cast<TLConversationType>(conversationType), targetId.value_or(""), sent,
                                      pushContent, std::nullopt, [](int32_t, int64_t) {}, [](int64_t) {},
                                      [](int32_t, int64_t) {});
}

void TLConversationViewController::sendImageMessage(std::shared_ptr<TLImageMessage> content,
                                                    const TLText& pushContent, bool appUpload) {
  // Without upload by the app this is the plain image send. The rest of the method is for apps
  // that carry the file to their own server and report back through the listener.
  if (!appUpload) {
    sendImageMessage(std::move(content), pushContent);
    return;
  }
  if (!targetId) return;
  const auto type = static_cast<TLConversationType>(conversationType);
  const std::string target = *targetId;
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // Holds the type and target by value and not the screen, so results are still posted after the
  // screen has closed. Its sending info has no message, which makes it the status form that the
  // observer in registerNotification reads from user_info.
  auto post = [type, target](int64_t messageId, int status, nlohmann::json extra, TLMessageContentPtr c) {
    nlohmann::json info = {{"targetId", target}, {"conversationType", static_cast<uint32_t>(type)},
                           {"messageId", messageId}, {"sentStatus", status}};
    // The extra fields, progress or error, are merged into the common ones; a key that occurs in
    // both would take the extra value.
    for (auto& [k, v] : extra.items()) info[k] = v;
    TLKitSendingInfo sending{nullptr, std::move(c)};
    plat::foundation::NotificationCenter::Default().Post(TLKitSendingMessageNotification, &sending, info);
  };
  auto message = TLIMClient::sharedTLIMClient().sendImageMessage(
      type, target, content, pushContent, std::string(),
      [weak](std::shared_ptr<TLUploadImageStatusListener> listener) {
        // uploadImage belongs to the screen and runs on the main queue. The listener is kept alive
        // by the queued block.
        plat::dispatch::Main()->Async([weak, listener] {
          if (auto self = weak.lock()) self->uploadImage(listener->currentMessage, listener);
        });
      },
      [post](int32_t progress, int64_t messageId) {
        post(messageId, TLSentStatusSending, {{"progress", progress}}, nullptr);
      },
      [post, content](int64_t messageId) { post(messageId, TLSentStatusSent, nlohmann::json::object(), content); },
      [post, content](int32_t code, int64_t messageId) {
        post(messageId, TLSentStatusFailed, {{"error", code}}, content);
      });
  // This is the other form, with the message itself, and it is what adds the row. If the client
  // returns no message, nothing was started and nothing is posted.
  if (message) {
    TLKitSendingInfo sending{message, nullptr};
    plat::foundation::NotificationCenter::Default().Post(TLKitSendingMessageNotification, &sending, nullptr);
  }
}

void TLConversationViewController::uploadImage(const std::shared_ptr<TLMessage>& /*message*/,
                                               const std::shared_ptr<TLUploadImageStatusListener>& listener) {
  // Reports failure at once, so the message ends as failed instead of staying in the sending
  // state. An app that uploads images itself has to replace this method. The block is tested
  // because calling an empty function throws.
  if (listener && listener->errorBlock) listener->errorBlock(-1);
  plat::foundation::Log("error, App应该实现uploadImage函数用来上传图片");
}

// ---- Send status ----

void TLConversationViewController::updateForMessageSendProgress(int32_t progress, int64_t messageId) {
  plat::dispatch::Main()->Async(
      [progress, messageId] { PostCellUpdate(CONVERSATION_CELL_STATUS_SEND_PROGRESS, messageId, progress); });
}

void TLConversationViewController::updateForMessageSendSuccess(int64_t messageId, const TLMessageContentPtr& content) {
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  plat::dispatch::Main()->Async([weak, messageId] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& m : self->conversationDataRepository) {
      if (m->messageId != messageId) continue;
      m->sentStatus = TLSentStatusSent;
      // The time noted at the start gives way to the one the client now holds for this message;
      // later comparisons, such as those with read receipts, use it.
      m->sentTime = TLIMClient::sharedTLIMClient().getMessageSendTime(messageId);
      break;
    }
    PostCellUpdate(CONVERSATION_CELL_STATUS_SEND_SUCCESS, messageId);
    // Posted a second time 300 ms later, to reach a cell that was not yet there for the first.
    // Just the id is captured, so this needs no screen.
    plat::dispatch::After(300, plat::dispatch::Main(),
                          [messageId] { PostCellUpdate(CONVERSATION_CELL_STATUS_SEND_SUCCESS, messageId); });
  });
  // Code 0 stands for success. The call comes before the block queued above has run, so the listed
  // model still has its old status at this point.
  didSendMessage(0, content);
  if (std::dynamic_pointer_cast<TLImageMessage>(content) && enableSaveNewPhotoToLocalSystem && isTakeNewPhoto) {
    // The camera's photo was kept for this: the started message's content
    // has dropped its full image by now.
    saveNewPhotoToLocalSystemAfterSendingSuccess(pendingCameraPhoto);
  }
  // Cleared on success and on failure alike, so one photo is not saved again with a later image
  // message.
  if (std::dynamic_pointer_cast<TLImageMessage>(content)) pendingCameraPhoto = nullptr;
}

void TLConversationViewController::updateForMessageSendError(int32_t code, int64_t messageId,
                                                             const TLMessageContentPtr& content) {
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  // A send can fail before its row is in the list. The 300 ms let the queued append go first;
  // otherwise no model would match and the row would stay in the sending state.
  plat::dispatch::After(300, plat::dispatch::Main(), [weak, messageId] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& m : self->conversationDataRepository) {
      if (m->messageId != messageId) continue;
      m->sentStatus = TLSentStatusFailed;
      break;
    }
    PostCellUpdate(CONVERSATION_CELL_STATUS_SEND_FAILED, messageId);
  });
  didSendMessage(code, content);
  if (std::dynamic_pointer_cast<TLImageMessage>(content)) pendingCameraPhoto = nullptr;
  const char* key = FailureTipKey(code);
  if (!key) return;
  auto tip = TLInformationNotificationMessage::notificationWithMessage(tlkit::Localized(key), std::nullopt);
  // The tip is written to the store, so it also appears when the conversation is opened again. If
  // that fails, no tip is shown either.
  auto stored = TLIMClient::sharedTLIMClient().insertMessage(static_cast<TLConversationType>(conversationType),
                                                             targetId, std::nullopt, TLSentStatusSent, tip);
  if (!stored) return;
  plat::dispatch::Main()->Async([weak, stored] {
    auto self = weak.lock();
    if (!self || !self->conversationMessageCollectionView) return;
    // Takes the same way as a received message, including the hook that may change or refuse it.
    if (auto shown = self->willAppendAndDisplayMessage(stored)) self->appendAndDisplayMessage(shown);
  });
}

// ---- Back count, typing title, continuous voice ----

std::string TLConversationViewController::backButtonText(int64_t unread) {
  // Zero and negative counts give the plain text, 1 to 999 show the number, and from 1000 on a
  // fixed text keeps the button narrow.
  if (unread <= 0) return tlkit::Localized("Back");
  if (unread >= 1000) return tlkit::Localized("Back(...)");
  // The table's text is a template with "%@", never a printf format.
  return tlkit::FillPlaceholders(tlkit::Localized("Back(%d)"), {std::to_string(unread)});
}

void TLConversationViewController::notifyUpdateUnreadMessageCount() {
  // Without conversation types to count, the bar keeps whatever left button it has.
  if (displayConversationTypeArray.empty()) return;
  const int count = TLIMClient::sharedTLIMClient().getUnreadCount(nlohmann::json(displayConversationTypeArray));
  const std::string text = backButtonText(count);
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, plat::ui::Rect{0, 6, 72, 23});
  auto icon = plat::ui::ImageView::Create(TLKitUtility::imageNamed("navigator_btn_back", "Teluma.bundle"));
  icon->SetFrame(plat::ui::Rect{-10, 0, 22, 22});
  button->AddSubview(icon);
  auto label = plat::ui::Label::Create(plat::ui::Rect{12, 0, 70, 22});
  label->SetText(text);
  label->SetFont(plat::ui::Font::SystemFont(15));
  label->SetBackgroundColor(plat::ui::Color::Clear());
  label->SetTextColor(plat::ui::Color::WhiteColor());
  button->AddSubview(label);
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        auto self = weak.lock();
        if (!self) return;
        // Customer service has its own way of leaving, so the button decides at the tap and not
        // when it is built.
        if (self->conversationType == TLConversationTypeCustomerService)
          self->customerServiceLeftCurrentViewController();
        else
          self->leftBarButtonItemPressed();
      },
      plat::ui::kTouchUpInside);
  navigationItem().leftBarButtonItem = plat::ui::BarButtonItem::WithCustomView(button);
}

void TLConversationViewController::onTypingStatusChanged(uint32_t type, const std::string& target,
                                                         const TLTypingStatusList& status) {
  // May run off the main thread, so the conversation is compared through the record and not
  // through the screen's fields.
  if (!record_->Matches(type, target) || !TLIM::sharedTLIM().enableTypingStatus()) return;
  std::optional<std::string> contentType;
  // Only the first status counts. With none the saved title comes back; a content type other than
  // text or voice leaves the title as it is.
  if (status && !status->empty()) contentType = status->front().contentType;
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  plat::dispatch::Main()->Async([weak, contentType] {
    auto self = weak.lock();
    if (!self) return;
    if (!contentType) self->navigationItem().title = self->navigationTitle;
    else if (*contentType == TLTextMessage::getObjectName())
      self->navigationItem().title = tlkit::Localized("typing");
    else if (*contentType == TLVoiceMessage::getObjectName())
      self->navigationItem().title = tlkit::Localized("Speaking");
  });
}

void TLConversationViewController::receivePlayVoiceFinishNotification(int64_t messageId) {
  // Ids of 0 and below belong to messages without a stored id, so they give no position from which
  // to look for the next one.
  if (!enableContinuousReadUnreadVoice || messageId <= 0 || !conversationMessageCollectionView) return;
  for (size_t i = 0; i < conversationDataRepository.size(); ++i) {
    const TLMessageModelPtr& model = conversationDataRepository[i];
    // Finds the first later voice message not yet at status 2. The ids are compared because the
    // finished message may no longer be in the list, and history from the server, with id -1,
    // never matches.
    if (model->messageId <= messageId || !IsExactly<TLVoiceMessage>(model->content) || model->receivedStatus == 2)
      continue;
    if (model->messageDirection != TLMessageDirectionReceive) continue;
    if (i == 0) return;
    const auto path = plat::ui::IndexPath::ForItem(static_cast<long>(i), 0);
    auto cell = std::dynamic_pointer_cast<TLVoiceMessageCell>(conversationMessageCollectionView->CellForItem(path));
    // The next message may be out of sight and have no cell. One is then dequeued and given its
    // model, since the cell does the playing.
    if (!cell) {
      cell = std::dynamic_pointer_cast<TLVoiceMessageCell>(
          Dequeue(*conversationMessageCollectionView, kTLVoiceCellIdentifier, path));
      if (!cell) return;
      cell->setDataModel(model);
      cell->setDelegate(std::weak_ptr<TLMessageCellDelegate>(
          std::static_pointer_cast<TLConversationViewController>(shared_from_this())));
    }
    // Starts after the handling of the finished message is over. The block owns the cell, so one
    // that is not on screen lives at least until playback begins.
    plat::dispatch::Main()->Async([cell] { cell->playVoice(); });
    return;
  }
}

void TLConversationViewController::setMessageAvatarStyle(int64_t style) {
  // A setting of the whole kit, so it changes the portraits in other conversations as well.
  TLIM::sharedTLIM().setGlobalMessageAvatarStyle(style);
}

void TLConversationViewController::setMessagePortraitSize(plat::ui::Size size) {
  // Kit-wide as well. sizeForItem reads this size, but heights already cached on models do not
  // change with it, so set it before messages are loaded.
  TLIM::sharedTLIM().setGlobalMessagePortraitSize(size);
}
