/*
 * Names the search components and posts their engine messages. A post goes out at once unless the
 * calling thread has a hold open; then it waits in that thread's list until the outermost hold
 * ends, and leaves in posting order.
 */
#include "mapkit/app/map/search/SearchComponents.h"

#include <vector>

#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

const char* const kSearchControlLibName = "zenmo_map_search_0";
const char* const kSearchControlInterface = "zenmo_map_search_control";
const char* const kPoiSearchLibName = "zenmo_map_poisearch_0";
const char* const kPoiSearchInterface = "zenmo_map_poisearch_control";
const char* const kRoutePlanSearchLibName = "zenmo_map_routeplansearch_0";
const char* const kRoutePlanSearchInterface = "zenmo_map_routeplansearch_control";
const char* const kDetailSearchLibName = "zenmo_map_detailsearch_0";
const char* const kDetailSearchInterface = "zenmo_map_detailsearch_control";
const char* const kSuggestionSearchLibName = "zenmo_map_suggestionsearch_0";
const char* const kSuggestionSearchInterface = "zenmo_map_suggestionsearch_control";
const char* const kCommonToolSearchLibName = "zenmo_map_commontoolsearch_0";
const char* const kCommonToolSearchInterface = "zenmo_map_commontoolsearch_control";

namespace {
struct HeldSearchMessage {
  int wParam;
  int lParam;
  // Kept as a bare pointer; waiting here does not extend the owner's life.
  void* owner;
};
// Per thread, so no lock is needed, but a hold must end on the thread that began it.
thread_local int t_holdDepth = 0;
thread_local std::vector<HeldSearchMessage> t_held;
}  // namespace

void PostSearchMessage(int wParam, int lParam, void* owner) {
  if (t_holdDepth > 0) {
    t_held.push_back({wParam, lParam, owner});
    return;
  }
  _zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, wParam, lParam, owner);
}

SearchMessageHold::SearchMessageHold() { ++t_holdDepth; }

SearchMessageHold::~SearchMessageHold() {
  // With two nested holds the inner end takes the depth from 2 to 1 and posts nothing.
  if (--t_holdDepth > 0) return;
  std::vector<HeldSearchMessage> held;
  // Emptying the shared list first keeps the loop's vector unchanged if posting leads to another
  // hold on this thread.
  held.swap(t_held);
  for (const HeldSearchMessage& m : held) _zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, m.wParam, m.lParam, m.owner);
}

}  // namespace _zenmo_framework
