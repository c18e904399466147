// The public-service accounts the user follows, in sections by the first
// pinyin initial of their names, with an index of the letters present; a
// tap opens the account's conversation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/services/public_service_profile.h"
#include "platform/ui/table_view.h"

using TLPublicServiceProfilePtr = std::shared_ptr<TLPublicServiceProfile>;

// The pinyin initials of a name, one upper-case character per UTF-16 unit:
// a Chinese character's initial letter, any other unit's low byte as a
// Latin-1 character (so the text stays UTF-8); a unit whose low byte is 0
// gives nothing. None for an absent name.
std::optional<std::string> TLPinyinInitials(const std::optional<std::string>& name);

// The accounts grouped by initial: a letter's section keeps the accounts
// whose initials begin with it, in list order; the accounts whose initials
// begin with anything else are in "#"; an empty or absent name is in none.
struct TLPublicServiceSections {
  std::map<std::string, std::vector<TLPublicServiceProfilePtr>> allFriends;
  std::vector<std::string> allKeys;  // sorted: "#" first
  std::vector<TLPublicServiceProfilePtr> tempOtherArr;
};
TLPublicServiceSections TLGroupPublicServices(const std::vector<TLPublicServiceProfilePtr>& accounts);

class TLPublicServiceListViewController : public plat::ui::TableViewController {
 public:
  std::vector<TLPublicServiceProfilePtr> friends;
  std::vector<std::string> keys;
  std::map<std::string, std::vector<TLPublicServiceProfilePtr>> allFriends;
  std::vector<std::string> allKeys;
  std::vector<TLPublicServiceProfilePtr> tempOtherArr;
  bool hideSectionHeader = false;

  void ViewDidLoad() override;
  void getAllData();
  std::optional<std::string> hanZiToPinYinWithString(const std::optional<std::string>& name) const {
    return TLPinyinInitials(name);
  }
  // Also replaces tempOtherArr and allKeys; main thread only. A load still
  // under way then no longer publishes its older grouping over these.
  std::optional<std::map<std::string, std::vector<TLPublicServiceProfilePtr>>> sortedArrayWithPinYinDic(
      const std::optional<std::vector<TLPublicServiceProfilePtr>>& accounts);

  long NumberOfSections(plat::ui::TableView& table) override;
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView&, const plat::ui::IndexPath&) override { return 72; }
  std::optional<std::vector<std::string>> SectionIndexTitles(plat::ui::TableView& table) override;
  std::optional<std::string> TitleForHeader(plat::ui::TableView& table, long section) override;
  void DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;

 private:
  const std::vector<TLPublicServiceProfilePtr>* Section(long section) const;
  // Bumped by each load and each grouping published on main: a load publishes
  // only while it is the newest, as loads end in any order on the global queue.
  uint64_t generation_ = 0;
};
