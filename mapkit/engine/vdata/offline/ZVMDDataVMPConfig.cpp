// The configuration loop of the offline part: version requests, the files
// their answers ask for, and the installs through the configuration holders.
#include <cstdio>
#include <sstream>

#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
namespace vm = _zenmo_vi::vi_map;

namespace {

constexpr int kBlock = 204800;

bool CfgIsPack(int type) {
  return type == 14 || type == 36 || type == 41 || type == 42 || type == 43 || type == 45;
}

CVString CfgRange(int offset) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bytes=%d-", offset);
  return CVString(buf);
}

CZVDCStyle* StyleOf(CZVDEDataCfg& c, int type) {
  switch (type) {
    case 4: return &c.m_mapStyle;
    case 5: return &c.m_trafficStyle;
    case 30: return &c.m_walkDayMapStyle;
    case 31: return &c.m_walkDaySatelliteStyle;
    case 33: return &c.m_indoorStyle;
    case 38: return &c.m_poiStyle;
    case 39: return &c.m_routeStyle;
    case 40: return &c.m_trafficLightStyle;
    case 44: return &c.m_interMapStyle;
    case 46: return &c.m_interSpecialMapStyle;
    case 49: return &c.m_busMapStyle;
    default: return nullptr;
  }
}

CZVDCResPack* PackOf(CZVDEDataCfg& c, int type) {
  switch (type) {
    case 14: return &c.m_resPack;
    case 36: return &c.m_indoorResPack;
    case 41: return &c.m_poiResPack;
    case 42: return &c.m_routeResPack;
    case 43: return &c.m_interMapRes;
    case 45: return &c.m_interSpecialMapRes;
    default: return nullptr;
  }
}

// The version answer's entries in the order they are looked at; put at the
// head one after the other, they are fetched in reverse.
constexpr int kEntryOrder[] = {30, 31, 6, 5, 40, 4, 38, 39, 44, 46, 49, 14, 41, 42, 43, 45};

void PostSubCode(int subCode, intptr_t sender) {
  CVMsg::PostMessage(kEngineDataMsg, subCode, 0, reinterpret_cast<void*>(sender));
}

}  // namespace

void CZVMDDataVMP::CheckUpdates(CZVDEDataCfg* dataCfg) {
  if (!dataCfg) return;
  m_pDataCfg = dataCfg;
  CZVDCUserdat& ud = dataCfg->m_userdat;
  CVString ids, versions, searchVersions, dataTypes;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    ud.PauseAll();
    ud.GetCityIdLists(ids, versions, searchVersions, dataTypes);
  }
  CZVDBMission m;
  dataCfg->m_version.GetVersionMission(m, ids, versions, searchVersions, dataTypes);
  m_cfgQueue.Push(m);
  dataCfg->m_version.GetUpdateMission(m, ids, versions, dataTypes);
  m_cfgQueue.Push(m);
  dataCfg->m_version.GetGlobalVersionMission(m);
  m_cfgQueue.Push(m);
}

CVString CZVMDDataVMP::FolderOf(int type) {
  if (!m_pDataCfg) return CVString();
  CZVDEDataCfg& c = *m_pDataCfg;
  switch (type) {
    case 1:
    case 32:
    case 48:
      return c.m_version.m_strFolder;
    case 2:
      return c.m_directory.GetFolder();
    case 3:
      return c.m_hotcity.GetFolder();
    case 6:
      return c.m_satelliteStyle.m_strFolder;
    case 37: {
      c.LockIDRCfg();
      CVString folder = c.GetIDRCfg() ? c.GetIDRCfg()->m_strFolder : CVString();
      c.UnlockIDRCfg();
      return folder;
    }
    case 50:
      return c.m_operation.GetFolder();
    default:
      break;
  }
  if (CZVDCStyle* s = StyleOf(c, type)) return s->m_strFolder;
  if (CZVDCResPack* p = PackOf(c, type)) return p->m_strFolder;
  return CVString();
}

bool CZVMDDataVMP::IsConfigIdle() {
  CVMutexGuard g(m_cfgLock);
  return !m_bBusy && m_nInFlight == 0 && m_cfgQueue.GetCount() == 0;
}

std::string CZVMDDataVMP::DescribeConfig() {
  std::ostringstream s;
  {
    CVMutexGuard g(m_cfgLock);
    s << "starting " << m_bBusy << " again " << m_bStartAgain << " in flight " << m_nInFlight << " request "
      << m_nRequestId << " restart " << m_bRestart << " current " << m_cfgMission.m_nType << "; queued";
    for (const CZVDBMission& m : m_cfgQueue.Snapshot()) s << " " << m.m_nType;
  }
  s << "; client busy " << (m_pClient && m_pClient->IsBusy() ? 1 : 0);
  return s.str();
}

int CZVMDDataVMP::StartNextMission() { return StartNext(false, 0); }

int CZVMDDataVMP::StartNext(bool afterEvent, unsigned landed) {
  if (!m_pClient) return 0;
  int started = 0;
  for (;;) {
    CZVDBMission mission;
    unsigned id = 0;
    bool again = false;
    {
      CVMutexGuard g(m_cfgLock);
      // The request ends here, under the same lock as the next start: a
      // command never finds the loop between the two.
      if (landed != 0 && m_nInFlight == landed) m_nInFlight = 0;
      landed = 0;
      if (m_bBusy) {
        // A terminal event's start is handed to the start under way, which
        // looks again before it lets go. A command's start is not: the start
        // under way sends a request whose terminal event goes on, and a
        // terminal event not yet at its own start will make it.
        if (afterEvent) m_bStartAgain = 1;
        return started;
      }
      m_bBusy = 1;
      m_bStartAgain = 0;
      // A command's start waits while our own request runs (its terminal
      // event starts the next) and while the client works for anyone else.
      // Called from the client's own terminal event, the client still counts
      // as working.
      if (!afterEvent && (m_nInFlight != 0 || m_pClient->IsBusy())) {
        m_bBusy = 0;
        return started;
      }
      if (!m_cfgQueue.Pop(mission) || !mission.IsValid()) {
        m_bBusy = 0;
        return started;
      }
      m_bRestart = 0;
      m_bFailed = 0;
      id = ++m_nRequestId;
      m_cfgMission = mission;
      m_recv.clear();
    }
    m_pClient->ClearHeaders();
    const int type = mission.m_nType;
    switch (type) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 14: case 30: case 31: case 32: case 33: case 36: case 37: {
        m_pClient->SetRangeDownload(true, kBlock);
        m_pClient->SetRangeInUrl(true);
        // A resource pack's piece (it stays queued with its piece) is
        // measured first, so the request goes on from it. Every other file is
        // asked from its queued size, 0: its piece is no resume point.
        const bool pack = CfgIsPack(type);
        if (pack) mission.GetSegmentSize(FolderOf(type), 0);
        m_pClient->AddHeader(CVString("Range"), CfgRange(mission.m_nSize));
        if (!pack) mission.GetSegmentSize(FolderOf(type), 0);
        if (type == 32) {
          m_pClient->SetUseGzip(true);
        } else if (type != 1) {
          m_pClient->SetUseGzip(false);
        }
        break;
      }
      case 48:
      case 50:
        m_pClient->SetRangeDownload(false, kBlock);
        m_pClient->SetRangeInUrl(false);
        if (type == 48) mission.GetSegmentSize(FolderOf(type), 0);
        break;
      default:
        break;
    }
    {
      CVMutexGuard g(m_cfgLock);
      if (id == m_nRequestId) m_cfgMission.m_nSize = mission.m_nSize;
      m_nInFlight = id;
    }
    const bool sent = m_pClient->RequestGet(mission.m_strUrl, id, 1, true);
    {
      CVMutexGuard g(m_cfgLock);
      m_bBusy = 0;
      if (!sent && m_nInFlight == id) m_nInFlight = 0;
      // Our request may already have ended while we held the flag: its
      // terminal event's start found us busy. That start is ours to make
      // now, as the event would have made it.
      again = sent && m_bStartAgain && m_nInFlight != id;
      m_bStartAgain = 0;
    }
    if (sent) {
      started = 1;
      if (!again) return started;
      afterEvent = true;
      continue;
    }
    // A request that cannot be sent is dropped; the loop goes on.
    afterEvent = false;
  }
}

int CZVMDDataVMP::RestartMission() {
  if (!m_pClient) return 0;
  CZVDBMission mission;
  unsigned id = 0;
  {
    CVMutexGuard g(m_cfgLock);
    if (!m_cfgMission.IsValid() || m_bRestart) return 0;
    m_bRestart = 1;
    mission = m_cfgMission;
    id = m_nRequestId;
    m_recv.clear();
  }
  const int type = mission.m_nType;
  if ((type >= 1 && type <= 6) || type == 14 || type == 30 || type == 31) {
    mission.m_nSize = 0;
    mission.GetSegmentSize(FolderOf(type), 0);
  }
  m_pClient->ClearHeaders();
  m_pClient->AddHeader(CVString("Range"), CfgRange(mission.m_nSize));
  return m_pClient->RequestGet(mission.m_strUrl, id, 1, true) ? 1 : 0;
}

void CZVMDDataVMP::FailMission(unsigned requestId) {
  CZVDBMission mission;
  {
    CVMutexGuard g(m_cfgLock);
    if (requestId != m_nRequestId) return;
    mission = m_cfgMission;
    ++m_nRequestId;
    m_cfgMission.Init();
  }
  if (CfgIsPack(mission.m_nType)) mission.RemoveSegment(FolderOf(mission.m_nType), 0);
}

void CZVMDDataVMP::QueueHead(const CZVDBMission& mission, bool removeSegment) {
  if (!mission.IsValid()) return;
  CZVDBMission m = mission;
  if (removeSegment) m.RemoveSegment(FolderOf(m.m_nType), 0);
  m_cfgQueue.PushFront(m);
}

int CZVMDDataVMP::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const vm::tagHttpEventExtra*>(extra);
  if (!x || x->moduleId != kOfflineModuleId) return 0;
  if (client != m_pClient) return 1;
  const unsigned id = x->requestId;
  if (StartsAnswerAfresh(client, eventId)) {
    // A plain answer cut inside the retry window is asked again under the
    // same id and handed on from its first byte: what the cut attempt gave
    // is no part of the answer the mission installs.
    CVMutexGuard g(m_cfgLock);
    if (id == m_nRequestId) m_recv.clear();
    return 1;
  }
  switch (eventId) {
    case vm::kHttpData: {
      if (client->IsGzipResponse()) break;
      // Past the cap the request was cancelled: it ends as a 1006 does.
      const int r = ReceiveData(eventId, data, len, id);
      if (r == 1 || r == kReceivePastCap) {
        FailMission(id);
        StartNext(true, id);
      }
      break;
    }
    case vm::kHttpFinished: {
      const int r = ReceiveData(eventId, data, len, id);
      if (r == -1) break;
      if (r == 1 || r == kReceivePastCap) FailMission(id);
      StartNext(true, id);
      break;
    }
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpDataError:
    case vm::kHttpRangeUnsupported:
    case vm::kHttpTimedOut: {
      {
        CVMutexGuard g(m_cfgLock);
        if (id != m_nRequestId) break;
      }
      FailMission(id);
      StartNext(true, id);
      break;
    }
    case vm::kHttpPartsDiffer: {
      CZVDBMission mission;
      {
        CVMutexGuard g(m_cfgLock);
        if (id != m_nRequestId) break;
        mission = m_cfgMission;
      }
      mission.RemoveSegment(FolderOf(mission.m_nType), 0);
      // A second change of the same mission ends it as failed.
      if (!RestartMission()) {
        FailMission(id);
        StartNext(true, id);
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

int CZVMDDataVMP::ReceiveData(int event, const void* data, int len, unsigned requestId) {
  CVMutexGuard g(m_cfgLock);
  if (requestId != m_nRequestId || !m_pDataCfg) return -1;
  const int type = m_cfgMission.m_nType;
  const bool pack = CfgIsPack(type);
  if (pack) m_recv.clear();
  if (data && len > 0) {
    // Every other file is gathered whole here while a range answer's parts
    // leave the client as they come: it is held to the client's cap (its
    // gzip answers are not gathered before they are decoded). A transfer
    // still running is cancelled; a finished one has nothing left to end.
    if (!pack && static_cast<int64_t>(m_recv.size()) + len > m_pClient->GetMaxBodySize()) {
      if (event == vm::kHttpData) m_pClient->CancelRequest();
      return kReceivePastCap;
    }
    try {
      m_recv.append(static_cast<const char*>(data), static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  int status = m_pClient->GetResponseCode();
  if (status == 0 && m_pClient->GetSocketCount() > 0) status = m_pClient->GetSocketRecord(0)->GetResponse().m_nStatus;
  const bool good = status == 0 || status == 200 || status == 206;
  const CVString folder = FolderOf(type);
  CZVDEDataCfg& c = *m_pDataCfg;
  CZVDCVersion& v = c.m_version;
  auto write = [&](int finished) {
    return m_cfgMission.SaveSegment(folder, m_recv.data(), static_cast<int>(m_recv.size()), finished, 0) != 0;
  };
  if (pack) {
    if (!good) return 0;
    if (event == vm::kHttpData) {
      if (m_recv.empty()) return 0;
      return write(0) ? 0 : 1;
    }
    if (event != vm::kHttpFinished) return 0;
    if (!write(1)) return 1;
    if (PackOf(c, type)->Update()) InstalledEntry(type);
    return 0;
  }
  const bool usable = event == vm::kHttpFinished && good && !m_recv.empty();
  if (!usable) return 0;
  const char* bytes = m_recv.data();
  const int n = static_cast<int>(m_recv.size());
  switch (type) {
    case 1:
      InstallVersionAnswer(bytes, n);
      break;
    case 2:
      if (!write(1)) return 1;
      if (c.m_directory.UpdateDirectory()) {
        v.m_local.c = v.m_server.c;
        v.m_local.gc = v.m_server.gc;
        v.Save();
      }
      break;
    case 3:
      if (!write(1)) return 1;
      if (c.m_hotcity.Update()) {
        v.m_local.h = v.m_server.h;
        v.Save();
      }
      break;
    case 6:
      if (!write(1)) return 1;
      if (c.m_satelliteStyle.Update(folder)) InstalledEntry(type);
      break;
    case 4: case 5: case 30: case 31: case 33: case 38: case 39: case 40: case 44: case 46: case 49:
      if (!write(1)) return 1;
      if (StyleOf(c, type)->Update()) InstalledEntry(type);
      break;
    case 37: {
      c.LockIDRCfg();
      const bool written = write(1);
      const int installed = written && c.GetIDRCfg() ? c.GetIDRCfg()->Update() : 0;
      c.UnlockIDRCfg();
      if (!written) return 1;
      if (installed) {
        v.m_local.idrcfgver = v.m_server.idrcfgver;
        v.Save();
      }
      break;
    }
    case 32:
      InstallFileVersionAnswer(bytes, n);
      break;
    case 48:
      InstallCityVersionAnswer(bytes, n);
      break;
    case 50:
      if (!write(1)) return 1;
      c.m_operation.Update();
      break;
    default:
      break;
  }
  return 0;
}

void CZVMDDataVMP::InstalledEntry(int type) {
  CZVDCVersion& v = m_pDataCfg->m_version;
  int* local = ZVDCEntryLocalVersion(v, type);
  const int* server = ZVDCEntryServerVersion(v, type);
  if (local && server) *local = *server;
  v.Save();
  if (type == 33 || type == 36) {
    if (m_nIndoorPending > 0 && --m_nIndoorPending == 0) PostSubCode(14, 2);
    return;
  }
  if (m_nPending > 0 && --m_nPending == 0) PostSubCode(13, 1);
}

void CZVMDDataVMP::InstallVersionAnswer(const char* data, int len) {
  CZVDEDataCfg& c = *m_pDataCfg;
  CZVDCVersion& v = c.m_version;
  // Each version answer starts the count afresh: a failed install of an
  // earlier round no longer holds back 13.
  m_nPending = 0;
  if (v.ParsePbAnswer(data, len) != 0) return;
  if (v.m_server.d != v.m_local.d || v.m_server.gd != v.m_local.gd || v.m_server.sc != v.m_local.sc) {
    v.m_local.d = v.m_server.d;
    v.m_local.gd = v.m_server.gd;
    v.m_local.sc = v.m_server.sc;
    v.Save();
  }
  for (int type : kEntryOrder) {
    const int local = *ZVDCEntryLocalVersion(v, type);
    const int server = *ZVDCEntryServerVersion(v, type);
    if (local >= server) continue;
    CZVDBMission m;
    bool style = true;
    if (type == 6) {
      c.m_satelliteStyle.GetMission(m, local, server);
    } else if (CZVDCStyle* s = StyleOf(c, type)) {
      s->GetMission(m, local, server);
    } else if (CZVDCResPack* p = PackOf(c, type)) {
      p->GetMission(m, v);
      style = false;
    }
    if (!m.IsValid()) continue;
    QueueHead(m, style);
    ++m_nPending;
  }
}

void CZVMDDataVMP::InstallFileVersionAnswer(const char* data, int len) {
  CZVDEDataCfg& c = *m_pDataCfg;
  CZVDCVersion& v = c.m_version;
  m_nIndoorPending = 0;
  if (v.ParseFileVersionAnswer(data, len) != 0) return;
  if (v.m_server.didr != v.m_local.didr) {
    v.m_local.didr = v.m_server.didr;
    v.Save();
    PostSubCode(51, 0);
  }
  CZVDBMission m;
  if (v.m_server.idrs != v.m_local.idrs && c.m_indoorStyle.GetMission(m, v.m_local.idrs, v.m_server.idrs) &&
      m.IsValid()) {
    QueueHead(m, true);
    ++m_nIndoorPending;
  }
  m.Init();
  if (v.m_server.idrresver != v.m_local.idrresver && c.m_indoorResPack.GetMission(m, v) && m.IsValid()) {
    QueueHead(m, false);
    ++m_nIndoorPending;
  }
  m.Init();
  if (v.m_server.idrcfgver != v.m_local.idrcfgver) {
    c.LockIDRCfg();
    const int got = c.GetIDRCfg() ? c.GetIDRCfg()->GetMission(m) : 0;
    c.UnlockIDRCfg();
    // Its piece (a whole list not yet renamed, a cut older list) is not
    // the start of this answer.
    if (got) QueueHead(m, true);
  }
}

void CZVMDDataVMP::InstallCityVersionAnswer(const char* data, int len) {
  CZVDEDataCfg& c = *m_pDataCfg;
  CZVDCVersion& v = c.m_version;
  CVArray<CZVDCUserdatElement> list;
  if (v.ParseAnswer(data, len, list) != 0) return;
  CZVDBMission m;
  if (v.m_server.h != v.m_local.h && c.m_hotcity.GetMission(m)) QueueHead(m, true);
  m.Init();
  if ((v.m_server.c != v.m_local.c || v.m_server.gc != v.m_local.gc) && c.m_directory.GetDirectoryMission(m))
    QueueHead(m, true);
  m_manager.OnCommand(kOfflineApplyUpdates, &list, nullptr);
}

}  // namespace _zenmo_framework
