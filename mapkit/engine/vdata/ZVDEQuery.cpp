/*
 * Routes each data request to the engine of its type, and owns those engines together with the
 * configuration and work buffer they share. Init creates the objects; a request then opens a
 * CallScope, has EnsureLocked start the engine if needed, and forwards the call. The recursive
 * call lock keeps requests of different threads apart, and its depth counter finds the outermost
 * call, where a memory release asked for meanwhile is carried out. Before a successful Init, and
 * again after Reset, the engine slots are null and requests fail.
 */
#include "mapkit/engine/vdata/ZVDEQuery.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "mapkit/engine/indoor/ZVDEDataIDR.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDEDataHEM.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/ZVDEPlaceholder.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

namespace {

// 0x40000 is 262144 bytes, or 256 KiB, in one buffer shared by the engines.
constexpr int kWorkBufferBytes = 0x40000;
constexpr int kStoreMode = 2;
constexpr int kStoreParam = 2000;

IVZVDBaseInterface* AsEngine(IVInterface* p) { return p ? dynamic_cast<IVZVDBaseInterface*>(p) : nullptr; }

// Gives the concrete map engine, needed for calls such as GetRoadNetwork and GetPointLabels; null
// if the object is of another class.
CZVDEDataMap* AsMap(IVZVDBaseInterface* p) { return p ? dynamic_cast<CZVDEDataMap*>(p) : nullptr; }

// Both ends count: 103 and 107 are each inside InRange(v, 103, 107).
bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// Looks the name up among five known ones and builds the matching class. An unknown name, a null
// out and a failed allocation all give VI_E_NOTIMPL.
VRESULT CreateDataEngine(const CVString& interfaceName, IVInterface** out) {
  if (!out) return VI_E_NOTIMPL;
  const char* names[] = {kBVDEMapEngine, kBVDEDOMEngine, kBVDEHEMEngine, kBVDEITSEngine, kBVDEIDREngine};
  for (const char* name : names) {
    if (interfaceName.Compare(name) != 0) continue;
    IVZVDBaseInterface* engine = nullptr;
    // Compares addresses, not text: name was copied from the array above, which holds these same
    // constants. The one left for the last branch is kBVDEITSEngine, so traffic gets the
    // placeholder.
    if (name == kBVDEMapEngine)
      engine = new (std::nothrow) CZVDEDataMap();
    else if (name == kBVDEDOMEngine)
      engine = new (std::nothrow) CZVDEDataDOM();
    else if (name == kBVDEHEMEngine)
      engine = new (std::nothrow) CZVDEDataHEM();
    else if (name == kBVDEIDREngine)
      engine = new (std::nothrow) CZVDEDataIDR();
    else
      engine = new (std::nothrow) CZVDEPlaceholderEngine(name);
    if (!engine) return VI_E_NOTIMPL;
    const VRESULT r = engine->QueryInterface(interfaceName, out);
    // A refused query has handed nothing out, so the new engine still belongs to this function and
    // is destroyed here.
    if (r != VI_S_OK) {
      delete engine;
      *out = nullptr;
    }
    return r;
  }
  return VI_E_NOTIMPL;
}

// Scopes nest on one thread: EnsureEngine opens one at depth 1, and InitEngine, reached through
// EnsureLocked, opens another at depth 2. Owed memory is given back only when the depth leaves 0
// or returns to it, because the end of an inner scope must not take the buffer from the call
// around it.
class CZVDEQuery::CallScope {
 public:
  explicit CallScope(CZVDEQuery& q) : q_(q) {
    q_.m_callLock.lock();
    if (q_.m_nCallDepth++ == 0) q_.ReleaseOwedMemory();
  }
  ~CallScope() {
    // Must come before the unlock; afterwards another thread could already be working in the
    // buffer.
    if (--q_.m_nCallDepth == 0) q_.ReleaseOwedMemory();
    q_.m_callLock.unlock();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CZVDEQuery& q_;
};

CZVDEQuery::CZVDEQuery() = default;

CZVDEQuery::~CZVDEQuery() {
  std::lock_guard<std::recursive_mutex> g(m_callLock);
  ResetLocked();
}

// Returns a reference to the member itself, and for an unknown type one to a static null, reset
// each time. kDataEngineSatelliteRoads has no slot, since it stands for two engines together, so
// callers that accept it must treat it apart.
IVZVDBaseInterface*& CZVDEQuery::EngineSlot(int type, bool* known) {
  static IVZVDBaseInterface* none = nullptr;
  *known = true;
  switch (type) {
    case kDataEngineMap: return m_pMapEngine;
    case kDataEngineTraffic: return m_pTrafficEngine;
    case kDataEngineSatellite: return m_pSatelliteEngine;
    case kDataEngineIndoor: return m_pIndoorEngine;
    case kDataEngineHeatMap: return m_pHeatMapEngine;
    case kDataEngineMist: return m_pMistEngine;
    case kDataEngineFurther: return m_pFurtherEngine;
    default:
      *known = false;
      none = nullptr;
      return none;
  }
}

// Takes no lock and starts nothing. Null means either an unknown type or a slot that is empty.
IVZVDBaseInterface* CZVDEQuery::GetEngine(int type) {
  bool known = false;
  IVZVDBaseInterface* e = EngineSlot(type, &known);
  return known ? e : nullptr;
}

int CZVDEQuery::Init(const CVString& cfgRoot, const CVString& styleResPath, const CVString& idrDataRoot,
                     const CVString& vmpDataRoot, const CVString& tmpDataRoot, const CVString& tmpDataPast,
                     const CVString& importRoot, const _zenmo_vi::CVSize& viewSize, int phoneClass, int mapTmpMax,
                     int domTmpMax, int itsTmpMax, int ssgTmpMax) {
  // Tested before the lock and the reset, so a bad argument leaves an earlier setup as it was. Of
  // the paths, only tmpDataPast may be empty.
  if (cfgRoot.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty() || importRoot.IsEmpty() ||
      idrDataRoot.IsEmpty() || styleResPath.IsEmpty() || viewSize.cx < 1 || viewSize.cy < 1)
    return 0;
  CallScope scope(*this);
  // A repeated Init starts over: what the previous one built is dropped before anything new is
  // made.
  ResetLocked();

  CVComRegistry::Register(kBVDEBaseLibName, CreateDataEngine);  // a repeat is refused, and harmless
  // The two arrays run in parallel: names[i] makes the engine for *slots[i], so they must be
  // changed together. The mist and further slots are not filled here, and requests for those types
  // end in EnsureLocked with 0.
  IVZVDBaseInterface** slots[] = {&m_pMapEngine, &m_pSatelliteEngine, &m_pHeatMapEngine, &m_pTrafficEngine,
                                  &m_pIndoorEngine};
  const char* names[] = {kBVDEMapEngine, kBVDEDOMEngine, kBVDEHEMEngine, kBVDEITSEngine, kBVDEIDREngine};
  for (int i = 0; i < 5; ++i) {
    IVInterface* out = nullptr;
    // An object that is no data engine has reached no slot, so it is released by hand; ResetLocked
    // then releases the engines made in earlier rounds.
    if (CVComRegistry::CreateInstance(kBVDEBaseLibName, names[i], &out) != VI_S_OK || !AsEngine(out)) {
      if (out) out->Release();
      ResetLocked();
      return 0;
    }
    *slots[i] = AsEngine(out);
  }

  CZVDCPhone::SetPhoneType(phoneClass);
  m_pWorkBuffer = new (std::nothrow) CVBuffer();
  m_pDataCfg = new (std::nothrow) CZVDEDataCfg();
  // The order of the tests matters: each pointer is checked for null before a method is called on
  // it.
  if (!m_pWorkBuffer || !m_pWorkBuffer->AllocBuffer(kWorkBufferBytes) || !m_pDataCfg ||
      !m_pDataCfg->Init(cfgRoot, styleResPath, idrDataRoot, vmpDataRoot, tmpDataRoot)) {
    ResetLocked();
    return 0;
  }
  // Kept because InitEngine needs these values later, when the first request for a type starts its
  // engine.
  m_strCfgRoot = cfgRoot;
  m_strStyleResPath = styleResPath;
  m_strIdrDataRoot = idrDataRoot;
  m_strVmpDataRoot = vmpDataRoot;
  m_strTmpDataRoot = tmpDataRoot;
  m_strTmpDataPast = tmpDataPast;
  m_strImportRoot = importRoot;
  m_viewSize = viewSize;
  m_nPhoneClass = phoneClass;
  m_nMapTmpMax = mapTmpMax;
  m_nDomTmpMax = domTmpMax;
  m_nItsTmpMax = itsTmpMax;
  m_nSsgTmpMax = ssgTmpMax;
  // Done before EnsureLocked starts the map engine, so that the configuration and import root are
  // in place when its own Init runs.
  if (CZVDEDataMap* map = AsMap(m_pMapEngine)) {
    map->SetDataConfig(m_pDataCfg);
    // Packages the application places (the local import) land below the
    // import root, so the offline manager installs from there.
    map->SetImportRoot(importRoot);
  }

  // An engine that cannot start now is tried again on its next call.
  EnsureLocked(kDataEngineMap);
  EnsureLocked(kDataEngineHeatMap);
  EnsureLocked(kDataEngineTraffic);
  // The three results above are not looked at: 1 means that the objects exist, not that each
  // engine has started.
  return 1;
}

// Calls the engine's Init whether or not it ran before; EnsureLocked is the way that asks first.
int CZVDEQuery::InitEngine(int type) {
  CallScope scope(*this);
  IVZVDBaseInterface* e = GetEngine(type);
  if (!e) return 0;
  int cache = 0, cache2 = 1, tmpMax = 0;
  switch (type) {
    case kDataEngineMap:
    case kDataEngineIndoor:
    case kDataEngineFurther: {
      // The cache grows with the longer side of the view. For 1080 by 1920 the sides give 2 * 4 +
      // 4 = 12 and 2 * 7 + 4 = 18, so n is 18 and both cache counts are 324. The other types keep
      // 0 and 1.
      const int n = std::max(2 * (m_viewSize.cx / 256) + 4, 2 * (m_viewSize.cy / 256) + 4);
      cache = cache2 = n * n;
      tmpMax = m_nMapTmpMax;
      break;
    }
    case kDataEngineTraffic:
      tmpMax = m_nItsTmpMax;
      break;
    case kDataEngineSatellite:
    case kDataEngineHeatMap:
    case kDataEngineMist:
      tmpMax = m_nDomTmpMax;
      break;
    default:
      return 0;
  }
  return e->Init(m_strCfgRoot, m_strVmpDataRoot, m_strTmpDataRoot, m_strTmpDataPast, m_pDataCfg, m_pWorkBuffer,
                 cache, cache2, kStoreMode, kStoreParam, tmpMax) != 0
             ? 1
             : 0;
}

// Expects the call lock to be held. For the combined type both engines are tried even if the first
// fails, because the results are joined only afterwards.
int CZVDEQuery::EnsureLocked(int type) {
  if (type == kDataEngineSatelliteRoads) {
    const int a = EnsureLocked(kDataEngineMap);
    const int b = EnsureLocked(kDataEngineSatellite);
    return a && b ? 1 : 0;
  }
  IVZVDBaseInterface* e = GetEngine(type);
  if (!e) return 0;
  // Reads as (ready or started) ? 1 : 0, so InitEngine runs only for an engine that is not
  // initialised yet.
  return e->IsInitialised() || InitEngine(type) ? 1 : 0;
}

int CZVDEQuery::EnsureEngine(int type) {
  CallScope scope(*this);
  return EnsureLocked(type);
}

int CZVDEQuery::Query(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                      CVBundle* extra, int expand) {
  if (type == -1 || !view || view->GetBound().IsRectEmpty()) return 0;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return 0;
  switch (type) {
    case kDataEngineMap: {
      CVBundle params;
      // The map engine gets a bundle of its own that carries expand; the caller's extra is not
      // passed on for this type.
      params.SetInt(CVString("param_Expand"), expand);
      return m_pMapEngine->Query(level, view, outIds, requestMissing, &params);
    }
    case kDataEngineTraffic:
    case kDataEngineIndoor:
      return GetEngine(type)->Query(level, view, outIds, requestMissing, extra);
    case kDataEngineSatellite:
    case kDataEngineHeatMap:
    case kDataEngineMist:
    case kDataEngineFurther:
      return GetEngine(type)->Query(level, view, outIds, requestMissing, nullptr);
    case kDataEngineSatelliteRoads: {
      if (!m_pSatelliteEngine || !m_pMapEngine || !outIds) return 0;
      const int sat = m_pSatelliteEngine->Query(level, view, outIds, requestMissing, nullptr);
      // Road ids are collected apart and appended after the satellite ones, so the map engine
      // never works on the list that already holds satellite ids.
      CZVDBIDArray roads;
      const int map = m_pMapEngine->Query(level, view, &roads, requestMissing, nullptr);
      if (map) outIds->Append(roads);
      // A nonzero satellite result is returned as it is; a success of the map alone is reduced to
      // 1. With sat 0 and map 5 the answer is 1.
      return sat ? sat : (map ? 1 : 0);
    }
    default:
      return 0;
  }
}

int CZVDEQuery::QueryIndoorUnit(int type, int level, const tagMapQuadrangle* view, const CVString& unitId,
                                CZVDBIDArray* outIds, int value) {
  if (type != kDataEngineIndoor) return 0;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return 0;
  const CVString unit = unitId;
  return m_pIndoorEngine->QueryIndoorUnit(level, view, unit, outIds, value);
}

int CZVDEQuery::IsDataReady(int type, CZVDBIDArray* ids) {
  if (type != kDataEngineMap && type != kDataEngineIndoor && type != kDataEngineFurther) return 0;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return 0;
  return GetEngine(type)->IsDataReady(ids);
}

int CZVDEQuery::QueryBackup(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) {
  if (type != kDataEngineMap || !view || view->GetBound().IsRectEmpty()) return 0;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return 0;
  return m_pMapEngine->QueryBackup(level, view, outIds);
}

int CZVDEQuery::GetBackupIDs(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                             CZVDBIDArray* outIds) {
  if (type == -1 || !view || view->GetBound().IsRectEmpty()) return 0;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return 0;
  switch (type) {
    case kDataEngineMap:
    case kDataEngineTraffic:
    case kDataEngineSatellite:
    case kDataEngineHeatMap:
    case kDataEngineMist:
    case kDataEngineFurther:
      return GetEngine(type)->GetBackupIDs(level, view, missingIds, outIds);
    case kDataEngineSatelliteRoads: {
      if (!outIds) return 0;
      // Emptied first, because the ids found are appended below and old entries would otherwise
      // stay in front.
      outIds->SetSize(0, 500);
      CZVDBIDArray satMissing;
      // The list may mix ids of both engines, so only the satellite ones are picked out; the map
      // engine is not asked for backups here. A null missingIds simply gives an empty list.
      for (int i = 0; missingIds && i < missingIds->GetSize(); ++i)
        if ((*missingIds)[i].m_nDataType == kDataEngineSatellite) satMissing.Add((*missingIds)[i]);
      CZVDBIDArray found;
      const int r = m_pSatelliteEngine->GetBackupIDs(level, view, &satMissing, &found);
      outIds->Append(found);
      return r;
    }
    default:
      return 0;
  }
}

CZVDBEntiySet* CZVDEQuery::GetEntities(int type, CZVDBID* ids, int count) {
  if (type == -1 || !ids || count < 1) return nullptr;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return nullptr;
  CZVDBEntiySet* set = nullptr;
  switch (type) {
    case kDataEngineMap:
    case kDataEngineTraffic:
    case kDataEngineSatellite:
    case kDataEngineIndoor:
    case kDataEngineHeatMap:
    case kDataEngineMist:
    case kDataEngineFurther:
      // The return value decides: a set written by a call that reports 0 is not handed on.
      return GetEngine(type)->GetEntities(ids, count, &set) ? set : nullptr;
    case kDataEngineSatelliteRoads:
      // The first id chooses the engine for the whole batch. A list from Query with this type can
      // hold satellite ids followed by road ids, so the caller has to split it before coming here.
      if (ids[0].m_nDataType == kDataEngineSatellite)
        return m_pSatelliteEngine->GetEntities(ids, count, &set) ? set : nullptr;
      if (ids[0].m_nDataType == kDataEngineMap) {
        CZVDEDataMap* map = AsMap(m_pMapEngine);
        return map && map->GetRoadNetwork(ids, count, &set) ? set : nullptr;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

CZVDBEntiySet* CZVDEQuery::GetData(int type, int level, const tagMapQuadrangle* view, int kind, CVBundle* extra) {
  if (type == -1 || !view || kind == -1) return nullptr;
  const CVRect bound = view->GetBound();
  if (bound.IsRectEmpty()) return nullptr;
  CallScope scope(*this);
  if (!EnsureLocked(type)) return nullptr;
  CZVDBEntiySet* set = nullptr;
  switch (type) {
    case kDataEngineMap:
    case kDataEngineSatelliteRoads: {
      CZVDEDataMap* map = AsMap(m_pMapEngine);
      if (!map) return nullptr;
      // Kind 0 asks for all labels and is accepted for the plain map only; with satellite roads it
      // gives null, and just kinds 1 and 16 pass.
      const bool all = type == kDataEngineMap && kind == 0;
      if (!all && kind != 1 && kind != 16) return nullptr;
      CZVDBIDArray list;
      // The tile list is worked out anew, with 0 for requestMissing. Stopping on an empty list
      // ensures that the label calls below get at least one id.
      if (!map->Query(level, view, &list, 0, nullptr) || list.GetSize() == 0) return nullptr;
      int ok = 0;
      if (all)
        ok = map->GetLabels(list.GetData(), list.GetSize(), &set);
      else if (kind == 1)
        ok = map->GetPointLabels(list.GetData(), list.GetSize(), &set);
      else
        ok = map->GetRoadLabels(list.GetData(), list.GetSize(), &set);
      return ok ? set : nullptr;
    }
    case kDataEngineTraffic: {
      if (kind != 256) return nullptr;
      auto* source = dynamic_cast<IVZVDEventSource*>(m_pTrafficEngine);
      if (!source) return nullptr;
      // Event data is asked by area, not by tile: a single id carries the bound of the whole view,
      // with the level narrowed to eight bits in both level fields.
      CZVDBID id;
      id.m_cLevel = static_cast<int8_t>(level);
      id.m_cAskedLevel = static_cast<int8_t>(level);
      id.m_rectBound = bound;
      return source->GetEventData(&id, 0, &set) ? set : nullptr;
    }
    case kDataEngineIndoor: {
      CZVDBIDArray list;
      if (!m_pIndoorEngine->Query(level, view, &list, 0, extra) || kind != 0 || list.GetSize() == 0) return nullptr;
      return m_pIndoorEngine->GetLabels(list.GetData(), list.GetSize(), &set) ? set : nullptr;
    }
    default:
      return nullptr;
  }
}

// Sorts the action number into ranges, each owned by one engine or by the configuration. A number
// outside them, or an engine that cannot be started, gives -1.
int CZVDEQuery::OnCommand(int action, void* arg, void* out) {
  CallScope scope(*this);
  auto run = [&](int type) -> int {
    if (!EnsureLocked(type)) return -1;
    IVZVDBaseInterface* e = GetEngine(type);
    return e ? e->OnCommand(action, arg, out) : -1;
  };
  // Both engines are told, but only the map engine's answer is returned; it is called even when
  // the traffic engine is not available.
  auto trafficThenMap = [&]() -> int {
    run(kDataEngineTraffic);
    return run(kDataEngineMap);
  };
  if (action == 100 || action == 101 || action == 108) return run(kDataEngineMap);
  if (action == 102) return trafficThenMap();
  // These actions go to the shared configuration and need no engine. The two pointers travel as
  // integers.
  if (InRange(action, 103, 107) || InRange(action, 109, 111) || InRange(action, 115, 118)) {
    if (!m_pDataCfg) return -1;
    return static_cast<int>(
        m_pDataCfg->OnCommand(action, reinterpret_cast<intptr_t>(arg), reinterpret_cast<intptr_t>(out)));
  }
  if (InRange(action, 112, 114)) return -1;
  if (InRange(action, 200, 212) || action == 215 || action == 216) return run(kDataEngineMap);
  if (action == 213 || action == 214) return trafficThenMap();
  if (InRange(action, 300, 303)) return run(kDataEngineMap);
  // 403 lies in the gap between the two tests and falls through to -1.
  if (InRange(action, 400, 402) || action == 404 || action == 405) return run(kDataEngineTraffic);
  if (InRange(action, 500, 502)) return run(kDataEngineSatellite);
  if (InRange(action, 642, 644) || InRange(action, 650, 652) || InRange(action, 660, 663)) return run(kDataEngineIndoor);
  if (InRange(action, 800, 803)) return run(kDataEngineHeatMap);
  if (InRange(action, 900, 903)) {
    char line[96];
    std::snprintf(line, sizeof line, "==CZVDEQuery OnCommand  m_pMistEngine=%d",
                  static_cast<int>(reinterpret_cast<intptr_t>(m_pMistEngine)));
    _zenmo_vi::CVLog::Log(4, line);
    if (!EnsureLocked(kDataEngineMist)) return -1;
    std::snprintf(line, sizeof line, "==CZVDEQuery OnCommand  action=%d", action);
    _zenmo_vi::CVLog::Log(4, line);
    return m_pMistEngine ? m_pMistEngine->OnCommand(action, arg, out) : -1;
  }
  if (action == 1000) return run(kDataEngineMap);
  if (InRange(action, 1100, 1102)) return run(kDataEngineFurther);
  return -1;
}

// Expects the call lock to be held. Engines go first, since InitEngine gave them raw pointers to
// the configuration and the buffer, which therefore must be freed last. The stored paths and sizes
// are kept.
void CZVDEQuery::ResetLocked() {
  IVZVDBaseInterface** order[] = {&m_pMapEngine,     &m_pFurtherEngine, &m_pIndoorEngine, &m_pSatelliteEngine,
                                  &m_pHeatMapEngine, &m_pMistEngine,    &m_pTrafficEngine};
  for (IVZVDBaseInterface** slot : order) {
    if (*slot) (*slot)->Release();
    *slot = nullptr;
  }
  delete m_pDataCfg;
  m_pDataCfg = nullptr;
  delete m_pWorkBuffer;
  m_pWorkBuffer = nullptr;
  // With buffer and engines gone there is nothing left to give back, so a pending request is
  // dropped.
  m_bReleaseOwed.store(false);
}

int CZVDEQuery::Reset() {
  CallScope scope(*this);
  ResetLocked();
  return 1;
}

void CZVDEQuery::ReleaseOwedMemory() {
  // The exchange reads and clears the flag in one step, so a request that arrives during the
  // release below is not lost but kept for the next scope.
  if (!m_bReleaseOwed.exchange(false)) return;
  if (m_pWorkBuffer) m_pWorkBuffer->Release();
  if (m_pMapEngine) m_pMapEngine->ClearCache();
}

int CZVDEQuery::ReleaseMemory() {
  // Set before the lock is tried: a thread that holds the lock then finds the flag when its
  // outermost scope ends, or the next call finds it on entry.
  m_bReleaseOwed.store(true);
  // Another thread may be inside an engine call that uses the buffer or
  // the tiles: then that call gives the memory back when it ends.
  if (!m_callLock.try_lock()) return 1;
  int r = 1;
  // On a recursive mutex try_lock also succeeds for the thread that already holds it. The depth is
  // then above 0 and the buffer may be in use further up the stack, so the release is left to the
  // outermost scope.
  if (m_nCallDepth == 0) {
    r = m_pMapEngine ? 1 : 0;
    ReleaseOwedMemory();
  }
  m_callLock.unlock();
  return r;
}

// Asks only engines that have been started. The results are combined bit by bit, so a nonzero
// answer means that at least one engine returned nonzero.
int CZVDEQuery::CloseTempStores() {
  CallScope scope(*this);
  int r = 0;
  for (IVZVDBaseInterface* e : {m_pTrafficEngine, m_pMapEngine, m_pSatelliteEngine, m_pFurtherEngine, m_pIndoorEngine})
    if (e && e->IsInitialised()) r |= e->CloseTempStore();
  return r;
}

// Unlike CloseTempStores, this also asks engines that are not initialised.
int CZVDEQuery::ReopenTempStores() {
  CallScope scope(*this);
  int r = 0;
  for (IVZVDBaseInterface* e : {m_pTrafficEngine, m_pSatelliteEngine, m_pMapEngine, m_pFurtherEngine, m_pIndoorEngine})
    if (e) r |= e->ReopenTempStore();
  return r;
}

}  // namespace _zenmo_framework
