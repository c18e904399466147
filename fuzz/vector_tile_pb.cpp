// Protobuf vector tiles: the entity reader over the message cursor, then the
// level filter at a few display levels, the label order and a deep copy.
#include <cstddef>
#include <cstdint>

#include "mapkit/engine/vdata/ZVDBEntiy.h"

using namespace _zenmo_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CZVDBEntiy entity;
  CZVDBID id;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_rectBound = CVRect(100, 1124, 1124, 100);
  entity.SetID(id);
  CZVDBMessageReader reader;
  reader.SetTileBound(id.m_rectBound);
  if (!entity.ReadMessage(reader, data, static_cast<unsigned>(size), 1000)) return 0;
  for (int level : {12, 16, 18, 21}) {
    CZVDBEntiy copy(entity);
    CZVDBID at = copy.GetID();
    at.m_cLevel = static_cast<int8_t>(level);
    copy.SetID(at);
    CVBuffer scratch;
    copy.FilterAndSimplify(&scratch);
    copy.SortLabels();
    CZVDBEntiy again(copy);
    CZVDBGeoLayerPtrArray layers;
    again.GetLineLayers(layers);
  }
  return 0;
}
