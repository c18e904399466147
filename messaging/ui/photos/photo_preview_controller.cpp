/*
 * Pages through photos at full screen and lets the user choose, release and send them. The caller
 * hands over the lists with previewPhotosWithSelectArr before the view loads, since ViewDidLoad
 * and the data source read them. Scrolling keeps currentIndex up to date, and the select mark acts
 * on the photo at that index. The selection is shared with the caller, so changes show there at
 * once, and each one must alter both the list and the model's isSelect. Leaving by back or Send
 * passes the selection and the full-image state to the matching handler.
 */
#include "messaging/ui/photos/photo_preview_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "messaging/ui/photos/photo_notices.h"
#include "messaging/ui/photos/photo_preview_cell.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace {
using plat::ui::Color;
using plat::ui::Rect;
constexpr double kBottomBarHeight = 49;
constexpr Color kBarColor = Color::RGB255(34, 34, 34);

// Compares numbers, not text: "10.2" gives 10.2 and passes a test for 7.0. Text without a number
// counts as 0.
bool SystemAtLeast(double v) { return std::strtod(plat::device::SystemVersion().c_str(), nullptr) >= v; }
}  // namespace

std::shared_ptr<TLPhotoPreviewCollectionViewController> TLPhotoPreviewCollectionViewController::imagePickerViewController() {
  const Rect screen = plat::ui::MainScreenBounds();
  auto layout = std::make_shared<plat::ui::CollectionViewFlowLayout>();
  layout->scrollDirection = plat::ui::ScrollDirection::kHorizontal;
  // Items as large as the screen with no gaps make one item equal one page: on a screen 375 wide,
  // item 3 starts at 1125. ScrollViewDidScroll relies on this when it divides the offset by the
  // width.
  layout->itemSize = screen.size;
  layout->minimumInteritemSpacing = 0;
  layout->minimumLineSpacing = 0;
  layout->sectionInset = {0, 0, 0, 0};
  return std::make_shared<TLPhotoPreviewCollectionViewController>(layout);
}

TLPhotoPreviewCollectionViewController::TLPhotoPreviewCollectionViewController(plat::ui::CollectionViewLayoutPtr layout)
    : selectedArr(std::make_shared<std::vector<TLAssetModelPtr>>()), layout_(std::move(layout)) {}

std::weak_ptr<TLPhotoPreviewCollectionViewController> TLPhotoPreviewCollectionViewController::Weak() {
  // Needs a shared pointer to own the controller already, so it cannot be called from the
  // constructor. Handlers capture the weak result because the views holding them are owned by the
  // controller.
  return std::static_pointer_cast<TLPhotoPreviewCollectionViewController>(shared_from_this());
}

void TLPhotoPreviewCollectionViewController::previewPhotosWithSelectArr(TLSelection selected,
                                                                        std::vector<TLAssetModelPtr> all,
                                                                        int64_t index, bool accordToIsSelect) {
  // Must come before the moves below, which empty both arguments. Being a copy, the page list
  // stays as it is when a photo is released, so a released photo keeps its page and can be chosen
  // again. The selection must not be null.
  previewPhotosArr = accordToIsSelect ? *selected : all;
  selectedArr = std::move(selected);
  allPhotosArr = std::move(all);
  currentIndex = index;
}

void TLPhotoPreviewCollectionViewController::LoadView() {
  // The grid fills a plain view that also holds the bars, so that the bars
  // stay put while the grid scrolls under them.
  auto container = std::make_shared<plat::ui::View>(plat::ui::MainScreenBounds());
  collectionView = plat::ui::CollectionView::Create(container->bounds(), layout_);
  collectionView->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  container->AddSubview(collectionView);
  SetView(container);
}

void TLPhotoPreviewCollectionViewController::ViewDidLoad() {
  ViewController::ViewDidLoad();
  const Rect screen = plat::ui::MainScreenBounds();
  const double W = screen.size.width, H = screen.size.height;
  collectionView->SetScrollsToTop(false);
  collectionView->SetShowsHorizontalScrollIndicator(false);
  collectionView->SetPagingEnabled(true);
  collectionView->RegisterCell("Cell", [] { return TLPhotoPreviewCollectCell::Create(); });
  collectionView->SetDataSource(Weak());
  collectionView->SetCollectionDelegate(Weak());
  collectionView->SetDelegate(Weak());
  collectionView->SetContentSize({W * static_cast<double>(previewPhotosArr.size()), H});

  // Top bar: back and the select mark.
  const double top_h = SystemAtLeast(7.0) ? 64 : 44;
  topView = std::make_shared<plat::ui::View>(Rect{0, 0, W, top_h});
  topView->SetBackgroundColor(kBarColor);
  topView->SetAlpha(0.8);
  backButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  backButton->SetImage(TLKitUtility::imageNamed("navigation_back", "Teluma.bundle"), plat::ui::kStateNormal);
  backButton->SetContentEdgeInsets({10, 0, 10, 20});
  backButton->SizeToFit();
  const Rect bf = backButton->frame();
  // Extends the button by 10 above and below while keeping it centred: with a bar of 64 and a
  // fitted height of 40, y is 2 and the height 60, so the middle lies at 32.
  backButton->SetFrame({10, top_h * 0.5 - bf.size.height * 0.5 - 10, bf.size.width, bf.size.height + 20});
  auto weak = Weak();
  backButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->backButtonAction();
      },
      plat::ui::kTouchUpInside);
  topView->AddSubview(backButton);
  selectedButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  selectedButton->SetImage(TLKitUtility::imageNamed("photo_preview_unselected", "Teluma.bundle"), plat::ui::kStateNormal);
  selectedButton->SetImage(TLKitUtility::imageNamed("photo_preview_selected", "Teluma.bundle"), plat::ui::kStateSelected);
  selectedButton->SizeToFit();
  // On a screen 375 wide, x is 336 and the right edge 365, which leaves 10 to the screen edge.
  selectedButton->SetFrame({W - 10 - 29, top_h * 0.5 - 14, 29, 29});
  selectedButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->isSelectedButtonAction();
      },
      plat::ui::kTouchUpInside);
  topView->AddSubview(selectedButton);
  view()->AddSubview(topView);

  // Bottom bar: the full-image switch and Send.
  bottomView = std::make_shared<plat::ui::View>(Rect{0, H - kBottomBarHeight, view()->bounds().size.width, kBottomBarHeight});
  bottomView->SetBackgroundColor(kBarColor);
  bottomView->SetAlpha(0.8);
  sendButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  sendButton->SetTitle(tlkit::Localized("Send"), plat::ui::kStateNormal);
  sendButton->SetTitleColor(Color::RGB255(0, 153, 255), plat::ui::kStateNormal);
  sendButton->SetTitleColor(Color::RGB255(159, 205, 253), plat::ui::kStateDisabled);
  sendButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->sendImageMessageButton();
      },
      plat::ui::kTouchUpInside);
  TLPinBarButton(*bottomView, sendButton, false, "_sendButton");
  fullButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  // The leading spaces make room for the 20 wide FullImageView, which is laid over the button's
  // left end below.
  fullButton->SetTitle("     " + tlkit::Localized("Full_Image"), plat::ui::kStateNormal);
  fullButton->SetTitleColor(Color::White(1), plat::ui::kStateNormal);
  fullButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->fullBtnCliced();
      },
      plat::ui::kTouchUpInside);
  TLPinBarButton(*bottomView, fullButton, true, "_fullButton");
  FullImageView = plat::ui::ImageView::Create(TLKitUtility::imageNamed("unselected_full", "Teluma.bundle"));
  FullImageView->SetFrame({0, 5, 20, 20});
  fullButton->AddSubview(FullImageView);
  view()->AddSubview(bottomView);
  // The send button gets its frame from constraints, and the count badge is placed from that
  // frame, so the bar is laid out first.
  bottomView->LayoutIfNeeded();
  _updateBottomSendImageCountButton();
  // Later changes are made in isSelectedButtonAction, which disables Send when the last photo is
  // released and enables it when one is added.
  sendButton->SetEnabled(!selectedArr->empty());
}

void TLPhotoPreviewCollectionViewController::ViewWillAppear(bool animated) {
  ViewController::ViewWillAppear(animated);
  plat::ui::Application::Shared().SetStatusBarHidden(true);
  if (auto* nav = navigationController()) nav->SetNavigationBarHidden(true);
  // The index comes from the caller unchecked; one outside the list, or an empty list, leaves the
  // grid where it is.
  if (currentIndex >= 0 && currentIndex < static_cast<int64_t>(previewPhotosArr.size())) {
    collectionView->ScrollToItem({0, static_cast<long>(currentIndex)}, 16, false);
  }
  _updateTopBarStatus();
  // The switch takes its state from isFull on each appearance, so isFull must be set before the
  // view is shown.
  fullButton->SetSelected(isFull);
  ShowFullState();
}

void TLPhotoPreviewCollectionViewController::ViewWillDisappear(bool animated) {
  ViewController::ViewWillDisappear(animated);
  plat::ui::Application::Shared().SetStatusBarHidden(false);
}

void TLPhotoPreviewCollectionViewController::ShowFullState() {
  // The button's selected flag is the one source for the look, so this must be called after each
  // change of it.
  const bool on = fullButton->selected();
  fullButton->SetAlpha(on ? 1.0 : 0.5);
  FullImageView->SetImage(TLKitUtility::imageNamed(on ? "selected_full" : "unselected_full", "Teluma.bundle"));
}

long TLPhotoPreviewCollectionViewController::NumberOfItems(plat::ui::CollectionView&, long) {
  return static_cast<long>(previewPhotosArr.size());
}

plat::ui::CollectionViewCellPtr TLPhotoPreviewCollectionViewController::CellForItem(plat::ui::CollectionView& view,
                                                                                    const plat::ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<TLPhotoPreviewCollectCell>(view.DequeueReusableCell("Cell", path));
  const long i = path.item();
  // An index outside the list configures the cell with null, which shows the cell's notice instead
  // of reading past the end.
  cell->configPreviewCellWithItem(i >= 0 && i < static_cast<long>(previewPhotosArr.size()) ? previewPhotosArr[i]
                                                                                          : nullptr);
  auto weak = Weak();
  // Set on each dequeue, since a reused cell arrives with whatever handler it had before.
  cell->singleTap = [weak] {
    if (auto s = weak.lock()) s->singleTap();
  };
  return cell;
}

void TLPhotoPreviewCollectionViewController::ScrollViewDidScroll(plat::ui::ScrollView& view) {
  // A zero width or a bounce past either end would name no page.
  const double width = view.frame().size.width;
  const int64_t pages = static_cast<int64_t>(previewPhotosArr.size());
  // With no pages the upper bound below would be -1, and std::clamp is undefined when its bounds
  // are reversed.
  if (!(width > 0) || pages == 0) {
    currentIndex = 0;
    return;
  }
  // Cuts off the fraction, so a page counts only once its left edge is reached: at width 375,
  // offset 740 is still page 1 and 750 is page 2. With five pages, a bounce to -50 gives 0 and one
  // to 1600 gives 4.
  const double page = std::trunc(view.contentOffset().x / width);
  currentIndex = static_cast<int64_t>(std::clamp(page, 0.0, static_cast<double>(pages - 1)));
}

void TLPhotoPreviewCollectionViewController::ScrollViewDidEndDecelerating(plat::ui::ScrollView&) {
  // The mark waits for the scroll to come to rest, although currentIndex already changes on the
  // way.
  _updateTopBarStatus();
}

void TLPhotoPreviewCollectionViewController::_updateTopBarStatus() {
  if (currentIndex >= 0 && currentIndex < static_cast<int64_t>(previewPhotosArr.size())) {
    selectedButton->SetSelected(previewPhotosArr[currentIndex]->isSelect);
  }
}

void TLPhotoPreviewCollectionViewController::_updateBottomSendImageCountButton() {
  auto weak = Weak();
  // Runs later on the main queue and reads the selection size then, so several changes in a row
  // end with the latest count. The controller may be gone by that time, hence the weak handle.
  plat::dispatch::Main()->Async([weak] {
    auto s = weak.lock();
    if (!s || !s->bottomView) return;
    TLUpdateSendCountBadge(s->selectedImageCount, *s->bottomView, *s->sendButton, s->selectedArr->size(), [weak] {
      if (auto me = weak.lock()) me->sendImageMessageButton();
    });
  });
}

void TLPhotoPreviewCollectionViewController::isSelectedButtonAction() {
  TLAssetModelPtr model = currentIndex >= 0 && currentIndex < static_cast<int64_t>(previewPhotosArr.size())
                              ? previewPhotosArr[currentIndex]
                              : nullptr;
  // A photo whose preview cannot be had is neither chosen nor released; the notice appears and the
  // selection stays as it was.
  if (!model || !model->previewImage()) {
    TLShowPhotoOnCloudNotice();
    return;
  }
  if (selectedButton->selected()) {
    // Compares pointers, not photos, so the page list and the selection must hold the same model
    // objects for a release to find its entry.
    selectedArr->erase(std::remove(selectedArr->begin(), selectedArr->end(), model), selectedArr->end());
    model->isSelect = false;
    if (selectedArr->empty()) sendButton->SetEnabled(false);
    // Reads isSelect back into the mark, so it has to follow the assignment above.
    _updateTopBarStatus();
  } else if (selectedArr->size() >= kTLMaxChosenPhotos) {
    // With nine chosen, a tap on a tenth only brings up the alert; list, model and mark stay
    // unchanged.
    showAlertWithMessage(kTLTooManyPhotos);
  } else {
    animationWithLayer(selectedButton->layer());
    model->isSelect = true;
    selectedArr->push_back(model);
    sendButton->SetEnabled(true);
    _updateTopBarStatus();
  }
  _updateBottomSendImageCountButton();
}

void TLPhotoPreviewCollectionViewController::fullBtnCliced() {
  fullButton->SetSelected(!fullButton->selected());
  // Turning the switch on also chooses the shown photo if its mark is off, by the same path as a
  // tap on the mark, so the limit and the notices apply here too. Turning it off releases nothing.
  if (fullButton->selected() && !selectedButton->selected()) isSelectedButtonAction();
  ShowFullState();
}

void TLPhotoPreviewCollectionViewController::backButtonAction() {
  // Called before the pop, so the picker has the current selection and switch state by the time it
  // reappears. Without a handler the page just closes.
  if (finishPreviewAndBackPhotosPicker) finishPreviewAndBackPhotosPicker(selectedArr, allPhotosArr, fullButton->selected());
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

void TLPhotoPreviewCollectionViewController::sendImageMessageButton() {
  // Reached from both the Send button and the count badge. The handler runs before the dismissal
  // starts and gets the shared list itself, not a copy.
  if (finishiPreviewAndSendImage) finishiPreviewAndSendImage(selectedArr, fullButton->selected());
  // Closes the whole presented stack.
  DismissViewController(true);
}

void TLPhotoPreviewCollectionViewController::showAlertWithMessage(const std::string& message) {
  TLShowPhotoAlertWithMessage(*this, message);
}

void TLPhotoPreviewCollectionViewController::animationWithLayer(plat::ui::Layer& layer) {
  TLAnimateSelectMark(layer);
}

void TLPhotoPreviewCollectionViewController::singleTap() {
  topView->SetHidden(!topView->hidden());
  // Copies the top bar's new state instead of toggling its own, so the two bars cannot get out of
  // step.
  bottomView->SetHidden(topView->hidden());
}
