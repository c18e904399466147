// Offline city commands and the data engines' temporary stores, passed on
// to the data query facade; without a facade everything answers 0.
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"

namespace _zenmo_framework {

namespace {

int Command(int code, int value, int* second = nullptr) {
  IVMapDataengineInterface* facade = CVMapControl::GetDataEngine();
  return facade ? facade->OnCommand(code, &value, second) : 0;
}

// The facade commands of one data kind of the temporary stores.
struct DataKind {
  int kind;
  int size[2];
  int clear[2];
  int commit[2];
};

constexpr DataKind kDataKinds[] = {
    {1, {301, 0}, {302, 0}, {303, 0}},   {2, {500, 0}, {501, 0}, {502, 0}}, {3, {400, 0}, {401, 0}, {405, 0}},
    {6, {800, 0}, {801, 0}, {802, 0}},   {7, {650, 660}, {661, 651}, {652, 662}},
    {8, {900, 0}, {901, 0}, {902, 0}},
};

const DataKind* FindKind(int kind) {
  for (const DataKind& k : kDataKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

int Plain(int code) {
  IVMapDataengineInterface* facade = CVMapControl::GetDataEngine();
  return facade ? facade->OnCommand(code, nullptr, nullptr) : 0;
}

// The keys of a user package record; list and info differ in a few.
void WriteUserRecord(const CZVDCUserdatRecord& r, bool list, CVBundle& b) {
  const CZVDCUserdatElement& l = r.m_local;
  const CZVDCUserdatElement& s = r.m_server;
  const bool lu = l.m_nMapUpdate != 0, lsu = l.m_nSearchUpdate != 0;
  auto set = [&b](const char* key, int v) { b.SetInt(CVString(key), v); };
  set("id", l.m_nCityId);
  b.SetString(CVString("name"), l.m_strName);
  b.SetString(CVString("pinyin"), l.m_strPinyin);
  if (!list) {
    b.SetString(CVString("headchar"), l.m_strHead);
    set("ver", l.m_nMapVersion);
  } else {
    set("control", s.m_nControl);
    set("note", s.m_nSearchUpdate ? 1 : s.m_nNote);
    set("sup", l.m_nSearchUpdate);
  }
  set("mapsize", lu ? s.m_nMapSize : l.m_nMapSize);
  set("mappatchsize", lu ? s.m_nMapDownloadSize : l.m_nMapDownloadSize);
  set("mapoldsize", l.m_nMapSize);
  set("searchsize", lsu ? s.m_nSearchSize : l.m_nSearchSize);
  set("searchpatchsize", lsu ? s.m_nSearchDownloadSize : l.m_nSearchDownloadSize);
  set("searcholdsize", l.m_nSearchSize);
  set("ratio", l.m_nRatio);
  set("status", l.m_nStatus);
  set("x", l.m_nX);
  set("y", l.m_nY);
  set("cty", 2);
  set("up", lu || lsu ? 1 : 0);
  set("lev", l.m_nLevel);
  set("datatype", l.m_nDataType);
  if (l.m_nDataType == 1) {
    set("mapsize", lu ? s.m_nCombinedSize : l.m_nCombinedSize);
    set("mapoldsize", l.m_nCombinedSize);
    set("searchsize", 0);
    set("searchpatchsize", 0);
  }
}

}  // namespace

bool CVMapControl::GetOfflineDownloadList(CVBundle& out) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  _zenmo_vi::CVArray<CZVDCUserdatRecord>* records = nullptr;
  facade->OnCommand(200, nullptr, &records);
  if (!records || records->GetSize() == 0) return false;
  _zenmo_vi::CVArray<CVBundle> items;
  for (int i = 0; i < records->GetSize(); ++i) {
    CVBundle b;
    WriteUserRecord((*records)[i], true, b);
    items.Add(b);
  }
  out.SetBundleArray(CVString("dataset"), items);
  return true;
}

bool CVMapControl::GetOfflineCityInfo(int cityId, CVBundle& out) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  CZVDCUserdatRecord record;
  int id = cityId;
  if (facade->OnCommand(201, &id, &record) == 0) return false;
  WriteUserRecord(record, false, out);
  return true;
}

int CVMapControl::OfflineAdd(int cityId) { return Command(202, cityId); }

bool CVMapControl::SetOfflineOption(int value) { return GetDataEngine() && Command(215, value) == 1; }

int CVMapControl::OfflineStart(int cityId, int all, int dataType) {
  if (!GetDataEngine()) return 0;
  all ? Command(213, dataType) : Command(204, cityId);
  return 1;
}

int CVMapControl::OfflinePause(int cityId, int all, int dataType) {
  if (!GetDataEngine()) return 0;
  all ? Command(214, dataType) : Command(206, cityId);
  return 1;
}

int CVMapControl::OfflineUpdate(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  all ? Command(213, 1) : Command(205, cityId);
  return 1;
}

int CVMapControl::OfflineRemove(int cityId, int all) {
  if (!GetDataEngine()) return 0;
  Command(all ? 209 : 207, cityId);
  return 1;
}

int CVMapControl::OfflineImport(int a, int b) {
  if (!GetDataEngine()) return 0;
  Command(210, b, &a);
  return 1;
}

int CVMapControl::StartOfflineTraffic(int cityId) { return Command(102, cityId); }

int CVMapControl::ClearDataCache(int dataKind) {
  if (!GetDataEngine()) return 0;
  if (const DataKind* k = FindKind(dataKind))
    for (int code : k->clear)
      if (code) Plain(code);
  return 1;
}

int CVMapControl::GetDataCacheSize(int dataKind) {
  const DataKind* k = FindKind(dataKind);
  if (!k || !GetDataEngine()) return 0;
  int size = 0;
  for (int code : k->size)
    if (code) size += Plain(code);
  return size;
}

int CVMapControl::CommitDataCaches() {
  if (!GetDataEngine()) return 0;
  int result = 0;
  for (int code : {303, 502, 405, 802, 902, 652, 662}) result |= Plain(code);
  return result;
}

int CVMapControl::CloseDataTempStores() {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  facade->CloseTempStores();
  return 1;
}

int CVMapControl::ReopenDataTempStores() {
  IVMapDataengineInterface* facade = GetDataEngine();
  return facade ? facade->ReopenTempStores() : 0;
}

}  // namespace _zenmo_framework
