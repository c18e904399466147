// The version file (DVVersion.cfg): the local versions of every file the map
// data service delivers besides offline packages, the server versions of the
// last answers, the three version missions and the readers of the answers.
#pragma once

#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"

namespace _zenmo_framework {

struct CZVDCVersionRecord {
  bool operator==(const CZVDCVersionRecord& o) const;
  bool operator!=(const CZVDCVersionRecord& o) const { return !(*this == o); }

  int d = 0;
  int gd = 0;
  int note = 0;
  int c = 0;
  int gc = 0;
  int sc = 0;
  int h = 0;
  int maps = 0;
  int itss = 0;
  int itsls = 0;
  int doms = 0;
  int v_rsc = 0;
  int didr = 0;
  int idrs = 0;
  int idrresver = 0;
  int idrcfgver = 0;
  int date = 0;  // in memory only
  int walkdaymstyle = 0;
  int walkdaysstyle = 0;
  int mapsearchs = 0;
  int maproutes = 0;
  int v_rscsearch = 0;
  int v_rscroute = 0;
  int internalmaps = 0;
  int v_rscinternal = 0;
  int internalspecialmaps = 0;
  int v_rscinternalspecial = 0;
  int busstyver = 0;
};

class CZVDCVersion {
 public:
  CZVDCVersion() = default;
  virtual ~CZVDCVersion();
  CZVDCVersion(const CZVDCVersion&) = delete;
  CZVDCVersion& operator=(const CZVDCVersion&) = delete;

  void Clear();
  int Load(const CVString& folder);
  int Save();

  int GetVersionMission(CZVDBMission& mission, const CVString& ids, const CVString& versions,
                        const CVString& searchVersions, const CVString& dataTypes) const;
  int GetUpdateMission(CZVDBMission& mission, const CVString& ids, const CVString& versions,
                       const CVString& dataTypes) const;
  int GetGlobalVersionMission(CZVDBMission& mission) const;

  int ParsePbAnswer(const char* bytes, int length);
  int ParseAnswer(const char* text, int length, CVArray<CZVDCUserdatElement>& elements);
  int ParseSearchListAnswer(const char* text, int length, CVArray<CZVDCUserdatElement>& elements);
  int ParseFileVersionAnswer(const char* text, int length);

  CVString m_strFolder;
  CZVDCVersionRecord m_local;
  CZVDCVersionRecord m_server;
};

}  // namespace _zenmo_framework
