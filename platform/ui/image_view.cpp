/*
 * Shows a still image or a frame animation driven by a repeating timer on the main queue. The
 * timer's existence is what marks the animation as running: starting creates it, each tick
 * advances the frame, and stopping drops it. Drawing and sizing both go through DisplayedImage to
 * learn which picture counts now.
 */
#include "platform/ui/image_view.h"

#include <cmath>

#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

ImageView::ImageView(std::shared_ptr<const Image> image) : image_(std::move(image)) {
  SetUserInteractionEnabled(false);
  SetBackgroundColor(std::nullopt);
  // Only construction sizes the view to its image; SetImage leaves the frame alone.
  if (image_) SetFrame(Rect(0, 0, image_->size().width, image_->size().height));
}

std::shared_ptr<ImageView> ImageView::Create(std::shared_ptr<const Image> image) {
  return View::Make<ImageView>(std::move(image));
}

ImageView::~ImageView() {
  if (timer_) timer_->Invalidate();
}

void ImageView::SetImage(std::shared_ptr<const Image> image) {
  RequireMainThread("ImageView::SetImage");
  image_ = std::move(image);
  SetNeedsDisplay();
}

void ImageView::SetAnimationImages(std::vector<std::shared_ptr<const Image>> images) {
  RequireMainThread("ImageView::SetAnimationImages");
  frames_ = std::move(images);
  if (frames_.empty()) StopAnimating();
}

double ImageView::FrameSeconds() const {
  if (frames_.empty()) return 0;
  const double total = duration_ > 0 ? duration_ : frames_.size() / 30.0;
  return total / frames_.size();
}

void ImageView::StartAnimating() {
  RequireMainThread("ImageView::StartAnimating");
  if (frames_.empty() || timer_) return;
  frame_ = 0;
  shown_ = 0;
  std::weak_ptr<View> weak = weak_from_this();
  // Fixed at the start, so a later duration change waits for the next start. Three images without
  // a duration last 1/30 s each, giving 33 ms.
  const int64_t ms = std::max<int64_t>(1, static_cast<int64_t>(std::llround(FrameSeconds() * 1000)));
  // The weak reference keeps the timer from holding the view alive.
  timer_ = dispatch::Timer::Schedule(ms, true, dispatch::Main(), [weak] {
    if (auto self = weak.lock()) static_cast<ImageView*>(self.get())->Tick();
  });
  SetNeedsDisplay();
}

void ImageView::Tick() {
  if (frames_.empty()) {
    StopAnimating();
    return;
  }
  ++shown_;
  frame_ = (frame_ + 1) % frames_.size();
  // Stops only when the list wraps: with 3 images and 2 repeats, the sixth tick ends it.
  if (frame_ == 0 && repeat_ > 0 && shown_ >= repeat_ * static_cast<long>(frames_.size())) {
    StopAnimating();
    return;
  }
  SetNeedsDisplay();
}

void ImageView::StopAnimating() {
  RequireMainThread("ImageView::StopAnimating");
  if (timer_) timer_->Invalidate();
  timer_.reset();
  frame_ = 0;
  SetNeedsDisplay();
}

std::shared_ptr<const Image> ImageView::DisplayedImage() const {
  // The modulo covers a list swapped for a shorter one between ticks.
  if (timer_ && !frames_.empty()) return frames_[frame_ % frames_.size()];
  if (highlighted_ && highlighted_image_) return highlighted_image_;
  return image_;
}

Size ImageView::SizeThatFits(Size) const {
  auto image = DisplayedImage();
  if (!image && !frames_.empty()) image = frames_.front();
  return image ? image->size() : Size{};
}

void ImageView::DrawRect(GraphicsContext& ctx, const Rect& rect) {
  auto image = DisplayedImage();
  if (!image) return;
  ctx.DrawImage(*image, ContentRect(contentMode(), image->size(), rect));
}

}  // namespace plat::ui
