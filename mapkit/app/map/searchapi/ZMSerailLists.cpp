// The answer parser's list answers: bus line detail, suggestion, POI
// background data and online module update.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/app/map/search/SearchNumbers.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"

namespace _zenmo_framework {

namespace {

// Builds one line with its stations from an entry of "details". Each call returns a new object, so
// the lines share no state.
std::shared_ptr<ZMBusLineDetail> SerailBusLine(const CVBundle& b) {
  auto d = std::make_shared<ZMBusLineDetail>();
  // The line's geometry stays the service's text.
  ZMSerail::StringIfPresent(b, "geo", d->linePath);
  d->isMonTicket = ZMSerail::Boolean(b, "ismonticket");
  d->maxPrice = ZMSerail::Integer(b, "maxprice");
  d->basicPrice = ZMSerail::Integer(b, "ticketPrice");
  d->busLineDirection = ZMSerail::StringOrEmpty(b, "lineDirection");
  ZMSerail::StringIfPresent(b, "name", d->busLineName);
  ZMSerail::StringIfPresent(b, "starttime", d->startTime);
  ZMSerail::StringIfPresent(b, "endtime", d->endTime);
  ZMSerail::StringIfPresent(b, "uid", d->busLineUid);
  if (const CVArray<CVBundle>* stations = b.GetBundleArray("stations")) {
    // The list is assigned only when "stations" is there, so a line without the key keeps
    // busStations at its initial value, while an empty array gives an empty list.
    std::vector<std::shared_ptr<ZMBusStation>> list;
    for (int i = 0; i < stations->GetSize(); ++i) {
      const CVBundle& s = (*stations)[i];
      auto station = std::make_shared<ZMBusStation>();
      ZMSerail::StringIfPresent(s, "name", station->name);
      ZMSerail::StringIfPresent(s, "uid", station->uid);
      // The point is read only when the key exists; a station without "geo" keeps its initial
      // point.
      if (s.ContainsKey("geo")) station->point = ZMSerail::MapPoint(s, "geo");
      list.push_back(std::move(station));
    }
    d->busStations = std::move(list);
  }
  return d;
}

// The array, or null when absent.
const CVArray<CVString>* SerailTexts(const CVBundle& b, const char* key) { return b.GetStringArray(key); }

// Copies element i of one column into a suggestion field. A null column leaves the field as it
// was. The index is not checked here, so the caller must have compared the array sizes first.
void SerailTextAt(const CVArray<CVString>* texts, int i, OptText& out) {
  if (texts != nullptr) out = ZMSerail::FromBundleText((*texts)[i]);
}

}  // namespace

bool ZMSerail::parseBusLineDetailResult(const OptText& text, const std::shared_ptr<ZMBusLine>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMBusLine& r = *result;
  if (const CVBundle* city = b.GetBundle("current_city")) {
    // A new city object is made for each answer that names one, so no field of an earlier city
    // shows through. Without "current_city" the earlier cityInfo stays.
    r.cityInfo = std::make_shared<ZMCityInfo>();
    parsingCurrentCityBundle(city, r.cityInfo);
  }
  r.total = Integer(b, "total");
  r.count = Integer(b, "count");
  if (const CVArray<CVBundle>* details = b.GetBundleArray("details")) {
    std::vector<std::shared_ptr<ZMBusLineDetail>> lines;
    for (int i = 0; i < details->GetSize(); ++i) lines.push_back(SerailBusLine((*details)[i]));
    // Replaces the whole content at once, and only when "details" exists. total and count come
    // from their own keys and are not derived from this list.
    r.content = std::move(lines);
  }
  return true;
}

// The answer is a table held as parallel arrays: suggestion i takes element i of each column.
// "poiname" sets the number of rows, and without it no suggestion is added, though the other
// fields are still read.
bool ZMSerail::parseSuggestionResult(const OptText& text, const std::shared_ptr<SuggestionResult>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  SuggestionResult& r = *result;
  StringIfPresent(b, "keyword", r.suggestionKeyWord);
  const CVArray<CVString>* names = SerailTexts(b, "poiname");
  const CVArray<CVString>* addrs = SerailTexts(b, "poiaddr");
  const CVArray<CVString>* cities = SerailTexts(b, "cityname");
  const CVArray<CVString>* districts = SerailTexts(b, "districtname");
  const CVArray<CVString>* roads = SerailTexts(b, "roadname");
  const CVArray<CVString>* ids = SerailTexts(b, "cityid");
  if (names != nullptr) {
    const int n = names->GetSize();
    // Each column that is present must be as long as the names, or the indexing below would leave
    // its bounds. With 3 names and 2 addresses the method returns false before adding a
    // suggestion, but the keyword has already been stored.
    for (const CVArray<CVString>* other : {addrs, cities, districts, roads, ids})
      if (other != nullptr && other->GetSize() != n) return false;
    for (int i = 0; i < n; ++i) {
      auto d = std::make_shared<SuggestionData>();
      SerailTextAt(names, i, d->poiName);
      SerailTextAt(addrs, i, d->poiAddr);
      SerailTextAt(cities, i, d->cityName);
      SerailTextAt(districts, i, d->districtName);
      SerailTextAt(roads, i, d->roadName);
      SerailTextAt(ids, i, d->cityID);
      // Rows are appended, so a result that already holds suggestions keeps them in front of the
      // new ones.
      r.suggestionDataArray.push_back(std::move(d));
    }
  }
  r.bPinYin = b.GetBool("ispinyin") == 1;
  r.type = Integer(b, "type");
  return true;
}

// Flattens two levels into one list: the items of each "data" array inside "dataelem" follow one
// another in order, and the grouping is not kept.
bool ZMSerail::parsePoiBkgDataResult(const OptText& text, const std::shared_ptr<ZMPoiBkgData>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMPoiBkgData& r = *result;
  // The count is the answer's own number. It can differ from the list's size, since items are
  // skipped below.
  r.poiBkgDataCount = Integer(b, "count");
  // The engine's background bundle carries the keyword as "keyword".
  if (b.GetString("wd") != nullptr) StringIfPresent(b, "wd", r.keyWord);
  else StringIfPresent(b, "keyword", r.keyWord);
  if (const CVArray<CVBundle>* elements = b.GetBundleArray("dataelem")) {
    std::vector<std::shared_ptr<ZMPoiBkgDataElem>> list;
    for (int i = 0; i < elements->GetSize(); ++i) {
      const CVArray<CVBundle>* data = (*elements)[i].GetBundleArray("data");
      if (data == nullptr) continue;
      for (int k = 0; k < data->GetSize(); ++k) {
        const CVBundle& d = (*data)[k];
        // An item without a "uid" text is dropped, so positions in the list need not match
        // positions in "data".
        if (d.GetString("uid") == nullptr) continue;
        auto e = std::make_shared<ZMPoiBkgDataElem>();
        StringIfPresent(d, "uid", e->uid);
        StringIfPresent(d, "name", e->name);
        StringIfPresent(d, "tel", e->tel);
        StringIfPresent(d, "addr", e->address);
        // x 100 in 64 bits: the 32-bit product overflows past 21,474,836.
        e->point = ZMPoint{static_cast<double>(int64_t{Integer(d, "x")} * 100),
                           static_cast<double>(int64_t{Integer(d, "y")} * 100)};
        // Only an item with a "place" object has its placeInfo filled; otherwise it keeps its
        // initial value.
        if (d.GetBundle("place") != nullptr) StringDictionary(d, "place", e->placeInfo, false);
        list.push_back(std::move(e));
      }
    }
    r.poiBkgDataList = std::move(list);
  }
  return true;
}

bool ZMSerail::parseOnlineResult(const OptText& text, std::vector<std::shared_ptr<ZMOnlineUpData>>* result) {
  if (!text || result == nullptr || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  const CVArray<CVBundle>* data = b.GetBundleArray("data");
  // Without a "data" array the method leaves before touching the caller's vector.
  if (data == nullptr) return false;
  for (int i = 0; i < data->GetSize(); ++i) {
    const CVBundle& e = (*data)[i];
    auto up = std::make_shared<ZMOnlineUpData>();
    StringIfPresent(e, "module", up->moduleName);
    up->resultCode = Integer(e, "result");
    if (const CVBundle* u = e.GetBundle("upgrade")) {
      // Writes through the upgradeInfo that a new ZMOnlineUpData must already hold, since none is
      // created here.
      ZMUpDataInfo& info = *up->upgradeInfo;
      StringIfPresent(*u, "compress", info.compressName);
      StringIfPresent(*u, "content_md5", info.contentMD5);
      StringIfPresent(*u, "root_dir", info.rootDIR);
      StringIfPresent(*u, "new_version", info.modulVersion);
      StringIfPresent(*u, "up_addr", info.upURL);
      StringIfPresent(*u, "del_files", info.deleteFiles);
      StringIfPresent(*u, "alter_files", info.alterFiles);
      StringIfPresent(*u, "new_files", info.modulFiles);
      StringIfPresent(*u, "fullpath_file", info.fullpathFile);
      // The mode arrives as text and is parsed to a number. It is read only when present, so
      // upMode otherwise keeps its initial value.
      if (const CVString* mode = u->GetString("up_mode")) info.upMode = LeadingInt32(FromBundleText(*mode));
    }
    // Entries are added behind whatever the vector already holds, one for each element of "data",
    // with or without an "upgrade" object.
    result->push_back(std::move(up));
  }
  return false;
}

}  // namespace _zenmo_framework
