// Indoor data files (".dat"): the input is the file. The header is read and
// copied; for every served level the grid's identifiers are listed over the
// file's bounds and every cell the tables hold is walked, every building and
// floor its units name, to the data block, inflated and read as an entity;
// index objects are copied on the way. An input that starts with "IDRSET"
// is a folder instead: three 32-bit lengths cut the rest into ".dat",
// ".des" and ".idx", what remains is DVUserdat.cfg; the file store is made
// on it and every lookup asked over the set's bounds.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"
#include "mapkit/engine/indoor/ZVDEIDRFileWalk.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_framework;

namespace {

void ReadBlock(const uint8_t* file, uint64_t size, int32_t offset, const CZVDBID& id) {
  if (!IDRObjectInFile(offset, kIDRBlockHeadSize, size)) return;
  tagIDRBlockHead head;
  CVBuffer scratch;
  const unsigned char* payload = nullptr;
  if (!IDRReadDataBlock(file + offset, size - static_cast<uint64_t>(offset), &head, &scratch, &payload)) return;
  if (head.rawSize > (1u << 20)) return;
  CZVDBEntiy entity;
  entity.SetID(id);
  if (entity.Read(payload, head.rawSize, static_cast<unsigned>(head.format)) == head.rawSize) {
    CZVDBEntiy copy(entity);
    CVBuffer filter;
    copy.FilterAndSimplify(&filter);
  }
}

// Units of a parcel: every building and floor they name, to the block.
void WalkUnit(const uint8_t* file, uint64_t size, const CZVDEIDRLayer& layer, CZVDBID id, int32_t offset) {
  CZVDEIDRIdxIndoorUnit unit;
  if (!IDRLoadUnit(file, size, offset, &unit)) return;
  CZVDEIDRIdxIndoorUnit unitCopy(unit);
  for (int i = 0; i < unit.GetCount() && i < 16; ++i) {
    id.m_strUnitID = unit.m_arrNames[i];
    CZVDEIDRIdxFloorsUnit floors;
    const int32_t* f = unit.Find(unit.m_arrNames[i]);
    if (!f || *f <= 0 || !IDRLoadUnit(file, size, *f, &floors)) continue;
    CZVDEIDRIdxFloorsUnit floorsCopy;
    floorsCopy = floors;
    for (int k = 0; k < floors.GetCount() && k < 16; ++k) {
      id.m_strFloor = floors.m_arrNames[k];
      int32_t block = 0;
      if (IDRFindFloorBlock(file, size, layer, id, &block) == kIDRWalkBlock) ReadBlock(file, size, block, id);
    }
  }
}

// Every cell the tables hold, depth first; the budget (entries visited and
// objects loaded) bounds tables that all point at one another.
void WalkTables(const uint8_t* file, uint64_t size, const CZVDEIDRLayer& layer, int* budget) {
  const int8_t* d = layer.m_cDivisions;
  CZVDBID id;
  for (int a = 0; layer.GetItem(a) && --*budget > 0; ++a) {
    CZVDEIDRIdxBlockSet set;
    if (*layer.GetItem(a) == -1 || --*budget < 0 || !IDRLoadTable(file, size, *layer.GetItem(a), d[2], d[3], &set))
      continue;
    for (int b = 0; set.GetItem(b) && --*budget > 0; ++b) {
      CZVDEIDRIdxBlock block;
      if (*set.GetItem(b) == -1 || --*budget < 0 || !IDRLoadTable(file, size, *set.GetItem(b), d[4], d[5], &block))
        continue;
      for (int c = 0; block.GetItem(c) && --*budget > 0; ++c) {
        CZVDEIDRIdxParcel parcel;
        if (*block.GetItem(c) == -1 || --*budget < 0 ||
            !IDRLoadTable(file, size, *block.GetItem(c), d[6], d[7], &parcel))
          continue;
        CZVDEIDRIdxParcel parcelCopy(parcel);
        for (int e = 0; parcel.GetItem(e) && --*budget > 0; ++e) {
          if (*parcel.GetItem(e) <= 0 || --*budget < 0) continue;
          id.m_nIndex1 = static_cast<uint32_t>(a);
          id.m_nIndex2 = static_cast<uint32_t>(b);
          id.m_nIndex3 = static_cast<uint32_t>(c);
          id.m_nIndex4 = static_cast<uint32_t>(e);
          WalkUnit(file, size, layer, id, *parcel.GetItem(e));
        }
      }
    }
  }
}

// ---- a folder of one set ----

const std::string& SetRoot() {
  static const std::string dir = [] {
    const char* parent = getenv("HJ_SANDBOX_PARENT");
    std::string t = std::string(parent != nullptr && *parent ? parent : "/tmp") + "/indoor_set.XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    for (const char* d : {"/cfg", "/style", "/indoor", "/vmp", "/vmp/idr", "/tmp", "/old"})
      if (mkdir((t + d).c_str(), 0700) != 0) abort();
    return t + "/";
  }();
  return dir;
}

void PutFile(const std::string& path, const uint8_t* bytes, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (n) fwrite(bytes, 1, n, f);
  fclose(f);
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void FuzzSet(const uint8_t* data, size_t size) {
  if (size < 18) return;
  size_t at = 18;
  const uint32_t lengths[3] = {Le32(data + 6), Le32(data + 10), Le32(data + 14)};
  const std::string folder = SetRoot() + "vmp/idr/";
  for (const char* n : {"5.dat", "5.des", "5.idx", "DVUserdat.cfg", "DVUserdat.cfg.tmp"}) unlink((folder + n).c_str());
  const char* ext[3] = {".dat", ".des", ".idx"};
  for (int i = 0; i < 3; ++i) {
    const size_t n = lengths[i] < size - at ? lengths[i] : size - at;
    PutFile(folder + "5" + ext[i], data + at, n);
    at += n;
  }
  if (at < size) PutFile(folder + "DVUserdat.cfg", data + at, size - at);
  const CVString root(SetRoot().c_str());
  CZVDEDataCfg cfg;
  if (!cfg.Init(root + "cfg/", root + "style/", root + "indoor/", root + "vmp/", root + "tmp/")) return;
  CVBuffer buffer;
  CZVDEIDRFileStore store;
  if (!store.Init(root + "vmp/", root + "old/", &cfg, &buffer, 16)) return;
  // The records name the sets; ask over each record's bounds.
  cfg.LockIDRCfg();
  CVArray<CVRect> bounds;
  if (CZVDCIDRCfg* idr = cfg.GetIDRCfg())
    for (int i = 0; i < idr->m_arrOffline.GetSize() && i < 4; ++i) bounds.Add(idr->m_arrOffline[i].m_rcBound);
  cfg.UnlockIDRCfg();
  for (int b = 0; b < bounds.GetSize(); ++b) {
    CVRect r = bounds[b];
    if (r.IsRectEmpty()) continue;
    // A corner cell of the level-19 plane grid, then the whole record.
    CVRect corner(r.left, r.bottom + 1, r.left + 1, r.bottom);
    for (const CVRect* q : {&corner, &r}) {
      CZVDBIDArray ids;
      if (!CalcIndoorTileIDs(19, q, &ids, 0, 0)) continue;
      for (int i = 0; i < ids.GetSize() && i < 8; ++i) {
        CZVDBID id = ids[i];
        store.HasData(19, &id.m_rectBound, &id);
        id.m_strUnitID = "00000000000000000000";
        std::unique_ptr<CZVDBMap> block = store.GetBlock(&id);
        for (int k = 0; block && k < block->m_arrNames.GetSize() && k < 8; ++k) {
          CZVDBID unit = id;
          unit.m_strUnitID = block->m_arrNames[k];
          CZVDBID key;
          key.Init();
          key.m_strUnitID = unit.m_strUnitID;
          std::unique_ptr<CZVDEBaseIDRDes> des = store.GetDescription(&key);
          for (int f = 0; des && f < des->m_arrFloorNames.GetSize() && f < 8; ++f) {
            unit.m_strFloor = des->m_arrFloorNames[f];
            store.GetUnitEntity(&unit);
          }
        }
      }
    }
  }
  // The buildings the index names: their descriptions, then every floor of
  // the cells their outlines cover.
  const size_t idxAt = 18 + std::min<size_t>(lengths[0], size - 18);
  const size_t desEnd = std::min<size_t>(idxAt + lengths[1], size);
  const size_t idxEnd = std::min<size_t>(desEnd + lengths[2], size);
  std::string idx(reinterpret_cast<const char*>(data) + desEnd, idxEnd - desEnd);
  int asked = 0;
  for (size_t line = 0; line < idx.size() && asked < 8; ++asked) {
    const size_t end = std::min(idx.find('\n', line), idx.size());
    const std::string id = idx.substr(line, std::min(idx.find('\t', line), end) - line);
    line = end + 1;
    CZVDBID key;
    key.Init();
    key.m_strUnitID = CVString(id.c_str());
    std::unique_ptr<CZVDEBaseIDRDes> des = store.GetDescription(&key);
    if (!des || des->m_rcBound.IsRectEmpty()) continue;
    CZVDBIDArray ids;
    if (!CalcIndoorTileIDs(19, &des->m_rcBound, &ids, 0, 0)) continue;
    for (int i = 0; i < ids.GetSize() && i < 8; ++i) {
      CZVDBID unit = ids[i];
      unit.m_strUnitID = key.m_strUnitID;
      for (int f = 0; f < des->m_arrFloorNames.GetSize() && f < 8; ++f) {
        unit.m_strFloor = des->m_arrFloorNames[f];
        store.GetUnitEntity(&unit);
      }
    }
  }
  store.Scan(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  if (size >= 6 && std::memcmp(data, "IDRSET", 6) == 0) {
    FuzzSet(data, size);
    return 0;
  }
  CZVDEIDRInfo info;
  if (info.Read(data, static_cast<int>(size)) != CZVDEIDRInfo::GetHeadSize()) return 0;
  CZVDEIDRInfo copy(info);
  CZVDEIDRInfo assigned;
  assigned = copy;
  const CVRect bounds(info.m_nIndexLeft, info.m_nIndexTop, info.m_nIndexRight, info.m_nIndexBottom);
  const int last = info.m_nHighLevel < info.m_nLowLevel + 8 ? info.m_nHighLevel : info.m_nLowLevel + 8;
  for (int level = info.m_nLowLevel; level <= last; ++level) {
    int index = -1, start = 0, precision = 0;
    if (!info.FindLayer(level, &index, &start, &precision) || !info.GetLayer(index)) continue;
    CZVDEIDRLayer layer;
    if (!IDRLoadLayer(data, size, *info.GetLayer(index), &layer)) continue;
    CZVDEIDRLayer layerCopy(layer);
    const int8_t* d = layer.m_cDivisions;
    CZVDBIDArray ids;
    CalcIndoorTileIDsInRect(level, &bounds, index, start, precision, level, &bounds, d[0], d[1], d[2], d[3], d[4], d[5],
                            d[6], d[7], &ids);
    int budget = 50000;
    WalkTables(data, size, layer, &budget);
  }
  return 0;
}
