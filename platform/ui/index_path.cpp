/*
 * Checks a batch of row and section changes against the row counts before and after, and works out
 * where each surviving row lands. Deletes, reloads and move sources are old positions; inserts and
 * move targets are new ones. Map settles the sections first, then claims the slots named by
 * inserts and moves, then fills the free slots with the remaining old rows in order. CarryOver
 * uses the resulting map to keep visible cells.
 */
#include "platform/ui/index_path.h"

#include <algorithm>
#include <optional>
#include <set>

namespace plat::ui {

bool ListUpdate::empty() const {
  return inserted.empty() && deleted.empty() && reloaded.empty() && moved.empty() && inserted_sections.empty() &&
         deleted_sections.empty() && reloaded_sections.empty();
}

bool ListUpdate::Map(const std::vector<long>& old_counts, const std::vector<long>& new_counts,
                     std::map<IndexPath, IndexPath>* out, std::string* why) const {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  const long old_n = static_cast<long>(old_counts.size()), new_n = static_cast<long>(new_counts.size());
  // Sets drop duplicates, so a section listed twice counts once in the section sum below.
  std::set<long> del_s(deleted_sections.begin(), deleted_sections.end());
  std::set<long> ins_s(inserted_sections.begin(), inserted_sections.end());
  std::set<long> rel_s(reloaded_sections.begin(), reloaded_sections.end());
  for (long s : del_s) {
    if (s < 0 || s >= old_n) return fail("deleted section " + std::to_string(s) + " does not exist");
  }
  for (long s : rel_s) {
    if (s < 0 || s >= old_n) return fail("reloaded section " + std::to_string(s) + " does not exist");
  }
  for (long s : ins_s) {
    if (s < 0 || s >= new_n) return fail("inserted section " + std::to_string(s) + " is out of range");
  }
  if (new_n != old_n - static_cast<long>(del_s.size()) + static_cast<long>(ins_s.size())) {
    return fail("section count " + std::to_string(new_n) + " after the update disagrees with " +
                std::to_string(old_n) + " - deleted + inserted");
  }
  // Old section -> new section for the sections that stay.
  std::map<long, long> section_to;
  {
    long ns = 0;
    // Surviving sections keep their order and take the new numbers that no insert claims. With old
    // sections 0, 1, 2, deleting 1 and inserting 0 sends old 0 to 1 and old 2 to 2.
    for (long os = 0; os < old_n; ++os) {
      if (del_s.count(os)) continue;
      while (ins_s.count(ns)) ++ns;
      section_to[os] = ns++;
    }
  }
  auto old_ok = [&](const IndexPath& p) { return p.section >= 0 && p.section < old_n && p.row >= 0 && p.row < old_counts[p.section]; };
  auto new_ok = [&](const IndexPath& p) { return p.section >= 0 && p.section < new_n && p.row >= 0 && p.row < new_counts[p.section]; };
  std::set<IndexPath> gone(deleted.begin(), deleted.end());
  std::set<IndexPath> reload(reloaded.begin(), reloaded.end());
  for (const auto& p : gone) {
    if (!old_ok(p)) return fail("deleted row " + std::to_string(p.row) + " in section " + std::to_string(p.section) + " does not exist");
  }
  for (const auto& p : reload) {
    if (!old_ok(p)) return fail("reloaded row " + std::to_string(p.row) + " in section " + std::to_string(p.section) + " does not exist");
  }
  // New section -> what fills its slots: -1 new, else an old path's index.
  std::map<long, std::vector<std::optional<IndexPath>>> slots;
  // True for a slot claimed by an insert or a move target; the rest are free for rows that stay.
  std::map<long, std::vector<bool>> taken;
  for (long s = 0; s < new_n; ++s) {
    slots[s].assign(static_cast<size_t>(std::max(0L, new_counts[s])), std::nullopt);
    taken[s].assign(slots[s].size(), false);
  }
  for (const auto& p : inserted) {
    if (!new_ok(p)) return fail("inserted row " + std::to_string(p.row) + " in section " + std::to_string(p.section) + " is out of range");
    if (taken[p.section][p.row]) return fail("row " + std::to_string(p.row) + " inserted twice");
    taken[p.section][p.row] = true;
  }
  std::set<IndexPath> moved_from;
  for (const auto& [from, to] : moved) {
    if (!old_ok(from) || !new_ok(to)) return fail("a moved row is out of range");
    // A row may move out of a deleted section, but not if the row itself is listed as deleted.
    if (gone.count(from) || moved_from.count(from) || taken[to.section][to.row]) return fail("a moved row is also deleted, moved or inserted");
    moved_from.insert(from);
    taken[to.section][to.row] = true;
    slots[to.section][to.row] = from;
  }
  for (long os = 0; os < old_n; ++os) {
    if (del_s.count(os)) continue;
    const long ns = section_to[os];
    if (ins_s.count(ns)) continue;
    std::vector<IndexPath> rest;
    for (long r = 0; r < old_counts[os]; ++r) {
      const IndexPath p{os, r};
      if (!gone.count(p) && !moved_from.count(p)) rest.push_back(p);
    }
    size_t free = 0;
    for (bool t : taken[ns]) free += t ? 0 : 1;
    // Free slots must match the staying rows exactly, or the fill below would run past the list or
    // leave rows over. Three old rows, one insert and a new count of 3 leave 2 free slots for 3
    // rows, and the message says the update accounts for 4.
    if (free != rest.size()) {
      return fail("section " + std::to_string(ns) + " has " + std::to_string(new_counts[ns]) +
                  " rows after the update; the update accounts for " +
                  std::to_string(static_cast<long>(new_counts[ns]) - static_cast<long>(free) + static_cast<long>(rest.size())));
    }
    size_t k = 0;
    // With five rows, deleting row 1 and inserting row 0 puts old row 0 in slot 1, while old rows
    // 2, 3 and 4 keep their numbers.
    for (size_t i = 0; i < slots[ns].size(); ++i) {
      if (!taken[ns][i]) slots[ns][i] = rest[k++];
    }
  }
  // Written only after all checks pass, so a refused batch leaves the caller's map untouched.
  if (out) {
    out->clear();
    for (const auto& [ns, list] : slots) {
      for (size_t i = 0; i < list.size(); ++i) {
        // Reloaded rows had to hold their slots until now for the counts to agree. The section
        // tested is the old one, as reloads are given in old numbers.
        if (!list[i] || reload.count(*list[i]) || rel_s.count(list[i]->section)) continue;
        (*out)[*list[i]] = IndexPath{ns, static_cast<long>(i)};
      }
    }
  }
  return true;
}

}  // namespace plat::ui
