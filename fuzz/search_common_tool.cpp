// The common tool component's readers (short URLs, district, district
// geometry, location share) on arbitrary answers, in both decode modes.
#include "fuzz/search_reader.h"
#include "mapkit/app/map/search/CommonToolSearch.h"

namespace {

using _zenmo_framework::SearchTextDecode;
using _zenmo_vi::cJSON;
using _zenmo_vi::CVBundle;

int ShortUrls(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  _zenmo_vi::CVString url;
  if (_zenmo_framework::ParseShortUrlResult(root, url, mode)) out.SetString("url", url);
  if (_zenmo_framework::ParseRoutePlanShortUrlResult(root, url, mode)) out.SetString("shorturl", url);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsearch::Run(ShortUrls, data, size);
  fuzzsearch::Run(_zenmo_framework::common_tool_reader::ParseDistrictResult, data, size);
  fuzzsearch::Run(_zenmo_framework::ParseDistrictGeometryResult, data, size);
  return fuzzsearch::Run(_zenmo_framework::ParseLocationShareResult, data, size);
}
