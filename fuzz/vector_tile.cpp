// Binary vector tiles: the entity reader at version 1000 and at a packed
// version, then the level filter at a few display levels, the label order
// and a deep copy.
#include <cstddef>
#include <cstdint>

#include "mapkit/engine/vdata/ZVDBEntiy.h"

using namespace _zenmo_framework;

namespace {

void Exercise(CZVDBEntiy& entity, int level) {
  CZVDBEntiy copy(entity);
  CZVDBID id = copy.GetID();
  id.m_cLevel = static_cast<int8_t>(level);
  copy.SetID(id);
  CVBuffer scratch;
  copy.FilterAndSimplify(&scratch);
  copy.SortLabels();
  CZVDBEntiy again(copy);
  CZVDBGeoLayerPtrArray layers;
  again.GetDrawLayers(layers);
  again.GetLabelLayers(layers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (unsigned version : {1000u, 20160705u}) {
    CZVDBEntiy entity;
    CZVDBID id;
    id.m_cRowMinLevel = 15;
    id.m_cDataLevel = 18;
    id.m_rectBound = CVRect(0, 1024, 1024, 0);
    entity.SetID(id);
    if (!entity.Read(data, static_cast<unsigned>(size), version)) continue;
    for (int level : {12, 16, 18, 21}) Exercise(entity, level);
  }
  return 0;
}
