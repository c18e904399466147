// The profile of one public-service account: a header with its portrait,
// name and number, its detail rows, the notification switch while it is
// followed, and the follow, enter and unfollow buttons.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "messaging/client/services/public_service_profile.h"
#include "messaging/ui/screens/public_service/public_service_profile_cells.h"
#include "platform/ui/alert.h"
#include "platform/ui/table_view.h"

class TLPublicServiceProfileViewController : public plat::ui::TableViewController,
                                             public plat::ui::ActionSheetDelegate,
                                             public TLPublicServiceProfileViewUrlDelegate,
                                             public TLPublicServiceProfileActionDelegate {
 public:
  using RowArrays = std::vector<std::vector<plat::ui::TableViewCellPtr>>;

  TLPublicServiceProfileViewController() = default;
  static std::shared_ptr<TLPublicServiceProfileViewController> init();
  void setup();

  std::shared_ptr<TLPublicServiceProfile> serviceProfile;
  int64_t portraitStyle = 0;
  bool fromConversation = false;
  std::shared_ptr<TLPublicServiceProfileActionCell> actionCell;
  std::shared_ptr<TLPublicServiceProfileRcvdMsgCell> rcvdMsgCell;

  // Keeps the profile, builds the header and sets the title.
  void setServiceProfile(std::shared_ptr<TLPublicServiceProfile> profile);
  plat::ui::ViewPtr getTableViewHeader();
  // Built on first use, kept until dropped.
  const RowArrays& cellCollections();
  void dropCellCollections() { cells_.reset(); }

  void subscribePublicService();
  void unsubscribePublicService();
  void enterPublicServiceConversation();
  void gotoUrl(const std::string& url) override;
  void onOptionButtonPressed();
  void ClickedButtonAtIndex(plat::ui::ActionSheet& sheet, long index) override;
  void onAction() override {}

  void ViewWillAppear(bool animated) override;
  long NumberOfSections(plat::ui::TableView& table) override;
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForHeader(plat::ui::TableView&, long) override { return 20; }
  std::optional<plat::ui::ViewPtr> ViewForHeader(plat::ui::TableView& table, long section) override;

 private:
  std::weak_ptr<TLPublicServiceProfileViewController> weakSelf();
  void rebuild();
  void changeFollowing(bool follow);
  void followingChanged();
  std::optional<RowArrays> cells_;
};
