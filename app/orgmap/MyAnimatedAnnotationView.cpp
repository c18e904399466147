/*
 * Draws a map annotation as a run of images played in one image view over a clear 32 by 32 square.
 * Setup builds that image view; each new list of images is then stored and the animation restarted
 * from it. Setup must come first, since the restart works on the image view made there.
 */
#include "app/orgmap/MyAnimatedAnnotationView.h"

namespace hejudao {

namespace ui = plat::ui;

std::shared_ptr<MyAnimatedAnnotationView> MyAnimatedAnnotationView::initWithAnnotation(
    const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) {
  return Create<MyAnimatedAnnotationView>(annotation, reuseIdentifier);
}

void MyAnimatedAnnotationView::InitWithAnnotation(const AnnotationPtr& annotation,
                                                  const std::optional<std::string>& reuseIdentifier) {
  ZMKAnnotationView::InitWithAnnotation(annotation, reuseIdentifier);
  SetBounds(ui::Rect(0, 0, 32, 32));
  SetBackgroundColor(ui::Color::Clear());
  annotationImageView_ = ui::ImageView::Create();
  // Takes its size from the bounds set above, so that call has to stay ahead of this one.
  annotationImageView_->SetFrame(bounds());
  annotationImageView_->SetContentMode(ui::ContentMode::kCenter);
  AddSubview(annotationImageView_);
  SetContentMode(ui::ContentMode::kCenter);
}

void MyAnimatedAnnotationView::setAnnotationImages(std::vector<ImagePtr> images) {
  annotationImages_ = std::move(images);
  updateImageView();
}

void MyAnimatedAnnotationView::updateImageView() {
  // The image view keeps its old period while running: stop before the new
  // frames so that the start below times them afresh.
  if (annotationImageView_->isAnimating()) annotationImageView_->StopAnimating();
  annotationImageView_->SetAnimationImages(annotationImages_);
  // The duration covers one whole pass, so it grows with the list: 4 images take 4 *
  // kSecondsPerImage, and an empty list gives 0.
  annotationImageView_->SetAnimationDuration(kSecondsPerImage * annotationImages_.size());
  annotationImageView_->SetAnimationRepeatCount(0);
  annotationImageView_->StartAnimating();
}

}  // namespace hejudao
