// The indoor building list (DVIndoor.cfg): buildings by bounds and name, the
// install of a new list through the engine's change listener, and the indoor
// data engine's members that survive a new list.
#pragma once

#include "mapkit/engine/services/datacfg/ICfgChangeListener.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"

namespace _zenmo_framework {

struct CZVDCIDRCfgRecord {
  int m_nId = 0;
  CVString m_strName;
  int m_nLeft = 0;
  int m_nTop = 0;
  int m_nRight = 0;
  int m_nBottom = 0;
};

class CZVDCIDRCfg {
 public:
  CZVDCIDRCfg() = default;
  virtual ~CZVDCIDRCfg();
  CZVDCIDRCfg(const CZVDCIDRCfg&) = delete;
  CZVDCIDRCfg& operator=(const CZVDCIDRCfg&) = delete;

  void Clear();
  int Load(const CVString& folder);
  int GetMission(CZVDBMission& mission) const;
  int QueryInRect(int level, const CVRect* rect, CVArray<CZVDCIDRCfgRecord*>& out);
  int HasIndoor(int level, const CVRect* rect);
  CVArray<CZVDCIDRCfgRecord>& SearchByName(const CVString& text);
  CZVDCIDRCfgRecord* FindById(int id);
  CZVDCIDRCfgRecord* FindByName(const CVString& name);
  // Installs DVIndoor.cfg_svc; with a listener this object is destroyed
  // inside the call once the new list is handed over.
  int Update();
  int SaveUserdat();
  void SetListener(ICfgChangeListener* listener) { m_pListener = listener; }

  int m_nFver = 0;
  int m_nDver = 0;
  CVString m_strFolder;
  CVArray<CZVDCIDRCfgRecord> m_arrBuildings;
  CVString m_strIndoorFolder;
  CVString m_strSecondFolder;
  CVArray<CZVDCUserdatRecord> m_arrOffline;
  CVString m_strLastSearch;
  CVArray<CZVDCIDRCfgRecord> m_arrLastResult;

 private:
  ICfgChangeListener* m_pListener = nullptr;
};

}  // namespace _zenmo_framework
