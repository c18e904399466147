// Finding public-service accounts by keyword: a search bar over an empty
// table; while typing, the results table shows the "搜索: " row; a search
// through the client lists the accounts found, and choosing one opens its
// profile.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/services/public_service_profile.h"
#include "messaging/ui/screens/public_service_search_parts.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_view.h"

class TLPublicServiceSearchViewController : public plat::ui::TableViewController,
                                            public plat::ui::SearchBarDelegate,
                                            public plat::ui::SearchDisplayDelegate,
                                            public TLSearchItemDelegate {
 public:
  static constexpr const char* kListCellIdentifier = "public account list view cell";
  static std::shared_ptr<TLPublicServiceSearchViewController> init();

  std::shared_ptr<plat::ui::SearchBar> mySearchBar;
  std::unique_ptr<plat::ui::SearchDisplayController> mySearchDisplayController;
  // The display controller of this platform has no table of its own: the
  // screen owns it, under the search bar.
  std::shared_ptr<plat::ui::TableView> searchResultsTableView;
  std::shared_ptr<TLSearchItemView> searchItem;
  const std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>>& searchResults() const {
    return searchResults_;
  }
  // Reloads the results table.
  void setSearchResults(std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>> results);
  // Nil until the user first types.
  std::optional<std::string> searchKey;
  std::map<std::string, std::shared_ptr<plat::ui::TableViewCell>>& offscreenCells() { return offscreenCells_; }

  void ViewDidLoad() override;
  void ViewDidLayoutSubviews() override;

  // Search bar and display controller.
  void TextDidChange(plat::ui::SearchBar& bar, const std::string& text) override;
  void TextDidBeginEditing(plat::ui::SearchBar& bar) override;
  void SearchButtonClicked(plat::ui::SearchBar& bar) override;
  void DidEndSearch(plat::ui::SearchDisplayController& controller) override;

  // Both tables; the screen's own has nothing.
  long NumberOfSections(plat::ui::TableView& table) override;
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForHeader(plat::ui::TableView& table, long section) override;
  std::optional<plat::ui::ViewPtr> ViewForHeader(plat::ui::TableView& table, long section) override;
  void DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;

  void onSearchItemTapped() override;
  // Without a key (nothing typed yet) does nothing.
  void startSearch();

 private:
  // The results table fills the table below the search bar.
  void layoutResults();
  bool isResults(const plat::ui::TableView& table) const { return &table == searchResultsTableView.get(); }
  bool hasResults() const { return searchResults_ && !searchResults_->empty(); }
  std::shared_ptr<TLSearchItemView> item();
  std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>> searchResults_;
  std::map<std::string, std::shared_ptr<plat::ui::TableViewCell>> offscreenCells_;
};
