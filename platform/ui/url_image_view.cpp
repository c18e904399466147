/*
 * Shows a placeholder at once and swaps in the image from a URL when it arrives. A generation
 * number, raised by each new request and each cancel, tells the load callback whether its answer
 * is still wanted.
 */
#include "platform/ui/url_image_view.h"

#include "platform/ui/image.h"
#include "platform/ui/main_thread.h"
#include "platform/url/url.h"

namespace plat::ui {

URLImageView::URLImageView(const Rect& frame) { SetFrame(frame); }

void URLImageView::SetImageWithURL(const std::string& url, std::shared_ptr<const Image> placeholder,
                                   std::function<void(bool)> done) {
  RequireMainThread("URLImageView::SetImageWithURL");
  placeholder_ = std::move(placeholder);
  url_ = url;
  SetImage(placeholder_);
  const uint64_t generation = ++generation_;
  if (url.empty()) {
    // Queued, not called directly, so done never runs before this method has returned.
    if (done) dispatch::Main()->Async([done] { done(false); });
    return;
  }
  // A pending load does not keep the view alive. If the view is gone or has moved on, done still
  // runs, with false.
  std::weak_ptr<View> weak = weak_from_this();
  url::ImageCache::Shared().Load(
      url,
      [weak, generation, done](const url::ImageCache::Result& result) {
        auto self = std::static_pointer_cast<URLImageView>(weak.lock());
        bool loaded = false;
        if (self && self->generation_ == generation && result.ok) {
          std::vector<uint8_t> bytes(result.data.begin(), result.data.end());
          if (auto image = Image::WithData(bytes, ScreenScale())) {
            self->SetImage(image);
            loaded = true;
          }
        }
        if (done) done(loaded);
      },
      dispatch::Main());
}

void URLImageView::CancelLoad() {
  RequireMainThread("URLImageView::CancelLoad");
  ++generation_;
}

}  // namespace plat::ui
