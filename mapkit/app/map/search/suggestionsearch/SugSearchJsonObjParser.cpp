/*
 * Turns the keyword suggestion answer into parallel arrays in the result bundle. The echoed
 * keyword is read first, because how an entry is split between name and address depends on which
 * of its parts contains that keyword. Each text entry is cut at its "$" signs, decoded field by
 * field and added to the columns, or dropped whole. The finished columns are then moved into the
 * bundle, where one index means the same suggestion in each array.
 */
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"

#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;

namespace {

CVString SugText(const std::string& bytes) { return JsonDecodeText(bytes.c_str(), SearchTextDecode::kCodePage); }

// An empty keyword matches nothing here, so entries then fall through to the plain name case in
// SugReadEntry.
bool SugContains(const CVString& field, const CVString& keyword) {
  return !field.IsEmpty() && !keyword.IsEmpty() && field.Find(keyword.GetString()) >= 0;
}

// Columns of equal length: whatever adds to one must add to the others, or later suggestions would
// pair with the wrong address, id or point.
struct SugColumns {
  CVArray<CVString> name, addr, city, district, road, cityId, poiId;
  CVArray<CVBundle> pt;
};

// One "s" entry: "city$district$road$name$cityid$id#x,y[$...]".
void SugReadEntry(const std::string& text, const CVString& keyword, SugColumns& cols) {
  std::vector<size_t> dollars;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '$') dollars.push_back(i);
  // Six fields need five separators; a sixth "$" ends the "id#x,y" field and what follows it is
  // ignored.
  if (dollars.size() < 5) return;
  // Field k runs from after separator k-1 up to separator k or the end of the text. In
  // "A$B$C$D$5$id#1,2" field 3 starts at 6 and stops at 7, giving "D".
  auto field = [&](size_t k) {
    const size_t from = k == 0 ? 0 : dollars[k - 1] + 1;
    const size_t to = k < dollars.size() ? dollars[k] : text.size();
    return text.substr(from, to - from);
  };
  const CVString city = SugText(field(0));
  const CVString district = SugText(field(1));
  const CVString road = SugText(field(2));
  CVString name = SugText(field(3));
  const CVString cityId = SugText(field(4));
  const std::string sixth = field(5);
  CVString poiId;
  bool hasPt = false;
  double x = 0, y = 0;
  const size_t hash = sixth.find('#');
  // Without "#" the id stays empty and there is no point, even if the field holds text. With "#"
  // but no comma the id is kept without a point.
  if (hash != std::string::npos) {
    poiId = SugText(sixth.substr(0, hash));
    const std::string xy = sixth.substr(hash + 1);
    const size_t comma = xy.find(',');
    if (comma != std::string::npos) {
      hasPt = true;
      x = SuggestionNumberText(xy.substr(0, comma).c_str());
      y = SuggestionNumberText(xy.substr(comma + 1).c_str());
    }
  }
  CVString addr;
  // Tried from the narrowest part to the widest. The matching part and those below it go into the
  // name, so the name shows the keyword, and the wider parts form the address. With keyword
  // "Lake", city "X", district "Y", road "Lake Rd" and name "5", the name becomes "Lake Rd5" and
  // the address "XY".
  if (SugContains(name, keyword)) {
    addr = city + district + road;
  } else if (SugContains(road, keyword)) {
    name = road + name;
    addr = city + district;
  } else if (SugContains(district, keyword)) {
    name = district + road + name;
    addr = city;
  } else if (SugContains(city, keyword)) {
    // The name now holds all four parts, so the address stays empty.
    name = city + district + road + name;
  } else if (!name.IsEmpty()) {
    addr = city + district + road;
  } else {
    // Nothing matched and there is no name to show; leaving before the first Add keeps the columns
    // in step.
    return;
  }
  cols.name.Add(name);
  cols.addr.Add(addr);
  cols.city.Add(city);
  cols.district.Add(district);
  cols.road.Add(road);
  cols.cityId.Add(cityId);
  cols.poiId.Add(poiId);
  // The point bundle is written in place (an empty one without a point).
  const int at = cols.pt.GetSize();
  if (cols.pt.SetSize(at + 1) && hasPt) {
    cols.pt[at].SetDouble("x", x);
    cols.pt[at].SetDouble("y", y);
  }
}

}  // namespace

int ParseSuggestionResult(const cJSON* root, CVBundle& out) {
  if (!IsObject(root)) return 0;
  const cJSON* q = Member(root, "q");
  // Without a text "q" the answer counts as read, but nothing is written to out.
  if (!IsString(q)) return 1;
  const CVString keyword = JsonDecodeText(q->valuestring, SearchTextDecode::kCodePage);
  out.SetString("keyword", keyword);
  JsonCopyInt(root, "p", "ispinyin", out);
  JsonCopyInt(root, "t", "type", out);
  const cJSON* entries = Member(root, "s");
  SugColumns cols;
  // The columns grow together, one element per kept entry.
  int strings = 0;
  ForEach(entries, [&](const cJSON* c) { strings += IsString(c) ? 1 : 0; });
  // The text entries are an upper bound, since SugReadEntry may drop some; the size stays 0 here.
  if (strings > 0) {
    for (CVArray<CVString>* column : {&cols.name, &cols.addr, &cols.city, &cols.district, &cols.road, &cols.cityId,
                                      &cols.poiId})
      column->SetSize(0, strings);
    cols.pt.SetSize(0, strings);
  }
  ForEach(entries, [&](const cJSON* c) {
    if (IsString(c)) SugReadEntry(c->valuestring, keyword, cols);
  });
  // The name column stands for the others, which have its length; with no suggestion kept, none of
  // the array keys is written.
  if (cols.name.GetSize() == 0) return 1;
  MoveStringArray(out, "poiname", cols.name);
  MoveStringArray(out, "poiaddr", cols.addr);
  MoveStringArray(out, "cityname", cols.city);
  MoveStringArray(out, "districtname", cols.district);
  MoveStringArray(out, "roadname", cols.road);
  MoveStringArray(out, "cityid", cols.cityId);
  MoveStringArray(out, "poiid", cols.poiId);
  MoveBundleArray(out, "pt", cols.pt);
  return 1;
}

}  // namespace _zenmo_framework
