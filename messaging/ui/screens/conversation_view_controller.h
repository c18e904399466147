// The chat screen of one conversation: the message list, the input bar with
// its emoji and plugin boards, and the steps a conversation type needs on
// entry. Subclasses change it through the virtual hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/im/media.h"
#include "messaging/client/im/typing_status.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/model/message.h"
#include "messaging/client/model/user_objects.h"
#include "messaging/ui/cells/message_cell.h"
#include "messaging/ui/cells/notice_cells.h"
#include "messaging/ui/cells/public_service_cells.h"
#include "messaging/ui/facade/call_kit.h"
#include "messaging/ui/input/emoji_board.h"
#include "messaging/ui/input/input_bar.h"
#include "messaging/ui/input/plugin_board.h"
#include "messaging/ui/input/voice_capture.h"
#include "messaging/ui/screens/base_view_controller.h"
#include "messaging/ui/screens/cs_dialogs.h"
#include "messaging/ui/screens/picker_delegates.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

using TLBottomBarStatus = long;
inline constexpr TLBottomBarStatus TLBottomBarDefaultStatus = 0;
inline constexpr TLBottomBarStatus TLBottomBarKeyboardStatus = 1;
inline constexpr TLBottomBarStatus TLBottomBarPluginStatus = 2;
inline constexpr TLBottomBarStatus TLBottomBarEmojiStatus = 3;
inline constexpr TLBottomBarStatus TLBottomBarRecordStatus = 4;

inline constexpr char kTLTextCellIdentifier[] = "tltextCellIndentifier";
inline constexpr char kTLImageCellIdentifier[] = "tlimageCellIndentifier";
inline constexpr char kTLVoiceCellIdentifier[] = "tlvoiceCellIndentifier";
inline constexpr char kTLRichCellIdentifier[] = "tlrichCellIndentifier";
inline constexpr char kTLLocationCellIdentifier[] = "tllocationCellIndentifier";
inline constexpr char kTLTipMessageCellIdentifier[] = "tlTipMessageCellIndentifier";
inline constexpr char kTLMPMsgCellIdentifier[] = "tlMPMsgCellIndentifier";
inline constexpr char kTLMPSingleMsgCellIdentifier[] = "tlMPSingleMsgCellIndentifier";
inline constexpr char kTLUnknownMessageCellIdentifier[] = "tlUnknownMessageCellIndentifier";
inline constexpr char kTLOldMessageNotificationMessageCellIdentifier[] =
    "tlOldMessageNotificationMessageCellIndentifier";
inline constexpr char kTLVoIPCallSummaryMessageCellIdentifier[] = "tlVoIPCallSummaryMessageCellIndentifier";

// What the screen's notification observers read off the main thread: they
// hold this record and a weak reference to the screen, and promote that
// reference only on the main queue.
struct TLConversationObserverRecord {
  std::mutex mu;
  uint64_t conversationType = 0;  // under mu
  TLText targetId;                // under mu
  std::atomic<bool> onScreen{false};
  bool Matches(uint64_t type, const TLText& target) {
    std::lock_guard<std::mutex> g(mu);
    return type == conversationType && target == targetId;
  }
};

class TLConversationViewController : public TLBaseViewController,
                                     public TLMessageCellDelegate,
                                     public TLChatSessionInputBarControlDelegate,
                                     public TLEmojiViewDelegate,
                                     public TLPluginBoardViewDelegate,
                                     public plat::ui::CollectionViewDataSource,
                                     public plat::ui::CollectionViewDelegate,
                                     public plat::ui::GestureRecognizerDelegate,
                                     public TLTypingStatusDelegate,
                                     public TLPublicServiceMessageCellDelegate,
                                     public TLVoiceCaptureControlDelegate,
                                     public TLAlbumListViewControllerDelegate,
                                     public TLLocationPickerViewControllerDelegate,
                                     public plat::ui::ImagePickerControllerDelegate,
                                     public TLCSAlertViewDelegate,
                                     public TLAdminEvaluationViewDelegate,
                                     public TLRobotEvaluationViewDelegate {
 public:
  TLConversationViewController();
  // Creation and tlinit once; then the type and target.
  static std::shared_ptr<TLConversationViewController> initWithConversationType(uint64_t conversationType,
                                                                                const TLText& targetId);
  ~TLConversationViewController() override;

  uint64_t conversationType = 0;
  TLText targetId;
  TLText userName;
  std::vector<TLMessageModelPtr> conversationDataRepository;
  std::shared_ptr<plat::ui::CollectionView> conversationMessageCollectionView;
  std::shared_ptr<plat::ui::CollectionViewFlowLayout> customFlowLayout;
  std::shared_ptr<TLConversationCollectionViewHeader> collectionViewHeader;
  std::vector<uint64_t> displayConversationTypeArray;
  bool displayUserNameInCell = true;
  int32_t defaultHistoryMessageCountOfChatRoom = 10;
  bool enableContinuousReadUnreadVoice = true;
  bool enableSaveNewPhotoToLocalSystem = false;
  bool enableUnreadMessageIcon = false;
  int64_t unReadMessage = 0;
  plat::ui::ButtonPtr unReadButton;
  std::shared_ptr<plat::ui::Label> unReadMessageLabel;
  bool enableNewComingMessageIcon = false;
  int64_t unreadNewMsgCount = 0;
  TLBottomBarStatus currentBottomBarStatus = TLBottomBarDefaultStatus;
  plat::ui::Rect KeyboardFrame{};
  bool isClickAddButton = false;
  bool isClickEmojiButton = false;
  bool isIgnoreKeyboardHide = false;
  std::shared_ptr<plat::ui::TapGestureRecognizer> resetBottomTapGesture;
  std::shared_ptr<TLVoiceCaptureControl> voiceCaptureControl;
  // The camera picker while shown.
  std::shared_ptr<plat::ui::ImagePickerController> curPicker;
  bool isAudioRecoderTimeOut = false;
  bool isTakeNewPhoto = false;
  TLMessageModelPtr longPressSelectedModel;
  bool isLoading = false;
  bool isNeedScrollToButtom = false;
  bool isChatRoomHistoryMessageLoaded = false;
  int64_t scrollNum = 0;
  int64_t sendOrReciveMessageNum = 0;
  bool loadHistoryMessageFromRemote = false;
  bool isConversationAppear = false;
  bool isClear = false;
  std::atomic<int32_t> isNew{0};
  std::shared_ptr<TLDiscussion> currentDiscussion;
  std::string navigationTitle;
  std::vector<std::shared_ptr<TLMessage>> typingMessageArray;
  std::shared_ptr<TLCustomerServiceInfo> csInfo;
  std::shared_ptr<TLCustomerServiceConfig> config;
  std::optional<int64_t> csEnterDate;  // clock ms when the session started
  uint64_t currentServiceStatus = 0;    // 0 none, 1 human agent, 2 robot
  bool humanEvaluated = false;
  // The warning shown now; cleared when it is dismissed.
  std::shared_ptr<TLCSAlertView> csAlertView;

  // Customer-service session (type 5). The five session callbacks call
  // these on the main queue.
  void onCustomerServiceSuccess(const TLCustomerServiceConfig& config);
  void onCustomerServiceError(int32_t code, const std::string& message);
  void onCustomerServiceMode(int32_t mode);
  void onCustomerServicePullEvaluation(const std::string& evaluationId);
  void onCustomerServiceQuit(const std::string& message);
  // Hook before a mode is applied; nothing by default.
  virtual void onCustomerServiceModeChanged(int32_t /*mode*/) {}
  void customerServiceWarning(const std::string& message, bool quitAfterWarning, bool needEvaluate, bool needSuspend);
  void willCSAlertViewDismiss(TLCSAlertView& alert) override;
  void suspendCustomerService();
  void leftCustomerServiceWithEvaluate(bool evaluate);
  void commentCustomerServiceWithStatus(uint64_t status, const TLText& commentId, bool quitAfterComment);
  void robotEvaluateView(TLRobotEvaluationView& view, bool resolved) override;
  void robotEvaluateViewCancel(TLRobotEvaluationView& view) override;
  void adminEvaluateView(TLAdminEvaluationView& view, int value) override;
  void adminEvaluateViewCancel(TLAdminEvaluationView& view) override;
  void didTapCustomerService(const TLMessageModelPtr& model, bool robotResolved) override;
  void didTouchRobotSwitchButton(bool switched) override;
  void switchRobotInputType(bool robot);
  // The evaluation dialog shown last (for the host and tests).
  std::weak_ptr<plat::ui::AlertContainerView> shownEvaluationView;

  // Lazy.
  std::shared_ptr<TLChatSessionInputBarControl> chatSessionInputBarControl();
  std::shared_ptr<TLEmojiBoardView> emojiBoardView();
  std::shared_ptr<TLPluginBoardView> pluginBoardView();
  int64_t defaultInputType() const { return defaultInputType_; }
  void setDefaultInputType(int64_t type);
  float getBoardViewBottonOriginY() const;

  // Observes the kit's dispatch, sending and read-receipt notifications and
  // the return to the foreground, once; needs a shared_ptr to hold the
  // screen (initWithConversationType and viewDidLoad call it).
  void registerNotification();
  // The notification handlers, on the main queue, for this conversation's
  // notifications only.
  virtual void didReceiveMessageNotification(const std::shared_ptr<TLMessage>& message, std::optional<int64_t> left);
  virtual void didSendingMessageNotification(const std::shared_ptr<TLMessage>& started);
  virtual void receiveMessageHasReadNotification(int64_t messageTime);
  virtual void handleAppResume();
  void updateForMessageSendOut(const std::shared_ptr<TLMessage>& message);

  // Hooks of sending and showing.
  virtual TLMessageContentPtr willSendMessage(TLMessageContentPtr content) { return content; }
  virtual std::shared_ptr<TLMessage> willAppendAndDisplayMessage(std::shared_ptr<TLMessage> message) {
    return message;
  }
  void sendMessage(TLMessageContentPtr content, const TLText& pushContent);

  // Cell actions.
  void didTapMessageCell(const TLMessageModelPtr& model) override;
  void didTapUrlInMessageCell(const std::string& url, const TLMessageModelPtr& model) override;
  void didTapPhoneNumberInMessageCell(const std::string& tel, const TLMessageModelPtr& model) override;
  void didLongTouchMessageCell(const TLMessageModelPtr& model, const plat::ui::ViewPtr& inView) override;
  void didTapmessageFailedStatusViewForResend(const TLMessageModelPtr& model) override;
  // The screen takes part in the edit menu with the long-press actions.
  bool CanBecomeFirstResponder() const override { return true; }
  bool CanPerformAction(const std::string& action, const void* sender) const override;
  bool PerformAction(const std::string& action, const void* sender) override;
  void onCopyMessage();
  void onDeleteMessage();
  // Removes one message from the store and, when it is listed, the list.
  void deleteMessage(const TLMessageModelPtr& model);
  void resendMessage(const TLMessageContentPtr& content);
  virtual void presentImagePreviewController(const TLMessageModelPtr& model);
  virtual void presentLocationViewController(const std::shared_ptr<TLLocationMessage>& content);

  // Image sends; with appUpload the application uploads through uploadImage.
  void sendImageMessage(std::shared_ptr<TLImageMessage> content, const TLText& pushContent);
  void sendImageMessage(std::shared_ptr<TLImageMessage> content, const TLText& pushContent, bool appUpload);
  virtual void uploadImage(const std::shared_ptr<TLMessage>& message,
                           const std::shared_ptr<TLUploadImageStatusListener>& listener);

  // Send status: each brings its work to the main queue.
  void updateForMessageSendProgress(int32_t progress, int64_t messageId);
  void updateForMessageSendSuccess(int64_t messageId, const TLMessageContentPtr& content);
  void updateForMessageSendError(int32_t code, int64_t messageId, const TLMessageContentPtr& content);
  virtual void didSendMessage(int32_t /*status*/, const TLMessageContentPtr& /*content*/) {}
  virtual void saveNewPhotoToLocalSystemAfterSendingSuccess(const TLImagePtr& /*image*/) {}
  // The camera photo being sent, kept until its send ends.
  TLImagePtr pendingCameraPhoto;

  // Text already in the box when the screen appears: the box takes its
  // height (nothing while the public-service menu row shows).
  void changeTextViewHeight(const std::string& text);

  // A title-only alert for 1.0 s of clock, then the screen pops itself.
  void loadErrorAlert(const std::string& title);
  void cancelAlertAndGoBack(const std::shared_ptr<plat::ui::AlertView>& alert);

  virtual void registerClass(plat::ui::CollectionView::CellFactory factory, const std::string& identifier);
  void initializedSubViews();
  virtual void leftBarButtonItemPressed();
  // The Back button of a customer-service conversation.
  virtual void customerServiceLeftCurrentViewController();
  virtual void rightBarButtonItemClicked();
  void quitConversationViewAndClear();
  // Call count of tlinit, for the screen's own checks.
  int tlinitCount() const { return tlinitCount_; }

  // View life cycle.
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void ViewDidAppear(bool animated) override;
  void ViewWillDisappear(bool animated) override;

  // The tap on the list closes the menu popup and collapses the bottom bar.
  void tap4ResetDefaultBottomBarStatus(plat::ui::GestureRecognizer& recognizer);
  void tabRightBottomMsgCountIcon(plat::ui::GestureRecognizer& recognizer);

  // The bottom bar: the input bar over the keyboard or a board (states
  // 0-4), laid out at once or in the 0.25 s "Move_bar" animation.
  void layoutBottomBarWithStatus(TLBottomBarStatus status);
  void animationLayoutBottomBarWithStatus(TLBottomBarStatus status, bool animated);
  void setChatSessionInputBarStatus(TLBottomBarStatus status, bool animated);
  void resetBottomBarStatus();
  // The status bar changed height: the bar is laid out again.
  void currentViewFrameChange();
  // The text view at height H for a content height (36 to 70) and the bar
  // grown to match; the emoji board's input uses it.
  void resizeInputForContentHeight(double contentHeight);

  // Input bar events.
  void keyboardWillShowWithFrame(const plat::ui::Rect& keyboardFrame) override;
  void keyboardWillHide() override;
  void chatSessionInputBarControlContentSizeChanged(const plat::ui::Rect& frame) override;
  void didTouchKeyboardReturnKey(TLChatSessionInputBarControl& bar, const std::string& text) override;
  void didTouchEmojiButton(plat::ui::Button& button) override;
  void didTouchAddtionalButton(plat::ui::Button& button) override;
  void didTouchSwitchButton(bool switched) override;
  void didTouchPubSwitchButton(bool switched) override;
  void didTouchRecordButon(plat::ui::Button& button, unsigned event) override;
  void inputTextView(plat::ui::TextView& textView, plat::ui::TextRange range, const std::string& text) override;
  void onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) override;

  // Emoji board.
  void didTouchEmojiView(TLEmojiBoardView& board, const std::optional<std::string>& emoji) override;
  void didSendButtonEvent(TLEmojiBoardView& board, plat::ui::Button& sendButton) override;

  // Voice recording, from touch-down to its end.
  void onBeginRecordEvent();
  void onEndRecordEvent();
  void destoryVoiceCaptureControl();
  void dragEnterRecordEvent();
  void dragExitRecordEvent();
  void onCancelRecordEvent();
  void TLVoiceCaptureControlTimeout(double escapeTime) override;
  void TLVoiceCaptureControlTimeUpdate(double /*seconds*/) override {}

  // Public-service pages: pushed on the screen's navigation controller, or
  // presented in one of their own without it.
  void didTapUrlInPublicServiceMessageCell(const std::string& url, const TLMessageModelPtr& model) override;
  void didTapImageTxtMsgCell(const std::string& url, const plat::ui::ViewControllerPtr& webViewController);

  // Pickers and what they hand back.
  virtual void openSystemAlbum();
  virtual void openSystemCamera();
  virtual void openLocationPicker();
  void DidFinishPickingImage(plat::ui::ImagePickerController& picker, std::shared_ptr<plat::ui::Image> image,
                             const nlohmann::json& editingInfo) override;
  void DidCancel(plat::ui::ImagePickerController& picker) override;
  void albumListViewController(const std::shared_ptr<plat::ui::ViewController>& controller,
                               const std::vector<std::shared_ptr<plat::ui::Image>>& selectedImages,
                               bool isSendFullImage) override;
  void locationPicker(const std::shared_ptr<plat::ui::ViewController>& picker, TLLocationCoordinate2D location,
                      const std::string& locationName, const std::shared_ptr<plat::ui::Image>& mapScreenShot) override;

  // The list.
  plat::ui::Size sizeForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path);
  void figureOutAllConversationDataRepository();
  void figureOutLatestModel(const TLMessageModelPtr& model);
  void appendAndDisplayMessage(const std::shared_ptr<TLMessage>& message);
  bool appendMessageModel(const TLMessageModelPtr& model);
  void pushOldMessageModel(const TLMessageModelPtr& model);
  // None when no model of the list (other than a history tip) has its id.
  std::optional<int64_t> findDataIndexFromMessageList(const TLMessageModelPtr& model) const;
  void loadLatestHistoryMessage();
  void loadMoreHistoryMessage();
  void handleMessagesAfterLoadMore(const std::vector<std::shared_ptr<TLMessage>>& messages);
  void scrollToBottomAnimated(bool animated);
  bool isAtTheBottomOfTableView() const;

  // The unread-messages button and the new-message bubble.
  void p_setupUnReadMessageView();
  void labelAdaptive(plat::ui::Label& label);
  void didTipUnReadButton();
  std::shared_ptr<plat::ui::ImageView> unreadRightBottomIcon();
  std::shared_ptr<plat::ui::Label> unReadNewMessageLabel();
  void updateUnreadMsgCountLabel();
  void checkVisiableCell();
  std::optional<plat::ui::IndexPath> getLastIndexPathForVisibleItems();

  // Dragging: the pull-to-load header and the next older page.
  void ScrollViewWillBeginDragging(plat::ui::ScrollView& view) override;
  void ScrollViewDidScroll(plat::ui::ScrollView& view) override;
  void ScrollViewDidEndDragging(plat::ui::ScrollView& view, bool willDecelerate) override;
  // Process-wide: set once a server history request failed with 33007.
  static bool remoteHistoryDisabled();
  static void resetRemoteHistoryForTesting();

  // Collection view data source and delegate.
  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view,
                                              const plat::ui::IndexPath& path) override;
  std::optional<plat::ui::Size> SizeForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
  std::optional<plat::ui::Size> ReferenceSizeForHeader(plat::ui::CollectionView&, long) override {
    return plat::ui::Size{0, 0};
  }

  // Hooks of the list: cells and sizes for contents the screen has no cell
  // for (and for models without content), and the two calls before a cell
  // is handed out.
  virtual plat::ui::CollectionViewCellPtr tlConversationCollectionView(plat::ui::CollectionView& view,
                                                                           const plat::ui::IndexPath& path);
  virtual plat::ui::CollectionViewCellPtr tlUnkownConversationCollectionView(plat::ui::CollectionView& view,
                                                                                 const plat::ui::IndexPath& path);
  virtual plat::ui::Size tlConversationCollectionView(plat::ui::CollectionView& view, plat::ui::CollectionViewLayout& layout,
                                                          const plat::ui::IndexPath& path);
  virtual plat::ui::Size tlUnkownConversationCollectionView(plat::ui::CollectionView& view, plat::ui::CollectionViewLayout& layout,
                                                                const plat::ui::IndexPath& path);
  virtual void willDisplayConversationTableCell(plat::ui::CollectionViewCell& /*cell*/,
                                                const plat::ui::IndexPath& /*path*/) {}
  virtual void willDisplayMessageCell(plat::ui::CollectionViewCell& /*cell*/, const plat::ui::IndexPath& /*path*/) {}

  // Typing status: the navigation title says who types or speaks.
  void onTypingStatusChanged(uint32_t type, const std::string& target, const TLTypingStatusList& status) override;
  // The Back button with the unread count of the displayed types.
  void notifyUpdateUnreadMessageCount();
  static std::string backButtonText(int64_t unread);
  virtual void notifyUnReadMessageCount(int64_t /*count*/) {}
  // The next unheard received voice after the finished one plays.
  virtual void receivePlayVoiceFinishNotification(int64_t messageId);
  void setMessageAvatarStyle(int64_t style);
  void setMessagePortraitSize(plat::ui::Size size);
  std::optional<bool> ShouldHighlightItem(plat::ui::CollectionView&, const plat::ui::IndexPath&) override {
    return false;
  }

  // Plugin board items by tag.
  void pluginBoardView(TLPluginBoardView& board, long tag) override;

 private:
  void tlinit();
  void addResetTapGesture();
  void startCustomerService();
  void removeObservers();
  void observeVoiceFinish();
  void observeStatusBar();
  std::shared_ptr<TLConversationViewController> self();
  std::shared_ptr<TLConversationObserverRecord> record_ = std::make_shared<TLConversationObserverRecord>();
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
  std::optional<plat::foundation::NotificationCenter::Token> voiceFinishObserver_;
  std::optional<plat::foundation::NotificationCenter::Token> statusBarObserver_;
  std::shared_ptr<plat::ui::ImageView> unreadIcon_;
  std::shared_ptr<plat::ui::Label> unreadNewLabel_;
  int64_t defaultInputType_ = 0;
  int tlinitCount_ = 0;
  std::shared_ptr<TLChatSessionInputBarControl> inputBar_;
  std::shared_ptr<TLEmojiBoardView> emojiBoard_;
  std::shared_ptr<TLPluginBoardView> pluginBoard_;
};
