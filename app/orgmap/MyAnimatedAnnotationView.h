// An annotation view that shows its images one after another, half a second
// each, for ever: 32 x 32 points, clear, an image view filling it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/view/ZMKAnnotationView.h"
#include "platform/ui/image_view.h"

namespace hejudao {

class MyAnimatedAnnotationView : public _zenmo_framework::ZMKAnnotationView {
 public:
  static constexpr double kSecondsPerImage = 0.5;

  static std::shared_ptr<MyAnimatedAnnotationView> initWithAnnotation(
      const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier);

  const std::vector<ImagePtr>& annotationImages() const { return annotationImages_; }
  // Keeps the images and restarts the animation over them.
  void setAnnotationImages(std::vector<ImagePtr> images);
  const std::shared_ptr<plat::ui::ImageView>& annotationImageView() const { return annotationImageView_; }

 protected:
  void InitWithAnnotation(const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) override;

 private:
  void updateImageView();

  std::vector<ImagePtr> annotationImages_;
  std::shared_ptr<plat::ui::ImageView> annotationImageView_;
};

}  // namespace hejudao
