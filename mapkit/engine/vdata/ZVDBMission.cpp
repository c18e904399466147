#include "mapkit/engine/vdata/ZVDBMission.h"

namespace _zenmo_framework {

const tagMissionTypeEntry kMissionTypes[] = {
    {1, "DVVersion", "", nullptr, "?qt=version"},
    {2, "DVDirectory", ".cfg", nullptr, "?qt=vFile&c=cityidx"},
    {3, "DVHotcity", ".cfg", nullptr, "?qt=vFile&c=hotcity"},
    {4, "mapstyle", ".sty", nullptr, "?qt=vSty&c=mapstyle"},
    {5, "trafficstyle", ".sty", nullptr, "?qt=vSty&c=trafficstyle"},
    {6, "satellitestyle", ".sty", nullptr, "?qt=vSty&c=sstyle"},
    {8, nullptr, ".dat", ".zip", "?qt=vCity"},
    {9, nullptr, ".zip", nullptr, "action=download&qt=vOSFile"},
    {14, "ResPack", ".rs", nullptr, "?qt=vRes&c=mapres"},
    {18, nullptr, ".cfg", nullptr, nullptr},
    {19, nullptr, ".sty", nullptr, nullptr},
    {25, nullptr, ".dat", nullptr, "?qt=geovtra"},
    {30, "walkdaymapstyle", ".sty", nullptr, "?qt=vSty&c=walkdaymstyle"},
    {31, "walkdaysatellitestyle", ".sty", nullptr, "?qt=vSty&c=walkdaysstyle"},
    {32, "DVVersion", "", nullptr, "?qt=vVer"},
    {33, "baseindoormap", ".sty", nullptr, "?qt=vFile&c=idrstyle"},
    {36, "ResPackIndoorMap", ".rs", nullptr, "?qt=vFile&c=rsc"},
    {37, "DVIndoor", ".cfg", nullptr, "?qt=vFile&c=idrbb"},
    {38, "mapstylepoi", ".sty", nullptr, "?qt=vSty&c=searchstyle"},
    {39, "mapstyleroute", ".sty", nullptr, "?qt=vSty&c=routestyle"},
    {40, "trafficlightstyle", ".sty", nullptr, "?qt=vSty&c=trafficlightstyle"},
    {41, "ResPackPoi", ".rs", nullptr, "?qt=vRes&c=searchres"},
    {42, "ResPackRoute", ".rs", nullptr, "?qt=vRes&c=routeres"},
    {43, "intermapres", ".rs", nullptr, "?qt=vRes&c=intermapres"},
    {44, "intermapstyle", ".sty", nullptr, "?qt=vSty&c=intermapstyle"},
    {45, "interspecialmapres", ".rs", nullptr, "?qt=vRes&c=interspecialmapres"},
    {46, "interspecialmapstyle", ".sty", nullptr, "?qt=vSty&c=interspecialmapstyle"},
    {47, "DVSDirectory", ".cfg", nullptr, "action=citylist&qt=vOSList"},
    {48, "DVVersion", "", nullptr, "?qt=vVer"},
    {49, "busmapstyle", ".sty", nullptr, "?qt=vSty&c=busmapstyle"},
    {50, "DVOperation", ".cfg", nullptr, "?qt=citylist"},
};
const int kMissionTypeCount = static_cast<int>(sizeof kMissionTypes / sizeof kMissionTypes[0]);

const tagMissionTypeEntry* FindMissionType(int type) {
  for (int i = 0; i < kMissionTypeCount; ++i) {
    if (kMissionTypes[i].type == type) return &kMissionTypes[i];
  }
  return nullptr;
}

void CZVDBMission::Init() {
  m_nType = -1;
  m_strName.Empty();
  m_strUrl.Empty();
  m_nSize = 0;
}

int CZVDBMission::IsValid() const { return m_nType != -1 && !m_strName.IsEmpty() && !m_strUrl.IsEmpty() ? 1 : 0; }

}  // namespace _zenmo_framework
