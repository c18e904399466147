// The POI component of the search control: city, nearby, multi-keyword,
// bounds and indoor requests, answered from the main answer cache or the
// network, and the readers of every POI-family answer.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CPoISearch : public CPoiSearchInterface {
 public:
  CPoISearch();
  ~CPoISearch() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* client, void* owner) override;
  int UnInit() override;
  CVBundle* GetResult(int type) override;
  int ClearResult(int type) override;
  void Cancel() override;
  int SearchInCity(SearchRequestId* id, const CVBundle& request) override;
  int SearchNearby(SearchRequestId* id, const CVBundle& request) override;
  int SearchMultiKey(SearchRequestId* id, const CVBundle& request) override;
  int SearchInBounds(SearchRequestId* id, const CVBundle& request) override;
  int SearchIndoor(SearchRequestId* id, const CVBundle& request) override;
  int ParseResult(int* type, const cJSON* tree, SearchTextDecode routeAddressMode) override;
  int GetRequestUrl(CVString& out) override;
  int SetAnswerCache(IVDataStorageInterface* store) override;

 private:
  // The bundle that keeps a result type, or null.
  CVBundle* BundleFor(int type);
  // Steps 3 to 5 of a request whose URL is built; key is the cache key.
  int Issue(SearchRequestId* id, const CVString& key, bool clearForm);

  _zenmo_vi::CVMutex m_mutex;
  std::atomic<CVHttpClient*> m_client{nullptr};
  CSearchUrl m_url;
  CVString m_lastUrl;
  CVBundle m_poiList;
  CVBundle m_city;
  CVBundle m_especial;
  CVBundle m_indoor;
  CVBundle m_multiKey;
  CVBundle m_output;
  CVRefCount m_ref;
  IVDataStorageInterface* m_cache = nullptr;
  std::atomic<void*> m_owner{nullptr};
};

// Fetches a cached answer text for key: 1 and the text, else 0.
int FetchCachedAnswer(IVDataStorageInterface* cache, const CVString& key, std::string& text);

}  // namespace _zenmo_framework
