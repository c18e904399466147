// The notice cells of the message list: discussion and information tips
// (links and numbers tappable, a discussion tip re-rendered when a user it
// names changes), the history divider, the unknown-message notice, and the
// spinner header shown while older messages load.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/cells/message_cell.h"
#include "platform/foundation/notification_center.h"

class TLTipMessageCell : public TLMessageBaseCell, public TLAttributedLabelDelegate {
 public:
  explicit TLTipMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageBaseCell(frame) {}
  ~TLTipMessageCell() override;

  void setDataModel(const TLMessageModelPtr& model) override;
  // The operator and, for types 1 and 4, the listed members.
  static std::set<std::string> getRelatedUserIdList(const TLDiscussionNotificationMessage& notification);
  // On the main queue: re-renders when the user is one the notice names.
  void onUserInfoUpdate(const std::string& userId);

  void attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& url) override;
  void attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& number) override;
  void attributedLabelDidTapLabel(TLAttributedLabel&, const std::string& text) override;

  const std::shared_ptr<TLTipLabel>& tipMessageLabel() const { return tipMessageLabel_; }
  // None for notices other than discussion notices.
  const std::optional<std::set<std::string>>& relatedUserIdList() const { return relatedUserIdList_; }
  bool observesUserInfo() const { return userInfoToken_.has_value(); }

 protected:
  void initializeCell() override {
    TLMessageBaseCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  void stopObservingUserInfo();
  std::shared_ptr<TLTipLabel> tipMessageLabel_;
  std::optional<std::set<std::string>> relatedUserIdList_;
  std::optional<plat::foundation::NotificationCenter::Token> userInfoToken_;
};

class TLOldMessageNotificationMessageCell : public TLMessageBaseCell {
 public:
  explicit TLOldMessageNotificationMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{})
      : TLMessageBaseCell(frame) {}
  void setDataModel(const TLMessageModelPtr& model) override;
  // The label's text on one line at 14 pt.
  static double labelWiden(const plat::ui::Label& label);

  const std::shared_ptr<TLTipLabel>& tipMessageLabel() const { return tipMessageLabel_; }
  const plat::ui::ViewPtr& leftView() const { return leftView_; }
  const plat::ui::ViewPtr& rightView() const { return rightView_; }

 protected:
  void initializeCell() override {
    TLMessageBaseCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  std::shared_ptr<TLTipLabel> tipMessageLabel_;
  plat::ui::ViewPtr leftView_, rightView_;
};

class TLUnknownMessageCell : public TLMessageBaseCell {
 public:
  explicit TLUnknownMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageBaseCell(frame) {}
  void setDataModel(const TLMessageModelPtr& model) override;
  const std::shared_ptr<TLTipLabel>& messageLabel() const { return messageLabel_; }

 protected:
  void initializeCell() override {
    TLMessageBaseCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  std::shared_ptr<TLTipLabel> messageLabel_;
};

class TLConversationCollectionViewHeader : public plat::ui::View {
 public:
  static std::shared_ptr<TLConversationCollectionViewHeader> Create(const plat::ui::Rect& frame);
  explicit TLConversationCollectionViewHeader(const plat::ui::Rect& frame) : View(frame) {}
  void startAnimating();
  void stopAnimating();
  const std::shared_ptr<plat::ui::ActivityIndicator>& indicatorView() const { return indicatorView_; }

 private:
  std::shared_ptr<plat::ui::ActivityIndicator> indicatorView_;
};

// A notice text's size within a width at a font, each side rounded up.
plat::ui::Size TLNoticeTextSize(const std::string& text, const plat::ui::Font& font, double width);
