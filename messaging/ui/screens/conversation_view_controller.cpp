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
#include "messaging/ui/cells/rich_content_message_cell.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using plat::ui::Rect;
using plat::ui::Size;

namespace {

// The multi-article public-service cell belongs to the public-service
// screens; until they come it is a blank cell.
class TLPublicServiceMultiImgTxtCell : public TLMessageBaseCell {
 public:
  using TLMessageBaseCell::TLMessageBaseCell;
};

template <class T>
plat::ui::CollectionView::CellFactory CellOf() {
  return [] { return TLMessageBaseCell::Create<T>(); };
}

// Left and right white space (not newlines) trimmed.
std::string TrimSpaces(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

TLConversationViewController::TLConversationViewController() { tlinit(); }

std::shared_ptr<TLConversationViewController> TLConversationViewController::initWithConversationType(
    uint64_t conversationType, const TLText& targetId) {
  auto screen = std::make_shared<TLConversationViewController>();
  screen->conversationType = conversationType;
  screen->targetId = targetId;
  return screen;
}

TLConversationViewController::~TLConversationViewController() {
  if (IsViewLoaded()) {
    auto subviews = view()->subviews();
    for (auto& v : subviews) v->RemoveFromSuperview();
  }
  quitConversationViewAndClear();
}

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
  const Rect frame{b.origin.x, TLSystemVersionBelow(7) ? 0 : top, b.size.width, b.size.height - 50 - top};
  conversationMessageCollectionView = plat::ui::CollectionView::Create(frame, customFlowLayout);
  conversationMessageCollectionView->SetBackgroundColor(plat::ui::Color::RGBA(235 / 255.0, 235 / 255.0, 235 / 255.0, 1));
  conversationMessageCollectionView->SetShowsHorizontalScrollIndicator(false);
  conversationMessageCollectionView->SetAlwaysBounceVertical(true);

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

  auto self = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  conversationMessageCollectionView->SetDataSource(std::weak_ptr<plat::ui::CollectionViewDataSource>(self));
  conversationMessageCollectionView->SetCollectionDelegate(std::weak_ptr<plat::ui::CollectionViewDelegate>(self));
  v->AddSubview(conversationMessageCollectionView);
}

std::shared_ptr<TLChatSessionInputBarControl> TLConversationViewController::chatSessionInputBarControl() {
  if (inputBar_) return inputBar_;
  auto v = view();
  const Rect b = v->bounds();
  inputBar_ = TLChatSessionInputBarControl::initWithFrame(Rect{0, b.size.height - 50, b.size.width, 50}, v, 0, 0);
  auto self = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  inputBar_->delegate = std::weak_ptr<TLChatSessionInputBarControlDelegate>(self);
  inputBar_->clientView = v;
  v->AddSubview(inputBar_);
  if (defaultInputType_ == 1) {
    inputBar_->inputTextView->SetHidden(true);
    inputBar_->recordButton->SetHidden(false);
  }
  return inputBar_;
}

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
  v->AddSubview(pluginBoard_);
  return pluginBoard_;
}

void TLConversationViewController::setDefaultInputType(int64_t type) {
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
  resetBottomTapGesture = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
    if (auto self = weak.lock()) self->tap4ResetDefaultBottomBarStatus(r);
  });
  resetBottomTapGesture->SetDelegate(std::weak_ptr<plat::ui::GestureRecognizerDelegate>(weak.lock()));
}

void TLConversationViewController::tap4ResetDefaultBottomBarStatus(plat::ui::GestureRecognizer& /*recognizer*/) {
  ++resetTapCount_;
}

void TLConversationViewController::ViewDidLoad() {
  isNew = 0;
  TLBaseViewController::ViewDidLoad();
  initializedSubViews();
  if (conversationType == TLConversationTypeChatRoom) isChatRoomHistoryMessageLoaded = false;
  else loadLatestHistoryMessage();
  chatSessionInputBarControl();
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  navigationItem().rightBarButtonItem =
      plat::ui::BarButtonItem::WithImage(plat::ui::Image::Named("Setting"), [weak] {
        if (auto self = weak.lock()) self->rightBarButtonItemClicked();
      });
  TLIMClient::sharedTLIMClient().clearMessagesUnreadStatus(static_cast<TLConversationType>(conversationType),
                                                          targetId);
  addResetTapGesture();
}

void TLConversationViewController::ViewWillAppear(bool animated) {
  TLBaseViewController::ViewWillAppear(animated);
  addResetTapGesture();
  conversationMessageCollectionView->AddGestureRecognizer(resetBottomTapGesture);
  isClickEmojiButton = false;
  isClickAddButton = false;
  auto bar = chatSessionInputBarControl();
  bar->emojiButton->SetImage(TLKitUtility::imageNamed("chatting_biaoqing_btn_normal", "Teluma.bundle"),
                             plat::ui::kStateNormal);
  TLSystemSoundPlayer::defaultPlayer().setIgnoreConversationType(static_cast<uint32_t>(conversationType), targetId);
  if (conversationDataRepository.empty() && unReadButton) {
    unReadButton->RemoveFromSuperview();
    unReadMessage = 0;
  }
  scrollNum = 0;
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  const TLText draft = client.getTextMessageDraft(type, targetId);
  if (draft && !draft->empty()) {
    bar->inputTextView->SetText(*draft);
    client.saveTextMessageDraft(type, targetId, std::nullopt);
  }
  conversationMessageCollectionView->ReloadData();
  isNew = 1;
}

void TLConversationViewController::ViewDidAppear(bool animated) {
  TLBaseViewController::ViewDidAppear(animated);
  isConversationAppear = true;
  TLIMClient::sharedTLIMClient().clearMessagesUnreadStatus(static_cast<TLConversationType>(conversationType),
                                                          targetId);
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
  client.saveTextMessageDraft(type, targetId, TrimSpaces(chatSessionInputBarControl()->inputTextView->text()));
}

void TLConversationViewController::leftBarButtonItemPressed() { quitConversationViewAndClear(); }

void TLConversationViewController::rightBarButtonItemClicked() {}

void TLConversationViewController::quitConversationViewAndClear() {
  if (isClear) return;
  auto& client = TLIMClient::sharedTLIMClient();
  if (conversationType == TLConversationTypeChatRoom) client.quitChatRoom(targetId, [] {}, [](int32_t) {});
  if (conversationMessageCollectionView) {
    conversationMessageCollectionView->SetDataSource({});
    conversationMessageCollectionView->SetCollectionDelegate({});
  }
  client.setTLTypingStatusDelegate({});
  isClear = true;
}

long TLConversationViewController::NumberOfItems(plat::ui::CollectionView& /*view*/, long /*section*/) {
  return static_cast<long>(conversationDataRepository.size());
}

namespace {

template <class T>
bool IsExactly(const TLMessageContentPtr& content) {
  return content && typeid(*content) == typeid(T);
}

// Options 35, the font the only attribute; rounded up in single precision.
double MeasuredHeight(const std::string& text, double width, double height, double fontSize) {
  if (text.empty()) return 0;
  const plat::ui::Font font = plat::ui::Font::SystemFont(fontSize);
  const double t = TLSystemVersionBelow(7)
                       ? plat::ui::SizeWithFont(text, font, Size{width, height}, plat::ui::LineBreakMode::kTruncateTail)
                             .height
                       : plat::ui::BoundingRectWithSize(text, Size{width, height}, 35, {.font = font}).size.height;
  return std::ceil(static_cast<float>(t));
}

}  // namespace

Size TLConversationViewController::sizeForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  const double W = view.frame().width();
  const TLMessageModelPtr& model = conversationDataRepository.at(static_cast<size_t>(path.row));
  const TLMessageContentPtr& content = model->content;
  if (IsExactly<TLDiscussionNotificationMessage>(content) || IsExactly<TLInformationNotificationMessage>(content)) {
    const double t = MeasuredHeight(TLKitUtility::formatMessage(content), W - 60, plat::ui::kUnlimited, 12.5);
    return {W, t + 5 + (model->isDisplayMessageTime ? 40 : 10) + 10};
  }
  const Size portrait = TLIM::sharedTLIM().globalMessagePortraitSize();
  double c = 0;
  if (IsExactly<TLTextMessage>(content)) {
    const auto& text = static_cast<const TLTextMessage&>(*content);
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
  if (model->messageDirection == TLMessageDirectionReceive && model->isDisplayNickname) c += 17 + 3;
  c = std::max(c, portrait.height);
  return {W, c + 10 + (model->isDisplayMessageTime ? 30 : 0) + 10};
}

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
    cell = std::static_pointer_cast<TLMessageBaseCell>(view.DequeueReusableCell(id, path));
    cell->setDataModel(model);
    cell->setDelegate(cellDelegate);
  } else if (IsExactly<TLPublicServiceMultiRichContentMessage>(content) ||
             IsExactly<TLPublicServiceRichContentMessage>(content)) {
    const bool multi = IsExactly<TLPublicServiceMultiRichContentMessage>(content);
    cell = std::static_pointer_cast<TLMessageBaseCell>(
        view.DequeueReusableCell(multi ? kTLMPMsgCellIdentifier : kTLMPSingleMsgCellIdentifier, path));
    cell->setDataModel(model);
    if (auto single = std::dynamic_pointer_cast<TLPublicServiceImgTxtMsgCell>(cell))
      single->setPublicServiceDelegate(std::weak_ptr<TLPublicServiceMessageCellDelegate>(self));
  } else if (IsExactly<TLOldMessageNotificationMessage>(content)) {
    cell = std::static_pointer_cast<TLMessageBaseCell>(
        view.DequeueReusableCell(kTLOldMessageNotificationMessageCellIdentifier, path));
    cell->setDataModel(model);
  } else {
    auto hooked = (!content && TLIM::sharedTLIM().showUnkownMessage())
                      ? tlUnkownConversationCollectionView(view, path)
                      : tlConversationCollectionView(view, path);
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

plat::ui::CollectionViewCellPtr TLConversationViewController::tlConversationCollectionView(
    plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<TLMessageBaseCell>(view.DequeueReusableCell(kTLUnknownMessageCellIdentifier, path));
  cell->setDataModel(conversationDataRepository.at(static_cast<size_t>(path.row)));
  return cell;
}

plat::ui::CollectionViewCellPtr TLConversationViewController::tlUnkownConversationCollectionView(
    plat::ui::CollectionView& view, const plat::ui::IndexPath& path) {
  return tlConversationCollectionView(view, path);
}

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

std::atomic<bool> g_remoteHistoryDisabled{false};

int64_t ModelTime(const TLMessageModel& m) {
  return m.messageDirection == TLMessageDirectionSend ? m.sentTime : m.receivedTime;
}

bool ShowsTimeAfter(const TLMessageModel& previous, const TLMessageModel& model) {
  const int64_t gap = ModelTime(model) - ModelTime(previous);
  return gap > 60999 || gap < -60999;
}

bool IsStored(const TLMessageContentPtr& content) {
  const auto* cls = content->contentClass();
  return cls && (cls->persistentFlag.value_or(0) & 1) != 0;
}

TLMessageModelPtr ModelForPage(const std::shared_ptr<TLMessage>& message) {
  auto model = TLMessageModel::modelWithMessage(message);
  if (auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model)) cs->disableEvaluate();
  return model;
}

}  // namespace

bool TLConversationViewController::remoteHistoryDisabled() { return g_remoteHistoryDisabled.load(); }
void TLConversationViewController::resetRemoteHistoryForTesting() { g_remoteHistoryDisabled = false; }

void TLConversationViewController::figureOutLatestModel(const TLMessageModelPtr& model) {
  model->isDisplayMessageTime =
      conversationDataRepository.empty() || ShowsTimeAfter(*conversationDataRepository.back(), *model);
}

void TLConversationViewController::figureOutAllConversationDataRepository() {
  for (size_t i = 0; i < conversationDataRepository.size(); ++i) {
    auto& model = *conversationDataRepository[i];
    const bool shows = i == 0 || ShowsTimeAfter(*conversationDataRepository[i - 1], model);
    // A cached height follows the time row both ways: 30 less when it goes,
    // 30 more when it comes.
    if (model.cellSize.height > 0 && model.isDisplayMessageTime != shows)
      model.cellSize.height += shows ? 30 : -30;
    model.isDisplayMessageTime = shows;
    if (IsExactly<TLOldMessageNotificationMessage>(model.content)) model.isDisplayMessageTime = false;
  }
}

bool TLConversationViewController::appendMessageModel(const TLMessageModelPtr& model) {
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
  figureOutLatestModel(model);
  if (!appendMessageModel(model)) return;
  ++sendOrReciveMessageNum;
  auto& list = *conversationMessageCollectionView;
  const long count = static_cast<long>(conversationDataRepository.size());
  if (count == list.NumberOfItems(0) + 1) {
    list.InsertItems({plat::ui::IndexPath::ForItem(count - 1, 0)});
    if (isAtTheBottomOfTableView() || isNeedScrollToButtom) {
      scrollToBottomAnimated(true);
      isNeedScrollToButtom = false;
    }
  } else {
    plat::foundation::Log("Error, datasource and collectionview are inconsistent!!");
    list.ReloadData();
  }
}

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
  if (page.size() < 10) loadHistoryMessageFromRemote = true;
  for (const auto& m : page) pushOldMessageModel(ModelForPage(m));
  figureOutAllConversationDataRepository();
  if (conversationMessageCollectionView) conversationMessageCollectionView->ReloadData();
}

void TLConversationViewController::loadMoreHistoryMessage() {
  int64_t refId = -1, refTime = 0;
  if (!conversationDataRepository.empty()) {
    refId = conversationDataRepository.front()->messageId;
    refTime = conversationDataRepository.front()->sentTime;
  }
  const auto type = static_cast<TLConversationType>(conversationType);
  auto& client = TLIMClient::sharedTLIMClient();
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
              for (const auto& m : messages) m->messageId = -1;
              self->handleMessagesAfterLoadMore(messages);
            }
            self->collectionViewHeader->stopAnimating();
            self->isLoading = false;
          });
        },
        [weak](int32_t code) {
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
  if (unReadMessage < scrollNum * 10 + 10) unReadMessage = 0;
  figureOutAllConversationDataRepository();
  auto& list = *conversationMessageCollectionView;
  list.ReloadData();
  const long n = static_cast<long>(messages.size());
  // Only to an item that exists: a partly refused page may hold fewer.
  if (!conversationDataRepository.empty() && n >= 1 && list.NumberOfItems(0) > n - 1)
    list.ScrollToItem(plat::ui::IndexPath::ForItem(n - 1, 0), plat::ui::kScrollPositionTop, false);
}

void TLConversationViewController::scrollToBottomAnimated(bool animated) {
  auto& list = *conversationMessageCollectionView;
  if (list.NumberOfSections() < 1) return;
  const long items = list.NumberOfItems(0);
  if (items < 2) return;
  list.ScrollToItem(plat::ui::IndexPath::ForItem(items - 1, 0), plat::ui::kScrollPositionBottom, animated);
}

bool TLConversationViewController::isAtTheBottomOfTableView() const {
  const auto& list = *conversationMessageCollectionView;
  const double content = list.contentSize().height, frame = list.frame().height();
  return content <= frame || list.contentOffset().y + 200 >= content - frame;
}

std::optional<Size> TLConversationViewController::SizeForItem(plat::ui::CollectionView& view,
                                                              const plat::ui::IndexPath& path) {
  const TLMessageModelPtr& model = conversationDataRepository.at(static_cast<size_t>(path.row));
  const TLMessageContentPtr& content = model->content;
  const bool csText = model->conversationType == TLConversationTypeCustomerService &&
                      std::dynamic_pointer_cast<TLTextMessage>(content) != nullptr;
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
    // The multi-article cell is not here yet: its height is 0.
    model->cellSize = Size{W, 0 + (model->isDisplayMessageTime ? 30.0 : 0.0) + 20};
    return model->cellSize;
  }
  if (IsExactly<TLPublicServiceRichContentMessage>(content)) {
    model->cellSize =
        Size{W, TLPublicServiceImgTxtMsgCell::getCellHeight(*model, W) + (model->isDisplayMessageTime ? 30 : 0)};
    return model->cellSize;
  }
  if (IsExactly<TLOldMessageNotificationMessage>(content)) {
    model->cellSize = Size{W, 40};
    return model->cellSize;
  }
  Size s = (!content && TLIM::sharedTLIM().showUnkownMessage())
               ? tlUnkownConversationCollectionView(view, *view.collectionViewLayout(), path)
               : tlConversationCollectionView(view, *view.collectionViewLayout(), path);
  if (model->isDisplayMessageTime) s.height += 30;
  return s;
}
