// The bases of the chat screen's message cells: TLMessageBaseCell (model,
// delegate, time label, content area, the sending-status notification) and
// TLMessageCell (portrait, nickname, content view, status views), with the
// content view that reports frame changes, the grey tip label and the
// delegate through which cells report taps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/message_model.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/url_image_view.h"

struct TLKitInfoUpdate;

// The optional methods of TLMessageCellDelegate, for respondsTo.
enum class TLMessageCellDelegateMethod {
  didTapMessageCell,
  didTapUrlInMessageCell,
  didTapPhoneNumberInMessageCell,
  didTapCellPortrait,
  didLongPressCellPortrait,
  didLongTouchMessageCell,
  didTapmessageFailedStatusViewForResend,
  didTapCustomerService,
};

class TLMessageCellDelegate {
 public:
  virtual ~TLMessageCellDelegate() = default;
  // Which methods the delegate has: every one unless it says not. Cells call
  // only what it has.
  virtual bool respondsTo(TLMessageCellDelegateMethod) const { return true; }
  virtual void didTapMessageCell(const TLMessageModelPtr&) {}
  virtual void didTapUrlInMessageCell(const std::string& /*url*/, const TLMessageModelPtr&) {}
  virtual void didTapPhoneNumberInMessageCell(const std::string& /*tel*/, const TLMessageModelPtr&) {}
  virtual void didTapCellPortrait(const std::string& /*userId*/) {}
  virtual void didLongPressCellPortrait(const std::string& /*userId*/) {}
  virtual void didLongTouchMessageCell(const TLMessageModelPtr&, const plat::ui::ViewPtr& /*inView*/) {}
  virtual void didTapmessageFailedStatusViewForResend(const TLMessageModelPtr&) {}
  virtual void didTapCustomerService(const TLMessageModelPtr&, bool /*robotResolved*/) {}
};

// A view that tells a callback its new frame.
class TLContentView : public plat::ui::View {
 public:
  using FrameChanged = std::function<void(const plat::ui::Rect&)>;
  explicit TLContentView(const plat::ui::Rect& frame = plat::ui::Rect{}) : View(frame) {}
  void registerFrameChangedEvent(FrameChanged block) { eventBlock = std::move(block); }
  void SetFrame(const plat::ui::Rect& frame) override;
  FrameChanged eventBlock;
};

// The rounded grey label of times and tips.
class TLTipLabel : public TLAttributedLabel {
 public:
  explicit TLTipLabel(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLAttributedLabel(frame) {}
  static std::shared_ptr<TLTipLabel> greyTipLabel();
  plat::ui::EdgeInsets marginInsets() const { return marginInsets_; }
  void setMarginInsets(plat::ui::EdgeInsets insets);
  void DrawTextInRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  plat::ui::Size IntrinsicContentSize() const override;

 private:
  plat::ui::EdgeInsets marginInsets_{};
};

class TLMessageBaseCell : public plat::ui::CollectionViewCell {
 public:
  explicit TLMessageBaseCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  ~TLMessageBaseCell() override;

  // Makes a cell of a class and runs its set-up (each class's set-up after
  // its base's).
  template <class T>
  static std::shared_ptr<T> Create(const plat::ui::Rect& frame = plat::ui::Rect{}) {
    auto cell = View::Make<T>(frame);
    static_cast<TLMessageBaseCell&>(*cell).initializeCell();
    return cell;
  }

  virtual void setDataModel(const TLMessageModelPtr& model);
  void setBaseAutoLayout();
  // The base cell ignores it; message cells update their status views.
  virtual void messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel& n);

  std::shared_ptr<TLMessageCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TLMessageCellDelegate> d) { delegate_ = std::move(d); }
  // Made on first use.
  std::shared_ptr<TLTipLabel> messageTimeLabel();
  bool hasMessageTimeLabel() const { return messageTimeLabel_ != nullptr; }
  const TLMessageModelPtr& model() const { return model_; }
  const plat::ui::ViewPtr& baseContentView() const { return baseContentView_; }
  uint64_t messageDirection() const { return messageDirection_; }
  bool isDisplayMessageTime() const { return isDisplayMessageTime_; }
  bool isDisplayReadStatus() const { return isDisplayReadStatus_; }
  void setIsDisplayReadStatus(bool v) { isDisplayReadStatus_ = v; }

 protected:
  virtual void initializeCell() { setupMessageBaseCellView(); }
  void setupMessageBaseCellView();
  // Whether the delegate is set and has the method.
  std::shared_ptr<TLMessageCellDelegate> delegateWith(TLMessageCellDelegateMethod m) const;
  void observe(const char* name, std::function<void(const plat::foundation::Notification&)> handler);
  template <class T>
  std::weak_ptr<T> weakSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  // A long-press and a one-tap, one-touch recogniser on the view, calling
  // the cell's methods with the cell held weakly.
  template <class T>
  void addTapAndLongPress(plat::ui::View& view, void (T::*tap)(plat::ui::GestureRecognizer&),
                          void (T::*press)(plat::ui::GestureRecognizer&)) {
    auto weak = weakSelf<T>();
    auto call = [weak](void (T::*method)(plat::ui::GestureRecognizer&)) {
      return [weak, method](plat::ui::GestureRecognizer& g) {
        if (auto self = weak.lock()) ((*self).*method)(g);
      };
    };
    view.AddGestureRecognizer(plat::ui::LongPressGestureRecognizer::Create(call(press)));
    auto recognizer = plat::ui::TapGestureRecognizer::Create(call(tap));
    recognizer->SetNumberOfTapsRequired(1);
    recognizer->SetNumberOfTouchesRequired(1);
    view.AddGestureRecognizer(recognizer);
  }

  TLMessageModelPtr model_;
  uint64_t messageDirection_ = 0;
  bool isDisplayMessageTime_ = false;
  bool isDisplayReadStatus_ = false;

 private:
  std::weak_ptr<TLMessageCellDelegate> delegate_;
  std::shared_ptr<TLTipLabel> messageTimeLabel_;
  plat::ui::ViewPtr baseContentView_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
};

class TLMessageCell : public TLMessageBaseCell {
 public:
  explicit TLMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageBaseCell(frame) {}

  void setDataModel(const TLMessageModelPtr& model) override;
  void setCellAutoLayout();
  void updateStatusContentView(const TLMessageModelPtr& model);
  void setPortraitStyle(int64_t style);
  int64_t portraitStyle() const { return portraitStyle_; }
  // Upload progress: nothing here.
  virtual void imageMessageSendProgressing(int64_t /*progress*/) {}
  void messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel& n) override;
  void tapUserPortaitEvent(plat::ui::GestureRecognizer& g);
  void longPressUserPortaitEvent(plat::ui::GestureRecognizer& g);
  void didclickMsgFailedView();
  // On the main queue: the notification's object, copied where it was posted.
  void onUserInfoUpdate(const TLKitInfoUpdate& update);
  void onGroupUserInfoUpdate(const TLKitInfoUpdate& update);
  void updateUserInfoUI(const std::shared_ptr<TLUserInfo>& info);

  const std::shared_ptr<plat::ui::URLImageView>& portraitImageView() const { return portraitImageView_; }
  const std::shared_ptr<plat::ui::Label>& nicknameLabel() const { return nicknameLabel_; }
  const std::shared_ptr<TLContentView>& messageContentView() const { return messageContentView_; }
  const plat::ui::ViewPtr& statusContentView() const { return statusContentView_; }
  const std::shared_ptr<plat::ui::Button>& messageFailedStatusView() const { return messageFailedStatusView_; }
  const std::shared_ptr<plat::ui::ActivityIndicator>& messageActivityIndicatorView() const {
    return messageActivityIndicatorView_;
  }
  const plat::ui::ViewPtr& messageHasReadStatusView() const { return messageHasReadStatusView_; }
  const plat::ui::ViewPtr& messageSendSuccessStatusView() const { return messageSendSuccessStatusView_; }
  double messageContentViewWidth() const { return messageContentViewWidth_; }
  bool isDisplayNickname() const { return isDisplayNickname_; }

 protected:
  void initializeCell() override {
    TLMessageBaseCell::initializeCell();
    setupMessageCellView();
  }
  void setupMessageCellView();
  // Cells that show their own progress drop the base's sending spinner.
  void dropMessageActivityIndicatorView() {
    if (messageActivityIndicatorView_) messageActivityIndicatorView_->RemoveFromSuperview();
    messageActivityIndicatorView_ = nullptr;
  }

 private:
  // The portrait of an address: only http(s) is loaded, else the placeholder.
  void setPortraitURL(const TLText& url);
  void resolveSender();

  std::shared_ptr<plat::ui::URLImageView> portraitImageView_;
  std::shared_ptr<plat::ui::Image> portraitPlaceholder_;
  std::shared_ptr<plat::ui::Label> nicknameLabel_;
  std::shared_ptr<TLContentView> messageContentView_;
  plat::ui::ViewPtr statusContentView_;
  std::shared_ptr<plat::ui::Button> messageFailedStatusView_;
  std::shared_ptr<plat::ui::ActivityIndicator> messageActivityIndicatorView_;
  plat::ui::ViewPtr messageHasReadStatusView_;
  plat::ui::ViewPtr messageSendSuccessStatusView_;
  double messageContentViewWidth_ = 200;
  int64_t portraitStyle_ = 0;
  bool isDisplayNickname_ = false;
};

// A picture of the kit's bundle ("Teluma.bundle").
std::shared_ptr<plat::ui::Image> TLCellImage(const char* name);

// The portrait placeholder images.
inline constexpr char kTLDefaultPortraitImage[] = "default_portrait_msg";
inline constexpr char kTLCustomerServicePortraitImage[] = "portrait_kefu";
