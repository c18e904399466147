// The common tool component of the search control: short share URLs of a
// point (500), of a place detail page (500, a POST) and of a route plan
// (514), and the boundary of a district (10), which may take a second
// request of its own when the first answer carries no boundary.
#pragma once

#include <atomic>

#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class IVCommonMemCacheInterface;

// ---- URL functions (1 and the output written; 0 as stated) ----
// Hosts are settings: "mapkit.host.search_share" (+ "/ps"),
// "mapkit.host.search_short_url" (a root that carries its "?"),
// "mapkit.host.search_mobile_web" (+ "/s"), "mapkit.host.search_web_map"
// (used as given) and "mapkit.host.search_api".

// Unsigned; x and y truncated toward zero (saturated, NaN 0).
int BuildLocationShareUrl(IVCommonMemCacheInterface* cache, double x, double y, const CVString& name,
                          const CVString& address, CVString& out);
// The short URL root + the common parameters, the field name "url"; 0 after
// these two when the uid is empty. Name and value come back URL-encoded.
int BuildPoiDetailShareUrl(IVCommonMemCacheInterface* cache, CVString& url, CVString& fieldName,
                           CVString& fieldValue, const CVString& uid);
int BuildRoutePlanShareUrl(IVCommonMemCacheInterface* cache, int startX, int startY, int endX, int endY,
                           const CVString& startName, const CVString& endName, int startCode, int endCode,
                           int cityCode, int tn, int pn, CVString& out);
int BuildDistrictUrl(IVCommonMemCacheInterface* cache, CVString& out, const CVBundle& request);
// The uid goes out URL-encoded.
int BuildDistrictGeometryUrl(IVCommonMemCacheInterface* cache, CVString& out, const CVString& uid);

// ---- Answer readers ----

// 1 and "url" when "state" is the text "success".
int ParseShortUrlResult(const cJSON* root, CVString& out, SearchTextDecode mode);
// 1 and "shorturl" when "status_sdk" is the number 0.
int ParseRoutePlanShortUrlResult(const cJSON* root, CVString& out, SearchTextDecode mode);
namespace common_tool_reader {
// 1 read with boundary, 2 read without boundary, 0 rejected.
int ParseDistrictResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
}  // namespace common_tool_reader
int ParseDistrictGeometryResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
// Nothing in the kit calls it.
int ParseLocationShareResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);

class CCommonToolSearch : public CCommonToolSearchInterface {
 public:
  CCommonToolSearch();
  ~CCommonToolSearch() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;

  int Init(CVHttpClient* client, void* owner) override;
  int UnInit() override;
  CVBundle* GetResult(int type) override;
  void Cancel() override;
  int ParseResult(int* type, const cJSON* tree) override;
  int PoiRgcShareUrl(SearchRequestId* id, const ZMPoint& point, const CVString& name,
                     const CVString& address) override;
  int PoiDetailShareUrl(SearchRequestId* id, const CVString& uid) override;
  int RoutePlanShareUrl(SearchRequestId* id, const CVBundle& request) override;
  int District(SearchRequestId* id, const CVBundle& request) override;

  // The URL of the latest request (the follow-up's included).
  CVString LastRequestUrl();

 private:
  int SendGet(SearchRequestId* id, const CVString& url);
  void RequestDistrictGeometry(const CVString& uid);
  int ParseDistrict(const cJSON* tree);
  void Post(int type, int error) { PostSearchMessage(type, error, m_owner.load()); }

  _zenmo_vi::CVMutex m_mutex;
  std::atomic<CVHttpClient*> m_client{nullptr};
  std::atomic<void*> m_owner{nullptr};
  IVCommonMemCacheInterface* m_cache = nullptr;
  CVBundle m_shortUrlResult;
  CVBundle m_districtResult;
  CVBundle m_output;
  CVString m_lastUrl;
  // Written on the requesting thread, read on the socket thread.
  std::atomic<uint32_t> m_districtRequestId{0};
  // The district request whose follow-up went out: one per request.
  std::atomic<uint32_t> m_followUpFor{0};
  std::atomic<bool> m_followUpSent{false};
  CVRefCount m_ref;
};

}  // namespace _zenmo_framework
