// Offline city commands and lists, city queries in the city directory, the
// data engines' temporary stores (all through the data query facade; without
// a facade everything answers 0) and the statistics request.
#include <cmath>
#include <string>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

int Command(int code, int value) {
  IVMapDataengineInterface* facade = CVMapControl::GetDataEngine();
  return facade ? facade->OnCommand(code, &value, nullptr) : 0;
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

// The offline-search entry of a city (command 1000), when the facade has one.
bool SearchEntry(IVMapDataengineInterface* facade, int cityId, CZVDCSDirectoryRecord& entry) {
  CZVDCSDirectoryRecord* target = &entry;
  int id = cityId;
  return facade->OnCommand(1000, &id, &target) > 0 && target;
}

// The keys of a directory city; the city list adds "pinyin".
void WriteDirectoryCity(IVMapDataengineInterface* facade, const CZVDCDirectoryRecord& c, bool pinyin, CVBundle& b) {
  b.SetInt(CVString("id"), c.m_nId);
  b.SetString(CVString("name"), c.m_strName);
  if (pinyin) b.SetString(CVString("pinyin"), c.m_strPinyin);
  b.SetInt(CVString("mapsize"), c.m_nMapSize);
  CZVDCSDirectoryRecord entry;
  if (SearchEntry(facade, c.m_nId, entry)) b.SetInt(CVString("searchsize"), entry.m_nSearchSize);
  b.SetInt(CVString("cty"), c.m_nClass);
  const bool second = c.m_nDataType == 1;
  b.SetInt(CVString("datatype"), second ? 1 : 0);
  if (second) {
    b.SetInt(CVString("mapsize"), c.m_nSecondSize);
    b.SetInt(CVString("searchsize"), 0);
  }
}

// The city directory that command 109 hands out, or null.
CZVDCDirectory* Directory(IVMapDataengineInterface* facade) {
  CZVDCDirectory* dir = nullptr;
  facade->OnCommand(109, nullptr, &dir);
  return dir;
}

// The rectangle 500 map units around a point at integer corners. A point
// whose corners are not numbers or do not fit in 32 bits gives none, as a
// plain cast of such a value is undefined.
bool RectAround(double x, double y, CVRect& out) {
  constexpr double kLow = -2147483648.0, kHigh = 2147483647.0;
  for (double v : {x, y})
    if (!std::isfinite(v) || v - 500 < kLow || v + 500 > kHigh) return false;
  out.left = static_cast<int>(x - 500);
  out.top = static_cast<int>(y + 500);
  out.right = static_cast<int>(x + 500);
  out.bottom = static_cast<int>(y - 500);
  return true;
}

void WriteCode(const CZVDCDirectoryRecord& c, bool level, CVBundle& b) {
  b.SetInt(CVString("code"), c.m_nId);
  b.SetString(CVString("name"), c.m_strName);
  if (level) b.SetInt(CVString("level"), c.m_nLevel);
}

}  // namespace

bool CVMapControl::GetOfflineDownloadList(CVBundle& out) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  // The facade copies into the caller's array, or nulls the pointer.
  _zenmo_vi::CVArray<CZVDCUserdatRecord> list;
  _zenmo_vi::CVArray<CZVDCUserdatRecord>* records = &list;
  if (facade->OnCommand(200, nullptr, &records) <= 0 || !records || records->GetSize() == 0) return false;
  _zenmo_vi::CVArray<CVBundle> items;
  VArrayReserve(items, records->GetSize());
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
  CZVDCUserdatRecord* target = &record;
  int id = cityId;
  if (facade->OnCommand(201, &id, &target) <= 0 || !target) return false;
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
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  // The second value goes as the address of a pointer to it.
  int mode = b;
  int* second = &a;
  facade->OnCommand(210, &mode, &second);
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

bool CVMapControl::GetOfflineHotCities(CVBundle& out) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  _zenmo_vi::CVArray<CZVDCDirectoryRecord> hot;
  _zenmo_vi::CVArray<CZVDCDirectoryRecord>* cities = &hot;
  if (facade->OnCommand(101, nullptr, &cities) <= 0 || !cities) return false;
  _zenmo_vi::CVArray<CVBundle> items;
  VArrayReserve(items, cities->GetSize());
  for (int i = 0; i < cities->GetSize(); ++i) {
    CVBundle b;
    WriteDirectoryCity(facade, (*cities)[i], false, b);
    items.Add(b);
  }
  out.SetBundleArray(CVString("dataset"), items);
  return true;
}

bool CVMapControl::GetOfflineCityList(const CVString* key, CVBundle& out) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  // No key asks for every city, like an empty one.
  CVString text = key ? *key : CVString();
  _zenmo_vi::CVArray<CZVDCDirectoryRecord> found;
  _zenmo_vi::CVArray<CZVDCDirectoryRecord>* cities = &found;
  if (facade->OnCommand(100, &text, &cities) <= 0 || !cities || cities->GetSize() == 0) return false;
  _zenmo_vi::CVArray<CVBundle> items;
  VArrayReserve(items, cities->GetSize());
  for (int i = 0; i < cities->GetSize(); ++i) {
    const CZVDCDirectoryRecord& city = (*cities)[i];
    CVBundle b;
    WriteDirectoryCity(facade, city, true, b);
    if (city.m_nClass == 1 && city.m_arrChildren.GetSize() > 0) {
      _zenmo_vi::CVArray<CVBundle> children;
      VArrayReserve(children, city.m_arrChildren.GetSize());
      for (int j = 0; j < city.m_arrChildren.GetSize(); ++j) {
        CVBundle c;
        WriteDirectoryCity(facade, *city.m_arrChildren[j], true, c);
        children.Add(c);
      }
      b.SetBundleArray(CVString("child"), children);
    }
    items.Add(b);
  }
  out.SetBundleArray(CVString("dataset"), items);
  return true;
}

bool CVMapControl::QueryCity(CVBundle& bundle) {
  const CVString rst("rst");
  const CVString* type = bundle.GetString(CVString("querytype"));
  int kind = 0;
  if (type) {
    if (type->Compare("map") == 0) kind = kCityKindMap;
    else if (type->Compare("sat") == 0) kind = kCityKindSatellite;
    else if (type->Compare("its") == 0) kind = kCityKindTraffic;
  }
  if (kind == 0) {
    bundle.SetInt(rst, -1);
    return false;
  }
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  CZVDCDirectory* dir = Directory(facade);
  if (!dir) return false;
  const CVString kx("x"), ky("y");
  const bool point = bundle.GetType(kx) == _zenmo_vi::CVBundleValue::kNumber &&
                     bundle.GetType(ky) == _zenmo_vi::CVBundleValue::kNumber;
  CVRect rect;
  int level = 20;
  if (point) {
    if (!RectAround(bundle.GetDouble(kx), bundle.GetDouble(ky), rect)) {
      bundle.SetInt(rst, -1);
      return false;
    }
  } else {
    const CMapStatus status = GetMapStatus();
    if (!RectAround(status.ptCenter.x, status.ptCenter.y, rect) || !std::isfinite(status.fLevel)) {
      bundle.SetInt(rst, -1);
      return false;
    }
    level = static_cast<int>(status.fLevel);
  }
  CZVDBMutexGuard guard(dir->GetMutex());
  _zenmo_vi::CVArray<CZVDCDirectoryRecord*> found;
  dir->QueryCities(kind, level, &rect, found);
  if (found.GetSize() == 0) {
    bundle.SetInt(rst, -1);
    return true;
  }
  int result = 0;
  if (kind == kCityKindMap) {
    if (point) {
      _zenmo_vi::CVArray<CVBundle> items;
      VArrayReserve(items, found.GetSize());
      for (int i = 0; i < found.GetSize(); ++i) {
        CVBundle b;
        WriteCode(*found[i], true, b);
        items.Add(b);
      }
      bundle.SetBundleArray(CVString("cities"), items);
    } else {
      WriteCode(*found[0], true, bundle);
    }
    result = 1;
  } else {
    for (int i = 0; i < found.GetSize() && !result; ++i) {
      const CZVDCDirectoryRecord& c = *found[i];
      if (kind == kCityKindTraffic ? (c.m_nTraffic & 1) != 0 : c.m_nSatellite != 0) {
        WriteCode(c, false, bundle);
        result = 1;
      }
    }
  }
  bundle.SetInt(rst, result);
  return true;
}

bool CVMapControl::GetCityInfo(CVBundle& bundle) {
  const CVString key("cityid");
  if (bundle.GetType(key) != _zenmo_vi::CVBundleValue::kNumber) return false;
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  CZVDCDirectory* dir = Directory(facade);
  if (!dir) return false;
  CZVDBMutexGuard guard(dir->GetMutex());
  const CZVDCDirectoryRecord* c = dir->FindCity(bundle.GetInt(key));
  if (!c) return false;
  bundle.SetString(CVString("name"), c->m_strName);
  bundle.SetInt(CVString("level"), c->m_nLevel);
  bundle.SetInt(CVString("cx"), c->m_nX);
  bundle.SetInt(CVString("cy"), c->m_nY);
  CVBundle bound;
  bound.SetInt(CVString("l"), c->m_nLeft);
  bound.SetInt(CVString("r"), c->m_nRight);
  bound.SetInt(CVString("t"), c->m_nTop);
  bound.SetInt(CVString("b"), c->m_nBottom);
  bundle.SetBundle(CVString("bound"), bound);
  bundle.SetInt(CVString("its"), c->m_nTraffic & 1);
  return true;
}

void CVMapControl::SendStatistics() {
  if (!m_pCommonMemCache) return;
  std::string root = plat::settings::GetString("mapkit.client_endpoint_root", "http://client.map.zenmo.com");
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return;
  CVString url((root + "/imap/sdk/tj?qt=vmap").c_str());
  // The cache's text replaces its argument, so it is built apart.
  CVString params;
  if (static_cast<IVCommonMemCacheInterface*>(m_pCommonMemCache)->BuildUrlParams(params, true, false, false))
    url += params;
  if (m_pHttpClient) m_pHttpClient->RequestGet(url, 0, 1, true);
}

}  // namespace _zenmo_framework
