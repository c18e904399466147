// The place detail answer and the three record writers.
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"

namespace _zenmo_framework {

namespace {

// An array of {"title", "value"} objects as a dictionary; a later equal
// title replaces an earlier one. Nothing when the array is absent.
void SerailTitleValues(const CVBundle& b, const char* key, nlohmann::json& property) {
  const CVArray<CVBundle>* list = b.GetBundleArray(key);
  if (list == nullptr) return;
  // Starting from an object makes an array without entries give {} instead of null. Entries
  // without a title share the empty key, so the last of them wins.
  nlohmann::json dict = nlohmann::json::object();
  for (int i = 0; i < list->GetSize(); ++i)
    dict[ZMSerail::StringOrEmpty((*list)[i], "title")] = ZMSerail::StringOrEmpty((*list)[i], "value");
  property = std::move(dict);
}

// Empty strings are left out of the text. StringOrEmpty reads an absent key as an empty string, so
// the value survives a round trip.
void SerailSetIfNotEmpty(ZMSerail::Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) w.SetString(key, value);
}

void SerailSetIfNotEmpty(ZMSerail::Writer& w, const char* key, const OptText& value) {
  if (value && !value->empty()) w.SetString(key, *value);
}

}  // namespace

// Fills the result in two independent parts, "baseinfo" and "deepdetail", either of which may be
// absent. Fields of an absent part keep what the object held before, so pass a fresh result when
// stale values would matter.
bool ZMSerail::parsePOIDetailSearchResult(const OptText& text, const std::shared_ptr<ZMPOIDetail>& result) {
  if (!text || !result) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMPOIDetail& r = *result;
  r.resultType = Integer(b, "result_type");
  if (const CVBundle* base = b.GetBundle("baseinfo")) {
    // In map units here, while the GEO of a list POI is in degrees; the two cannot be compared
    // without converting.
    r.GEO = MapPoint(*base, "geo");
    r.cityID = Integer(*base, "cityid");
    r.name = StringOrEmpty(*base, "name");
    r.type = Integer(*base, "type");
    r.UID = StringOrEmpty(*base, "uid");
    r.address = StringOrEmpty(*base, "address");
    TelephoneList(*base, "tel", r.tel);
    r.zip = StringOrEmpty(*base, "zip");
    // Assigned whenever "baseinfo" exists, so a missing "buslines" array empties the list.
    std::vector<std::shared_ptr<ZMBusLineElement>> lines;
    if (const CVArray<CVBundle>* list = base->GetBundleArray("buslines")) {
      for (int i = 0; i < list->GetSize(); ++i) {
        auto line = std::make_shared<ZMBusLineElement>();
        line->address = StringOrEmpty((*list)[i], "addr");
        line->name = StringOrEmpty((*list)[i], "name");
        line->UID = StringOrEmpty((*list)[i], "uid");
        lines.push_back(std::move(line));
      }
    }
    r.busLines = std::move(lines);
  }
  r.distance = Integer(b, "distance");
  const CVBundle* deep = b.GetBundle("deepdetail");
  // An answer without the deep part still counts as a success, so true does not mean that the
  // detail fields below were filled.
  if (deep == nullptr) return true;
  // StringDictionary leaves its target alone when "place" is absent, so this empty object is what
  // placeInfo then gets, ready to take "src_name".
  nlohmann::json place = nlohmann::json::object();
  StringDictionary(*deep, "place", place, false);
  // Read from beside "place" but stored inside it. It has to come after StringDictionary, which
  // replaces the whole dictionary, and it overrides a member of the same name.
  if (const CVString* s = deep->GetString("src_name")) place["src_name"] = FromBundleText(*s);
  r.placeInfo = std::move(place);
  r.detailType = Integer(*deep, "type");
  // Absent title arrays leave their dictionaries unchanged, whereas the picture, subway line and
  // around lists below are replaced by empty ones.
  SerailTitleValues(*deep, "detailinfos", r.detailInfos);
  SerailTitleValues(*deep, "titlelinks", r.detailTitleLinks);
  std::vector<std::string> pictures;
  if (const CVArray<CVString>* links = deep->GetStringArray("piclinks"))
    for (int i = 0; i < links->GetSize(); ++i) pictures.push_back(FromBundleText((*links)[i]));
  r.detailPictureLinks = std::move(pictures);
  r.detailPrice = StringOrEmpty(*deep, "price");
  std::vector<std::shared_ptr<ZMSubwayLineInfo>> subway;
  if (const CVArray<CVBundle>* list = deep->GetBundleArray("lines")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& l = (*list)[i];
      auto line = std::make_shared<ZMSubwayLineInfo>();
      line->color = StringOrEmpty(l, "clr");
      line->number = StringOrEmpty(l, "abb");
      line->firstTime = StringOrEmpty(l, "firsttime");
      line->lastTime = StringOrEmpty(l, "lasttime");
      line->name = StringOrEmpty(l, "name");
      line->terminal = StringOrEmpty(l, "terminal");
      line->UID = StringOrEmpty(l, "uid");
      subway.push_back(std::move(line));
    }
  }
  r.detailLines = std::move(subway);
  std::vector<std::shared_ptr<ZMAroundInfo>> around;
  if (const CVArray<CVBundle>* list = deep->GetBundleArray("aroundinfos")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      auto exit = std::make_shared<ZMAroundInfo>();
      exit->bsInfo = StringOrEmpty((*list)[i], "bsinfo");
      exit->exitName = StringOrEmpty((*list)[i], "exitname");
      exit->exitRound = StringOrEmpty((*list)[i], "exitround");
      around.push_back(std::move(exit));
    }
  }
  r.detailAroundInfos = std::move(around);
  SerailTitleValues(*deep, "housearos", r.detailHouseAros);
  return true;
}

// "sortrule" is written even when it is 0, so a record with two empty strings still gives an
// object with that one key. The keys match parsingPlaceParameterInfoWithBundle and must change
// together with it.
OptText ZMSerail::getPlaceParameterSerailResult(const std::shared_ptr<ZMPlaceParameterInfo>& info) {
  if (!info) return std::nullopt;
  Writer w;
  SerailSetIfNotEmpty(w, "type", info->type);
  SerailSetIfNotEmpty(w, "sortkey", info->sortKey);
  w.SetInt("sortrule", info->sortRule);
  return w.Text();
}

// The counterpart of parsingCurrentCityBundle, with the same keys and units. A pt.x of 1.25 is
// stored as 125 hundredths and read back as 1.25; digits beyond the hundredths are lost.
OptText ZMSerail::getCurrentCitySerailResult(const std::shared_ptr<ZMCityInfo>& city) {
  if (!city) return std::nullopt;
  Writer w;
  w.SetInt("type", city->iType);
  w.SetInt("code", city->iCityID);
  SerailSetIfNotEmpty(w, "name", city->cityName);
  w.SetInt("level", city->level);
  w.SetBool("sup_bus", city->bSupBus);
  w.SetBool("sup_subway", city->bSupSubway);
  w.SetBool("sup_lukuang", city->bSupLuKuang);
  w.SetPoint("geo", city->pt);
  return w.Text();
}

// Mirrors parsingAddressInfoWithBundle key for key, so a key renamed in one has to be renamed in
// the other.
OptText ZMSerail::getAddressInfoSerailResult(const std::shared_ptr<ZMAddressInfo>& address) {
  if (!address) return std::nullopt;
  Writer w;
  SerailSetIfNotEmpty(w, "name", address->name);
  SerailSetIfNotEmpty(w, "address", address->address);
  w.SetInt("precise", address->precise);
  w.SetPoint("geo", address->GEO);
  return w.Text();
}

}  // namespace _zenmo_framework
