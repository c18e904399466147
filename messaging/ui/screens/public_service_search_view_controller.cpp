/*
 * Runs a keyword search for public-service accounts through the messaging client and lists the
 * hits in a second table laid over the screen's own, below the search bar. This object answers for
 * both tables, so the table callbacks first ask isResults which one is calling. The key and the
 * results are the shared state: typing sets the key, startSearch sends it, and the client's answer
 * fills the results on the main queue. A change of either reloads the results table. Starting to
 * edit again drops the old hits and brings back the tappable search row.
 */
#include "messaging/ui/screens/public_service_search_view_controller.h"

#include <algorithm>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/setting_view_controller.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"

namespace {
// Shared by the search row, the header that holds it and the hint cell, so the row fills its
// header exactly.
constexpr double kItemHeight = 50;
}  // namespace

std::shared_ptr<TLPublicServiceSearchViewController> TLPublicServiceSearchViewController::init() {
  return std::make_shared<TLPublicServiceSearchViewController>();
}

void TLPublicServiceSearchViewController::ViewDidLoad() {
  TableViewController::ViewDidLoad();
  // shared_from_this needs an owning shared_ptr, so the screen has to be made through init() or
  // another shared_ptr.
  auto self = std::static_pointer_cast<TLPublicServiceSearchViewController>(shared_from_this());
  mySearchBar = plat::ui::SearchBar::Create();
  mySearchBar->SetDelegate(std::static_pointer_cast<plat::ui::SearchBarDelegate>(self));
  mySearchBar->SetAutocapitalizationType(plat::ui::AutocapitalizationType::kNone);
  // layoutResults reads this height as the top of the results table, so the bar needs its frame
  // before that call.
  mySearchBar->SetFrame({{0, 0}, mySearchBar->SizeThatFits(tableView()->bounds().size)});
  if (auto* nav = navigationController()) {
    if (auto tint = nav->navigationBar().barTintColor()) nav->view()->SetBackgroundColor(*tint);
  }
  tableView()->SetTableHeaderView(mySearchBar);
  mySearchDisplayController = std::make_unique<plat::ui::SearchDisplayController>(
      mySearchBar, std::static_pointer_cast<plat::ui::ViewController>(self));
  mySearchDisplayController->SetDelegate(std::static_pointer_cast<plat::ui::SearchDisplayDelegate>(self));
  searchResultsTableView = plat::ui::TableView::Create();
  searchResultsTableView->SetDataSource(std::static_pointer_cast<plat::ui::TableViewDataSource>(self));
  searchResultsTableView->SetTableDelegate(std::static_pointer_cast<plat::ui::TableViewDelegate>(self));
  tableView()->AddSubview(searchResultsTableView);
  layoutResults();
  tableView()->SetTableFooterView(plat::ui::View::Create());
  searchResultsTableView->SetTableFooterView(plat::ui::View::Create());
  searchResultsTableView->SetSeparatorStyle(plat::ui::TableViewCellSeparatorStyle::kNone);
  SetTitle(tlkit::Localized("SearchPublicService"));
}

// The bounds and the inset can change after loading, for instance on rotation, so the results
// table is fitted again after each layout.
void TLPublicServiceSearchViewController::ViewDidLayoutSubviews() {
  TableViewController::ViewDidLayoutSubviews();
  layoutResults();
}

void TLPublicServiceSearchViewController::layoutResults() {
  // Below the search bar down to the bottom of what the table shows: a bar
  // over the table insets it, and the results must not run past the screen.
  const plat::ui::Rect b = tableView()->bounds();
  const plat::ui::EdgeInsets inset = tableView()->contentInset();
  const double top = mySearchBar ? mySearchBar->frame().size.height : 0;
  // With bounds 667 high, a top inset of 64, no bottom inset and a bar of 44, the results get 667
  // - 64 - 0 - 44 = 559 points. Insets larger than the bounds would give a negative height, hence
  // the floor of 0.
  const double height = std::max(0.0, b.size.height - inset.top - inset.bottom - top);
  if (searchResultsTableView) searchResultsTableView->SetFrame({0, top, b.size.width, height});
}

void TLPublicServiceSearchViewController::setSearchResults(
    std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>> results) {
  // Nullopt means no answer is held, an empty list that a search found nothing. hasResults treats
  // both alike.
  searchResults_ = std::move(results);
  if (searchResultsTableView) searchResultsTableView->ReloadData();
}

// Built on first use and then kept: typing, hiding and the header callback must all act on the one
// view that is on screen.
std::shared_ptr<TLSearchItemView> TLPublicServiceSearchViewController::item() {
  if (!searchItem) {
    searchItem = TLSearchItemView::initWithFrame({0, 0, 320, kItemHeight});
    searchItem->delegate = std::static_pointer_cast<TLSearchItemDelegate>(
        std::static_pointer_cast<TLPublicServiceSearchViewController>(shared_from_this()));
  }
  return searchItem;
}

void TLPublicServiceSearchViewController::TextDidChange(plat::ui::SearchBar&, const std::string& text) {
  // The key is set before the reload because the section and row counts depend on it. Once it is
  // set it stays set: clearing the bar leaves an empty string, not nullopt.
  searchKey = text;
  layoutResults();
  item()->setKeyContent(text);
  if (searchResultsTableView) searchResultsTableView->ReloadData();
}

void TLPublicServiceSearchViewController::TextDidBeginEditing(plat::ui::SearchBar&) {
  layoutResults();
  // Hits of the previous search would no longer match what is being typed. Dropping them also
  // gives the header its height back, and the next line undoes the hiding done by startSearch.
  setSearchResults(std::nullopt);
  item()->SetHidden(false);
}

void TLPublicServiceSearchViewController::SearchButtonClicked(plat::ui::SearchBar&) { startSearch(); }

void TLPublicServiceSearchViewController::onSearchItemTapped() { startSearch(); }

void TLPublicServiceSearchViewController::DidEndSearch(plat::ui::SearchDisplayController& controller) {
  // Ending a search may take the bar out of the table: put it back.
  const auto& bar = controller.searchBar();
  if (bar && bar->superview() != tableView().get()) tableView()->AddSubview(bar);
}

void TLPublicServiceSearchViewController::startSearch() {
  // The search key before any typing is nil, which the client forbids.
  if (!searchKey) return;
  if (auto w = plat::ui::Application::Shared().keyWindow()) w->EndEditing(true);
  // Placed on the screen's own table, so both callbacks below must name that same table to take it
  // off.
  auto overlay = plat::ui::ProgressOverlay::ShowOnView(*tableView(), true);
  overlay->SetLabelText(tlkit::Localized("Searching"));
  item()->SetHidden(true);
  // A pending search must not keep a closed screen alive. If the screen is gone when the answer
  // comes, the answer is dropped.
  std::weak_ptr<TLPublicServiceSearchViewController> weak =
      std::static_pointer_cast<TLPublicServiceSearchViewController>(shared_from_this());
  TLIMClient::sharedTLIMClient().searchPublicService(
      1, *searchKey,
      [weak](std::vector<std::shared_ptr<TLPublicServiceProfile>> found) {
        // Views are touched on the main queue only, so the answer hops there first. The lambda is
        // mutable because a const capture would be copied, not moved, into setSearchResults.
        plat::dispatch::Main()->Async([weak, found = std::move(found)]() mutable {
          auto self = weak.lock();
          if (!self) return;
          self->setSearchResults(std::move(found));
          plat::ui::ProgressOverlay::HideForView(*self->tableView(), true);
        });
      },
      [weak](int32_t) {
        // A failure takes the overlay off and leaves the stored results as they were.
        plat::dispatch::Main()->Async([weak] {
          if (auto self = weak.lock()) plat::ui::ProgressOverlay::HideForView(*self->tableView(), true);
        });
      });
}

long TLPublicServiceSearchViewController::NumberOfSections(plat::ui::TableView& table) {
  if (!isResults(table)) return 0;
  return searchKey ? 1 : 0;
}

long TLPublicServiceSearchViewController::NumberOfRows(plat::ui::TableView& table, long) {
  if (!isResults(table) || !searchKey) return 0;
  // Three hits give 3 rows. Nullopt or an empty list gives 1, the hint cell, to which HeightForRow
  // gives no height, so the header is what the user sees.
  return hasResults() ? static_cast<long>(searchResults_->size()) : 1;
}

plat::ui::TableViewCellPtr TLPublicServiceSearchViewController::CellForRow(plat::ui::TableView& table,
                                                                           const plat::ui::IndexPath& path) {
  if (!isResults(table)) return nullptr;
  // The row check also catches a path beyond the current list, which would otherwise read past its
  // end.
  if (!hasResults() || path.row >= static_cast<long>(searchResults_->size())) {
    const plat::ui::Rect b = table.bounds();
    return TLPublicServiceSearchHintCell::initWithFrame({b.origin.x, b.origin.y, b.size.width, kItemHeight});
  }
  auto cell = std::dynamic_pointer_cast<TLPublicServiceListViewCell>(table.DequeueReusableCell(kListCellIdentifier));
  if (!cell) cell = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, kListCellIdentifier);
  const auto& account = (*searchResults_)[static_cast<size_t>(path.row)];
  cell->searchKey = searchKey.value_or("");
  cell->setName(account->name);
  cell->setDescription(account->introduction);
  cell->setPortraitUrl(account->portraitUrl);
  cell->UpdateConstraintsIfNeeded();
  return cell;
}

// Measures a row by filling a cell that is kept out of the table with the same texts, laying it
// out at the table's width and asking for its smallest fitting height. A fixed 19 is added, so a
// content height of 44 gives a row of 63.
std::optional<double> TLPublicServiceSearchViewController::HeightForRow(plat::ui::TableView& table,
                                                                        const plat::ui::IndexPath& path) {
  if (!isResults(table)) return 0;
  if (!hasResults() || path.row >= static_cast<long>(searchResults_->size())) return 0;
  // A reference into the map: the first call inserts an empty slot and the next line fills it for
  // later calls. The cast after it is unchecked, so whatever is stored under this identifier must
  // be a TLPublicServiceListViewCell.
  auto& slot = offscreenCells_[kListCellIdentifier];
  if (!slot) slot = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, {});
  auto cell = std::static_pointer_cast<TLPublicServiceListViewCell>(slot);
  const auto& account = (*searchResults_)[static_cast<size_t>(path.row)];
  cell->headerImageView->SetImage(plat::ui::Image::Named("searchItem"));
  cell->searchKey = searchKey.value_or("");
  cell->setName(account->name);
  cell->setDescription(account->introduction);
  cell->UpdateConstraintsIfNeeded();
  // The width goes in before the layout, since text that wraps gets its height from the width.
  cell->SetBounds({0, 0, table.bounds().size.width, cell->bounds().size.height});
  cell->LayoutIfNeeded();
  return cell->contentView()->SystemLayoutSizeFittingSize(plat::ui::kLayoutFittingCompressedSize).height + 19;
}

std::optional<double> TLPublicServiceSearchViewController::HeightForHeader(plat::ui::TableView& table, long section) {
  if (!isResults(table) || section != 0) return 0;
  // The search row shows only while there are no hits. With hits the header shrinks to 0 and the
  // accounts start at the top.
  return hasResults() ? 0 : kItemHeight;
}

std::optional<plat::ui::ViewPtr> TLPublicServiceSearchViewController::ViewForHeader(plat::ui::TableView& table,
                                                                                    long section) {
  // This is a filled optional holding a null view, which is not the same as returning nullopt.
  if (!isResults(table) || section != 0) return plat::ui::ViewPtr{};
  auto view = item();
  view->setKeyContent(searchKey.value_or(""));
  return plat::ui::ViewPtr(view);
}

void TLPublicServiceSearchViewController::DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) {
  // Without hits the one row is the hint cell, which has no account to open.
  if (!isResults(table) || !hasResults() || path.row >= static_cast<long>(searchResults_->size())) return;
  auto profile = TLPublicServiceProfileViewController::init();
  profile->setServiceProfile((*searchResults_)[static_cast<size_t>(path.row)]);
  if (auto* nav = navigationController()) nav->PushViewController(profile, true);
}
