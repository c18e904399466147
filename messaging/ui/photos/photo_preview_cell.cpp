/*
 * Fits one photo into a page and handles zooming and taps on it. Create builds the views,
 * configPreviewCellWithItem sets the image, and _resizeSubviews either lays it out or puts a
 * notice in its place; LayoutSubviews repeats the fit when the cell's size changes. While zooming,
 * the scroll view's callbacks lead to setImageCenter, which keeps the image centred. Single taps
 * go out through the singleTap handler, while double taps are dealt with here.
 */
#include "messaging/ui/photos/photo_preview_cell.h"

#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/image.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"

using plat::ui::Rect;

TLPhotoPreviewCollectCell::TLPhotoPreviewCollectCell(const Rect& frame) : CollectionViewCell(frame) {}

std::shared_ptr<TLPhotoPreviewCollectCell> TLPhotoPreviewCollectCell::Create(const Rect& frame) {
  auto cell = plat::ui::View::Make<TLPhotoPreviewCollectCell>(frame);
  // Kept out of the constructor because the setup calls shared_from_this, which works only once a
  // shared pointer owns the cell.
  cell->creatPreviewCollectionCell();
  return cell;
}

void TLPhotoPreviewCollectCell::creatPreviewCollectionCell() {
  SetBackgroundColor(plat::ui::Color::Black());
  scrollView = plat::ui::ScrollView::Create(bounds());
  scrollView->SetMaximumZoomScale(kMaximumZoom);
  scrollView->SetMinimumZoomScale(1.0);
  scrollView->SetMultipleTouchEnabled(true);
  scrollView->SetDelegate(std::static_pointer_cast<TLPhotoPreviewCollectCell>(shared_from_this()));
  scrollView->SetScrollsToTop(false);
  scrollView->SetShowsHorizontalScrollIndicator(false);
  scrollView->SetShowsVerticalScrollIndicator(false);
  scrollView->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  contentView()->AddSubview(scrollView);

  previewImageView = plat::ui::ImageView::Create();
  previewImageView->SetClipsToBounds(true);
  previewImageView->SetContentMode(plat::ui::ContentMode::kScaleAspectFit);
  scrollView->AddSubview(previewImageView);

  std::weak_ptr<TLPhotoPreviewCollectCell> weak = std::static_pointer_cast<TLPhotoPreviewCollectCell>(shared_from_this());
  auto single = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto c = weak.lock()) c->singleTapAction(g);
  });
  auto twice = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto c = weak.lock()) c->doubleTap(g);
  });
  twice->SetNumberOfTapsRequired(2);
  // Without this the first tap of a double tap would also be reported as a single tap.
  single->RequireGestureRecognizerToFail(twice);
  contentView()->AddGestureRecognizer(single);
  contentView()->AddGestureRecognizer(twice);
}

void TLPhotoPreviewCollectCell::LayoutSubviews() {
  CollectionViewCell::LayoutSubviews();
  // A cell given a new size by its collection view fits again (the scroll
  // view has followed the size already through its autoresizing).
  if (frame().size != fitted_size_) _resizeSubviews();
}

void TLPhotoPreviewCollectCell::configPreviewCellWithItem(const TLAssetModelPtr& model) {
  // A reused cell may still be zoomed from its previous photo, and the fit below sets frame and
  // content size for scale 1.
  scrollView->SetZoomScale(1.0);
  previewImageView->SetImage(model ? model->previewImage() : nullptr);
  _resizeSubviews();
}

void TLPhotoPreviewCollectCell::_resizeSubviews() {
  const Rect f = frame();
  const double W = f.size.width, H = f.size.height;
  // Recorded before the early returns, so that a page showing the notice or having no area is not
  // fitted again on each layout pass.
  fitted_size_ = f.size;
  auto image = previewImageView->image();
  if (!image) {
    if (noticeLabel) return;
    auto label = plat::ui::Label::Create();
    label->SetFont(plat::ui::Font::SystemFont(16));
    label->SetTextColor(plat::ui::Color::White(1));
    label->SetText(tlkit::Localized("PhotoOniCloud"));
    label->SetNumberOfLines(0);
    label->SetTextAlignment(plat::ui::TextAlignment::kCenter);
    // Leaves 8 on each side: a content view 375 wide gives a label 359 wide at x 8. The measured
    // text height then centres it vertically.
    const double width = contentView()->bounds().size.width - 16;
    const double height = plat::ui::BoundingRectWithSize(label->text(), {width, 3000}, 0x23,
                                                          {.font = plat::ui::Font::SystemFont(16)})
                              .size.height;
    label->SetFrame(Rect(8, contentView()->bounds().size.height * 0.5 - height * 0.5, width, height));
    contentView()->AddSubview(label);
    noticeLabel = label;
    return;
  }
  if (noticeLabel) {
    noticeLabel->RemoveFromSuperview();
    noticeLabel = nullptr;
  }
  // Also true for a NaN size; it keeps the ratios below from dividing by zero. The next layout
  // with a real size fits the image.
  if (!(W > 0) || !(H > 0)) return;
  const double s = plat::ui::ScreenScale();
  // Image size over page size, with the image counted in pixels. At scale 2 on a 375 by 667 page,
  // a 1500 by 900 image gives rw 2 and rh about 0.67.
  const double rw = image->size().width / s / W;
  const double rh = image->size().height / s / H;
  double width = W, height = H;
  if (rw <= 1 && rh <= 1) {
    // A small image still gets the whole page as its frame; the aspect-fit content mode enlarges
    // it without distortion.
    width = W, height = H;
  } else if (rw > 1 && rh < 1) {
    // In the example above the frame becomes 375 by 450, and aspect fit draws the image 375 by 225
    // in its middle.
    width = W, height = rh * H;
  } else if (rw <= 1 && rh > 1) {
    width = rw * H, height = H;
  } else if (rw > rh) {
    width = W, height = rh * H;
  } else {
    width = rw * W, height = H;
  }
  previewImageView->SetFrame(Rect(0, 0, width, height));
  previewImageView->SetCenter({W * 0.5, H * 0.5});
  scrollView->SetContentSize({W, H});
  scrollView->ScrollRectToVisible(bounds(), false);
  scrollView->SetAlwaysBounceVertical(previewImageView->frame().size.height > H);
}

void TLPhotoPreviewCollectCell::setImageCenter(plat::ui::ScrollView& view) {
  const plat::ui::Size frame = view.frame().size, content = view.contentSize();
  // Content smaller than the frame is shifted by half the gap, larger content is not. A 375 by 667
  // frame with 750 by 400 content gives dx 0 and dy 133.5, so the centre is (375, 333.5).
  const double dx = frame.width > content.width ? (frame.width - content.width) * 0.5 : 0;
  const double dy = frame.height > content.height ? (frame.height - content.height) * 0.5 : 0;
  previewImageView->SetCenter({content.width * 0.5 + dx, content.height * 0.5 + dy});
}

void TLPhotoPreviewCollectCell::singleTapAction(plat::ui::GestureRecognizer& tap) {
  if (tap.state() != plat::ui::kGestureRecognized) return;
  if (singleTap) singleTap();
}

void TLPhotoPreviewCollectCell::doubleTap(plat::ui::GestureRecognizer& tap) {
  if (tap.state() != plat::ui::kGestureRecognized) return;
  if (scrollView->zoomScale() > 1) {
    scrollView->SetZoomScale(1, true);
    return;
  }
  // Taken in the image view's own coordinates, which are those ZoomToRect expects for the zoomed
  // view.
  const plat::ui::Point p = tap.LocationInView(previewImageView.get());
  // A rectangle of page size over maximum zoom fills the page at that zoom. On a 375 by 667 page
  // with maximum 2, a tap at (100, 200) asks for 187.5 by 333.5 at (6.25, 33.25).
  const double w = frame().size.width / scrollView->maximumZoomScale();
  const double h = frame().size.height / scrollView->maximumZoomScale();
  scrollView->ZoomToRect(Rect(p.x - w * 0.5, p.y - h * 0.5, w, h), true);
}
