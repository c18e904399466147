/*
 * Fetches traffic tiles, current or for a chosen week and hour, and traffic events through one
 * pooled HTTP client, and turns stored data into cached map entities. A query builds a mission and
 * queues it; SendNextMission sends it once the client is idle, and Update passes the answer to
 * ReceiveData, which feeds the tile store or the event store. When an answer ends, ContinueRequest
 * asks for the tiles it left out, while a failed one is repeated once by RetryRequest. m_mutex
 * guards the request number, current mission, pending ids and receive buffer, and is released
 * before a request goes out.
 */
#include "mapkit/engine/traffic/ZVIDDataset.h"

#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
namespace vm = _zenmo_vi::vi_map;

// One flag for the whole process, built on the first call, so code running during static
// initialisation finds it ready. RequestTiles sets it back to 0 once it has tagged a request with
// a city, so later requests go out untagged until it is set again.
std::atomic<int>& TrafficSwitchOnFlag() {
  static std::atomic<int> flag{0};
  return flag;
}

// The client is only obtained here; Init configures it and attaches the observer. The cloud
// component is optional: without it no version events arrive, and the rest works the same.
CZVIDDataset::CZVIDDataset() {
  m_mutex.Create();
  m_pPool = OpenHttpClientPool(&m_pClient);
  IVInterface* cloud = nullptr;
  if (CVComRegistry::CreateInstance(CVString("zenmo_base_cloudcontrol_0"), CVString("zenmo_base_cloudcontrol_control"),
                                    &cloud) == VI_S_OK &&
      cloud) {
    m_pCloud = static_cast<IVCloudControlInterface*>(cloud);
    m_pCloud->Subscribe(this, CVString("cctc"));
  }
}

CZVIDDataset::~CZVIDDataset() {
  // Detaching first: no event reaches a dataset being taken apart.
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    if (m_pClient->IsBusy()) m_pClient->CancelRequest();
  }
  // The client goes back to the pool before the pool itself is released, because the pool hands it
  // out and takes it back.
  if (m_pPool) {
    if (m_pClient) m_pPool->ReleaseClient(m_pClient);
    m_pPool->Release();
  }
  m_pClient = nullptr;
  m_pPool = nullptr;
  // The subscription holds a pointer to this object, so it is withdrawn before the reference to
  // the component is given up.
  if (m_pCloud) {
    m_pCloud->Unsubscribe(this, CVString("cctc"));
    m_pCloud->Release();
    m_pCloud = nullptr;
  }
  Reset();
  m_tileCache.Clear();
}

// Returns 1 when all parts are ready, otherwise 0. The arguments are checked before Reset, so a
// rejected call leaves an earlier setup as it was, while a store that fails to start leaves the
// dataset reset. Capacities of 0 are accepted; negative ones are not.
int CZVIDDataset::Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
                       const CVString& pastTmpRoot, CZVDEDataCfg* cfg, CVBuffer* buffer, int labelCapacity,
                       int tileCapacity, int memoryLimit, int fileLimit, int option) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || labelCapacity < 0 || tileCapacity < 0 ||
      !cfg || !buffer)
    return 0;
  Reset();
  m_pCfg = cfg;
  m_pBuffer = buffer;
  m_labelCache.SetCapacity(labelCapacity);
  m_tileCache.SetCapacity(tileCapacity);
  // The order matters: evaluation stops at the first failure, so the offline component is given to
  // the tile store only after both have started. The event store and the tile store share the one
  // tile cache.
  if (!m_eventStore.Init(offlineRoot, cfg, buffer, labelCapacity, &m_tileCache) ||
      !m_tempStore.Init(tmpRoot, pastTmpRoot, cfg, buffer, &m_tileCache, memoryLimit, fileLimit, option) ||
      !m_offline.Init(offlineRoot, cfg) || !m_tempStore.SetOfflineReader(&m_offline)) {
    Reset();
    return 0;
  }
  // A missing client does not fail Init: stored data can still be read, and SendNextMission
  // returns 0. The body cap is the one ReceiveData applies itself. Gzip is set again for each
  // mission.
  if (m_pClient) {
    m_pClient->SetKeepAlive(true);
    m_pClient->SetModuleId(kTrafficDatasetModuleId);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetUseGzip(false);
    m_pClient->SetMaxBodySize(kTrafficAnswerCap);
  }
  CVMutexGuard g(m_mutex);
  m_nRequest = 0;
  m_current.Init();
  m_nWeek = 0;
  m_nHour = 0;
  return 1;
}

// Init runs this first, so a repeated Init starts from reset stores. The tile cache is left alone
// here; the destructor clears it separately.
void CZVIDDataset::Reset() {
  m_pCfg = nullptr;
  m_pBuffer = nullptr;
  m_eventStore.Reset();
  m_tempStore.Reset();
  m_labelCache.Clear();
  CVMutexGuard g(m_mutex);
  m_pending.RemoveAll();
}

// Routes a command to the component that owns it; an unknown action gives 0.
int64_t CZVIDDataset::OnCommand(int action, intptr_t arg1, intptr_t arg2) {
  switch (action) {
    case kTrafficActionStoreSize:
    case kTrafficActionStoreCommit:
      return m_tempStore.OnCommand(action);
    // The clear reaches the offline component under its own code, kTrafficActionRemoveAll. The
    // caller gets the tile store's result, not the offline one.
    case kTrafficActionStoreClear: {
      const int64_t r = m_tempStore.OnCommand(action);
      m_nChanged.store(1);
      m_offline.OnCommand(kTrafficActionRemoveAll, arg1);
      return r;
    }
    case kTrafficActionFindLabel:
    case kTrafficActionEventInterval:
      return m_eventStore.OnCommand(action, arg1, arg2);
    case kTrafficActionRequestCity:
    case kTrafficActionEnable:
    case kTrafficActionDisable:
      return m_offline.OnCommand(action, arg1);
    default:
      return 0;
  }
}

// Week 0 with hour 0 means current traffic; if either is non-zero, tiles are requested as history.
// Setting the same pair again returns early, so a running transfer is not cut off.
void CZVIDDataset::SetHistoryTime(int week, int hour) {
  {
    CVMutexGuard g(m_mutex);
    if (week == m_nWeek && hour == m_nHour) return;
    m_nWeek = week;
    m_nHour = hour;
    // A tile answer on its way is of the other time: a new request number
    // makes it stale, so it is never stored as this time's traffic, and the
    // mission is forgotten so it is neither retried nor continued.
    if (!m_current.IsValid() || m_current.m_nType != kTrafficMissionType) return;
    // With request 7 on its way the number becomes 8, and ReceiveData drops whatever still arrives
    // marked 7. Setting the parser's requested count to 0 below makes ContinueRequest stop as
    // well.
    ++m_nRequest;
    EmptyReceiveBuffer();
    m_current.Init();
    m_pending.RemoveAll();
    m_tempStore.GetParser().m_nRequested = 0;
  }
  // Its transfer would keep the client busy and hold back the next query's
  // mission, which nothing else would send.
  ResetClient();
}

// Both values are read under one lock, so a caller never gets the week of one setting with the
// hour of another. Either pointer may be null.
void CZVIDDataset::GetHistoryTime(int* week, int* hour) {
  CVMutexGuard g(m_mutex);
  if (week) *week = m_nWeek;
  if (hour) *hour = m_nHour;
}

std::unique_ptr<CZVDBEntiy> CZVIDDataset::ReadTileStamps(const CZVDBID& id) { return m_tempStore.ReadTileStamps(id); }

// The entity is shared between the cache and the caller, so it outlives its removal from the cache
// while the caller holds it. The store is read before the cache lock is taken. Null means the
// store had none, and nothing is cached.
std::shared_ptr<CZVDBEntiy> CZVIDDataset::GetTileEntity(const CZVDBID& id) {
  std::shared_ptr<CZVDBEntiy> e(m_tempStore.ReadTileEntity(id).release());
  if (!e) return nullptr;
  CVMutexGuard g(m_tileCache.GetMutex());
  m_tileCache.Add(id, e);
  return e;
}

// Builds a label layer from the stored events of the cities touching the tile, and asks for
// missing or old events on the way. It does not wait for answers: a city without events adds
// nothing this time and shows up in a later query.
std::shared_ptr<CZVDBEntiy> CZVIDDataset::GetEventLabels(const CZVDBID& id) {
  CZVDEDataCfg* cfg = m_pCfg;
  if (!cfg) return nullptr;
  std::vector<int> cities;
  {
    // The directory's records are only looked at under its lock; the ids are copied out, so the
    // loop below runs without it. Bit 2 of m_nTraffic selects cities for events, where
    // RequestTiles tests bit 1.
    CVMutexGuard g(cfg->m_directory.GetMutex());
    _zenmo_vi::CVArray<CZVDCDirectoryRecord*> found;
    cfg->m_directory.QueryCities(16, id.m_cLevel, &id.m_rectBound, found);
    for (int i = 0; i < found.GetSize(); ++i)
      if (found[i] && (found[i]->m_nTraffic & 2)) cities.push_back(found[i]->m_nId);
  }
  if (cities.empty()) return nullptr;
  const auto now = static_cast<uint32_t>(plat::Clock::NowMs() / 1000);
  const auto interval = static_cast<uint32_t>(m_eventStore.OnCommand(kTrafficActionEventInterval, 0, 0));
  CZVDBGeoObjSet set;
  set.Init(kGeoEventLabel);
  const CVRect& r = id.m_rectBound;
  for (int city : cities) {
    CZVIDDataEVTElement e;
    if (!m_eventStore.CopyCityEvents(city, e)) {
      RequestEvents(city, CVString());
      continue;
    }
    // With an interval of 60 and the clock at 1000, events received at 940 or earlier are asked
    // for again, those from 941 on are not. The old events are still drawn below while the new
    // ones are fetched.
    if (now - interval >= static_cast<uint32_t>(e.m_nReceiveTime)) {
      CVString time;
      time.Format(_zenmo_vi::VStr16(u"%d"), e.m_nServerTime);
      RequestEvents(city, time);
    }
    // Signed map units, edges included.
    for (int i = 0; i < e.GetLabelCount(); ++i) {
      const CZVDBGeoMEventLable& l = e.GetLabel(i);
      if (l.m_nX >= r.left && l.m_nX <= r.right && l.m_nY >= r.bottom && l.m_nY <= r.top) set.AddObject(&l);
    }
  }
  // An empty result is not cached, so the next query looks at the stores again and finds events
  // that have arrived since.
  if (set.GetData().GetSize() == 0) return nullptr;
  CZVDBGeoLayer layer;
  layer.m_nType = kGeoEventLabel;
  if (!layer.AddObjSet(set)) return nullptr;
  auto entity = std::make_shared<CZVDBEntiy>();
  entity->SetID(id);
  if (!entity->AddLayer(layer)) return nullptr;
  CVMutexGuard g(m_labelCache.GetMutex());
  m_labelCache.Add(id, entity);
  return entity;
}

// Missions are told apart by URL: one that is already in flight or waiting is not queued twice.
// Returns the queue's result, or 0 when nothing was added.
int CZVIDDataset::RequestEvents(int city, const CVString& time) {
  CZVDBMission mission;
  if (!m_eventStore.BuildEventMission(city, time, mission)) return 0;
  int queued = 0;
  {
    CVMutexGuard g(m_mutex);
    const bool inFlight = m_pClient && m_pClient->IsBusy() && m_current.m_strUrl.Compare(mission.m_strUrl) == 0;
    if (!inFlight && !m_queue.ContainsFile(mission.m_strUrl)) queued = m_queue.Push(mission);
  }
  // Sent even when nothing new was queued: a mission left behind by a busy
  // client goes with the next label query.
  SendNextMission();
  return queued;
}

// The newest request replaces the earlier ones: the pending ids and the whole queue are cleared
// first. Waiting event missions go too, and the next label query asks for those cities again.
// Returns 0 when no mission could be built, otherwise 1, even if the client is busy and the
// mission has to wait.
int CZVIDDataset::RequestTiles(CZVDBID* const* ids, int count) {
  if (!ids || count < 1) return 0;
  int week = 0, hour = 0;
  GetHistoryTime(&week, &hour);
  CZVDBIDArray taken;
  CZVDBMission mission;
  const bool history = week != 0 || hour != 0;
  const int built = history ? m_tempStore.BuildHistoryMission(ids, count, week, hour, taken, mission)
                            : m_tempStore.BuildTileMission(ids, count, taken, mission);
  if (!built) return 0;
  CZVDEDataCfg* cfg = m_pCfg;
  if (TrafficSwitchOnFlag().load() && cfg && taken.GetSize() > 0) {
    int city = -1;
    {
      CVMutexGuard g(cfg->m_directory.GetMutex());
      _zenmo_vi::CVArray<CZVDCDirectoryRecord*> cities;
      const CZVDBID& first = taken[0];
      cfg->m_directory.QueryCities(16, first.m_cLevel, &first.m_rectBound, cities);
      for (int i = 0; i < cities.GetSize(); ++i) {
        if (cities[i] && (cities[i]->m_nTraffic & 1)) {
          city = cities[i]->m_nId;
          break;
        }
      }
    }
    // City 131 adds "&stat=1&c=131". The longest text takes 22 of the 48 bytes. When no city
    // matches, the flag stays set for a later request.
    if (city >= 0) {
      char stat[48];
      std::snprintf(stat, sizeof stat, "&stat=%d&c=%d", 1, city);
      mission.m_strUrl += stat;
      TrafficSwitchOnFlag().store(0);
    }
  }
  {
    CVMutexGuard g(m_mutex);
    m_pending.RemoveAll();
    for (int i = 0; i < taken.GetSize(); ++i) m_pending.Add(taken[i]);
    m_queue.Clear();
    const bool sameInFlight = m_pClient && m_pClient->IsBusy() && m_current.m_strUrl.Compare(mission.m_strUrl) == 0;
    if (!sameInFlight) m_queue.PushFront(mission);
  }
  SendNextMission();
  return 1;
}

// The buffer, the digest and m_nDigested belong together: the count says how many buffered bytes
// the digest already covers. Callers hold m_mutex.
void CZVIDDataset::EmptyReceiveBuffer() {
  m_receive.Allocate(1024);
  m_receiveDigest.Reset();
  m_nDigested = 0;
}

// Sends the first waiting mission if the client is idle. With a busy client nothing is popped, so
// the mission stays for a later call. The number, parser and buffer are all prepared before the
// request leaves, so its first chunk meets matching state.
int CZVIDDataset::SendNextMission() {
  CVString url;
  unsigned request = 0;
  {
    CVMutexGuard g(m_mutex);
    if (!m_pClient || m_pClient->IsBusy()) return 0;
    CZVDBMission next;
    if (!m_queue.Pop(next) || !next.IsValid()) return 0;
    m_nRetried = 0;
    request = ++m_nRequest;
    // The parser receives the ids in pending order. ContinueRequest depends on that order when it
    // takes the ids after the completed ones as unanswered.
    if (next.m_nType == kTrafficMissionType) {
      CZVIDAnswerParser& p = m_tempStore.GetParser();
      p.Reset();
      for (int i = 0; i < m_pending.GetSize(); ++i) p.m_ids.Add(m_pending[i]);
      p.m_nRequested = m_pending.GetSize();
    }
    m_current = next;
    // Tile answers are stored while they arrive, which needs plain bytes; Update skips the chunks
    // of a gzip answer. Events are read only at the end, so they can be compressed.
    m_pClient->SetUseGzip(next.m_nType != kTrafficMissionType);
    EmptyReceiveBuffer();
    m_nCompletedByAnswer = 0;
    url = next.m_strUrl;
  }
  // Sent with the lock released, since the events of this request take m_mutex in ReceiveData.
  return m_pClient->RequestGet(url, request, 1, true) ? 1 : 0;
}

// Returns 0 for events without extra data or of another module, and 1 for its own, including kinds
// it does nothing about.
int CZVIDDataset::Update(vm::CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const vm::tagHttpEventExtra*>(extra);
  if (!x || x->moduleId != kTrafficDatasetModuleId) return 0;
  (void)client;
  switch (eventId) {
    case vm::kHttpData:
      // A gzip answer's chunks are its compressed bytes: its decoded body
      // comes whole with the end.
      if (m_pClient && m_pClient->IsGzipResponse()) return 1;
      ReceiveData(data, len, x->requestId, 0);
      return 1;
    case vm::kHttpFinished: {
      // The answer is over, so there is nothing of it to cancel; a cancel
      // here would end the continuation or the next request instead.
      ReceiveData(data, len, x->requestId, 1);
      ContinueRequest();
      return 1;
    }
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpDataError:
    case vm::kHttpNoMemory:  // an answer past its cap
    case vm::kHttpTimedOut:
      RetryRequest();
      return 1;
    // The transfer is cancelled first because RetryRequest gives up while the client is busy.
    case vm::kHttpPartsDiffer:
      ResetClient();
      RetryRequest();
      return 1;
    default:
      return 1;
  }
}

void CZVIDDataset::ResetClient() {
  // A cancel of an idle client would end the next request instead.
  if (m_pClient && m_pClient->IsBusy()) m_pClient->CancelRequest();
}

// Adds a chunk to the body and passes the body on. A tile answer goes to the store after each
// chunk, an event answer only when final is set. Returns -1 when the data is stale, too long, out
// of memory or not matching its check code, otherwise 0.
int CZVIDDataset::ReceiveData(const void* data, int len, unsigned requestId, int final) {
  CVMutexGuard g(m_mutex);
  if (requestId != m_nRequest) {
    EmptyReceiveBuffer();
    return -1;
  }
  if (len > 0 && data) {
    // Past the cap the answer is dropped: nothing of it is used, no
    // continuation follows.
    if (static_cast<int64_t>(m_receive.GetLength()) + len > kTrafficAnswerCap) {
      EmptyReceiveBuffer();
      m_tempStore.GetParser().m_nRequested = 0;
      m_current.Init();
      return -1;
    }
    // Room grows with the body: a body in small chunks is then copied a
    // few times, not once a chunk. One byte past the cap is left for the
    // event text's closing zero.
    unsigned char* at = m_receive.GetAppendBufferGrowing(static_cast<unsigned>(len), 1024, kTrafficAnswerCap + 1);
    if (!at) return -1;
    std::memcpy(at, data, static_cast<size_t>(len));
    m_receive.m_nLength += static_cast<unsigned>(len);
  }
  if (m_current.m_nType == kTrafficMissionType) {
    if (m_receive.GetLength() == 0) return 0;
    CVString check;
    if (m_pClient) m_pClient->GetCheckCode(check);
    // The check code covers the whole body, so a partial one does not match and storing waits for
    // the last chunk. Only new bytes are digested: with 3000 received and 2000 already covered,
    // the last 1000 are added.
    if (!check.IsEmpty()) {
      if (m_nDigested > m_receive.GetLength()) {
        m_receiveDigest.Reset();
        m_nDigested = 0;
      }
      m_receiveDigest.Update(m_receive.GetData() + m_nDigested, m_receive.GetLength() - m_nDigested);
      m_nDigested = m_receive.GetLength();
      char md5[33] = {};
      m_receiveDigest.Hex(md5);
      if (check.Compare(CVString(md5)) != 0) return -1;
    }
    // The parser's count runs over the whole answer, so the difference is what this chunk
    // finished: from 3 to 5 adds 2. ContinueRequest needs the sum to be at least 1.
    const int before = m_tempStore.GetParser().m_nComplete;
    const int r = m_tempStore.StoreAnswer(m_receive.GetData(), m_receive.GetLength());
    m_nCompletedByAnswer += m_tempStore.GetParser().m_nComplete - before;
    if (r >= 1) m_nChanged.store(1);
  } else if (m_current.m_nType == kTrafficEventMissionType && final) {
    // The answer is text: terminated, one byte past its length.
    const unsigned length = m_receive.GetLength();
    unsigned char* end = m_receive.GetAppendBuffer(1, 1024);
    if (!end) return -1;
    *end = 0;
    int error = 0;
    m_eventStore.ReceiveEvents(m_current.m_strName, reinterpret_cast<const char*>(m_receive.GetData()),
                               static_cast<int>(length), &error);
  }
  return 0;
}

// Repeats the current mission at most once: m_nRetried is cleared only when SendNextMission starts
// another. The new number makes late bytes of the failed attempt stale. Tiles completed before the
// failure are asked for again, as the URL is unchanged.
int CZVIDDataset::RetryRequest() {
  CVString url;
  unsigned request = 0;
  {
    CVMutexGuard g(m_mutex);
    if (!m_pClient || m_pClient->IsBusy() || !m_current.IsValid() || m_nRetried) return 0;
    m_nRetried = 1;
    EmptyReceiveBuffer();
    request = ++m_nRequest;
    url = m_current.m_strUrl;
    if (m_current.m_nType == kTrafficMissionType) {
      // The new answer is parsed from its first byte.
      CZVIDAnswerParser& p = m_tempStore.GetParser();
      CZVDBIDArray ids;
      for (int i = 0; i < m_pending.GetSize(); ++i) ids.Add(m_pending[i]);
      p.Reset();
      for (int i = 0; i < ids.GetSize(); ++i) p.m_ids.Add(ids[i]);
      p.m_nRequested = ids.GetSize();
      m_nCompletedByAnswer = 0;
    }
  }
  return m_pClient->RequestGet(url, request, 1, true) ? 1 : 0;
}

// Asks for the tiles a finished answer did not reach. With 10 ids requested and 6 complete, the
// ids at positions 6 to 9 form the next mission. Returns 1 once that mission is queued, whether or
// not it could be sent at once.
int CZVIDDataset::ContinueRequest() {
  {
    CVMutexGuard g(m_mutex);
    const CZVIDAnswerParser& p = m_tempStore.GetParser();
    const int answered = p.m_nComplete;
    // Only after an answer that completed a record: otherwise the same ids
    // would be asked again and again.
    if (m_nCompletedByAnswer < 1) return 0;
    if (p.m_nRequested < 1 || p.m_nRequested <= answered || p.m_nRequested != p.m_ids.GetSize()) return 0;
    CZVDBIDArray rest;
    for (int i = answered; i < p.m_ids.GetSize(); ++i) rest.Add(p.m_ids[i]);
    const bool history = m_nWeek != 0 || m_nHour != 0;
    CZVDBIDArray taken;
    CZVDBMission mission;
    const int built = history ? m_tempStore.BuildHistoryMissionFromArray(rest.GetData(), rest.GetSize(), m_nWeek,
                                                                         m_nHour, taken, mission)
                              : m_tempStore.BuildTileMissionFromArray(rest.GetData(), rest.GetSize(), taken, mission);
    if (!built) return 0;
    // The pending list shrinks to the remaining ids, because SendNextMission fills the parser from
    // it. The mission goes to the front, ahead of waiting events.
    m_pending.RemoveAll();
    for (int i = 0; i < taken.GetSize(); ++i) m_pending.Add(taken[i]);
    m_queue.PushFront(mission);
  }
  SendNextMission();
  return 1;
}

int CZVIDDataset::OnCloudEvent(const char* text, int* handled) {
  return text ? OnCloudEvent(CVString(text), handled) : 1;
}

// Returns 1 for text that does not parse and for a processed event, 0 for another type or unusable
// content. handled is set as soon as the type matches, even if the content then proves unusable.
int CZVIDDataset::OnCloudEvent(const CVString& text, int* handled) {
  CVBundle b;
  if (!b.InitWithString(text)) return 1;
  const CVString* type = b.GetString(CVString("type"));
  if (!type || type->Compare(CVString("cctc")) != 0) return 0;
  if (handled) *handled = 1;
  if (b.GetType(CVString("content")) != 7) return 0;
  _zenmo_vi::CVArray<CVBundle>* content = b.GetBundleArray(CVString("content"));
  if (!content) return 0;
  bool advanced = false;
  for (int i = 0; i < content->GetSize(); ++i) {
    CVBundle& e = (*content)[i];
    // An entry lacking either field in the expected type is skipped; the others still count.
    if (e.GetType(CVString("cid")) != 2 || e.GetType(CVString("upts")) != 2) continue;
    if (CZVIDVersionTable::UpdateTime(static_cast<uint32_t>(e.GetInt(CVString("cid"))),
                                      static_cast<uint32_t>(e.GetInt(CVString("upts")))))
      advanced = true;
  }
  // One message is posted for the whole event, however many cities moved on, and none if no entry
  // changed the version table.
  if (advanced) {
    m_nChanged.store(1);
    CVMsg::PostMessage(65289, 21, 0, nullptr);
  }
  return 1;
}

unsigned CZVIDDataset::GetRequestCounter() {
  CVMutexGuard g(m_mutex);
  return m_nRequest;
}

// Returns a copy, so the caller can keep it while the next mission replaces m_current.
CZVDBMission CZVIDDataset::GetCurrentMission() {
  CVMutexGuard g(m_mutex);
  return m_current;
}

int CZVIDDataset::GetPendingCount() {
  CVMutexGuard g(m_mutex);
  return m_pending.GetSize();
}

int CZVIDDataset::GetQueuedCount() { return m_queue.GetCount(); }

}  // namespace _zenmo_framework
