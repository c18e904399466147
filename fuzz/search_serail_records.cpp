// The record readers on any text, then each record written and read back:
// after one pass onto the hundredths grid, records read back equal.
#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

// Runs one pass: text into a bundle, the bundle into a fresh record, the record back into text.
// The record is returned and its text goes to *written, which the caller feeds to the next pass.
template <class Record, class Reader, class Writer>
std::shared_ptr<Record> Pass(const std::string& text, Reader read, Writer write, std::string* written) {
  CVBundle b;
  // The outcome is not checked: whatever bundle the text leaves, even an empty one, is still read
  // into a record and written.
  ZMSerail::ReadText(text, b);
  auto r = std::make_shared<Record>();
  read(&b, r);
  *written = write(r).value_or("");
  return r;
}

bool Same(const ZMPoint& a, const ZMPoint& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string t1, t2, t3;

  auto c1 = Pass<ZMCityInfo>(text, ZMSerail::parsingCurrentCityBundle, ZMSerail::getCurrentCitySerailResult, &t1);
  auto c2 = Pass<ZMCityInfo>(t1, ZMSerail::parsingCurrentCityBundle, ZMSerail::getCurrentCitySerailResult, &t2);
  auto c3 = Pass<ZMCityInfo>(t2, ZMSerail::parsingCurrentCityBundle, ZMSerail::getCurrentCitySerailResult, &t3);
  // Plain fields must survive the first write, so c1 is compared with c2. The point may move when
  // it is first rounded, so it is compared from c2 to c3, and likewise t2, not t1, must equal t3.
  if (c1->iType != c2->iType || c1->iCityID != c2->iCityID || c1->level != c2->level ||
      c1->cityName != c2->cityName || c1->bSupBus != c2->bSupBus || c1->bSupSubway != c2->bSupSubway ||
      c1->bSupLuKuang != c2->bSupLuKuang || !Same(c2->pt, c3->pt) || t2 != t3)
    __builtin_trap();

  // Starts again from the input text; t1 to t3 are only reused as buffers.
  auto a1 = Pass<ZMAddressInfo>(text, ZMSerail::parsingAddressInfoWithBundle, ZMSerail::getAddressInfoSerailResult, &t1);
  auto a2 = Pass<ZMAddressInfo>(t1, ZMSerail::parsingAddressInfoWithBundle, ZMSerail::getAddressInfoSerailResult, &t2);
  auto a3 = Pass<ZMAddressInfo>(t2, ZMSerail::parsingAddressInfoWithBundle, ZMSerail::getAddressInfoSerailResult, &t3);
  if (a1->name != a2->name || a1->address != a2->address || a1->precise != a2->precise || !Same(a2->GEO, a3->GEO) ||
      t2 != t3)
    __builtin_trap();

  auto p1 = Pass<ZMPlaceParameterInfo>(text, ZMSerail::parsingPlaceParameterInfoWithBundle,
                                       ZMSerail::getPlaceParameterSerailResult, &t1);
  auto p2 = Pass<ZMPlaceParameterInfo>(t1, ZMSerail::parsingPlaceParameterInfoWithBundle,
                                       ZMSerail::getPlaceParameterSerailResult, &t2);
  // Two passes are enough here, as no point is compared.
  if (p1->type != p2->type || p1->sortKey != p2->sortKey || p1->sortRule != p2->sortRule) __builtin_trap();
  return 0;
}
