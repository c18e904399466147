// The interfaces of the search components that the search control creates
// through the component registry, and the control's own interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/http/VHttpClient.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpClient;

// A client's current request id: written by the requesting thread, read by
// the socket thread.
using SearchRequestId = std::atomic<uint32_t>;

extern const char* const kSearchControlLibName;        // "zenmo_map_search_0"
extern const char* const kSearchControlInterface;      // "zenmo_map_search_control"
extern const char* const kPoiSearchLibName;            // "zenmo_map_poisearch_0"
extern const char* const kPoiSearchInterface;          // "zenmo_map_poisearch_control"
extern const char* const kRoutePlanSearchLibName;      // "zenmo_map_routeplansearch_0"
extern const char* const kRoutePlanSearchInterface;    // "zenmo_map_routeplansearch_control"
extern const char* const kDetailSearchLibName;         // "zenmo_map_detailsearch_0"
extern const char* const kDetailSearchInterface;       // "zenmo_map_detailsearch_control"
extern const char* const kSuggestionSearchLibName;     // "zenmo_map_suggestionsearch_0"
extern const char* const kSuggestionSearchInterface;   // "zenmo_map_suggestionsearch_control"
extern const char* const kCommonToolSearchLibName;     // "zenmo_map_commontoolsearch_0"
extern const char* const kCommonToolSearchInterface;   // "zenmo_map_commontoolsearch_control"

// Posts SearchEngineMessage (wParam, lParam, owner) to the main queue.
void PostSearchMessage(int wParam, int lParam, void* owner);

// While one lives, PostSearchMessage on this thread holds its messages back;
// they go out, in order, when it ends. The control parses an answer (the
// parsers post the outcome) and then caches it: a caller repeating the
// search on that message must find the answer stored.
class SearchMessageHold {
 public:
  SearchMessageHold();
  ~SearchMessageHold();
  SearchMessageHold(const SearchMessageHold&) = delete;
  SearchMessageHold& operator=(const SearchMessageHold&) = delete;
};

class CPoiSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, void* owner) = 0;
  virtual int UnInit() = 0;
  virtual int SetAnswerCache(IVDataStorageInterface* store) = 0;
  virtual int SearchInCity(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int SearchNearby(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int SearchMultiKey(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int SearchInBounds(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int SearchIndoor(SearchRequestId* id, const CVBundle& request) = 0;
  // routeAddressMode: how a type-23 answer is read (the control's route mark).
  virtual int ParseResult(int* type, const cJSON* tree, SearchTextDecode routeAddressMode) = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual int ClearResult(int type) = 0;
  virtual void Cancel() = 0;
  virtual int GetRequestUrl(CVString& out) = 0;
};

class CDetailSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, void* owner) = 0;
  virtual int UnInit() = 0;
  virtual int SetAnswerCache(IVDataStorageInterface* store) = 0;
  virtual int PlaceDetailSearch(SearchRequestId* id, const CVString& uid) = 0;
  virtual int BusLineDetailSearch(SearchRequestId* id, const CVString& city, const CVString& uid, int flag) = 0;
  // A bus line answer.
  virtual int ParseResult(int* type, const cJSON* tree) = 0;
  // The place detail answer as received.
  virtual int ParseRawResult(int* type, const char* bytes, int length) = 0;
  virtual CVBundle* GetResult(int type) = 0;
  // A copy of the raw place detail (type 46); none before it or for others.
  virtual std::optional<std::string> GetResultText(int type) = 0;
  virtual void Cancel() = 0;
  virtual int GetRequestUrl(CVString& out) = 0;
};

class CSuggestionSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion, void* owner) = 0;
  virtual int UnInit() = 0;
  virtual int SetAnswerCache(IVDataStorageInterface* a, IVDataStorageInterface* b,
                             IVDataStorageInterface* suggestion) = 0;
  virtual int ReverseGeocode(SearchRequestId* id, const ZMPoint& point, const CVBundle& request) = 0;
  virtual int Geocode(SearchRequestId* id, const CVString& address, const CVString& city) = 0;
  virtual int Suggestion(SearchRequestId* id, const CVBundle& request) = 0;
  virtual void Cancel(int type) = 0;
  virtual int ParseResult(int* type, const cJSON* tree) = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual int ClearResult(int type) = 0;
  virtual int GetRequestUrl(int type, CVString& out) = 0;
};

class CCommonToolSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, void* owner) = 0;
  virtual int UnInit() = 0;
  virtual int PoiRgcShareUrl(SearchRequestId* id, const ZMPoint& point, const CVString& name,
                             const CVString& address) = 0;
  virtual int PoiDetailShareUrl(SearchRequestId* id, const CVString& uid) = 0;
  virtual int RoutePlanShareUrl(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int District(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int ParseResult(int* type, const cJSON* tree) = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual void Cancel() = 0;
};

class CRoutePlanSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, void* owner) = 0;
  virtual int UnInit() = 0;
  virtual CVBundle* GetResult() = 0;
  virtual int ClearResult() = 0;
  virtual void Cancel() = 0;
  virtual int BusRoutePlan(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int CarRoutePlan(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int FootRoutePlan(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int BikeRoutePlan(SearchRequestId* id, const CVBundle& request) = 0;
  virtual int ParseResult(int* type, const cJSON* tree) = 0;
  virtual int GetRequestUrl(CVString& out) = 0;
  virtual int SetStorage(IVDataStorageInterface* cache) = 0;
};

}  // namespace _zenmo_framework
