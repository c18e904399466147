/*
 * Shows an album as a scrolling four-column grid and gathers the chosen photos in one vector that
 * it shares with the full-screen preview. A change of a cell's mark passes through two cell
 * callbacks: the first enforces the limit, the second edits the vector and refreshes the bar.
 * Tapping a photo, or Preview, pushes the pager, which hands the selection, photo list and
 * full-image flag back through callbacks. LoadView must run before ViewDidLoad, because the bar is
 * added to the view made there.
 */
#include "messaging/ui/photos/photos_picker_controller.h"

#include <algorithm>
#include <cmath>

#include "messaging/ui/photos/photo_notices.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/window.h"

namespace {
using plat::ui::Color;
using plat::ui::Rect;
// Also the height of the grid's footer, so the last row can scroll clear of the bar that lies over
// it.
constexpr double kToolBarHeight = 49;
constexpr double kSpacing = 4;

// The 20 points are five gaps of kSpacing: two side insets and three gaps between four columns. A
// 375-point screen gives (375 - 20) / 4 = 88.75. Changing kSpacing means changing the 20 as well.
double ItemSide() { return (plat::ui::MainScreenBounds().size.width - 20) * 0.25; }
}  // namespace

std::shared_ptr<TLPhotosPickerController> TLPhotosPickerController::imagePickerViewController() {
  const double W = plat::ui::MainScreenBounds().size.width;
  auto layout = std::make_shared<plat::ui::CollectionViewFlowLayout>();
  layout->scrollDirection = plat::ui::ScrollDirection::kVertical;
  layout->itemSize = {ItemSide(), ItemSide()};
  layout->minimumLineSpacing = kSpacing;
  layout->minimumInteritemSpacing = kSpacing;
  layout->sectionInset = {kSpacing, kSpacing, kSpacing, kSpacing};
  layout->footerReferenceSize = {W, kToolBarHeight};
  return std::make_shared<TLPhotosPickerController>(layout);
}

// The selection starts as an empty vector, not a null pointer, because the methods below
// dereference it without a check.
TLPhotosPickerController::TLPhotosPickerController(plat::ui::CollectionViewLayoutPtr layout)
    : selectedAssets(std::make_shared<std::vector<TLAssetModelPtr>>()), layout_(std::move(layout)) {}

// Works only once a shared_ptr owns the controller, so it must not be called from the constructor.
std::weak_ptr<TLPhotosPickerController> TLPhotosPickerController::Weak() {
  return std::static_pointer_cast<TLPhotosPickerController>(shared_from_this());
}

void TLPhotosPickerController::LoadView() {
  // The grid fills a plain view that also holds the bars, so that the bars
  // stay put while the grid scrolls under them.
  auto container = std::make_shared<plat::ui::View>(plat::ui::MainScreenBounds());
  collectionView = plat::ui::CollectionView::Create(container->bounds(), layout_);
  collectionView->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  collectionView->SetBackgroundColor(Color::White(1));
  container->AddSubview(collectionView);
  SetView(container);
}

void TLPhotosPickerController::ViewDidLoad() {
  ViewController::ViewDidLoad();
  collectionView->RegisterCell("Cell", [] { return TLPhotoPickerCollectCell::Create(); });
  collectionView->SetDataSource(Weak());
  collectionView->SetCollectionDelegate(Weak());
  // The controller owns its views and they keep these handlers; a strong capture would form a
  // cycle and the controller would never be freed.
  auto weak = Weak();
  auto cancel = plat::ui::BarButtonItem::WithTitle(tlkit::Localized("Cancel"), [weak] {
    if (auto s = weak.lock()) s->dismissCurrentModelViewController();
  });
  navigationItem().rightBarButtonItem = cancel;
  auto back = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  back->SetImage(TLKitUtility::imageNamed("navigation_back", "Teluma.bundle"), plat::ui::kStateNormal);
  back->SetTitle(" " + tlkit::Localized("Back"), plat::ui::kStateNormal);
  back->SetContentEdgeInsets({0, 0, 0, 10});
  back->SizeToFit();
  back->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->backButtonAction();
      },
      plat::ui::kTouchUpInside);
  navigationItem().leftBarButtonItem = plat::ui::BarButtonItem::WithCustomView(back);
  // Comes after LoadView has added the grid, so the bar is the later subview and lies on top.
  createTopView();
}

void TLPhotosPickerController::createTopView() {
  const Rect screen = plat::ui::MainScreenBounds();
  toolBar = std::make_shared<plat::ui::View>(
      Rect{0, screen.size.height - kToolBarHeight, screen.size.width, kToolBarHeight});
  toolBar->SetBackgroundColor(Color::White(1));
  auto line = std::make_shared<plat::ui::View>(Rect{0, 0, toolBar->bounds().size.width, 1});
  line->SetBackgroundColor(Color::RGB255(202, 202, 202));
  toolBar->AddSubview(line);
  auto weak = Weak();
  btnSend = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  btnSend->SetTitle(tlkit::Localized("Send"), plat::ui::kStateNormal);
  btnSend->SetTitleColor(Color::RGB255(0, 153, 255), plat::ui::kStateNormal);
  btnSend->SetTitleColor(Color::RGB255(159, 205, 253), plat::ui::kStateDisabled);
  btnSend->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->btnSendCliced();
      },
      plat::ui::kTouchUpInside);
  btnSend->SetEnabled(false);
  TLPinBarButton(*toolBar, btnSend, false, "_btnSend");
  previewBtn = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  previewBtn->SetTitle(tlkit::Localized("Preview"), plat::ui::kStateNormal);
  previewBtn->SetTitleColor(Color::Black(), plat::ui::kStateNormal);
  previewBtn->SetTitleColor(Color::White(0.5), plat::ui::kStateDisabled);
  previewBtn->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->previewBtnCliced();
      },
      plat::ui::kTouchUpInside);
  previewBtn->SetEnabled(false);
  TLPinBarButton(*toolBar, previewBtn, true, "_previewBtn");
  view()->AddSubview(toolBar);
  toolBar->LayoutIfNeeded();
}

void TLPhotosPickerController::ViewWillAppear(bool animated) {
  ViewController::ViewWillAppear(animated);
  if (auto* nav = navigationController()) nav->SetNavigationBarHidden(false);
  if (!disableFirstAppear) {
    // Rows of the listed count bring the newest photos into view, but never
    // past the end of the grid.
    collectionView->LayoutIfNeeded();
    // With 375-point width and count 10, floor(10 / 4) = 2 rows, so the wanted offset is 2 x
    // (88.75 + 4) = 185.5. When the content is shorter than the grid, end is held at 0, which also
    // keeps the bounds of clamp in order. The flag makes this happen on the first appearance only,
    // so returning from the preview keeps the user's scroll position.
    const double rows = std::floor(static_cast<double>(count) / 4);
    const double wanted = rows * (ItemSide() + kSpacing);
    const double end = std::max(0.0, collectionView->contentSize().height - collectionView->bounds().size.height);
    collectionView->SetContentOffset({0, std::clamp(wanted, 0.0, end)}, false);
    disableFirstAppear = true;
  }
  // Runs on every appearance because the preview may have changed the shared selection, and its
  // return callback does not refresh the badge.
  _updateBottomSendImageCountButton();
}

long TLPhotosPickerController::NumberOfItems(plat::ui::CollectionView&, long) {
  return static_cast<long>(assetArray.size());
}

plat::ui::CollectionViewCellPtr TLPhotosPickerController::CellForItem(plat::ui::CollectionView& view,
                                                                      const plat::ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<TLPhotoPickerCollectCell>(view.DequeueReusableCell("Cell", path));
  auto weak = Weak();
  // Answers whether a photo may become selected. With eight chosen the ninth passes; with nine the
  // size test fails, so the alert appears and the answer is false. A photo already marked gets
  // false with no alert.
  cell->willChangeSelectedStateBlock = [weak](const TLAssetModelPtr& model) {
    auto s = weak.lock();
    if (!s || model->isSelect) return false;
    if (s->selectedAssets->size() < kTLMaxChosenPhotos) return true;
    s->showAlertWithMessage(kTLTooManyPhotos);
    return false;
  };
  cell->didChangeSelectedStateBlock = [weak](bool selected, const TLAssetModelPtr& model) {
    auto s = weak.lock();
    if (!s) return;
    // The flag on the model and its membership of the vector must change together: cells and limit
    // read one each. The search compares pointers, and its result keeps a repeated call from
    // adding a photo twice or erasing a missing one.
    model->isSelect = selected;
    auto& sel = *s->selectedAssets;
    auto it = std::find(sel.begin(), sel.end(), model);
    if (selected && it == sel.end()) sel.push_back(model);
    if (!selected && it != sel.end()) sel.erase(it);
    s->setButtonEnable();
    s->_updateBottomSendImageCountButton();
  };
  const long i = path.item();
  TLAssetModelPtr model = i >= 0 && i < static_cast<long>(assetArray.size()) ? assetArray[i] : nullptr;
  // Records the position in the album at the time the cell is filled.
  if (model) model->index = i;
  cell->configPickerCellWithItem(model);
  return cell;
}

void TLPhotosPickerController::DidSelectItem(plat::ui::CollectionView&, const plat::ui::IndexPath& path) {
  const long i = path.item();
  TLAssetModelPtr model = i >= 0 && i < static_cast<long>(assetArray.size()) ? assetArray[i] : nullptr;
  // A photo with no preview image to show gets the notice instead of an empty page.
  if (!model || !model->previewImage()) {
    TLShowPhotoOnCloudNotice();
    return;
  }
  OpenPreview(i, false);
}

// Here 0 is a position within the copied selection, whereas DidSelectItem passes a position in the
// whole album.
void TLPhotosPickerController::previewBtnCliced() { OpenPreview(0, true); }

void TLPhotosPickerController::OpenPreview(int64_t index, bool selectedOnly) {
  auto preview = TLPhotoPreviewCollectionViewController::imagePickerViewController();
  preview->isFull = isFull;
  preview->previewPhotosWithSelectArr(selectedAssets, assetArray, index, selectedOnly);
  auto weak = Weak();
  preview->finishPreviewAndBackPhotosPicker = [weak](TLSelection selected, std::vector<TLAssetModelPtr> all,
                                                     bool full) {
    auto s = weak.lock();
    if (!s) return;
    s->selectedAssets = std::move(selected);
    s->assetArray = std::move(all);
    s->isFull = full;
    s->setButtonEnable();
    s->collectionView->ReloadData();
  };
  preview->finishiPreviewAndSendImage = [weak](TLSelection selected, bool full) {
    auto s = weak.lock();
    // sendPhotosBlock takes its vector by value, so the receiver's copy is unaffected by later
    // changes to the shared selection.
    if (s && s->sendPhotosBlock) s->sendPhotosBlock(*selected, full);
  };
  if (auto* nav = navigationController()) nav->PushViewController(preview, true);
}

void TLPhotosPickerController::btnSendCliced() {
  if (sendPhotosBlock) sendPhotosBlock(*selectedAssets, isFull);
  dismissCurrentModelViewController();
}

void TLPhotosPickerController::backButtonAction() {
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

void TLPhotosPickerController::dismissCurrentModelViewController() { DismissViewController(true, [] {}); }

void TLPhotosPickerController::setButtonEnable() {
  const bool any = !selectedAssets->empty();
  btnSend->SetEnabled(any);
  previewBtn->SetEnabled(any);
}

void TLPhotosPickerController::_updateBottomSendImageCountButton() {
  auto weak = Weak();
  // The size is read when the block runs, not when it is queued, so several queued updates all
  // show the latest count. The controller may be gone by then, and toolBar is null until
  // ViewDidLoad has run; both cases do nothing.
  plat::dispatch::Main()->Async([weak] {
    auto s = weak.lock();
    if (!s || !s->toolBar) return;
    TLUpdateSendCountBadge(s->selectedImageCount, *s->toolBar, *s->btnSend, s->selectedAssets->size(), [weak] {
      if (auto me = weak.lock()) me->btnSendCliced();
    });
  });
}

void TLPhotosPickerController::showAlertWithMessage(const std::string& message) {
  TLShowPhotoAlertWithMessage(*this, message);
}
