// The detail component of the search control: the detail page of one place
// (kept as the raw answer text) and the detail of one bus line.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class IVCommonMemCacheInterface;

class CDetailSearchUrlBuilder {
 public:
  CDetailSearchUrlBuilder();
  ~CDetailSearchUrlBuilder();
  CDetailSearchUrlBuilder(const CDetailSearchUrlBuilder&) = delete;
  CDetailSearchUrlBuilder& operator=(const CDetailSearchUrlBuilder&) = delete;

  // 1 with the URL in out; 0 when no host is configured.
  int BuildPlaceDetailUrl(CVString& out, const CVString& uid) const;
  int BuildBusLineDetailUrl(CVString& out, const CVString& city, const CVString& uid, const CVBundle* extra) const;
  // The place information request ("qt=inf"), unsigned.
  int BuildPlaceInfoUrl(CVString& out, const CVString& uid, const CVBundle* extra) const;

 private:
  void AppendCommon(CVString& query, bool withToken = true) const;
  // "&key=value" for each text of the bundle, key and value encoded.
  static void AppendExtra(CVString& query, const CVBundle* extra);

  CVString m_generalRoot;
  CVString m_placeDetailRoot;
  IVCommonMemCacheInterface* m_pCache = nullptr;
};

// Bus line readers: 1 on success; a failed read keeps what it wrote.
int ParseBusLineDetailResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
int ParseBusLineEntry(const cJSON* item, CVBundle& out, SearchTextDecode mode);
int ParseBusStation(const cJSON* item, CVBundle& out, SearchTextDecode mode);
int ParseRealtimeBusInfo(const cJSON* item, CVBundle& out);

class CDetailSearch : public CDetailSearchInterface {
 public:
  CDetailSearch();
  ~CDetailSearch() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* client, void* owner) override;
  int UnInit() override;
  CVBundle* GetResult(int type) override;
  std::optional<std::string> GetResultText(int type) override;
  void Cancel() override;
  int ParseResult(int* type, const cJSON* tree) override;
  int PlaceDetailSearch(SearchRequestId* id, const CVString& uid) override;
  int BusLineDetailSearch(SearchRequestId* id, const CVString& city, const CVString& uid, int flag) override;
  int ParseRawResult(int* type, const char* bytes, int length) override;
  int GetRequestUrl(CVString& out) override;
  int SetAnswerCache(IVDataStorageInterface* store) override;

 private:
  _zenmo_vi::CVMutex m_mutex;
  std::atomic<CVHttpClient*> m_client{nullptr};
  CDetailSearchUrlBuilder m_url;
  CVString m_lastUrl;
  CVBundle m_busLine;
  CVBundle m_output;
  std::optional<std::string> m_raw;
  CVRefCount m_ref;
  IVDataStorageInterface* m_cache = nullptr;
  std::atomic<void*> m_owner{nullptr};
};

}  // namespace _zenmo_framework
