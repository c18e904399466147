// The route plan component of the search control: transit, driving, walking
// and riding requests, answered from the main answer cache or the network,
// and the check and read of their answers.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CRoutePlanSearch : public CRoutePlanSearchInterface {
 public:
  CRoutePlanSearch();
  ~CRoutePlanSearch() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* client, void* owner) override;
  int UnInit() override;
  CVBundle* GetResult() override;
  int ClearResult() override;
  void Cancel() override;
  int BusRoutePlan(SearchRequestId* id, const CVBundle& request) override;
  int CarRoutePlan(SearchRequestId* id, const CVBundle& request) override;
  int FootRoutePlan(SearchRequestId* id, const CVBundle& request) override;
  int BikeRoutePlan(SearchRequestId* id, const CVBundle& request) override;
  int ParseResult(int* type, const cJSON* tree) override;
  int GetRequestUrl(CVString& out) override;
  int SetStorage(IVDataStorageInterface* cache) override;

 private:
  // Steps 3 to 5 of a request whose URL is built; expectedType is the type
  // the control expects of its answer (a cached answer is parsed as the
  // control parses the network's).
  int Issue(SearchRequestId* id, int expectedType);

  _zenmo_vi::CVMutex m_mutex;
  std::atomic<CVHttpClient*> m_client{nullptr};
  CSearchUrl m_url;
  CVString m_lastUrl;
  CVBundle m_result;
  CVBundle m_resultCopy;
  CVRefCount m_ref;
  IVDataStorageInterface* m_cache = nullptr;
  std::atomic<void*> m_owner{nullptr};
};

}  // namespace _zenmo_framework
