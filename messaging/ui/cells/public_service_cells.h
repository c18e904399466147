// The public-service single-article cell (a white card: title, date,
// picture, digest, separator and read-all row) and the delegate protocol of
// the public-service message cells.
#pragma once

#include <memory>
#include <string>

#include "messaging/client/contents/public_service_contents.h"
#include "messaging/ui/cells/message_cell.h"
#include "platform/ui/image_view.h"
#include "platform/ui/url_image_view.h"

enum class TLPublicServiceMessageCellDelegateMethod {
  didTapPublicServiceMessageCell,
  didTapUrlInPublicServiceMessageCell,
  didTapPhoneNumberInPublicServiceMessageCell,
  didLongTouchPublicServiceMessageCell,
  didTapPublicServiceMessageFailedStatusViewForResend,
};

class TLPublicServiceMessageCellDelegate {
 public:
  virtual ~TLPublicServiceMessageCellDelegate() = default;
  // Which methods the delegate has: every one unless it says not.
  virtual bool respondsTo(TLPublicServiceMessageCellDelegateMethod) const { return true; }
  virtual void didTapPublicServiceMessageCell(const TLMessageModelPtr&) {}
  virtual void didTapUrlInPublicServiceMessageCell(const std::string& /*url*/, const TLMessageModelPtr&) {}
  virtual void didTapPhoneNumberInPublicServiceMessageCell(const std::string& /*number*/, const TLMessageModelPtr&) {}
  virtual void didLongTouchPublicServiceMessageCell(const TLMessageModelPtr&, const plat::ui::ViewPtr& /*inView*/) {}
  virtual void didTapPublicServiceMessageFailedStatusViewForResend(const TLMessageModelPtr&) {}
};

// The date of a message as the article cell shows it: the table's
// "DateFormat" at the device's offset; "" for a time no calendar names.
std::string TLPublicServiceDateText(int64_t sentTimeMs);

class TLPublicServiceImgTxtMsgCell : public TLMessageBaseCell {
 public:
  explicit TLPublicServiceImgTxtMsgCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageBaseCell(frame) {}

  // The layout for a cell of width X.
  static plat::ui::Rect getTitleFrame(const TLPublicServiceRichContentMessage& content, double X);
  static plat::ui::Rect getDateFrame(const TLMessageModel& model, double X);
  static plat::ui::Rect getImageFrameWithWidth(double X);
  static plat::ui::Rect getContentFrame(const TLPublicServiceRichContentMessage& content, double X);
  static plat::ui::Rect getReadAllFrame(const std::string& text, double X);
  static double getCellHeight(const TLMessageModel& model, double X);

  void setDataModel(const TLMessageModelPtr& model) override;
  void onTaped();

  std::shared_ptr<TLPublicServiceMessageCellDelegate> publicServiceDelegate() const {
    return publicServiceDelegate_.lock();
  }
  void setPublicServiceDelegate(std::weak_ptr<TLPublicServiceMessageCellDelegate> d) {
    publicServiceDelegate_ = std::move(d);
  }

  // Made on first use.
  const plat::ui::ViewPtr& container();
  const std::shared_ptr<plat::ui::Label>& titleLabel();
  const std::shared_ptr<plat::ui::Label>& dateLabel();
  const std::shared_ptr<plat::ui::URLImageView>& imageView();
  const std::shared_ptr<plat::ui::Label>& contentLabel();
  const std::shared_ptr<plat::ui::Label>& line();
  const std::shared_ptr<plat::ui::Label>& readallLabel();
  const std::shared_ptr<plat::ui::ImageView>& arrow();
  const std::shared_ptr<plat::ui::TapGestureRecognizer>& tapRecognizer() const { return tap_; }

 private:
  std::shared_ptr<plat::ui::Label> MakeLabel(std::shared_ptr<plat::ui::Label>& slot);

  std::weak_ptr<TLPublicServiceMessageCellDelegate> publicServiceDelegate_;
  plat::ui::ViewPtr container_;
  std::shared_ptr<plat::ui::Label> titleLabel_, dateLabel_, contentLabel_, line_, readallLabel_;
  std::shared_ptr<plat::ui::URLImageView> imageView_;
  std::shared_ptr<plat::ui::ImageView> arrow_;
  std::shared_ptr<plat::ui::TapGestureRecognizer> tap_;
};
