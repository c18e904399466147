/*
 * Walks the same index as the indoor file store's frame, but over a whole file held in memory and
 * without a cache. IDRFindFloorBlock goes from a layer's table through block set, block, parcel
 * and indoor unit to the floors unit, loading each step with the helpers. Each offset taken from
 * the file passes IDRObjectInFile before it is followed, a check the frame shares.
 */
#include "mapkit/engine/indoor/ZVDEIDRFileWalk.h"

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"

namespace _zenmo_framework {

namespace {

// Bytes from offset to the end of the file, as a reader's int length.
int WalkSpan(uint64_t fileLength, int64_t offset) {
  // The offset must not lie past the end, or the subtraction wraps; callers make sure of this with
  // IDRObjectInFile.
  const uint64_t rest = fileLength - static_cast<uint64_t>(offset);
  return rest > 0x7fffffffu ? 0x7fffffff : static_cast<int>(rest);
}

}  // namespace

bool IDRObjectInFile(int64_t offset, uint64_t size, uint64_t fileLength) {
  if (offset < kIDRHeadSize) return false;
  const uint64_t start = static_cast<uint64_t>(offset);
  // Comparing with the remaining bytes avoids a sum that could overflow. In a file of 1000 bytes,
  // size 100 fits at offset 900 and size 101 does not.
  return start <= fileLength && size <= fileLength - start;
}

int IDRLoadLayer(const unsigned char* file, uint64_t fileLength, const CZVDEIDRIdxLayer& record, CZVDEIDRLayer* out) {
  if (!file || !out || !IDRObjectInFile(record.m_nOffset, CZVDEIDRLayer::GetHeadSize(), fileLength)) return 0;
  if (out->ReadHead(file + record.m_nOffset, WalkSpan(fileLength, record.m_nOffset)) != CZVDEIDRLayer::GetHeadSize())
    return 0;
  if (!IDRObjectInFile(out->m_nTableOffset, out->GetTableSize(), fileLength) ||
      out->ReadTable(file + out->m_nTableOffset, WalkSpan(fileLength, out->m_nTableOffset)) != out->GetTableSize()) {
    // The head was already read, so the layer is cleared instead of being left with a head but no
    // table.
    out->Clear();
    return 0;
  }
  return 1;
}

int IDRLoadTable(const unsigned char* file, uint64_t fileLength, int32_t offset, int columns, int rows,
                 CZVDEIDRIdxTable* out) {
  // The division counts fix the data size, so the table is allocated before its range is checked.
  if (!file || !out || !out->Allocate(columns, rows, 4)) return 0;
  if (!IDRObjectInFile(offset, out->GetDataSize(), fileLength)) return 0;
  return out->ReadData(file + offset, WalkSpan(fileLength, offset)) == out->GetDataSize() ? 1 : 0;
}

int IDRLoadUnit(const unsigned char* file, uint64_t fileLength, int32_t offset, CZVDEIDRIdxNamedUnit* out) {
  if (!file || !out) return 0;
  out->Reset(offset);
  if (!IDRObjectInFile(offset, out->GetHeadSize(), fileLength)) return 0;
  if (out->ReadHead(file + offset, WalkSpan(fileLength, offset)) != out->GetHeadSize()) return 0;
  const int64_t data = static_cast<int64_t>(offset) + out->GetHeadSize();
  if (!IDRObjectInFile(data, out->GetDataSize(), fileLength)) return 0;
  // A unit without data is valid once its head has been read.
  if (out->GetDataSize() == 0) return 1;
  return out->ReadData(file + data, WalkSpan(fileLength, data)) == out->GetDataSize() ? 1 : 0;
}

// Writes blockOffset only when it returns kIDRWalkBlock, and accepts null there. An absent entry
// and an unreadable object both give kIDRWalkNoData.
int IDRFindFloorBlock(const unsigned char* file, uint64_t fileLength, const CZVDEIDRLayer& layer, const CZVDBID& id,
                      int32_t* blockOffset) {
  const int8_t* d = layer.m_cDivisions;
  const int32_t* top = layer.GetItem(static_cast<int>(id.m_nIndex1));
  if (!top || *top == -1) return kIDRWalkNoData;
  CZVDEIDRIdxBlockSet set;
  if (!IDRLoadTable(file, fileLength, *top, d[2], d[3], &set)) return kIDRWalkNoData;
  const int32_t* b = set.GetItem(static_cast<int>(id.m_nIndex2));
  if (!b || *b == -1) return kIDRWalkNoData;
  CZVDEIDRIdxBlock block;
  if (!IDRLoadTable(file, fileLength, *b, d[4], d[5], &block)) return kIDRWalkNoData;
  const int32_t* p = block.GetItem(static_cast<int>(id.m_nIndex3));
  if (!p || *p == -1) return kIDRWalkNoData;
  CZVDEIDRIdxParcel parcel;
  if (!IDRLoadTable(file, fileLength, *p, d[6], d[7], &parcel)) return kIDRWalkNoData;
  const int32_t* u = parcel.GetItem(static_cast<int>(id.m_nIndex4));
  // From the parcel down to the indoor unit, 0 means no data just as -1 does.
  if (!u || *u == -1 || *u == 0) return kIDRWalkNoData;
  CZVDEIDRIdxIndoorUnit unit;
  if (!IDRLoadUnit(file, fileLength, *u, &unit)) return kIDRWalkNoData;
  const int32_t* f = unit.Find(id.m_strUnitID);
  if (!f || *f == -1 || *f == 0) return kIDRWalkNoData;
  CZVDEIDRIdxFloorsUnit floors;
  if (!IDRLoadUnit(file, fileLength, *f, &floors)) return kIDRWalkNoData;
  const int32_t* blockAt = floors.Find(id.m_strFloor);
  if (!blockAt || *blockAt == -1) return kIDRWalkNoData;
  // In the floors unit 0 has its own meaning: the floor is listed but has no block.
  if (*blockAt == 0) return kIDRWalkEmptyFloor;
  // Only the block's head is known to fit; its full size still has to be checked by whoever reads
  // it.
  if (!IDRObjectInFile(*blockAt, kIDRBlockHeadSize, fileLength)) return kIDRWalkNoData;
  if (blockOffset) *blockOffset = *blockAt;
  return kIDRWalkBlock;
}

}  // namespace _zenmo_framework
