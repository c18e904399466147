// Indoor building description records: read, copied, assigned, the
// floor-link map walked under its lock, cleared and read again.
#include <cstddef>
#include <cstdint>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"

using namespace _zenmo_framework;

// Parses one description record, checks the outcome of a refused or accepted read, then exercises
// copying, map traversal and reuse of the same object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CZVDEBaseIDRDes des;
  const int used = des.Read(data, static_cast<int>(size));
  if (used < 0 || static_cast<size_t>(used) > size) __builtin_trap();
  if (used == 0) {
    // Zero bytes used means the record was refused, and a refusal must leave no building ID or
    // outlines behind.
    if (!des.m_strBuildingID.IsEmpty() || des.m_arrFloorOutlines.GetSize() != 0) __builtin_trap();
    return 0;
  }
  CZVDEBaseIDRDes copy(des);
  CZVDEBaseIDRDes assigned;
  assigned = des;
  if (assigned.m_arrBlockUnits.GetSize() != des.m_arrBlockUnits.GetSize()) __builtin_trap();
  {
    // The guard covers the whole traversal and is released at the closing brace, before Clear and
    // the second Read.
    _zenmo_vi::CVMutexGuard guard(des.GetLinkMutex());
    _zenmo_vi::POSITION pos = des.m_mapFloorLinks.GetStartPosition();
    while (pos) {
      const unsigned short* key = nullptr;
      void* value = nullptr;
      des.m_mapFloorLinks.GetNextAssoc(pos, key, value);
      // A key met while iterating must also be found by lookup.
      if (!value || !des.FindFloorLinks(CVString(key))) __builtin_trap();
    }
  }
  des.Clear();
  des.Read(data, static_cast<int>(size));
  return 0;
}
