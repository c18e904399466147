// The root of the map search engine: four HTTP clients from the pool, five
// components, two process-wide answer caches; checks and parses every answer
// and hands it to the component that owns its result type.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"

namespace _zenmo_framework {

class CSearchInterface : public IVInterface {
 public:
  virtual CVBundle* GetResult(int type) = 0;
  virtual std::optional<std::string> GetResultText(int type) = 0;
  virtual void ClearResult(int type) = 0;
  virtual void CancelSearch() = 0;
  virtual void ClearCache() = 0;
  virtual int PoiSearchInCity(const CVBundle& request) = 0;
  virtual int PoiSearchNearby(const CVBundle& request) = 0;
  virtual int PoiSearchMultiKey(const CVBundle& request) = 0;
  virtual int PoiSearchInBounds(const CVBundle& request) = 0;
  virtual int BusRoutePlan(const CVBundle& request) = 0;
  virtual int CarRoutePlan(const CVBundle& request) = 0;
  virtual int FootRoutePlan(const CVBundle& request) = 0;
  virtual int BikeRoutePlan(const CVBundle& request) = 0;
  virtual int PoiDetailSearch(const CVString& uid) = 0;
  virtual int PoiIndoorSearch(const CVBundle& request) = 0;
  virtual int BusLineDetailSearch(const CVString& city, const CVString& uid) = 0;
  virtual int SuggestionSearch(const CVBundle& request) = 0;
  virtual int ReverseGeocode(const ZMPoint& point, CVBundle& request) = 0;
  virtual int Geocode(const CVString& address, const CVString& city) = 0;
  virtual int PoiRgcShareUrlSearch(const ZMPoint& point, const CVString& name, const CVString& address) = 0;
  virtual int PoiDetailShareUrlSearch(const CVString& uid) = 0;
  virtual int RoutePlanShareUrlSearch(const CVBundle& request) = 0;
  virtual int DistrictSearch(const CVBundle& request) = 0;
};

class CSearchControl : public CSearchInterface, public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  enum Client { kMain = 0, kGeocode = 1, kReverseGeocode = 2, kSuggestion = 3, kClientCount = 4 };
  // Re-issues of one request after 1100/1120 before it counts as failed.
  static constexpr int kMaxReissues = 5;

  CSearchControl();
  ~CSearchControl() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  // Removes the parameter named ctm (and its "&"); 1 when one was removed.
  static int StripCtmParam(CVString& url);
  // The key of an answer in the caches: the URL without "ctm" and "sign".
  static CVString AnswerCacheKey(const CVString& url);
  // Live controls in the process (the caches live while there is one).
  static int LiveControls();
  static IVDataStorageInterface* MainAnswerCache();
  static IVDataStorageInterface* SuggestionAnswerCache();
  // Values (JSON items of every kind) an answer may hold. A request that
  // expects a driving route (20) parses with the driving bound, large enough
  // that the driving reader's own count decides; a district request (10)
  // with the district bound, fitted to outlines of two values a point; every
  // other with the parser's default. An answer of a result type whose reader
  // costs more than its tree is held to that type's own bound once its type
  // is known. Each bound can be lowered or raised through the setting
  // "mapkit.search.max_answer_values.<kind>" (driving, transit, walking,
  // riding, route_address, district).
  static int AnswerParseBound(int expectedType);
  // Values a route result text (the readers' own output, read again by the
  // public search objects) may hold: the driving count refuses an answer
  // whose result would hold more, so what the control reads is read back.
  // RouteResultTextBound() is the bound in force (the setting
  // "mapkit.search.max_answer_values.route_result", for both).
  static constexpr int kRouteResultTextValues = static_cast<int>(kRouteResultValues);
  static int RouteResultTextBound();
  static int AnswerValueBound(int resultType);
  // Whether a tree parsed with parseBound may go to the reader of
  // resultType: at most that type's bound of values.
  static bool AnswerWithinBound(const cJSON* tree, int resultType, int parseBound);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;

  CVBundle* GetResult(int type) override;
  std::optional<std::string> GetResultText(int type) override;
  void ClearResult(int type) override;
  void CancelSearch() override;
  void ClearCache() override;
  int PoiSearchInCity(const CVBundle& request) override;
  int PoiSearchNearby(const CVBundle& request) override;
  int PoiSearchMultiKey(const CVBundle& request) override;
  int PoiSearchInBounds(const CVBundle& request) override;
  int BusRoutePlan(const CVBundle& request) override;
  int CarRoutePlan(const CVBundle& request) override;
  int FootRoutePlan(const CVBundle& request) override;
  int BikeRoutePlan(const CVBundle& request) override;
  int PoiDetailSearch(const CVString& uid) override;
  int PoiIndoorSearch(const CVBundle& request) override;
  int BusLineDetailSearch(const CVString& city, const CVString& uid) override;
  int SuggestionSearch(const CVBundle& request) override;
  int ReverseGeocode(const ZMPoint& point, CVBundle& request) override;
  int Geocode(const CVString& address, const CVString& city) override;
  int PoiRgcShareUrlSearch(const ZMPoint& point, const CVString& name, const CVString& address) override;
  int PoiDetailShareUrlSearch(const CVString& uid) override;
  int RoutePlanShareUrlSearch(const CVBundle& request) override;
  int DistrictSearch(const CVBundle& request) override;

  // Every HTTP event of the four clients (socket thread).
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  // Test access.
  CVHttpClient* GetClient(int which) const { return m_clients[which]; }
  uint32_t CurrentRequestId(int which) const { return m_ids[which].load(); }
  int MainExpectedType() const { return m_mainExpected.load(); }
  size_t PendingAnswerBytes(int which) const { return m_answers[which].bytes.size(); }
  CSuggestionSearchInterface* SuggestionComponent() const { return m_suggestion; }
  CCommonToolSearchInterface* CommonToolComponent() const { return m_common; }

 private:
  struct Answer {
    std::string bytes;
    uint32_t bytesId = 0;    // the request the bytes belong to
    uint32_t droppedId = 0;  // the request whose answer outgrew the cap
    bool dropped = false;
    uint32_t reissueId = 0;
    int reissues = 0;
  };

  static int StripParam(CVString& url, const char* name);
  // The object of every message: the interface pointer the Searcher holds.
  void* Self() { return static_cast<CSearchInterface*>(this); }
  int Setup();
  void Fail(int which, int error);
  void HandleEvent(int which, int eventId, const char* data, int len, uint32_t requestId);
  void OnAnswer(int which, uint32_t requestId, const std::string& raw, cJSON* tree, const std::string& text,
                int parseBound);
  void OnMainClientEvent(uint32_t requestId, const std::string& raw, cJSON* tree, const std::string& text,
                         int parseBound);
  void OnGeocodeClientEvent(cJSON* tree);
  void OnReverseGeocodeClientEvent(cJSON* tree);
  void OnSuggestionClientEvent(uint32_t requestId, cJSON* tree, const std::string& text);
  // 1 when the answer may be read; else the message was posted.
  int CheckAnswerStatus(cJSON* tree, int which, bool failover);

  std::atomic<int> m_requestClass{0};
  std::atomic<int> m_mainExpected{-1};
  std::atomic<int> m_geocodeExpected{0};
  std::atomic<int> m_reverseGeocodeExpected{0};
  std::atomic<int> m_suggestionExpected{0};
  std::atomic<int> m_routeMark{0};
  CVRefCount m_ref;
  IVHttpClientPoolInterface* m_pool = nullptr;
  CVHttpClient* m_clients[kClientCount] = {};
  SearchRequestId m_ids[kClientCount];
  Answer m_answers[kClientCount];
  // The URL of a client's request, the key its answer is cached under. The
  // sender copies it once the request is out; an answer that comes first
  // waits here for it instead of going uncached.
  struct KeptUrl {
    CVString url;
    bool early = false;
    uint32_t earlyId = 0;
    std::string earlyBytes;
  };
  template <class F, class G>
  int SendKeepingUrl(KeptUrl& kept, int which, F request, G requestUrl);
  void CacheAnswer(KeptUrl& kept, int which, uint32_t requestId, const char* data, size_t len);
  std::mutex m_urlLock;  // the URLs are written after a request and read by answers
  KeptUrl m_mainUrl;
  KeptUrl m_suggestionUrl;
  CPoiSearchInterface* m_poi = nullptr;
  CRoutePlanSearchInterface* m_route = nullptr;
  CDetailSearchInterface* m_detail = nullptr;
  CSuggestionSearchInterface* m_suggestion = nullptr;
  CCommonToolSearchInterface* m_common = nullptr;
  bool m_counted = false;
};

}  // namespace _zenmo_framework
