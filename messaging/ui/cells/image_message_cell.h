// The image message cell: the thumbnail in a bubble outline, with a dimmed
// percentage overlay while the image uploads; and that overlay view, which
// the full image viewer uses as its download indicator.
#pragma once

#include <memory>

#include "messaging/ui/cells/message_cell.h"
#include "platform/ui/image_view.h"

class TLImageMessageProgressView : public plat::ui::View {
 public:
  explicit TLImageMessageProgressView(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLImageMessageProgressView> Create(const plat::ui::Rect& frame);

  void SetFrame(const plat::ui::Rect& frame) override;
  void updateProgress(int64_t percent);
  void startAnimating();
  void stopAnimating();

  plat::ui::Label* label() const { return label_.get(); }
  const std::shared_ptr<plat::ui::ActivityIndicator>& indicatorView() const { return indicatorView_; }

 private:
  void recentre();
  std::shared_ptr<plat::ui::Label> label_;
  std::shared_ptr<plat::ui::ActivityIndicator> indicatorView_;
};

class TLImageMessageCell : public TLMessageCell {
 public:
  explicit TLImageMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageCell(frame) {}

  void setDataModel(const TLMessageModelPtr& model) override;
  std::shared_ptr<plat::ui::Image> getImageFromImage(const TLImagePtr& image, uint64_t direction) const;
  // Replaces the base cell's handling entirely.
  void messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel& n) override;
  void tapPicture(plat::ui::GestureRecognizer& g);
  void longPressed(plat::ui::GestureRecognizer& g);
  void setAutoLayout() {}
  void msgStatusViewTapEventHandler() {}

  const std::shared_ptr<plat::ui::ImageView>& pictureView() const { return pictureView_; }
  const std::shared_ptr<TLImageMessageProgressView>& progressView() const { return progressView_; }

 protected:
  void initializeCell() override {
    TLMessageCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  void showProgress();
  void hideProgress();
  // Queued on the main queue, the cell held weakly.
  void onMain(std::function<void(TLImageMessageCell&)> work);

  std::shared_ptr<plat::ui::ImageView> pictureView_;
  std::shared_ptr<TLImageMessageProgressView> progressView_;
};
