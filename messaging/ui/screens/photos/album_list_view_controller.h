// The first screen of sending photos from the library: one row per album;
// an album pushes the photos picker, whose send comes back here and leaves
// as preview-sized or full-sized images for the delegate.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "messaging/ui/photos/asset_helper.h"
#include "messaging/ui/screens/picker_delegates.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

// A row: the album's picture at the left edge, then its name and count.
class TLAlbumTableCell : public plat::ui::TableViewCell {
 public:
  static constexpr double kImageSide = 65;
  static constexpr double kTextGap = 12;
  explicit TLAlbumTableCell(std::string reuseIdentifier)
      : TableViewCell(plat::ui::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {}
  void configCellWithItem(const TLAlbumModelPtr& album);
  void LayoutSubviews() override;
};

class TLAlumListTableViewController : public plat::ui::TableViewController {
 public:
  // Full size is used only below this total of the chosen photos' bytes.
  static constexpr double kFullImageLimitBytes = 50000000;
  static constexpr double kRowHeight = 65;

  // init: no albums yet.
  static std::shared_ptr<TLAlumListTableViewController> Create();

  std::vector<TLAlbumModelPtr> libraryList;
  std::weak_ptr<TLAlbumListViewControllerDelegate> delegate;
  // Shown over the table without access to the library.
  std::shared_ptr<plat::ui::Label> accessNotice;

  void setLibraryList(std::vector<TLAlbumModelPtr> list) { libraryList = std::move(list); }
  void dismissCurrentModelViewController();
  // What the photos picker calls on send: the chosen models and its flag.
  std::function<void(std::vector<TLAssetModelPtr>, bool)> photoSendHandler();

  void ViewDidLoad() override;
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView&, const plat::ui::IndexPath&) override { return kRowHeight; }
  void DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;

 private:
  void setAuthorizationStatusAuthorized();
};
