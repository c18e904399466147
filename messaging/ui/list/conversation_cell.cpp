/*
 * Draws one row of the conversation list and keeps it current. initWithStyle builds the views,
 * their constraints and the observers once; setDataModel then fills the row for each model,
 * choosing portrait, title, digest and time by model type and conversation type. What the caches
 * lack arrives later, through update notifications or discussion answers, which are handled on the
 * main thread and checked against model_ before they touch a view. Late changes end in relayout,
 * so that the new texts are laid out.
 */
#include "messaging/ui/list/conversation_cell.h"

#include "messaging/client/im/im_client.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/layout_constraint.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Label;
using plat::ui::Rect;
using plat::ui::View;

namespace {

const Color kRowDraftColor = Color::RGB255(204, 33, 33);
const Color kRowDigestColor = Color::RGB255(140, 140, 140);

std::shared_ptr<plat::ui::Image> RowImage(const std::string& name) {
  return TLKitUtility::imageNamed(name, kTLKitBundleName);
}

// These labels are placed by constraints alone; left on, the autoresizing translation would add
// constraints of its own that conflict with them.
std::shared_ptr<Label> MakeRowLabel(const Font& font, Color color) {
  auto label = View::Make<Label>();
  label->SetFont(font);
  label->SetTextColor(color);
  label->SetBackgroundColor(Color::Clear());
  label->SetTranslatesAutoresizingMaskIntoConstraints(false);
  return label;
}

// Conversation types whose targetId is a user id, so portrait and title come from the user cache.
bool IsPersonRow(uint32_t type) {
  return type == TLConversationTypePrivate || type == TLConversationTypeCustomerService ||
         type == TLConversationTypeSystem;
}

// Runs on the main thread: now when already there, else queued.
void OnMainThread(std::function<void()> work) {
  if (plat::dispatch::IsMainThread()) work();
  else plat::dispatch::Main()->Async(std::move(work));
}

}  // namespace

TLConversationCell::TLConversationCell(plat::ui::TableViewCellStyle style, std::string reuseIdentifier)
    : TLConversationBaseCell(style, std::move(reuseIdentifier)) {}

// Set-up happens here and not in the constructor because the gesture handlers and observers need
// shared_from_this. The views come before the observers, whose handlers write to them.
std::shared_ptr<TLConversationCell> TLConversationCell::initWithStyle(plat::ui::TableViewCellStyle style,
                                                                      const std::string& reuseIdentifier) {
  auto cell = View::Make<TLConversationCell>(style, reuseIdentifier);
  cell->SetSelectionStyle(plat::ui::TableViewCellSelectionStyle::kNone);
  cell->enableNotification_ = true;
  cell->layoutCellView();
  cell->registerObserverForUserInfoUpdate();
  return cell;
}

// Creates the views, adds them to the content view and only then sets the constraints, which need
// their items in one view tree.
void TLConversationCell::layoutCellView() {
  auto& kit = TLIM::sharedTLIM();
  const plat::ui::Size P = kit.globalConversationPortraitSize();

  headerImageViewBackgroundView_ = View::Create();
  headerImageViewBackgroundView_->SetBackgroundColor(Color::Clear());
  headerImageViewBackgroundView_->SetTranslatesAutoresizingMaskIntoConstraints(false);

  headerImageView_ = View::Make<plat::ui::URLImageView>(Rect(0, 0, P.width, P.height));
  headerImageView_->layer().SetCornerRadius(4);
  headerImageView_->layer().SetMasksToBounds(true);
  placeholder_ = RowImage("default_portrait");
  headerImageView_->SetImage(placeholder_);
  headerImageView_->SetUserInteractionEnabled(true);
  // The cell owns the image view and, through it, the recognizers; a strong capture would form a
  // cycle and the cell would never be freed.
  std::weak_ptr<TLConversationCell> weak = std::static_pointer_cast<TLConversationCell>(shared_from_this());
  headerImageView_->AddGestureRecognizer(plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->tapUserPortaitEvent(g);
  }));
  headerImageView_->AddGestureRecognizer(
      plat::ui::LongPressGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
        if (auto self = weak.lock()) self->longPressUserPortaitEvent(g);
      }));
  headerImageViewBackgroundView_->AddSubview(headerImageView_);
  // Replaces the radius of 4 set above when the configured style is 0 or 1, so it has to follow
  // the creation of the image view.
  setHeaderImagePortraitStyle(kit.globalConversationAvatarStyle());

  conversationTitle_ = MakeRowLabel(Font::BoldSystemFont(16), Color::RGB255(37, 37, 37));
  messageContentLabel_ = MakeRowLabel(Font::SystemFont(14), kRowDigestColor);
  messageTypeLabel_ = MakeRowLabel(Font::SystemFont(14), kRowDigestColor);
  messageCreatedTimeLabel_ = MakeRowLabel(Font::SystemFont(14), Color::LightGray());
  messageCreatedTimeLabel_->SetTextAlignment(plat::ui::TextAlignment::kRight);

  // This holder is placed by constraints, while the two pictures inside it use plain frames, which
  // lets setDataModel move the read mark without touching a constraint.
  rightContentView_ = View::Create();
  rightContentView_->SetTranslatesAutoresizingMaskIntoConstraints(false);
  conversationStatusImageView_ = plat::ui::ImageView::Create(RowImage("block_notification"));
  conversationStatusImageView_->SetFrame(Rect(38, 3, 14, 14));
  conversationStatusImageView_->SetBackgroundColor(Color::Clear());
  lastSendMessageStatusView_ = plat::ui::ImageView::Create();
  lastSendMessageStatusView_->SetFrame(Rect(0, 0, 10, 10));
  lastSendMessageStatusView_->SetBackgroundColor(Color::Clear());
  rightContentView_->AddSubview(conversationStatusImageView_);
  rightContentView_->AddSubview(lastSendMessageStatusView_);

  auto content = contentView();
  content->AddSubview(headerImageViewBackgroundView_);
  content->AddSubview(conversationTitle_);
  content->AddSubview(messageCreatedTimeLabel_);
  content->AddSubview(rightContentView_);
  content->AddSubview(messageTypeLabel_);
  content->AddSubview(messageContentLabel_);

  // The keys are the names used in the visual formats of setAutoLayout and must match them letter
  // for letter, including the one without a leading underscore.
  cellSubViews_ = {
      {"_headerImageViewBackgroundView", headerImageViewBackgroundView_},
      {"_conversationTitle", conversationTitle_},
      {"_messageCreatedTimeLabel", messageCreatedTimeLabel_},
      {"_conversationStatusImageView", conversationStatusImageView_},
      {"_lastSendMessageStatusView", lastSendMessageStatusView_},
      {"rightContentView", rightContentView_},
      {"_messageContentLabel", messageContentLabel_},
      {"_messageTypeLabel", messageTypeLabel_},
  };
  setAutoLayout();
}

void TLConversationCell::setAutoLayout() {
  using plat::ui::ConstraintsWithVisualFormat;
  using plat::ui::LayoutAttribute;
  using plat::ui::LayoutConstraint;
  using plat::ui::LayoutRelation;
  const plat::ui::Size P = TLIM::sharedTLIM().globalConversationPortraitSize();
  auto content = contentView();
  const std::map<std::string, double> none;
  // Everything but the title has a fixed width, so the title takes the rest: in a 320 wide row
  // with a 46 wide portrait it gets 320 - 13 - 46 - 8 - 5 - 100 - 9 = 139.
  content->AddConstraints(ConstraintsWithVisualFormat(
      "H:|-13-[_headerImageViewBackgroundView(width)]-8-[_conversationTitle]-5-[_messageCreatedTimeLabel(==100)]-9-|",
      0, {{"width", P.width}}, cellSubViews_));
  // The portrait's holder follows the row's height less 20, so a 66 high row gives it 46.
  content->AddConstraints(ConstraintsWithVisualFormat("V:|-10-[_headerImageViewBackgroundView]-10-|", 0,
                                                      {{"height", P.height}}, cellSubViews_));
  content->AddConstraints(ConstraintsWithVisualFormat("V:|-11-[_conversationTitle]-0-[_messageContentLabel]-10-|",
                                                      0, none, cellSubViews_));
  content->AddConstraints(
      ConstraintsWithVisualFormat("V:|-11-[_conversationTitle]-0-[_messageTypeLabel]-10-|", 0, none, cellSubViews_));
  // The type label, used for the draft mark, starts level with the title, and the digest follows
  // it without a gap, at most 200 wide.
  content->AddConstraints(ConstraintsWithVisualFormat("H:[_messageTypeLabel]-0-[_messageContentLabel(<=200)]", 0,
                                                      none, cellSubViews_));
  content->AddConstraint(LayoutConstraint::Create(messageTypeLabel_.get(), LayoutAttribute::kLeft,
                                                  LayoutRelation::kEqual, conversationTitle_.get(),
                                                  LayoutAttribute::kLeft, 1, 0));
  content->AddConstraints(
      ConstraintsWithVisualFormat("V:|-11-[_messageCreatedTimeLabel(30)]", 0, none, cellSubViews_));
  content->AddConstraints(ConstraintsWithVisualFormat("H:[rightContentView(55)]-5-|", 0, none, cellSubViews_));
  // Puts the holder's bottom 30 above the row's: at y 36 in a row 66 high.
  content->AddConstraint(LayoutConstraint::Create(rightContentView_.get(), LayoutAttribute::kBottom,
                                                  LayoutRelation::kEqual, content.get(), LayoutAttribute::kBottom, 1,
                                                  -30));
  SetNeedsUpdateConstraints();
  UpdateConstraintsIfNeeded();
  LayoutIfNeeded();
}

void TLConversationCell::registerObserverForUserInfoUpdate() {
  // Posted on the cache's database queue: only a copy of the update crosses,
  // and the model is read on the main queue, where it is replaced.
  std::weak_ptr<TLConversationCell> weak = std::static_pointer_cast<TLConversationCell>(shared_from_this());
  // Wraps a handler as an observer block. The update is copied because the queued work runs after
  // the notification has been delivered, and the cell is looked up again there since it may be
  // gone by then.
  auto forward = [weak](void (TLConversationCell::*handler)(const TLKitInfoUpdate&)) {
    return [weak, handler](const plat::foundation::Notification& n) {
      const TLKitInfoUpdate* update = n.sender ? TLKitNotificationInfoUpdate(n) : nullptr;
      if (!update) return;
      plat::dispatch::Main()->Async([weak, handler, copy = *update] {
        if (auto self = weak.lock()) ((*self).*handler)(copy);
      });
    };
  };
  auto& center = plat::foundation::NotificationCenter::Default();
  // The tokens go into the base's list, whose destructor removes the observers.
  observerTokens_.push_back(center.AddObserver(TLKitDispatchUserInfoUpdateNotification, nullptr,
                                       forward(&TLConversationCell::onUserInfoUpdate)));
  observerTokens_.push_back(center.AddObserver(TLKitDispatchGroupUserInfoUpdateNotification, nullptr,
                                       forward(&TLConversationCell::onGroupUserInfoUpdate)));
  observerTokens_.push_back(center.AddObserver(TLKitDispatchGroupInfoUpdateNotification, nullptr,
                                       forward(&TLConversationCell::onGroupInfoUpdate)));
}

// Style 1 makes a circle, so a height of 46 gives a radius of 23; style 0 takes the configured
// radius. Another value is stored but leaves the corners as they are.
void TLConversationCell::setHeaderImagePortraitStyle(int64_t style) {
  portraitStyle_ = style;
  auto& kit = TLIM::sharedTLIM();
  if (style == 1) headerImageView_->layer().SetCornerRadius(kit.globalConversationPortraitSize().height * 0.5);
  else if (style == 0) headerImageView_->layer().SetCornerRadius(kit.portraitImageViewCornerRadius());
}

// The bubble is created by the first setDataModel with a model, so the choice is also stored and
// applied there.
void TLConversationCell::setIsShowNotificationNumber(bool show) {
  isShowNotificationNumber_ = show;
  if (bubbleTipView_) bubbleTipView_->setIsShowNotificationNumber(show);
}

void TLConversationCell::setPlaceholder(const std::string& name) {
  placeholder_ = RowImage(name);
  // A cell is reused for other rows; without the cancel, a portrait still loading for the previous
  // row could land on top of the new placeholder.
  headerImageView_->CancelLoad();
  headerImageView_->SetImage(placeholder_);
}

// Call setPlaceholder first, since the current placeholder_ is handed along with the address.
void TLConversationCell::setPortraitURL(const TLText& url) {
  // Only web portraits load; anything else keeps the placeholder.
  if (url && TLIsHttpURL(*url)) headerImageView_->SetImageWithURL(*url, placeholder_);
}

// Also writes the title back to the model, so a name that arrives late is kept there too. A
// missing name becomes an empty title in both places.
void TLConversationCell::setTitle(const TLText& name) {
  conversationTitle_->SetText(name.value_or(""));
  if (model_) model_->conversationTitle = conversationTitle_->text();
}

// Wipes what the last row left behind. Branches of setDataModel that find no data simply leave
// these blanks, so it has to run before them.
void TLConversationCell::clearPreCellInfo() {
  conversationTitle_->SetText("");
  messageCreatedTimeLabel_->SetText("");
  messageContentLabel_->SetText("");
  messageTypeLabel_->SetText("");
  setPlaceholder("default_portrait");
  lastSendMessageStatusView_->SetImage(nullptr);
}

// The "unknown message" text needs all three: a stored message (id of 1 or more), the setting
// switched on, and no content. A row without a message, with id 0, goes to the ordinary formatter
// instead.
std::string TLConversationCell::formatMessage(const TLMessageContentPtr& content, int64_t messageId) const {
  if (messageId >= 1 && TLIM::sharedTLIM().showUnkownMessage() && !content) {
    return tlkit::Localized("unknown_message_cell_tip");
  }
  return TLKitUtility::formatMessage(content);
}

// Call only when hasDraft() holds, because the draft is dereferenced without a check.
void TLConversationCell::showDraft() {
  messageTypeLabel_->SetText(tlkit::Localized("Draft"));
  messageContentLabel_->SetText(*model_->draft);
}

void TLConversationCell::showTime() {
  // sentTime is scaled down by a thousand first: 1500000000000 is passed on as 1500000000.
  messageCreatedTimeLabel_->SetText(TLKitUtility::ConvertMessageTime(model_->sentTime / 1000));
}

// With the name Ann and the digest Hi the label reads "Ann:Hi"; without a name it reads just "Hi".
void TLConversationCell::showPrefixedDigest(const TLText& name) {
  const std::string digest = formatMessage(model_->lastestMessage, model_->lastestMessageId);
  messageContentLabel_->SetText(name ? *name + ":" + digest : digest);
}

// Refills the whole row for a model. A null model leaves a blank row and an empty model_, which
// the update handlers take as a reason to do nothing.
void TLConversationCell::setDataModel(const TLConversationModelPtr& model) {
  clearPreCellInfo();
  TLConversationBaseCell::setDataModel(model);
  if (!model) return;
  if (enableNotification_) {
    conversationStatusImageView_->SetHidden(true);
    // With notifications on, the read mark sits at x 41, in the place of the hidden mute picture.
    // With them off it moves to x 25 and, being 10 wide, ends at 35, clear of the mute picture at
    // 38.
    lastSendMessageStatusView_->SetFrame(Rect({41, 7}, lastSendMessageStatusView_->frame().size));
  } else {
    lastSendMessageStatusView_->SetFrame(Rect({25, 7}, lastSendMessageStatusView_->frame().size));
    conversationStatusImageView_->SetHidden(false);
  }
  // Background and text colour are set for each model, as clearPreCellInfo does not reset them and
  // a reused cell would keep those of a pinned or draft row.
  contentView()->SetBackgroundColor(model->isTop ? topCellBackgroundColor_ : cellBackgroundColor_);
  messageTypeLabel_->SetTextColor(model->hasDraft() ? kRowDraftColor : kRowDigestColor);

  auto& cache = TLUserInfoCacheManager::sharedManager();
  auto& client = TLIMClient::sharedTLIMClient();
  const uint32_t type = model->conversationType;
  if (model->conversationModelType == TLConversationModelTypeNormal) {
    if (IsPersonRow(type)) {
      setPlaceholder("default_portrait_msg");
      // On a cache miss the title stays blank and the placeholder stays up until onUserInfoUpdate
      // brings the user.
      if (auto user = cache.getUserInfo(model->targetId)) {
        setPortraitURL(user->portraitUri);
        setTitle(user->name());
      }
      if (model->hasDraft()) {
        showDraft();
      } else {
        messageContentLabel_->SetText(formatMessage(model->lastestMessage, model->lastestMessageId));
      }
      showTime();
      auto me = client.currentUserInfo();
      // The read mark is for the current user's own last message only, with read receipts on and
      // no draft shown. The user id is tested before it is dereferenced.
      if (!model->hasDraft() && TLIM::sharedTLIM().enableReadReceipt() && model->lastestMessage && me &&
          me->userId && model->senderUserId == *me->userId && model->sentStatus == TLSentStatusRead) {
        lastSendMessageStatusView_->SetImage(RowImage("message_read_status"));
      }
    } else if (type == TLConversationTypeGroup) {
      setPlaceholder("default_group_portrait");
      auto group = cache.getGroupInfo(model->targetId);
      if (model->hasDraft()) {
        showDraft();
      } else {
        // The sender is looked up within this group, so the name can be the one that belongs to
        // the group.
        auto member = cache.getUserInfo(model->senderUserId, model->targetId);
        // Without a stored message the digest stays blank from the clearing above.
        if (model->lastestMessageId > 0) showPrefixedDigest(member ? TLText(member->name()) : std::nullopt);
      }
      if (group) {
        setPortraitURL(group->portraitUri);
        setTitle(group->groupName);
      }
      showTime();
    } else if (type == TLConversationTypeDiscussion) {
      setPlaceholder("default_discussion_portrait");
      // Title, digest and time are all filled in by the answer; until then only the placeholder
      // shows.
      askDiscussionForRow();
    }
  } else if (model->conversationModelType == TLConversationModelTypeCollection) {
    struct Row {
      uint32_t type;
      const char* placeholder;
      const char* title;
    };
    // One entry for each type that can be collected. A type not listed matches nothing and keeps
    // the default portrait and blank title from clearPreCellInfo.
    static const Row rows[] = {
        {TLConversationTypePrivate, "default_portrait", "conversation_private_collection_title"},
        {TLConversationTypeSystem, "default_portrait", "conversation_systemMessage_collection_title"},
        {TLConversationTypeCustomerService, "portrait_kefu", "conversation_customer_collection_title"},
        {TLConversationTypeDiscussion, "default_discussion_collection_portrait",
         "conversation_discussion_collection_title"},
        {TLConversationTypeGroup, "default_collection_portrait", "conversation_group_collection_title"},
    };
    for (const auto& row : rows) {
      if (row.type != type) continue;
      setPlaceholder(row.placeholder);
      setTitle(tlkit::Localized(row.title));
    }
    if (model->hasDraft()) {
      showDraft();
    } else if (type == TLConversationTypeGroup) {
      // A collection row puts the name of the conversation before the digest, not the sender's,
      // since its title only names the kind of conversation.
      auto group = cache.getGroupInfo(model->targetId);
      if (model->lastestMessageId >= 1) showPrefixedDigest(group ? group->groupName : std::nullopt);
    } else if (type == TLConversationTypeDiscussion) {
      if (model->lastestMessageId > 0) {
        // Shows the bare digest at once; the answer later replaces it with one that carries the
        // discussion's name.
        showPrefixedDigest(std::nullopt);
        askDiscussionForCollection();
      }
    } else {
      showPrefixedDigest(std::nullopt);
    }
    showTime();
  } else if (model->conversationModelType == TLConversationModelTypePublicService) {
    setPlaceholder("default_portrait");
    // Without a profile the row still gets its digest and time, only the title and portrait stay
    // at their defaults.
    if (auto profile = client.getPublicServiceProfile(static_cast<TLConversationType>(type), model->targetId)) {
      setPortraitURL(profile->portraitUrl);
      setTitle(profile->name);
    }
    if (model->hasDraft()) showDraft();
    else showPrefixedDigest(std::nullopt);
    showTime();
  }

  // Created for the first model and reused after that; the number setting and the count are passed
  // on anew for each model.
  if (!bubbleTipView_) bubbleTipView_ = TLMessageBubbleTipView::initWithParentView(headerImageViewBackgroundView_, 1);
  bubbleTipView_->setIsShowNotificationNumber(isShowNotificationNumber_);
  bubbleTipView_->setBubbleTipNumber(static_cast<int>(model->unreadMessageCount));
  relayout();
}

// The view tree does not lay labels out again when their texts change:
// every change that comes after setDataModel lays the row out itself.
void TLConversationCell::relayout() {
  contentView()->SetNeedsLayout();
  SetNeedsUpdateConstraints();
  UpdateConstraintsIfNeeded();
  LayoutIfNeeded();
}

// A late answer for a row the cell no longer shows is dropped.
void TLConversationCell::askDiscussionForRow() {
  std::weak_ptr<TLConversationCell> weak = std::static_pointer_cast<TLConversationCell>(shared_from_this());
  // Rows are told apart by model pointer, not by targetId, so an answer is also dropped when the
  // same conversation has been reloaded as a new model. Holding the pointer keeps its address from
  // being reused meanwhile.
  TLConversationModelPtr asked = model_;
  TLIMClient::sharedTLIMClient().getDiscussion(
      asked->targetId,
      [weak, asked](std::shared_ptr<TLDiscussion> discussion) {
        // An answer on the main thread is used at once, possibly while setDataModel is still
        // running, which is fine as model_ is already set.
        OnMainThread([weak, asked, discussion] {
          auto self = weak.lock();
          if (self && self->model_ == asked) self->setDiscussionData(discussion, asked);
        });
      },
      [weak, asked](int32_t) {
        OnMainThread([weak, asked] {
          auto self = weak.lock();
          if (self && self->model_ == asked) {
            // On failure the row gets a generic title; digest and time stay as they were.
            self->setTitle(tlkit::Localized("DISCUSSION"));
            self->relayout();
          }
        });
      });
}

void TLConversationCell::askDiscussionForCollection() {
  std::weak_ptr<TLConversationCell> weak = std::static_pointer_cast<TLConversationCell>(shared_from_this());
  TLConversationModelPtr asked = model_;
  TLIMClient::sharedTLIMClient().getDiscussion(
      asked->targetId,
      [weak, asked](std::shared_ptr<TLDiscussion> discussion) {
        // Queued even when already on the main thread, so the named digest lands after
        // setDataModel has finished the row.
        plat::dispatch::Main()->Async([weak, asked, discussion] {
          auto self = weak.lock();
          if (self && self->model_ == asked) {
            self->showPrefixedDigest(discussion ? discussion->discussionName : std::nullopt);
            self->relayout();
          }
        });
      },
      [weak, asked](int32_t) {
        plat::dispatch::Main()->Async([weak, asked] {
          auto self = weak.lock();
          if (self && self->model_ == asked) {
            // On failure the digest is written again without a name, so the row stays readable.
            self->showPrefixedDigest(std::nullopt);
            self->relayout();
          }
        });
      });
}

// The helpers called here read model_, so the model passed in has to be the one the cell shows;
// askDiscussionForRow checks that first. A missing discussion leaves the title alone but still
// fills digest and time.
void TLConversationCell::setDiscussionData(const std::shared_ptr<TLDiscussion>& discussion,
                                           const TLConversationModelPtr& model) {
  if (!model) return;
  if (discussion) setTitle(discussion->discussionName);
  if (model->hasDraft()) {
    showDraft();
  } else {
    auto user = TLUserInfoCacheManager::sharedManager().getUserInfo(model->senderUserId);
    // The name is added only when there is a stored message; the digest itself is written either
    // way.
    showPrefixedDigest(user && model->lastestMessageId > 0 ? TLText(user->name()) : std::nullopt);
  }
  showTime();
  relayout();
}

// Rewrites only the digest line, with a draft taking precedence. Callers make sure model_ is set;
// without a stored message the line is left as it is.
void TLConversationCell::refreshContent(const std::shared_ptr<TLUserInfo>& user) {
  if (model_->hasDraft()) {
    showDraft();
  } else if (model_->lastestMessageId > 0) {
    showPrefixedDigest(user ? TLText(user->name()) : std::nullopt);
  }
}

// A user can matter to a row in two ways: as the other side of a person row, which changes
// portrait and title, or as the last sender in a group or discussion, which changes the name
// before the digest. Collection and public service rows ignore the update.
void TLConversationCell::onUserInfoUpdate(const TLKitInfoUpdate& update) {
  if (!model_ || model_->conversationModelType != TLConversationModelTypeNormal || !update.userId) return;
  const uint32_t type = model_->conversationType;
  if (IsPersonRow(type) && model_->targetId == *update.userId) {
    if (update.userInfo) {
      setPortraitURL(update.userInfo->portraitUri);
      setTitle(update.userInfo->name());
    }
  } else if ((type == TLConversationTypeDiscussion || type == TLConversationTypeGroup) &&
             model_->senderUserId == *update.userId) {
    auto user = update.userInfo;
    if (type == TLConversationTypeGroup) {
      // For a group the sender is read again from the cache together with the group id, as the
      // update carries the user's general details, not those within the group.
      user = TLUserInfoCacheManager::sharedManager().getUserInfo(model_->senderUserId, model_->targetId);
    }
    refreshContent(user);
  }
  relayout();
}

void TLConversationCell::onGroupUserInfoUpdate(const TLKitInfoUpdate& update) {
  if (!model_ || model_->conversationType != TLConversationTypeGroup ||
      model_->conversationModelType != TLConversationModelTypeNormal)
    return;
  // Both have to match: the update must be for this group and for the member who sent the last
  // message, the only one named in the row.
  if (update.inGroupId != model_->targetId || update.userId != model_->senderUserId) return;
  refreshContent(TLUserInfoCacheManager::sharedManager().getUserInfo(model_->senderUserId, model_->targetId));
  relayout();
}

// An ordinary group row takes a new portrait and title. A collection row keeps its generic title,
// and the name goes before the digest: a group renamed Team with the digest Hi shows "Team:Hi".
void TLConversationCell::onGroupInfoUpdate(const TLKitInfoUpdate& update) {
  if (!model_ || model_->conversationType != TLConversationTypeGroup || update.groupId != model_->targetId) return;
  if (model_->conversationModelType == TLConversationModelTypeNormal) {
    if (update.groupInfo) {
      setPortraitURL(update.groupInfo->portraitUri);
      setTitle(update.groupInfo->groupName);
    }
  } else if (model_->conversationModelType == TLConversationModelTypeCollection) {
    if (model_->hasDraft()) showDraft();
    else if (model_->lastestMessageId > 0) showPrefixedDigest(update.groupInfo ? update.groupInfo->groupName : std::nullopt);
  }
  relayout();
}

void TLConversationCell::tapUserPortaitEvent(plat::ui::GestureRecognizer&) {
  auto d = delegate();
  // The delegate is asked first whether it handles this call, so it may leave it out.
  if (d && d->respondsTo(TLConversationCellDelegateMethod::didTapCellPortrait)) d->didTapCellPortrait(model_);
}

void TLConversationCell::longPressUserPortaitEvent(plat::ui::GestureRecognizer& recognizer) {
  // A long press reports several states as it goes on; acting only on the first gives the delegate
  // one call per press.
  if (recognizer.state() != plat::ui::GestureRecognizerState::kBegan) return;
  auto d = delegate();
  if (d && d->respondsTo(TLConversationCellDelegateMethod::didLongPressCellPortrait)) d->didLongPressCellPortrait(model_);
}
