/*
 * Sends a district request and turns the JSON answer into a ZMKDistrictResult with code, name,
 * centre and outlines. Outlines arrive in one of two forms, chosen by polylines_isgeo: an array of
 * plain "x,y,x,y" texts or a single encoded geo text. Both are converted from Mercator to map
 * points and written out by transMapPointsToString. The delegate gets the result, or null with an
 * error code, through Report.
 */
#include "mapkit/app/map/searchapi/ZMKDistrictSearch.h"

#include <charconv>

#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/json.h"
#include "platform/ui/text.h"

namespace _zenmo_framework {

namespace {

// Keeps empty pieces, so n separators give n + 1 pieces: "1,,2" gives "1", "" and "2", and an
// empty text gives one empty piece. The pair and piece counts below rely on this.
std::vector<std::string> DistrictSplit(const std::string& text, char at) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t next = text.find(at, from);
    if (next == std::string::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, next - from));
    from = next + 1;
  }
}

// Mercator metres to a map point.
ZMKMapPoint DistrictMapPoint(double x, double y) {
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
  return ZMKMapPointFromCoordinate(CLLocationCoordinate2D{ll.y, ll.x});
}

// "%.0f" in the C locale, whatever the process locale is.
void DistrictAppendNumber(std::string& out, double v) {
  // The largest double written without decimals has 309 digits, so 400 bytes hold any finite value
  // and its sign.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  if (r.ec == std::errc()) out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// True for the bare name of one of the two provinces: "福建省" is 3 UTF-16 units and passes, while a
// longer name such as "福建省福州市" has 6 and does not. A missing name is false.
bool DistrictNamesSpecial(const OptText& name) {
  if (!name) return false;
  const bool province = name->find("福建") != std::string::npos || name->find("浙江") != std::string::npos;
  return province && plat::ui::Utf16Length(*name) < 4;
}

}  // namespace

ZMKDistrictSearch::~ZMKDistrictSearch() = default;

bool ZMKDistrictSearch::districtSearch(const std::shared_ptr<ZMKDistrictSearchOption>& o) {
  if (!o) return false;
  // The one request type of this class is 0. City and district are passed on as they are, even
  // when missing.
  return Request(0, [&](Searcher& s) { return s.districtSearch(o->city(), o->district()); });
}

OptText ZMKDistrictSearch::transMapPointsToString(const ZMKMapPoint* points, int64_t count) {
  if (points == nullptr || count < 1) return std::nullopt;
  std::string out;
  // 20 bytes a point is an estimate that saves regrowth; longer numbers still fit, as the string
  // grows.
  out.reserve(static_cast<size_t>(count) * 20);
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ';';
    // Rounds to the nearest whole number instead of cutting: (1.4, 2.6) becomes "1,3".
    DistrictAppendNumber(out, points[i].x);
    out += ',';
    DistrictAppendNumber(out, points[i].y);
  }
  return out;
}

OptText ZMKDistrictSearch::transMCPointsStringToPath(const OptText& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::vector<std::string> pieces = DistrictSplit(*text, ',');
  // An odd count means x and y cannot be paired, so the whole text is refused. A trailing comma
  // does this too: "1,2," has three pieces.
  if (pieces.size() % 2 != 0) return std::nullopt;
  std::vector<ZMKMapPoint> points;
  points.reserve(pieces.size() / 2);
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    // A pair with an empty half is skipped, whereas a half that yields no number counts as 0.
    if (pieces[i].empty() || pieces[i + 1].empty()) continue;
    const double x = plat::foundation::JsonNumberValue(nlohmann::json(pieces[i])).value_or(0);
    const double y = plat::foundation::JsonNumberValue(nlohmann::json(pieces[i + 1])).value_or(0);
    points.push_back(DistrictMapPoint(x, y));
  }
  if (points.empty()) return std::nullopt;
  return transMapPointsToString(points.data(), static_cast<int64_t>(points.size()));
}

// False only when there is no text, no result object or no JSON object. Missing fields do not fail
// the parse, so true may come with no paths at all.
bool ZMKDistrictSearch::parseDistrictResult(const OptText& text, const std::shared_ptr<ZMKDistrictResult>& result) {
  if (!text || text->empty() || !result) return false;
  const std::optional<nlohmann::json> read = plat::foundation::JsonRead(*text);
  if (!read || !read->is_object()) return false;
  const nlohmann::json& j = *read;
  ZMKDistrictResult& r = *result;
  // Accepts a number or a string holding one; other JSON types count as missing.
  auto number = [&](const char* key) -> std::optional<int64_t> {
    const auto it = j.find(key);
    if (it == j.end() || !(it->is_number() || it->is_string())) return std::nullopt;
    return plat::foundation::JsonIntegerValue(*it);
  };
  // A missing code leaves the value already in result, while name and paths are overwritten in any
  // case.
  if (const auto code = number("city_code")) r.setCode(*code);
  const auto name = j.find("city_name");
  // Has to be set before the outlines are read, since the name decides how a geo text is taken
  // apart.
  r.setName(name != j.end() && name->is_string() ? OptText(name->get<std::string>()) : std::nullopt);
  const auto center = j.find("center");
  if (center != j.end() && center->is_string()) {
    const std::string c = center->get<std::string>();
    const CVString geo = _zenmo_vi::CVCMMap::Utf8ToUnicode(c.data(), static_cast<int>(c.size()));
    ZMPoint mc{0, 0};
    // A centre text that cannot be decoded is set back to Mercator (0, 0) and still stored; a
    // missing one leaves the centre as it was.
    if (!ZMAppTools::TransGeoToPoint(&geo, &mc)) mc = ZMPoint{0, 0};
    const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
    r.setCenter(ZMKCoordinate{ll.y, ll.x});
  }
  std::vector<std::string> paths;
  auto add = [&](const OptText& outline) {
    if (outline && !outline->empty()) paths.push_back(*outline);
  };
  const auto kind = number("polylines_isgeo");
  const auto lines = j.find("polylines");
  // The flag and the JSON type must agree: 0 with an array, 1 with a non-empty string. Otherwise
  // the paths end up empty.
  if (kind && *kind == 0 && lines != j.end() && lines->is_array()) {
    for (const auto& line : *lines)
      if (line.is_string()) add(transMCPointsStringToPath(line.get<std::string>()));
  } else if (kind && *kind == 1 && lines != j.end() && lines->is_string() && !lines->get_ref<const std::string&>().empty()) {
    const std::string& geo = lines->get_ref<const std::string&>();
    if (DistrictNamesSpecial(r.name())) {
      // For these names the text must have exactly three parts split by '|'. The third holds the
      // outlines, split by ';', each in the plain "x,y,x,y" form.
      const std::vector<std::string> pieces = DistrictSplit(geo, '|');
      if (pieces.size() == 3 && !pieces[2].empty())
        for (const std::string& piece : DistrictSplit(pieces[2], ';')) add(transMCPointsStringToPath(piece));
    } else {
      const CVString text16 = _zenmo_vi::CVCMMap::Utf8ToUnicode(geo.data(), static_cast<int>(geo.size()));
      std::vector<std::vector<ZMPoint>> parts;
      ZMAppTools::TransGeoToPointsArray(&text16, &parts);
      std::vector<ZMKMapPoint> points;
      for (const auto& part : parts) {
        // The buffer is reused from part to part. A part without points gives no text, and add
        // drops it.
        points.clear();
        points.reserve(part.size());
        for (const ZMPoint& p : part) points.push_back(DistrictMapPoint(p.x, p.y));
        add(transMapPointsToString(points.data(), static_cast<int64_t>(points.size())));
      }
    }
  }
  r.setPaths(std::move(paths));
  return true;
}

void ZMKDistrictSearch::onDistrictSearchResult(const OptText& text) {
  const auto d = delegate();
  // Asked before parsing, to spare the work when nobody listens; Report asks again before it
  // calls.
  if (!d || !d->respondsToOnGetDistrictResult()) return;
  auto result = std::make_shared<ZMKDistrictResult>();
  if (parseDistrictResult(text, result)) Report(result, ZMKSearchNoError);
  else Report(nullptr, ZMKSearchNotFound);
}

void ZMKDistrictSearch::Report(const std::shared_ptr<ZMKDistrictResult>& result, ZMKSearchResultCode code) {
  const auto d = delegate();
  // shared_from_this needs an owning shared_ptr, which holds for objects made by create().
  if (d && d->respondsToOnGetDistrictResult()) d->onGetDistrictResult(shared_from_this(), result, code);
}

// The type is not looked at, as this class sends a single kind of request.
void ZMKDistrictSearch::ReportError(int, ZMKSearchResultCode code) { Report(nullptr, code); }

}  // namespace _zenmo_framework
