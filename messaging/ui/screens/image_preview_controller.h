// The full image viewer the chat screen presents for an image message: the
// download's percentage, then the image fitted to the screen with pinch
// zoom up to ten times, Save to the photo album; a symbol and a short text
// when the image cannot be had.
#pragma once

#include <memory>
#include <string>

#include "messaging/ui/cells/image_message_cell.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/screens/base_view_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

class TLImagePreviewController : public TLBaseViewController, public plat::ui::ScrollViewDelegate {
 public:
  void ViewDidLoad() override;
  void ViewDidAppear(bool animated) override;

  void startDownload(const TLMessageModelPtr& model);
  std::shared_ptr<plat::ui::ImageView> createUIImageView(const std::shared_ptr<const plat::ui::Image>& image,
                                                         const plat::ui::ViewPtr& parent) const;
  void createScaleView(const std::shared_ptr<const plat::ui::Image>& image);

  std::optional<plat::ui::View*> ViewForZoomingInScrollView(plat::ui::ScrollView& scrollView) override;
  void ScrollViewDidZoom(plat::ui::ScrollView& scrollView) override;

  void leftBarButtonItemPressed();
  void rightBarButtonItemPressed();
  void didFinishSavingWithError(const std::optional<std::string>& error);
  // What the download's callbacks do once on the main queue.
  void downloadProgressed(int32_t percent);
  void downloadSucceeded(const std::string& path);
  void downloadFailed(int32_t code);
  // Called after every attempt to obtain the image.
  virtual void imageDownloadDone() {}

  const TLMessageModelPtr& messageModel() const { return messageModel_; }
  void setMessageModel(const TLMessageModelPtr& m) { messageModel_ = m; }
  const std::shared_ptr<plat::ui::ImageView>& originalImageView() const { return originalImageView_; }
  const std::shared_ptr<TLImageMessageProgressView>& tlImageProressView() const { return tlImageProressView_; }
  const std::shared_ptr<plat::ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<plat::ui::ImageView>& imageView() const { return imageView_; }
  // The failure view's parts; null until a failure shows.
  const std::shared_ptr<plat::ui::ImageView>& failureImageView() const { return failureImageView_; }
  const std::shared_ptr<plat::ui::Label>& failureLabel() const { return failureLabel_; }

 private:
  void showFailure(const std::string& symbol, const std::string& text);
  void showImage(const std::shared_ptr<const plat::ui::Image>& image);
  void finishAttempt();

  TLMessageModelPtr messageModel_;
  std::shared_ptr<plat::ui::ImageView> originalImageView_;
  std::shared_ptr<TLImageMessageProgressView> tlImageProressView_;
  std::shared_ptr<plat::ui::ScrollView> scrollView_;
  std::shared_ptr<plat::ui::ImageView> imageView_;
  std::shared_ptr<plat::ui::ImageView> failureImageView_;
  std::shared_ptr<plat::ui::Label> failureLabel_;
};
