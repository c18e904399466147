/*
 * Lists photo albums and turns the picker's choice into images for a delegate. A tapped row builds
 * a photos picker, fills it with the album's photos, gives it the closure from photoSendHandler
 * and pushes it. When the picker sends, that closure asks for the byte size of each photo and
 * gathers the answers on the main queue in a shared PhotoSend. The last answer decides between
 * full and preview images and calls the delegate. The send holds what it needs itself, so the list
 * may go away once it has started.
 */
#include "messaging/ui/screens/photos/album_list_view_controller.h"

#include <atomic>

#include "messaging/ui/photos/asset_model.h"
#include "messaging/ui/photos/photos_picker_controller.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::Rect;

namespace {
const char kAlbumCellIdentifier[] = "cell";
}  // namespace

// ---- TLAlbumTableCell ----

void TLAlbumTableCell::configCellWithItem(const TLAlbumModelPtr& album) {
  // Aspect fill lets a picture that is not square reach beyond the image view, so clipping keeps
  // it out of the text.
  auto image = imageView();
  image->SetClipsToBounds(true);
  image->SetContentMode(plat::ui::ContentMode::kScaleAspectFill);
  // CellForRow passes null for a row outside the list; the text and picture are then left as they
  // are.
  if (!album) return;
  // An album "Camera Roll" with 120 photos reads "Camera Roll  (120)".
  const std::string count = "  (" + std::to_string(album->count) + ")";
  plat::ui::AttributedString text(album->albumName + count,
                                  {.font = plat::ui::Font::SystemFont(16), .foregroundColor = Color::Black()});
  // Ranges count UTF-16 units, not the bytes of the string: 旅行 is 6 bytes but 2 units. For "Camera
  // Roll  (120)" the grey part starts at 11 and is 7 long.
  text.SetAttributes({plat::ui::Utf16Length(album->albumName), plat::ui::Utf16Length(count)},
                     {.font = plat::ui::Font::SystemFont(16), .foregroundColor = Color::LightGray()});
  textLabel()->SetAttributedText(text);
  // The album's asset comes in one of two kinds, a fetch result or an assets group, and the cast
  // tells which. Any other object, or none, clears the picture.
  if (auto fetch = std::dynamic_pointer_cast<plat::photos::FetchResult>(album->asset)) {
    // Cleared before the request, so a reused cell does not show another album's picture while the
    // thumbnail is loading, or for good when the album is empty.
    image->SetImage(nullptr);
    if (fetch->assets().empty()) return;
    // The thumbnail may arrive after the cell is gone; the weak pointer lets the answer be dropped
    // and keeps the request from holding the cell.
    std::weak_ptr<TLAlbumTableCell> weak = std::static_pointer_cast<TLAlbumTableCell>(shared_from_this());
    TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(fetch->assets().back(), kImageSide, kImageSide,
                                                             [weak](TLPhotoImagePtr thumbnail) {
                                                               if (auto cell = weak.lock())
                                                                 cell->imageView()->SetImage(std::move(thumbnail));
                                                             });
  } else if (auto group = std::dynamic_pointer_cast<plat::photos::AssetsGroup>(album->asset)) {
    auto poster = group->posterImage();
    // A group hands out its poster directly, without a callback; one without a poster gives an
    // empty picture.
    image->SetImage(poster ? plat::ui::Image::FromBitmap(std::move(*poster)) : nullptr);
  } else {
    image->SetImage(nullptr);
  }
}

void TLAlbumTableCell::LayoutSubviews() {
  TableViewCell::LayoutSubviews();
  auto image = imageView();
  image->SetFrame(Rect(0, 0, kImageSide, kImageSide));
  image->SetCenter({image->frame().size.width / 2, image->frame().size.height / 2});
  // Only x is changed, so the rest of the label's frame comes from the base layout, which
  // therefore has to run first. The text starts at 0 + 65 + 12 = 77.
  Rect text = textLabel()->frame();
  text.origin.x = image->frame().origin.x + image->frame().size.width + kTextGap;
  textLabel()->SetFrame(text);
}

// ---- TLAlumListTableViewController ----

std::shared_ptr<TLAlumListTableViewController> TLAlumListTableViewController::Create() {
  return std::make_shared<TLAlumListTableViewController>();
}

void TLAlumListTableViewController::ViewDidLoad() {
  TableViewController::ViewDidLoad();
  setAuthorizationStatusAuthorized();
  std::weak_ptr<TLAlumListTableViewController> weak =
      std::static_pointer_cast<TLAlumListTableViewController>(shared_from_this());
  auto cancel = plat::ui::BarButtonItem::WithTitle(tlkit::Localized("Cancel"), [weak] {
    if (auto s = weak.lock()) s->dismissCurrentModelViewController();
  });
  navigationItem().rightBarButtonItem = cancel;
  SetTitle(tlkit::Localized("Albums"));
  navigationItem().title = title();
  auto table = tableView();
  table->SetTableFooterView(plat::ui::View::Create());
  table->SetRowHeight(kRowHeight);
}

// Checked once, while the view loads. With access nothing is added and accessNotice stays null;
// without it the notice is laid over the table.
void TLAlumListTableViewController::setAuthorizationStatusAuthorized() {
  if (TLAssetHelper::shareAssetHelper()->hasAuthorizationStatusAuthorized()) return;
  auto label = plat::ui::Label::Create();
  label->SetFrame(Rect(8, 64, view()->frame().size.width - 16, 100));
  label->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  // Zero means no limit, so a long translation of the notice can wrap.
  label->SetNumberOfLines(0);
  label->SetFont(plat::ui::Font::SystemFont(16));
  label->SetTextColor(Color::Black());
  label->SetText(tlkit::Localized("PhotoAccessRight"));
  view()->AddSubview(label);
  accessNotice = label;
}

void TLAlumListTableViewController::dismissCurrentModelViewController() { DismissViewController(true); }

long TLAlumListTableViewController::NumberOfRows(plat::ui::TableView&, long) {
  return static_cast<long>(libraryList.size());
}

plat::ui::TableViewCellPtr TLAlumListTableViewController::CellForRow(plat::ui::TableView& table,
                                                                     const plat::ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<TLAlbumTableCell>(table.DequeueReusableCell(kAlbumCellIdentifier));
  if (!cell) cell = plat::ui::View::Make<TLAlbumTableCell>(kAlbumCellIdentifier);
  cell->SetAccessoryType(plat::ui::TableViewCellAccessory::kDisclosureIndicator);
  const long row = path.row;
  // The bounds check turns a row that is no longer in the list into a null album instead of
  // reading past the end.
  cell->configCellWithItem(row >= 0 && row < static_cast<long>(libraryList.size()) ? libraryList[row] : nullptr);
  return cell;
}

void TLAlumListTableViewController::DidSelectRow(plat::ui::TableView&, const plat::ui::IndexPath& path) {
  const long row = path.row;
  if (row < 0 || row >= static_cast<long>(libraryList.size())) return;
  const TLAlbumModelPtr album = libraryList[row];
  auto picker = TLPhotosPickerController::imagePickerViewController();
  picker->count = album->count;
  // The closure refers to local variables, so it relies on getPhotosOfGroup calling it before
  // returning; the picker then has its photos and title when it is pushed.
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(album->asset, [&](std::vector<TLAssetModelPtr> photos) {
    picker->assetArray = std::move(photos);
    picker->SetTitle(album->albumName);
  });
  // Set before the push, so the picker cannot appear without a way to send.
  picker->sendPhotosBlock = photoSendHandler();
  if (auto* nav = navigationController()) nav->PushViewController(picker, true);
}

namespace {

// One send: the sizes gathered on the main queue until the last answer.
struct PhotoSend {
  std::vector<TLAssetModelPtr> models;
  bool full = false;
  std::weak_ptr<TLAlbumListViewControllerDelegate> delegate;
  double total = 0;
  size_t pending = 0;

  // The limit is exclusive: 30,000,000 + 19,999,999 bytes go out at full size, one byte more and
  // all photos go out as previews. The choice covers the whole send, never single photos.
  void Finish() {
    const bool useFull = full && total < TLAlumListTableViewController::kFullImageLimitBytes;
    std::vector<std::shared_ptr<plat::ui::Image>> images;
    for (const auto& m : models) {
      // Null models and models without the wanted image are left out; the rest keep the order in
      // which they were chosen.
      if (!m) continue;
      if (auto image = useFull ? m->originImage() : m->previewImage()) images.push_back(std::move(image));
    }
    // The delegate gets the user's flag as it was set, even if the limit led to previews, and a
    // null controller. If the delegate is gone, the images are dropped.
    if (auto d = delegate.lock()) d->albumListViewController(nullptr, images, full);
  }
  // Size answers come here through the main queue, so the total and the counter need no lock as
  // long as the handler is called there too.
  void Answered(double bytes) {
    total += bytes;
    if (--pending == 0) Finish();
  }
};

// The helper answers these kinds only; any other object is not waited for.
bool SizeIsAnswered(const plat::photos::ObjectPtr& asset) {
  return std::dynamic_pointer_cast<plat::photos::Asset>(asset) ||
         std::dynamic_pointer_cast<plat::photos::LibraryAsset>(asset);
}

}  // namespace

// The delegate is taken weakly when the picker sends, not the list: the
// picker dismisses the list right after, and the images follow the last
// size answer.
std::function<void(std::vector<TLAssetModelPtr>, bool)> TLAlumListTableViewController::photoSendHandler() {
  std::weak_ptr<TLAlumListTableViewController> weak =
      std::static_pointer_cast<TLAlumListTableViewController>(shared_from_this());
  return [weak](std::vector<TLAssetModelPtr> models, bool full) {
    auto list = weak.lock();
    // The list has to be alive when the send starts, since the delegate is read from it; after
    // that it is no longer needed.
    if (!list) return;
    auto send = std::make_shared<PhotoSend>();
    send->models = std::move(models);
    send->full = full;
    send->delegate = list->delegate;
    // Worked through for two photos: the count goes 1, 2, 3, the closing Answered(0) takes one
    // off, and the second size answer brings it to 0 and runs Finish. With no photos, or none
    // whose size is answered, the closing call itself runs Finish.
    send->pending = 1;  // held until every request is out
    for (const auto& m : send->models) {
      // A model skipped here adds nothing to the total but stays in the send, so Finish can still
      // include its image.
      if (!m || !SizeIsAnswered(m->asset)) continue;
      ++send->pending;
      // Each request shares ownership of the send, which keeps it alive until its last answer. The
      // hop to the main queue is made whichever thread the helper answers on.
      TLAssetHelper::shareAssetHelper()->getAssetDataSizeWithAsset(m->asset, [send](double bytes) {
        plat::dispatch::Main()->Async([send, bytes] { send->Answered(bytes); });
      });
    }
    send->Answered(0);
  };
}
