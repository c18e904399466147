/*
 * Sends keyword suggestion queries and turns the answer text into lists of equal length for the
 * delegate. A query leaves through Request as search type 5, and ReportError reacts to that same
 * number, so the two must change together. Answer text arrives in onGetSuggestionSearchResult, is
 * parsed without touching the searcher's state, and goes out through Report, the path errors take
 * too.
 */
#include "mapkit/app/map/searchapi/ZMKSuggestionSearch.h"

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/ui/text.h"

namespace _zenmo_framework {

ZMKSuggestionSearch::~ZMKSuggestionSearch() = default;

bool ZMKSuggestionSearch::suggestionSearch(const std::shared_ptr<ZMKSuggestionSearchOption>& o) {
  if (!o || !o->keyword()) return false;
  const size_t units = plat::ui::Utf16Length(*o->keyword());
  // Length is counted in UTF-16 units, so a character outside the basic plane counts as two: 99
  // units pass, 100 are refused.
  if (units == 0 || units >= 100) return false;
  // "1" stands in only for an absent city; an empty string that is present is passed on as it is.
  const OptText city = o->cityname() ? o->cityname() : OptText("1");
  return Request(5, [&](Searcher& s) { return s.suggestionSearch(o->keyword(), 0, city, nullptr, 12, nullptr); });
}

std::shared_ptr<ZMKSuggestionResult> ZMKSuggestionSearch::parseSuggestionResult(const OptText& text) {
  if (!text) return nullptr;
  CVBundle b;
  ZMSerail::ReadText(*text, b);
  const CVArray<CVString>* names = b.GetStringArray("poiname");
  if (names == nullptr) return nullptr;
  const CVArray<CVString>* cities = b.GetStringArray("cityname");
  const CVArray<CVString>* districts = b.GetStringArray("districtname");
  const CVArray<CVString>* ids = b.GetStringArray("poiid");
  const CVArray<CVBundle>* points = b.GetBundleArray("pt");
  // A list that is absent or shorter than "poiname" yields empty strings, which keeps index i on
  // the same suggestion in every list.
  auto entry = [](const CVArray<CVString>* list, int i) {
    return list != nullptr && i < list->GetSize() ? ZMSerail::FromBundleText((*list)[i]) : std::string();
  };
  std::vector<std::string> keyList, cityList, districtList, poiIdList;
  std::vector<ZMKCoordinate> ptList;
  for (int i = 0; i < names->GetSize(); ++i) {
    keyList.push_back(ZMSerail::FromBundleText((*names)[i]));
    cityList.push_back(entry(cities, i));
    districtList.push_back(entry(districts, i));
    poiIdList.push_back(entry(ids, i));
    ZMKCoordinate c{0, 0};
    if (points != nullptr && i < points->GetSize()) {
      const double x = ZMSerail::Double((*points)[i], "x");
      const double y = ZMSerail::Double((*points)[i], "y");
      // Only a pair of zeros skips the conversion and stays {0, 0}; one zero coordinate alone is
      // still converted.
      if (x != 0 || y != 0) {
        const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
        // The converted point has longitude in x and latitude in y, while the coordinate takes
        // latitude first, hence the swap.
        c = ZMKCoordinate{ll.y, ll.x};
      }
    }
    ptList.push_back(c);
  }
  auto result = ZMKSuggestionResult::Create();
  if (!result) return nullptr;
  result->setKeyList(std::move(keyList));
  result->setCityList(std::move(cityList));
  result->setDistrictList(std::move(districtList));
  result->setPoiIdList(std::move(poiIdList));
  result->setPtList(std::move(ptList));
  return result;
}

void ZMKSuggestionSearch::onGetSuggestionSearchResult(const OptText& text) {
  const auto d = delegate();
  // Tested before parsing to spare the work when nobody listens. Report tests again because
  // ReportError reaches it directly.
  if (!d || !d->respondsToOnGetSuggestionResult()) return;
  const auto result = parseSuggestionResult(text);
  // A "poiname" array with no entries still gives a result, so it is reported as no error with
  // empty lists; only a null result becomes "not found".
  Report(result, result ? ZMKSearchNoError : ZMKSearchNotFound);
}

void ZMKSuggestionSearch::Report(const std::shared_ptr<ZMKSuggestionResult>& result, ZMKSearchResultCode code) {
  const auto d = delegate();
  if (d && d->respondsToOnGetSuggestionResult()) d->onGetSuggestionResult(shared_from_this(), result, code);
}

void ZMKSuggestionSearch::ReportError(int searchType, ZMKSearchResultCode code) {
  if (searchType == 5) Report(nullptr, code);
}

}  // namespace _zenmo_framework
