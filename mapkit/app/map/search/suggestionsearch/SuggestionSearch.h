// The suggestion component of the search control: keyword suggestion (506,
// answered from the second answer cache when it holds the URL), geocoding
// (35) and reverse geocoding (44), each on an HTTP client of its own.
#pragma once

#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class IVCommonMemCacheInterface;

// Suggestion root: the web host ("mapkit.host.search_web") + "/su";
// geocoding and reverse geocoding: the API host ("mapkit.host.search_api").
class CSuggestionSearchUrlBuilder {
 public:
  CSuggestionSearchUrlBuilder();
  ~CSuggestionSearchUrlBuilder();
  CSuggestionSearchUrlBuilder(const CSuggestionSearchUrlBuilder&) = delete;
  CSuggestionSearchUrlBuilder& operator=(const CSuggestionSearchUrlBuilder&) = delete;

  // 0 for a missing or empty keyword; optional inputs are null when absent.
  int BuildSuggestionUrl(CVString& out, const CVString* keyword, int type, const CVString* cityId,
                         const CVBundle* mapBound, const CVBundle* extParams) const;
  int BuildReverseGeocodeUrl(CVString& out, const ZMPoint& point, const CVBundle& request) const;
  int BuildGeocodeUrl(CVString& out, const CVString& address, const CVString& city) const;
  // POI background data ("qt=bkg_data_ex") and current city ("qt=cen") on
  // the client endpoint ("mapkit.client_endpoint_root"); nothing sends them.
  // 0 without tile keys / without a map bound.
  int BuildPoiBkgDataUrl(CVString& out, const CVString& keyword, int cityId, const CVBundle* mapBound,
                         const _zenmo_vi::CVArray<CVString>& tileKeys, int pageSize) const;
  int BuildCurrentCityUrl(CVString& out, const CVBundle* mapBound) const;

 private:
  void AppendCommon(CVString& query, bool withToken) const;

  CVString m_suggestionRoot;
  CVString m_apiHost;
  IVCommonMemCacheInterface* m_pCache = nullptr;
};

class CSuggestionSearch : public CSuggestionSearchInterface {
 public:
  CSuggestionSearch();
  ~CSuggestionSearch() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion, void* owner) override;
  int UnInit() override;
  CVBundle* GetResult(int type) override;
  int ClearResult(int type) override;
  void Cancel(int type) override;
  int ParseResult(int* type, const cJSON* tree) override;
  int ReverseGeocode(SearchRequestId* id, const ZMPoint& point, const CVBundle& request) override;
  int Geocode(SearchRequestId* id, const CVString& address, const CVString& city) override;
  int Suggestion(SearchRequestId* id, const CVBundle& request) override;
  int GetRequestUrl(int type, CVString& out) override;
  int SetAnswerCache(IVDataStorageInterface* a, IVDataStorageInterface* b,
                     IVDataStorageInterface* suggestion) override;

 private:
  CVBundle* BundleFor(int type);
  // The last URL of a search, written under the lock.
  void Remember(const CVString& url, CVString& last);
  static int Send(CVHttpClient* client, SearchRequestId* id, const CVString& url);

  _zenmo_vi::CVMutex m_mutex;
  std::atomic<CVHttpClient*> m_reverseGeocodeClient{nullptr};
  std::atomic<CVHttpClient*> m_geocodeClient{nullptr};
  std::atomic<CVHttpClient*> m_suggestionClient{nullptr};
  std::atomic<void*> m_owner{nullptr};
  CVString m_reverseGeocodeUrl;
  CVString m_geocodeUrl;
  CVString m_suggestionUrl;
  CVBundle m_reverseGeocodeResult;
  CVBundle m_geocodeResult;
  CVBundle m_suggestionResult;
  CVBundle m_output;
  IVDataStorageInterface* m_stores[2] = {nullptr, nullptr};
  IVDataStorageInterface* m_cache = nullptr;
  CSuggestionSearchUrlBuilder m_url;
  CVRefCount m_ref;
};

}  // namespace _zenmo_framework
