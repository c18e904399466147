// A position in a list: section and row (tables) or item (collections).
#pragma once

#include <compare>
#include <string>
#include <map>
#include <vector>

namespace plat::ui {

struct IndexPath {
  long section = 0;
  long row = 0;
  static IndexPath ForRow(long row, long section) { return {section, row}; }
  static IndexPath ForItem(long item, long section) { return {section, item}; }
  long item() const { return row; }
  auto operator<=>(const IndexPath&) const = default;
};

// One batch of list changes, checked against the data source's new counts
// and turned into where each old row went.
struct ListUpdate {
  std::vector<IndexPath> inserted, deleted, reloaded;
  std::vector<std::pair<IndexPath, IndexPath>> moved;
  std::vector<long> inserted_sections, deleted_sections, reloaded_sections;

  bool empty() const;
  // Old path -> new path for the rows that survive (reloaded ones and those
  // of reloaded sections are left out: they are asked for again). False with
  // the reason when the batch and the counts disagree.
  bool Map(const std::vector<long>& old_counts, const std::vector<long>& new_counts,
           std::map<IndexPath, IndexPath>* moved_to, std::string* why) const;
};

// The visible cells that survive an update, under their new paths; the
// others go to `drop` (the reuse queue).
template <class Cell, class Drop>
std::map<IndexPath, Cell> CarryOver(std::map<IndexPath, Cell>& visible, const std::map<IndexPath, IndexPath>& moved_to,
                                    Drop drop) {
  std::map<IndexPath, Cell> kept;
  for (auto& [p, cell] : visible) {
    auto it = moved_to.find(p);
    if (it == moved_to.end()) {
      drop(cell);
    } else {
      kept[it->second] = cell;
    }
  }
  return kept;
}

}  // namespace plat::ui
