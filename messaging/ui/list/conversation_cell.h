// The conversation list's row: portrait with the unread badge, title, the
// newest message's digest or the draft, its time, the bell-off icon and the
// read mark. Names and portraits come from the information cache, the
// client's discussion and public-service records and, for collection rows,
// the strings table; the cache's three update notifications keep it current.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "messaging/client/model/user_objects.h"
#include "messaging/ui/list/conversation_base_cell.h"
#include "messaging/ui/list/message_bubble_tip_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/url_image_view.h"

struct TLKitInfoUpdate;

enum class TLConversationCellDelegateMethod { didTapCellPortrait, didLongPressCellPortrait };

class TLConversationCellDelegate {
 public:
  virtual ~TLConversationCellDelegate() = default;
  // Whether the delegate has the method; the cell calls only those it has.
  virtual bool respondsTo(TLConversationCellDelegateMethod) const { return true; }
  virtual void didTapCellPortrait(const TLConversationModelPtr& /*model*/) {}
  virtual void didLongPressCellPortrait(const TLConversationModelPtr& /*model*/) {}
};

class TLConversationCell : public TLConversationBaseCell {
 public:
  // initWithStyle:reuseIdentifier:
  static std::shared_ptr<TLConversationCell> initWithStyle(plat::ui::TableViewCellStyle style,
                                                           const std::string& reuseIdentifier);
  TLConversationCell(plat::ui::TableViewCellStyle style, std::string reuseIdentifier);

  void setDataModel(const TLConversationModelPtr& model) override;
  void setDiscussionData(const std::shared_ptr<TLDiscussion>& discussion, const TLConversationModelPtr& model);
  std::string formatMessage(const TLMessageContentPtr& content, int64_t messageId) const;
  void clearPreCellInfo();
  void setHeaderImagePortraitStyle(int64_t style);
  void setIsShowNotificationNumber(bool show);

  // The handlers run on the main queue: the cell hops there before reading
  // its model.
  void onUserInfoUpdate(const TLKitInfoUpdate& update);
  void onGroupUserInfoUpdate(const TLKitInfoUpdate& update);
  void onGroupInfoUpdate(const TLKitInfoUpdate& update);

  void tapUserPortaitEvent(plat::ui::GestureRecognizer& recognizer);
  void longPressUserPortaitEvent(plat::ui::GestureRecognizer& recognizer);

  std::shared_ptr<TLConversationCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TLConversationCellDelegate>& d) { delegate_ = d; }
  const plat::ui::ViewPtr& headerImageViewBackgroundView() const { return headerImageViewBackgroundView_; }
  const std::shared_ptr<plat::ui::URLImageView>& headerImageView() const { return headerImageView_; }
  const std::shared_ptr<plat::ui::Label>& conversationTitle() const { return conversationTitle_; }
  const std::shared_ptr<plat::ui::Label>& messageContentLabel() const { return messageContentLabel_; }
  const std::shared_ptr<plat::ui::Label>& messageTypeLabel() const { return messageTypeLabel_; }
  const std::shared_ptr<plat::ui::Label>& messageCreatedTimeLabel() const { return messageCreatedTimeLabel_; }
  const TLMessageBubbleTipViewPtr& bubbleTipView() const { return bubbleTipView_; }
  const std::shared_ptr<plat::ui::ImageView>& conversationStatusImageView() const {
    return conversationStatusImageView_;
  }
  const std::shared_ptr<plat::ui::ImageView>& lastSendMessageStatusView() const { return lastSendMessageStatusView_; }
  const plat::ui::ViewPtr& rightContentView() const { return rightContentView_; }
  int64_t portraitStyle() const { return portraitStyle_; }
  bool enableNotification() const { return enableNotification_; }
  void setEnableNotification(bool e) { enableNotification_ = e; }
  bool isShowNotificationNumber() const { return isShowNotificationNumber_; }
  plat::ui::Color cellBackgroundColor() const { return cellBackgroundColor_; }
  void setCellBackgroundColor(plat::ui::Color c) { cellBackgroundColor_ = c; }
  plat::ui::Color topCellBackgroundColor() const { return topCellBackgroundColor_; }
  void setTopCellBackgroundColor(plat::ui::Color c) { topCellBackgroundColor_ = c; }
  const std::map<std::string, plat::ui::ViewPtr>& cellSubViews() const { return cellSubViews_; }

 private:
  void layoutCellView();
  void setAutoLayout();
  void registerObserverForUserInfoUpdate();
  void setPlaceholder(const std::string& name);
  void setPortraitURL(const TLText& url);
  void setTitle(const TLText& name);
  void showDraft();
  void showTime();
  // The digest, after "name:" when a name is given.
  void showPrefixedDigest(const TLText& name);
  void refreshContent(const std::shared_ptr<TLUserInfo>& user);
  void askDiscussionForRow();
  void askDiscussionForCollection();
  void relayout();

  std::weak_ptr<TLConversationCellDelegate> delegate_;
  plat::ui::ViewPtr headerImageViewBackgroundView_;
  std::shared_ptr<plat::ui::URLImageView> headerImageView_;
  std::shared_ptr<const plat::ui::Image> placeholder_;
  std::shared_ptr<plat::ui::Label> conversationTitle_, messageContentLabel_, messageTypeLabel_,
      messageCreatedTimeLabel_;
  TLMessageBubbleTipViewPtr bubbleTipView_;
  std::shared_ptr<plat::ui::ImageView> conversationStatusImageView_, lastSendMessageStatusView_;
  plat::ui::ViewPtr rightContentView_;
  int64_t portraitStyle_ = 0;
  bool enableNotification_ = true;
  bool isShowNotificationNumber_ = false;
  plat::ui::Color cellBackgroundColor_ = plat::ui::Color::WhiteColor();
  plat::ui::Color topCellBackgroundColor_ = plat::ui::Color::WhiteColor();
  std::map<std::string, plat::ui::ViewPtr> cellSubViews_;
};

using TLConversationCellPtr = std::shared_ptr<TLConversationCell>;
