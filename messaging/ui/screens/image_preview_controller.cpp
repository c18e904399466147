/*
 * Shows one image message full screen and gets its picture either from a download or from a local
 * file. ViewDidLoad builds the bar buttons and the views, and ViewDidAppear then shows the
 * progress view and starts the attempt. Download callbacks hop to the main queue before they touch
 * the controller. An attempt ends by showing the zoomable image or a failure symbol with text, and
 * then runs finishAttempt, which takes the progress view away and calls the imageDownloadDone
 * hook. The view must be loaded before startDownload runs, since the paths below use the progress
 * view without a null check.
 */
#include "messaging/ui/screens/image_preview_controller.h"

#include <algorithm>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/photos/photos.h"
#include "platform/ui/alert.h"
#include "platform/ui/controller.h"

using plat::ui::Color;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

constexpr uint32_t kMediaTypeImage = 1;
// Used when there is no image to fetch: the message has no image content, its local file cannot be
// read, or the download ends with code 404.
const char kDeleted[] = "图片已被删除";
// Used when a download ended with a file that does not decode, or with a code other than 404.
const char kLoadFailed[] = "图片加载失败";

}  // namespace

void TLImagePreviewController::ViewDidLoad() {
  TLBaseViewController::ViewDidLoad();
  // The bar items belong to this controller's navigation item, so their actions hold it weakly; a
  // strong pointer would form a cycle and keep the viewer alive.
  std::weak_ptr<TLImagePreviewController> weak =
      std::static_pointer_cast<TLImagePreviewController>(shared_from_this());
  const Color tint = TLIM::sharedTLIM().globalNavigationBarTintColor();
  auto left = plat::ui::BarButtonItem::WithTitle(tlkit::Localized("Cancel"), [weak] {
    if (auto self = weak.lock()) self->leftBarButtonItemPressed();
  });
  left->SetTintColor(tint);
  navigationItem().leftBarButtonItem = left;
  auto right = plat::ui::BarButtonItem::WithTitle(tlkit::Localized("Save"), [weak] {
    if (auto self = weak.lock()) self->rightBarButtonItemPressed();
  });
  right->SetTintColor(tint);
  navigationItem().rightBarButtonItem = right;

  view()->SetBackgroundColor(Color::Black());
  originalImageView_ = plat::ui::ImageView::Create();
  originalImageView_->SetFrame(view()->bounds());
  view()->AddSubview(originalImageView_);
  // Only created here. ViewDidAppear adds it to the view and finishAttempt removes it, but the
  // pointer stays set, so late progress calls still have an object to update.
  tlImageProressView_ = TLImageMessageProgressView::Create(Rect(0, 0, 135, 135));
}

void TLImagePreviewController::ViewDidAppear(bool animated) {
  TLBaseViewController::ViewDidAppear(animated);
  view()->AddSubview(tlImageProressView_);
  const Rect b = view()->bounds();
  tlImageProressView_->SetCenter(Point{b.x() + b.width() / 2, b.y() + b.height() / 2});
  // The animation starts before startDownload because a local image or a missing content finishes
  // inside that call. In the other order the progress view would be started again after
  // finishAttempt had stopped and removed it.
  tlImageProressView_->startAnimating();
  startDownload(messageModel_);
}

void TLImagePreviewController::startDownload(const TLMessageModelPtr& model) {
  // A null model and a content of another type both end up as null here and take the same failure
  // path.
  auto content = model ? std::dynamic_pointer_cast<TLImageMessage>(model->content) : nullptr;
  if (!content) {
    showFailure("exclamation", kDeleted);
    finishAttempt();
    return;
  }
  const TLText url = content->imageUrl();
  const bool remote = model->messageDirection != TLMessageDirectionSend || (url && url->rfind("http", 0) == 0);
  if (remote) {
    // The callbacks may come on any thread and after the viewer has gone.
    std::weak_ptr<TLImagePreviewController> weak =
        std::static_pointer_cast<TLImagePreviewController>(shared_from_this());
    TLIMClient::sharedTLIMClient().downloadMediaFile(
        static_cast<TLConversationType>(model->conversationType), model->targetId.value_or(""), kMediaTypeImage,
        url.value_or(""),
        [weak](int32_t percent) {
          // The weak pointer is locked inside the main queue block and not before it, so the
          // controller is used, and a last reference dropped, on the main thread only.
          plat::dispatch::Main()->Async([weak, percent] {
            if (auto self = weak.lock()) self->downloadProgressed(percent);
          });
        },
        [weak](const std::string& path) {
          plat::dispatch::Main()->Async([weak, path] {
            if (auto self = weak.lock()) self->downloadSucceeded(path);
          });
        },
        [weak](int32_t code) {
          plat::dispatch::Main()->Async([weak, code] {
            if (auto self = weak.lock()) self->downloadFailed(code);
          });
        });
    return;
  }
  // A sent image on this device: read only a path the content has placed
  // under the kit's Documents or cache folders; anything else reads nothing.
  std::shared_ptr<plat::ui::Image> image;
  // A path that isLocalPath refuses leaves image null, just as an unreadable file does, so both
  // show the same failure text.
  if (url && TLImageMessage::isLocalPath(url)) image = plat::ui::Image::WithContentsOfFile(*url);
  if (image) showImage(image);
  else showFailure("exclamation", kDeleted);
  finishAttempt();
}

void TLImagePreviewController::downloadProgressed(int32_t percent) { tlImageProressView_->updateProgress(percent); }

// A finished download is not yet a picture: the file must also decode. If it does not, the text
// says loading failed, not that the image was deleted.
void TLImagePreviewController::downloadSucceeded(const std::string& path) {
  auto image = plat::ui::Image::WithContentsOfFile(path);
  if (image) showImage(image);
  else showFailure("exclamation", kLoadFailed);
  finishAttempt();
}

// The code picks both symbol and text: 404 gives "exclamation" with the deleted text, and another
// code such as 500 gives "broken" with the load failure text.
void TLImagePreviewController::downloadFailed(int32_t code) {
  if (code == 404) showFailure("exclamation", kDeleted);
  else showFailure("broken", kLoadFailed);
  finishAttempt();
}

// The image is kept in two places: originalImageView_ is what Save reads, while the scroll view
// built by createScaleView lies above it and is what the user zooms.
void TLImagePreviewController::showImage(const std::shared_ptr<const plat::ui::Image>& image) {
  originalImageView_->SetImage(image);
  createScaleView(image);
}

// Common end of the attempt, reached once the image or the failure view is in place, so an
// override of imageDownloadDone finds the final views.
void TLImagePreviewController::finishAttempt() {
  tlImageProressView_->stopAnimating();
  tlImageProressView_->RemoveFromSuperview();
  imageDownloadDone();
}

void TLImagePreviewController::showFailure(const std::string& symbol, const std::string& text) {
  const Rect b = view()->bounds();
  const double W = b.width(), H = b.height();
  auto image = TLKitUtility::imageNamed(symbol, kTLKitBundleName);
  auto iv = plat::ui::ImageView::Create(image);
  // A missing symbol gives an empty size, so the image view is still created but covers nothing
  // and the text shows alone.
  const Size s = image ? image->size() : Size{};
  iv->SetFrame(Rect(0, 0, s.width, s.height));
  // The symbol's centre sits 50 above the middle and the label's top edge on the middle. In a 400
  // by 800 view the symbol centres on (200, 350) and the label covers x 125 to 275 and y 400 to
  // 430.
  iv->SetCenter(Point{W / 2, H / 2 - 50});
  auto label = plat::ui::View::Make<plat::ui::Label>();
  label->SetFrame(Rect(W / 2 - 75, H / 2, 150, 30));
  label->SetText(text);
  label->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  view()->AddSubview(iv);
  view()->AddSubview(label);
  failureImageView_ = iv;
  failureLabel_ = label;
  view()->SetBackgroundColor(Color::WhiteColor());
  // Both pointers are null until createScaleView has run, which is the usual case when the first
  // attempt fails.
  if (scrollView_) scrollView_->SetBackgroundColor(Color::WhiteColor());
  if (imageView_) imageView_->SetBackgroundColor(Color::WhiteColor());
}

std::shared_ptr<plat::ui::ImageView> TLImagePreviewController::createUIImageView(
    const std::shared_ptr<const plat::ui::Image>& image, const plat::ui::ViewPtr& parent) const {
  auto iv = plat::ui::ImageView::Create(image);
  iv->SetContentMode(plat::ui::ContentMode::kScaleAspectFill);
  const Size s = image ? image->size() : Size{};
  const Size p = parent ? parent->bounds().size : Size{};
  double f = 0;
  // The larger of the two ratios decides, so both sides fit. An 800 by 600 image in a 400 by 400
  // parent has ratios 2 and 1.5 and becomes 400 by 300. A 100 by 50 image gives 0.25 and keeps its
  // own size, as nothing is scaled up. A missing or empty parent leaves f at 0, which also keeps
  // the size and avoids dividing by zero.
  if (p.width > 0 && p.height > 0) f = std::max(s.width / p.width, s.height / p.height);
  iv->SetFrame(f > 1 ? Rect(0, 0, s.width / f, s.height / f) : Rect(0, 0, s.width, s.height));
  return iv;
}

void TLImagePreviewController::createScaleView(const std::shared_ptr<const plat::ui::Image>& image) {
  const Rect b = view()->bounds();
  scrollView_ = plat::ui::ScrollView::Create(b);
  scrollView_->SetBackgroundColor(Color::Black());
  // Set before imageView_ exists, which is why ScrollViewDidZoom begins with a null check.
  scrollView_->SetDelegate(std::static_pointer_cast<TLImagePreviewController>(shared_from_this()));
  scrollView_->SetShowsHorizontalScrollIndicator(false);
  scrollView_->SetShowsVerticalScrollIndicator(false);
  scrollView_->SetMaximumZoomScale(10);
  imageView_ = createUIImageView(image, scrollView_);
  scrollView_->SetContentSize(b.size);
  scrollView_->SetMinimumZoomScale(1);
  // Setting the scale it already has changes nothing, as on the platform.
  if (scrollView_->zoomScale() != scrollView_->minimumZoomScale())
    scrollView_->SetZoomScale(scrollView_->minimumZoomScale());
  scrollView_->AddSubview(imageView_);
  const Rect sb = scrollView_->bounds();
  // Content size equals the bounds at scale 1, so the middle of the bounds centres the fitted
  // image.
  imageView_->SetCenter(Point{sb.x() + sb.width() / 2, sb.y() + sb.height() / 2});
  view()->AddSubview(scrollView_);
}

std::optional<plat::ui::View*> TLImagePreviewController::ViewForZoomingInScrollView(plat::ui::ScrollView&) {
  // A plain pointer into the view that imageView_ owns; it is valid only while the controller
  // keeps that view.
  return imageView_.get();
}

void TLImagePreviewController::ScrollViewDidZoom(plat::ui::ScrollView& scrollView) {
  if (!imageView_) return;
  const Size bounds = scrollView.bounds().size;
  const Size content = scrollView.contentSize();
  const Rect f = imageView_->frame();
  // Each axis is centred on its own: in the content when the image is wider or taller than the
  // bounds, otherwise in the bounds. With bounds of 400 by 400, a frame of 800 by 300 and content
  // 800 wide, the centre becomes (400, 200), so a small side stays in the middle and does not
  // stick to an edge.
  const double a = f.width() > bounds.width ? content.width : bounds.width;
  const double b = f.height() > bounds.height ? content.height : bounds.height;
  imageView_->SetCenter(Point{a / 2, b / 2});
}

void TLImagePreviewController::leftBarButtonItemPressed() {
  // When the viewer sits in a navigation controller, that container is what gets dismissed,
  // together with the viewer.
  if (auto* nav = navigationController()) nav->DismissViewController(true);
  else DismissViewController(true);
}

void TLImagePreviewController::rightBarButtonItemPressed() {
  std::weak_ptr<TLImagePreviewController> weak =
      std::static_pointer_cast<TLImagePreviewController>(shared_from_this());
  // Saves the image as it was loaded, without the current zoom. Before an image has been shown the
  // argument is null.
  plat::photos::SaveImageToSavedPhotosAlbum(originalImageView_ ? originalImageView_->image() : nullptr,
                                            [weak](std::optional<std::string> error) {
                                              if (auto self = weak.lock()) self->didFinishSavingWithError(error);
                                            });
}

void TLImagePreviewController::didFinishSavingWithError(const std::optional<std::string>& error) {
  // An empty optional means success. The error only selects the message; its own text is not
  // shown.
  auto alert = plat::ui::AlertView::Create("", tlkit::Localized(error ? "SavePhotoFailed" : "SavePhotoSuccess"), {},
                                           tlkit::Localized("OK"));
  alert->Show();
}
