/*
 * Turns a route request bundle into a URL, answers it from the cache or the network, and keeps the
 * parsed answer for the caller. The four plan methods put the URL in m_lastUrl and hand over to
 * Issue, which passes a cached answer straight to ParseResult or starts a GET. ParseResult fills
 * m_result under m_mutex and posts the outcome to the owner, and GetResult then hands out a copy.
 * Init comes first, since it sets the client and creates the mutex.
 */
#include "mapkit/app/map/search/RoutePlanSearch.h"

#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

CRoutePlanSearch::CRoutePlanSearch() = default;
CRoutePlanSearch::~CRoutePlanSearch() = default;

VRESULT CRoutePlanSearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CRoutePlanSearch>(kRoutePlanSearchInterface, interfaceName, out);
}

VRESULT CRoutePlanSearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kRoutePlanSearchInterface, name, out);
}

int CRoutePlanSearch::AddRef() { return m_ref.AddRef(); }

int CRoutePlanSearch::Release() {
  // The count is kept in a local because the object, m_ref included, is gone after the delete.
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

int CRoutePlanSearch::Init(CVHttpClient* client, void* owner) {
  m_client = client;
  m_owner = owner;
  m_mutex.Create();
  return 1;
}

int CRoutePlanSearch::UnInit() {
  // Release can bring an object here that Init never reached, so the mutex is taken only once it
  // exists.
  if (m_mutex.IsCreated()) {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_result.Clear();
    m_resultCopy.Clear();
  }
  m_client = nullptr;
  m_owner = nullptr;
  return 1;
}

// The pointer refers to m_resultCopy, which stays owned by this object and keeps its content until
// the next GetResult, ClearResult or UnInit. A ParseResult in the meantime rewrites only m_result.
CVBundle* CRoutePlanSearch::GetResult() {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  m_resultCopy = m_result;
  return &m_resultCopy;
}

int CRoutePlanSearch::ClearResult() {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  m_result.Clear();
  m_resultCopy.Clear();
  return 0;
}

void CRoutePlanSearch::Cancel() {
  // Loaded once, so an UnInit on another thread cannot turn the pointer null between the test and
  // the call.
  if (CVHttpClient* c = m_client.load()) c->CancelRequest();
}

int CRoutePlanSearch::BusRoutePlan(SearchRequestId* id, const CVBundle& r) {
  const CVBundle* start = r.GetBundle("start");
  const CVBundle* end = r.GetBundle("end");
  if (start == nullptr || end == nullptr || m_client.load() == nullptr) return 0;
  // Built in a local and kept only on success: after a failed build GetRequestUrl still gives the
  // previous URL, and the id is not advanced.
  CVString url;
  if (!m_url.BuildBusUrl(url, r.GetInt("strategy"), *start, *end, r.GetString("cityid"), r.GetBundle("mapbound"),
                         r.GetBundle("extparams")))
    return 0;
  m_lastUrl = url;
  return Issue(id, kSearchTransitRoute);
}

int CRoutePlanSearch::CarRoutePlan(SearchRequestId* id, const CVBundle& r) {
  const CVBundle* start = r.GetBundle("start");
  const CVBundle* end = r.GetBundle("end");
  if (start == nullptr || end == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildCarUrl(url, r.GetInt("strategy"), *start, *end, r.GetString("cityid"), r.GetString("st_cityid"),
                         r.GetString("en_cityid"), r.GetBundle("mapbound"), r.GetBundleArray("waypoints"),
                         r.GetBundle("itsroute"), r.GetBundle("extparams")))
    return 0;
  m_lastUrl = url;
  return Issue(id, 20);
}

int CRoutePlanSearch::FootRoutePlan(SearchRequestId* id, const CVBundle& r) {
  const CVBundle* start = r.GetBundle("start");
  const CVBundle* end = r.GetBundle("end");
  if (start == nullptr || end == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildFootUrl(url, *start, *end, r.GetString("cityid"), r.GetString("st_cityid"),
                          r.GetString("en_cityid"), r.GetBundle("mapbound"), r.GetBundle("extparams")))
    return 0;
  m_lastUrl = url;
  return Issue(id, kSearchWalkingRoute);
}

int CRoutePlanSearch::BikeRoutePlan(SearchRequestId* id, const CVBundle& r) {
  const CVBundle* start = r.GetBundle("start");
  const CVBundle* end = r.GetBundle("end");
  if (start == nullptr || end == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  // The city keys differ from those of the other plans, and neither a strategy nor a map bound is
  // passed on.
  if (!m_url.BuildBikeUrl(url, *start, *end, r.GetString("startCity"), r.GetString("endCity"))) return 0;
  m_lastUrl = url;
  return Issue(id, kSearchRidingRoute);
}

// Returns 1 once a cached answer has gone through ParseResult, even if that reported an error,
// since the outcome travels in the posted message. Otherwise the result is that of RequestGet.
int CRoutePlanSearch::Issue(SearchRequestId* id, int expectedType) {
  CVHttpClient* client = m_client.load();
  const CVString key = CSearchControl::AnswerCacheKey(m_lastUrl);
  if (m_cache != nullptr && !key.IsEmpty() && m_cache->Exists(key)) {
    void* data = nullptr;
    int length = 0;
    if (m_cache->Get(key, &data, &length) && data != nullptr) {
      // The text was stored with its terminating zero.
      std::string text(static_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
      _zenmo_vi::CVMem::Deallocate(data);
      // Held to the bounds of the network's answers: a text past them reads
      // as one that does not parse.
      const int parseBound = CSearchControl::AnswerParseBound(expectedType);
      cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 0, parseBound);
      if (tree == nullptr) return 0;
      int type = 0;
      // The type comes from the answer itself; expectedType only chose the parse bound. The
      // refusals up to here come before CancelRequest and the id change, so a pending request goes
      // on under its old id.
      if (!GetResultType(tree, type) || !CSearchControl::AnswerWithinBound(tree, type, parseBound)) {
        _zenmo_vi::cJSON_Delete(tree);
        return 0;
      }
      // One request per client: a pending answer must not replace this one.
      client->CancelRequest();
      // Advanced before ParseResult, so the caller's id is already the new one when the message is
      // posted.
      ++*id;
      ParseResult(&type, tree);
      _zenmo_vi::cJSON_Delete(tree);
      return 1;
    }
    // A failed Get may still have handed over a buffer; it is freed and the request goes to the
    // network.
    if (data != nullptr) _zenmo_vi::CVMem::Deallocate(data);
  }
  client->CancelRequest();
  const uint32_t next = ++*id;
  return client->RequestGet(m_lastUrl, next, 1, true);
}

int CRoutePlanSearch::ParseResult(int* typePtr, const cJSON* tree) {
  const int type = typePtr != nullptr ? *typePtr : 0;
  // Read once, so whichever message this call posts goes to the owner set at its start.
  void* owner = m_owner.load();
  int error = 0;
  if (type == kSearchTransitRoute) {
    error = GetResultError(tree);
    if (error != 0) {
      // Codes are mapped per type: 200 gives kSearchErrTransit here but kSearchErrNotFound for a
      // walking answer. These early returns leave the previous m_result in place.
      PostSearchMessage(type, error == 1 ? kSearchErrRoute : error == 200 ? kSearchErrTransit : kSearchErrNotFound,
                        owner);
      return 0;
    }
  } else if (type == kSearchWalkingRoute || type == kSearchDrivingRoute) {
    error = GetResultError(tree);
    if (error != 0) {
      PostSearchMessage(type, error == 4 ? kSearchErrRoute : kSearchErrNotFound, owner);
      return 0;
    }
  } else if (type == kSearchRidingRoute) {
    const cJSON* status = Member(tree, "status_sdk");
    if (!IsNumber(status)) {
      PostSearchMessage(type, kSearchErrNotFound, owner);
      return 0;
    }
    const int s = JsonIntValue(status);
    if (s != 0) {
      PostSearchMessage(type, s == 1 ? kSearchErrParse : kSearchErrNotFound, owner);
      return 0;
    }
  } else {
    PostSearchMessage(type, kSearchErrParse, owner);
    return 0;
  }
  int read = 0;
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    // From here the old answer is gone: if the reader fails, m_result holds the type and whatever
    // keys were written before the failure.
    m_result.Clear();
    m_result.SetInt("result_type", type);
    // Route answers are UTF-8 throughout.
    constexpr SearchTextDecode kMode = SearchTextDecode::kUtf8;
    switch (type) {
      case kSearchTransitRoute: read = ParseBusRoutePlanResult(tree, m_result, kMode); break;
      case kSearchWalkingRoute: read = ParseFootRoutePlanResult(tree, m_result, kMode); break;
      case kSearchRidingRoute: read = ParseBikeRoutePlanResult(tree, m_result, kMode); break;
      // Only kSearchDrivingRoute gets here, as other unlisted types returned above.
      default: read = ParseCarRoutePlanResult(tree, m_result, kMode); break;
    }
  }
  // Posted after the guard's scope has ended, so m_mutex is not held while the message goes out.
  PostSearchMessage(type, read == 1 ? kSearchOk : kSearchErrParse, owner);
  return read;
}

int CRoutePlanSearch::GetRequestUrl(CVString& out) {
  out = m_lastUrl;
  return 1;
}

int CRoutePlanSearch::SetStorage(IVDataStorageInterface* cache) {
  // Kept as a plain pointer with no reference taken, so the storage must outlive its use here.
  // Null turns the cache lookup in Issue off.
  m_cache = cache;
  return 1;
}

}  // namespace _zenmo_framework
