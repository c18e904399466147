// An image view that shows an image from a URL: the placeholder until the
// image is there, the image from the disk cache in Library/Caches when it
// holds one (no request), else from the network. A failed or non-200 load
// keeps the placeholder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/image_view.h"

namespace plat::ui {

class URLImageView : public ImageView {
 public:
  explicit URLImageView(const Rect& frame = Rect{});

  std::shared_ptr<const Image> placeholderImage() const { return placeholder_; }
  // Shows the placeholder, then loads the URL; done (when given) hears on
  // the main queue whether an image came.
  void SetImageWithURL(const std::string& url, std::shared_ptr<const Image> placeholder,
                       std::function<void(bool loaded)> done = {});
  const std::string& url() const { return url_; }
  // Forgets the pending load; a late answer is ignored.
  void CancelLoad();

 private:
  std::shared_ptr<const Image> placeholder_;
  std::string url_;
  uint64_t generation_ = 0;
};

}  // namespace plat::ui
