/*
 * Brings up, updates and tears down the configuration holders of the map data engine. Init loads
 * them from their folders, and a holder whose load fails is cleared while the start goes on.
 * OnCommand then maps numeric codes to the Update, Get and Set methods, which pass the work to the
 * holder concerned. The indoor configuration is the one held by pointer: Init, OnCfgChanged and
 * Reset replace or free it under m_idrLock, so a pointer from GetIDRCfg is good only while that
 * lock is held.
 */
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"

#include <new>

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;

CZVDEDataCfg::CZVDEDataCfg() { m_idrLock.Create(); }

CZVDEDataCfg::~CZVDEDataCfg() { Reset(); }

int CZVDEDataCfg::Init(const CVString& cfgRoot, const CVString& styleRoot, const CVString& indoorRoot,
                       const CVString& vmpRoot, const CVString& tmpRoot) {
  // Checked before anything is touched, so a refused call leaves the present configuration as it
  // was.
  if (cfgRoot.IsEmpty() || styleRoot.IsEmpty() || indoorRoot.IsEmpty() || vmpRoot.IsEmpty() || tmpRoot.IsEmpty()) {
    return 0;
  }
  // The versions come first because the DiscardPending calls below are given m_version.
  if (!m_version.Load(cfgRoot)) m_version.Clear();
  if (!m_directory.Load(cfgRoot)) m_directory.Clear();
  m_directory.LoadSDirectory();
  if (!m_hotcity.Load(cfgRoot)) m_hotcity.Clear();

  m_mapStyle.Set(CZVDCStyle(kMissionMapStyle, "mapstyle", styleRoot));
  m_poiStyle.Set(CZVDCStyle(kMissionPoiStyle, "mapstylepoi", styleRoot));
  m_interMapStyle.Set(CZVDCStyle(kMissionInterMapStyle, "intermapstyle", styleRoot));
  m_interSpecialMapStyle.Set(CZVDCStyle(kMissionInterSpecialMapStyle, "interspecialmapstyle", styleRoot));
  m_busMapStyle.Set(CZVDCStyle(kMissionBusMapStyle, "busmapstyle", styleRoot));
  m_routeStyle.Set(CZVDCStyle(kMissionRouteStyle, "mapstyleroute", styleRoot));
  m_trafficLightStyle.Set(CZVDCStyle(kMissionTrafficLightStyle, "trafficlightstyle", styleRoot));
  m_indoorStyle.Set(CZVDCStyle(kMissionIndoorStyle, "baseindoormap", indoorRoot));

  m_indoorResPack.Set(CZVDCResPack(kMissionIndoorResPack, "ResPackIndoorMap", indoorRoot));
  m_indoorResPack.DiscardPending(m_version);

  // The new object is built and loaded before the lock is taken, so other threads wait only for
  // the swap. If memory runs out, m_pIDRCfg becomes null, and users of GetIDRCfg must allow for
  // that.
  CZVDCIDRCfg* idr = new (std::nothrow) CZVDCIDRCfg();
  if (idr != nullptr && !idr->Load(indoorRoot)) idr->Clear();
  if (idr != nullptr) idr->SetListener(this);
  {
    CZVDBMutexGuard guard(m_idrLock);
    // On a second Init this frees the earlier object; on the first the pointer is null and delete
    // does nothing.
    delete m_pIDRCfg;
    m_pIDRCfg = idr;
  }

  CZVDCResPack* packs[] = {&m_resPack, &m_poiResPack, &m_interMapRes, &m_interSpecialMapRes, &m_routeResPack};
  // Entry i here belongs to packs[i] above, so both lists must keep the same order, and the loop's
  // 5 must match their length.
  const CZVDCResPack templates[] = {
      CZVDCResPack(kMissionResPack, "ResPack", styleRoot),
      CZVDCResPack(kMissionPoiResPack, "ResPackPoi", styleRoot),
      CZVDCResPack(kMissionInterMapRes, "intermapres", styleRoot),
      CZVDCResPack(kMissionInterSpecialMapRes, "interspecialmapres", styleRoot),
      CZVDCResPack(kMissionRouteResPack, "ResPackRoute", styleRoot),
  };
  for (int i = 0; i < 5; ++i) {
    packs[i]->Set(templates[i]);
    packs[i]->DiscardPending(m_version);
  }

  m_trafficStyle.Set(CZVDCStyle(kMissionTrafficStyle, "trafficstyle", styleRoot));
  if (!m_satelliteStyle.SetFolder(styleRoot)) m_satelliteStyle.ReleaseData();
  if (!m_heatMap.Load(cfgRoot)) m_heatMap.ReleaseData();
  m_walkDayMapStyle.Set(CZVDCStyle(kMissionWalkDayMapStyle, "walkdaymapstyle", styleRoot));
  m_walkDaySatelliteStyle.Set(CZVDCStyle(kMissionWalkDaySatelliteStyle, "walkdaysatellitestyle", styleRoot));
  if (!m_traffic.Load(vmpRoot)) m_traffic.Clear();
  if (!m_wifilog.Load(vmpRoot)) m_wifilog.Clear();
  if (!m_operation.Load(cfgRoot)) m_operation.Clear();
  {
    CZVDBMutexGuard guard(m_userdat.GetMutex());
    if (!m_userdat.Load(vmpRoot, cfgRoot)) m_userdat.Clear();
  }
  return 1;
}

// The code decides what the two arguments mean: first carries a pointer to input, second a pointer
// to where output goes. An unknown code returns 0.
long CZVDEDataCfg::OnCommand(int code, intptr_t first, intptr_t second) {
  switch (code) {
    case kDataCfgUpdateDirectory:
      return UpdateDirectory();
    case kDataCfgUpdateHotcity:
      return UpdateHotcity();
    case kDataCfgUpdateMapStyle:
      return UpdateMapStyle();
    case kDataCfgUpdateTrafficStyle:
      return UpdateTrafficStyle();
    case kDataCfgUpdateSatelliteStyle:
      return UpdateSatelliteStyle();
    case kDataCfgGetDirectory:
      return GetDirectory(reinterpret_cast<CZVDCDirectory**>(second));
    case kDataCfgUpdateResPack:
      return UpdateResPack();
    case kDataCfgSetSatelliteStyleData:
    case kDataCfgSetHeatMapData: {
      const auto* block = reinterpret_cast<const tagZVDEDataBlock*>(first);
      if (block == nullptr) return 0;
      return code == kDataCfgSetHeatMapData ? SetHeatMapData(block->pData, block->nLength)
                                            : SetSatelliteStyleData(block->pData, block->nLength);
    }
    case kDataCfgHasHeatMapCity:
      return m_heatMap.HasCity(reinterpret_cast<const CVBundle*>(first));
    default:
      return 0;
  }
}

int CZVDEDataCfg::UpdateDirectory() { return m_directory.UpdateDirectory(); }
int CZVDEDataCfg::UpdateHotcity() { return m_hotcity.Update(); }
int CZVDEDataCfg::UpdateMapStyle() { return m_mapStyle.Update(); }
int CZVDEDataCfg::UpdateTrafficStyle() { return m_trafficStyle.Update(); }
int CZVDEDataCfg::UpdateSatelliteStyle() { return m_satelliteStyle.Update(m_satelliteStyle.m_strFolder); }
int CZVDEDataCfg::UpdateResPack() { return m_resPack.Update(); }

// Hands out the address of a member, so the caller must not free it or use it after this object is
// gone.
int CZVDEDataCfg::GetDirectory(CZVDCDirectory** out) {
  if (out == nullptr) return 0;
  *out = &m_directory;
  return 1;
}

int CZVDEDataCfg::SetSatelliteStyleData(void* data, int length) { return m_satelliteStyle.SetData(data, length); }
int CZVDEDataCfg::SetHeatMapData(void* data, int length) { return m_heatMap.SetServerData(data, length); }

// Takes over cfg when it returns 1: the object is deleted by the next swap, by Init or by Reset.
// For null it returns 0 and changes nothing.
int CZVDEDataCfg::OnCfgChanged(CZVDCIDRCfg* cfg) {
  if (cfg == nullptr) return 0;
  CZVDBMutexGuard guard(m_idrLock);
  CZVDCIDRCfg* old = m_pIDRCfg;
  // Without this check, announcing the current object again would clear and delete the one still
  // in use.
  if (old == cfg) return 1;
  if (old != nullptr) {
    // The offline list and both folders move on to the new object, which has to happen before the
    // old one is cleared below.
    cfg->m_arrOffline.Copy(old->m_arrOffline);
    cfg->m_strIndoorFolder = old->m_strIndoorFolder;
    cfg->m_strSecondFolder = old->m_strSecondFolder;
  }
  cfg->SetListener(this);
  m_pIDRCfg = cfg;
  if (old != nullptr) {
    old->Clear();
    // Deleting under the lock protects other threads that hold it. The lock is recursive, though,
    // so a thread that holds it and calls this method must fetch the pointer again afterwards.
    delete old;
  }
  return 1;
}

void CZVDEDataCfg::Reset() {
  m_version.Clear();
  m_directory.Clear();
  m_hotcity.Clear();
  m_satelliteStyle.ReleaseData();
  m_heatMap.ReleaseData();
  m_wifilog.Clear();
  {
    // The inner block lets go of the user data mutex before m_idrLock is taken, so this method
    // does not hold both at once.
    CZVDBMutexGuard guard(m_userdat.GetMutex());
    m_userdat.Clear();
  }
  CZVDBMutexGuard guard(m_idrLock);
  if (m_pIDRCfg != nullptr) {
    m_pIDRCfg->Clear();
    delete m_pIDRCfg;
    // Reset also runs from the destructor, so a pointer left set after an earlier call would be
    // deleted twice.
    m_pIDRCfg = nullptr;
  }
}

}  // namespace _zenmo_framework
