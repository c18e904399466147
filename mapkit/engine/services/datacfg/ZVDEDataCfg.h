// The data configuration engine: one holder for every configuration file of
// the vector data engines, loaded from five folders at start, the
// configuration commands of the vector data facade, and the swap of the
// indoor building list under a recursive lock.
#pragma once

#include <cstdint>

#include "mapkit/engine/services/datacfg/ICfgChangeListener.h"
#include "mapkit/engine/services/datacfg/ZVDCHEMCfg.h"
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCIDRCfg.h"
#include "mapkit/engine/services/datacfg/ZVDCStyle.h"
#include "mapkit/engine/services/datacfg/ZVDCTraffic.h"

namespace _zenmo_framework {

// What commands 111 and 115 hand over: a CVMem block that the holder frees.
struct tagZVDEDataBlock {
  void* pData;
  int32_t nLength;
};

enum ZVDEDataCfgCommand {
  kDataCfgUpdateDirectory = 103,
  kDataCfgUpdateHotcity = 104,
  kDataCfgUpdateMapStyle = 105,
  kDataCfgUpdateTrafficStyle = 106,
  kDataCfgUpdateSatelliteStyle = 107,
  kDataCfgGetDirectory = 109,
  kDataCfgUpdateResPack = 110,
  kDataCfgSetSatelliteStyleData = 111,
  kDataCfgSetHeatMapData = 115,
  kDataCfgHasHeatMapCity = 116,
};

class CZVDEDataCfg : public ICfgChangeListener {
 public:
  CZVDEDataCfg();
  virtual ~CZVDEDataCfg();
  CZVDEDataCfg(const CZVDEDataCfg&) = delete;
  CZVDEDataCfg& operator=(const CZVDEDataCfg&) = delete;

  int Init(const CVString& cfgRoot, const CVString& styleRoot, const CVString& indoorRoot, const CVString& vmpRoot,
           const CVString& tmpRoot);
  long OnCommand(int code, intptr_t first, intptr_t second);
  void Reset();

  // Callers hold LockIDRCfg for as long as they use the configuration.
  CZVDCIDRCfg* GetIDRCfg() { return m_pIDRCfg; }
  void LockIDRCfg() { m_idrLock.Lock(-1); }
  void UnlockIDRCfg() { m_idrLock.Unlock(); }
  int OnCfgChanged(CZVDCIDRCfg* cfg) override;

  int UpdateDirectory();
  int UpdateHotcity();
  int UpdateMapStyle();
  int UpdateTrafficStyle();
  int UpdateSatelliteStyle();
  int GetDirectory(CZVDCDirectory** out);
  int UpdateResPack();
  int SetSatelliteStyleData(void* data, int length);
  int SetHeatMapData(void* data, int length);

  CZVDCVersion m_version;
  CZVDCDirectory m_directory;
  CZVDCHotcity m_hotcity;
  CZVDCStyle m_mapStyle;
  CZVDCStyle m_trafficStyle;
  CZVDCSatelliteStyle m_satelliteStyle;
  CZVDCStyle m_poiStyle;
  CZVDCStyle m_routeStyle;
  CZVDCStyle m_trafficLightStyle;
  CZVDCStyle m_interMapStyle;
  CZVDCStyle m_interSpecialMapStyle;
  CZVDCStyle m_busMapStyle;
  CZVDCHEMCfg m_heatMap;
  CZVDCStyle m_indoorStyle;
  CZVDCResPack m_indoorResPack;
  CZVDCWifilog m_wifilog;
  CZVDCUserdat m_userdat;
  CZVDCResPack m_resPack;
  CZVDCResPack m_poiResPack;
  CZVDCResPack m_routeResPack;
  CZVDCResPack m_interMapRes;
  CZVDCResPack m_interSpecialMapRes;
  CZVDCStyle m_walkDayMapStyle;
  CZVDCStyle m_walkDaySatelliteStyle;
  CZVDCTraffic m_traffic;
  CZVDCOperation m_operation;

 private:
  CZVDCIDRCfg* m_pIDRCfg = nullptr;
  CVMutex m_idrLock;
};

}  // namespace _zenmo_framework
