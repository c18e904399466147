// The lookup of a floor's data block in an indoor data file held in memory:
// header record -> layer header and top table -> block set -> block ->
// parcel -> indoor unit -> floors unit -> data block offset. Every offset is
// checked against the file before an object is read from it.
#pragma once

#include <cstdint>

#include "mapkit/engine/indoor/ZVDEIDRIndex.h"
#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

enum IDRWalkResult {
  kIDRWalkNoData = -1,
  kIDRWalkEmptyFloor = 0,
  kIDRWalkBlock = 1,
};

// An object of size bytes at offset lies after the header and inside the
// file (64-bit: offsets and sizes never wrap).
bool IDRObjectInFile(int64_t offset, uint64_t size, uint64_t fileLength);

// Reads the layer header of a record and its top table; 1 or 0.
int IDRLoadLayer(const unsigned char* file, uint64_t fileLength, const CZVDEIDRIdxLayer& record, CZVDEIDRLayer* out);
// Reads a table object of columns x rows entries at offset; 1 or 0.
int IDRLoadTable(const unsigned char* file, uint64_t fileLength, int32_t offset, int columns, int rows,
                 CZVDEIDRIdxTable* out);
// Reads an indoor or floors unit (Reset, head, data) at offset; 1 or 0.
int IDRLoadUnit(const unsigned char* file, uint64_t fileLength, int32_t offset, CZVDEIDRIdxNamedUnit* out);

// Walks a loaded layer for the identifier's cell, building (unit string)
// and floor; on kIDRWalkBlock *blockOffset is the data block's offset.
int IDRFindFloorBlock(const unsigned char* file, uint64_t fileLength, const CZVDEIDRLayer& layer, const CZVDBID& id,
                      int32_t* blockOffset);

}  // namespace _zenmo_framework
