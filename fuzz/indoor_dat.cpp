// Indoor data files (".dat"): the input is the file. The header is read and
// copied; for every served level the grid's identifiers are listed over the
// file's bounds and every cell the tables hold is walked, every building and
// floor its units name, to the data block, inflated and read as an entity;
// index objects are copied on the way.
#include <cstddef>
#include <cstdint>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/indoor/ZVDEIDRFileWalk.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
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
