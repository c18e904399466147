// An image view: an image (and a highlighted one) in the view's content mode,
// or a frame animation over a list of images.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/view.h"

namespace plat::ui {

class ImageView : public View {
 public:
  explicit ImageView(std::shared_ptr<const Image> image = nullptr);
  static std::shared_ptr<ImageView> Create(std::shared_ptr<const Image> image = nullptr);
  ~ImageView() override;

  std::shared_ptr<const Image> image() const { return image_; }
  void SetImage(std::shared_ptr<const Image> image);
  std::shared_ptr<const Image> highlightedImage() const { return highlighted_image_; }
  void SetHighlightedImage(std::shared_ptr<const Image> image) { highlighted_image_ = std::move(image); }
  bool highlighted() const { return highlighted_; }
  void SetHighlighted(bool h) { highlighted_ = h; }

  // Frame animation: the images shown one after another over the duration
  // (default: 1/30 s per image), repeated repeatCount times (0: for ever).
  const std::vector<std::shared_ptr<const Image>>& animationImages() const { return frames_; }
  void SetAnimationImages(std::vector<std::shared_ptr<const Image>> images);
  double animationDuration() const { return duration_; }
  void SetAnimationDuration(double seconds) { duration_ = seconds; }
  long animationRepeatCount() const { return repeat_; }
  void SetAnimationRepeatCount(long n) { repeat_ = n; }
  void StartAnimating();
  void StopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  // The image a render shows now.
  std::shared_ptr<const Image> DisplayedImage() const;
  size_t currentFrame() const { return frame_; }

  Size SizeThatFits(Size size) const override;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  double FrameSeconds() const;
  void Tick();
  std::shared_ptr<const Image> image_, highlighted_image_;
  bool highlighted_ = false;
  std::vector<std::shared_ptr<const Image>> frames_;
  double duration_ = 0;
  long repeat_ = 0;
  dispatch::TimerPtr timer_;
  size_t frame_ = 0;
  long shown_ = 0;
};
using ImageViewPtr = std::shared_ptr<ImageView>;

}  // namespace plat::ui
