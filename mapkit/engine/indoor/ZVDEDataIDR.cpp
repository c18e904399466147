/*
 * Turns a view or a building into a list of unit identifiers, and such a list into geometry or
 * labels. Query keeps its last list with the level and bound it was made for and copies it on a
 * repeated call until the dataset reports a change, while QueryIndoorUnit builds its list from a
 * building's description. What is not there yet is requested from the dataset and left for a later
 * call to pick up. GetEntities and GetLabels fill the same member set, so a call to either ends
 * the previous result of both. Init comes first, as it hands the dataset its folders,
 * configuration and buffer.
 */
#include "mapkit/engine/indoor/ZVDEDataIDR.h"

#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/vdata/ZVQSorter.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

namespace {

// The unit id that marks an identifier as a whole block rather than a single building; such an
// identifier has no description or geometry of its own to ask for.
const char kEngineBlockUnit[] = "00000000000000000000";

bool IsBlockOrEmpty(const CZVDBID& id) { return id.m_strUnitID.IsEmpty() || id.m_strUnitID.Compare(kEngineBlockUnit) == 0; }

}  // namespace

CZVDEDataIDR::CZVDEDataIDR() { m_arrLast.SetSize(0, 16); }

CZVDEDataIDR::~CZVDEDataIDR() { Reset(); }

// The set goes first because it points into the label entities and the source units released after
// it.
void CZVDEDataIDR::ReleaseEntities() {
  m_set.Release();
  m_work.Release();
  m_labels.clear();
  m_sources.clear();
}

int CZVDEDataIDR::Reset() {
  m_pDataCfg = nullptr;
  m_nLastLevel = 0;
  m_rcLastBound = CVRect();
  m_arrLast.SetSize(0, 16);
  ReleaseEntities();
  m_pBuffer = nullptr;
  m_dataset.Reset();
  m_bInitialised = 0;
  return 1;
}

int CZVDEDataIDR::Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& tmpRoot,
                       const CVString& oldTmpRoot, CZVDEDataCfg* dataCfg, CVBuffer* buffer, int e1, int e2, int e3,
                       int e4, int e5) {
  // Arguments are checked before Reset, so a refused call leaves an engine that is already running
  // as it was. Of the five numbers only e1 and e2 are checked here.
  if (cfgRoot.IsEmpty() || dataRoot.IsEmpty() || tmpRoot.IsEmpty() || e1 < 0 || e2 < 0 || !dataCfg || !buffer)
    return 0;
  Reset();
  m_pDataCfg = dataCfg;
  m_pBuffer = buffer;
  if (!m_dataset.Init(cfgRoot, dataRoot, tmpRoot, tmpRoot, oldTmpRoot, dataCfg, buffer, e1, e2, e3, e4, e5)) return 0;
  m_bInitialised = 1;
  return 1;
}

void CZVDEDataIDR::AddMissing(CZVDBIDArray& missing, const CZVDBID& id) {
  // Compares the building id alone, so three floors of one building lead to a single description
  // request.
  for (int k = 0; k < missing.GetSize(); ++k)
    if (missing[k].m_strUnitID.Compare(id.m_strUnitID) == 0) return;
  missing.Add(id);
}

int CZVDEDataIDR::RequestMissing(CZVDBIDArray* out) {
  // Holds pointers into out's own elements, so out must not be resized before RequestData returns.
  std::vector<CZVDBID*> wanted;
  for (int i = out->GetSize() - 1; i >= 0; --i)
    if (!m_dataset.HasData(&(*out)[i], 0)) wanted.push_back(&(*out)[i]);
  if (!wanted.empty()) m_dataset.RequestData(wanted.data(), static_cast<int>(wanted.size()));
  return 1;
}

int CZVDEDataIDR::Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* out, int requestMissing, CVBundle*) {
  if (!view || !out) return 0;
  const CVRect bound = view->GetBound();
  if (bound.IsRectEmpty() || out->GetSize() != 0) return 0;
  if (level == m_nLastLevel && bound == m_rcLastBound && !m_dataset.IsChanged()) {
    // An empty remembered list is an answer too: the last computation found nothing, and the
    // result is 0 again without repeating the work.
    if (m_arrLast.GetSize() == 0) return 0;
    out->Copy(m_arrLast);
    return requestMissing ? RequestMissing(out) : 1;
  }
  // Cleared before the computation, not after it, so that a change arriving meanwhile still makes
  // the next call compute again.
  m_dataset.ClearChanged();
  m_nLastLevel = static_cast<uint16_t>(level);
  m_rcLastBound = bound;
  // Emptied up front so that each early return below leaves "nothing found" as the remembered
  // answer for this level and bound.
  m_arrLast.SetSize(0, 16);
  ++m_nComputed;

  int indoor = 0;
  if (m_pDataCfg) {
    // The configuration pointer is used only between lock and unlock. HasIndoor takes a pointer it
    // could write through, so it gets a copy of the bound.
    m_pDataCfg->LockIDRCfg();
    CZVDCIDRCfg* cfg = m_pDataCfg->GetIDRCfg();
    CVRect b = bound;
    indoor = cfg ? cfg->HasIndoor(level, &b) : 0;
    m_pDataCfg->UnlockIDRCfg();
  }
  if (!indoor && !m_dataset.HasLocalFiles(level, &bound)) return 0;

  CZVDBIDArray cells;
  if (!CalcIndoorTileIDs(level, &bound, &cells, 0, 0) || cells.GetSize() == 0) return 0;
  const _zenmo_vi::_VPoint corners[4] = {
      {view->lt.x, view->lt.y}, {view->rt.x, view->rt.y}, {view->rb.x, view->rb.y}, {view->lb.x, view->lb.y}};
  // The cells come from the view's bounding rectangle; for a rotated or tilted view some lie
  // outside the quadrangle itself and are dropped. Going backwards keeps the indexes still to be
  // visited valid after a removal.
  for (int i = cells.GetSize() - 1; i >= 0; --i)
    if (!CZVDBPolygonTest::RectHitsPolygon(cells[i].m_rectBound, corners, 4)) cells.RemoveAt(i, 1);

  for (int i = 0; i < cells.GetSize(); ++i) {
    CZVDBIDArray expanded;
    // A block whose buildings are not known yet stays in the list as the block itself, so that its
    // data can be requested like a unit's.
    if (m_dataset.ExpandBlock(&cells[i], &expanded) && expanded.GetSize() > 0)
      out->Append(expanded);
    else
      out->Add(cells[i]);
  }

  CZVDBIDArray missing;
  for (int i = 0; i < out->GetSize();) {
    CZVDBID& id = (*out)[i];
    const bool block = id.m_strUnitID.Compare(kEngineBlockUnit) == 0;
    if (!m_dataset.IsDescriptionCurrent(&id)) {
      // The unit stays in the list while its description is on the way; it is only not tested
      // against an outline yet.
      if (!block) AddMissing(missing, id);
    } else if (!block) {
      // The shared description instead of a copy: its outline never changes.
      std::shared_ptr<CZVDEBaseIDRDes> des = m_dataset.GetDescription(&id);
      if (des && des->m_arrOutline.GetSize() > 0 &&
          !CZVDBPolygonTest::RectHitsPolygonSampled(bound, des->m_arrOutline.GetData(), des->m_arrOutline.GetSize())) {
        // The next element moves into place i, so the index must not advance after a removal.
        out->RemoveAt(i, 1);
        continue;
      }
    }
    ++i;
  }
  if (missing.GetSize() > 0) m_dataset.RequestDescriptions(missing);
  if (out->GetSize() == 0) return 0;

  // The difference is taken in 64 bits because it can exceed 32: from -2000000000 to 2000000000 it
  // is 4000000000, half of that is 2000000000, and the centre comes out as 0.
  _zenmo_vi::_VPoint centre{static_cast<int32_t>(bound.left + ((static_cast<int64_t>(bound.right) - bound.left) >> 1)),
                            static_cast<int32_t>(bound.bottom + ((static_cast<int64_t>(bound.top) - bound.bottom) >> 1))};
  // Sorting has to come before the cut to kMaxQueryTiles, otherwise the cut could drop units near
  // the centre and keep distant ones.
  CZVMTQSorter::QSort(out->GetData(), static_cast<unsigned>(out->GetSize()), sizeof(CZVDBID), &centre,
                      CompareTileDistance);
  if (out->GetSize() > kMaxQueryTiles) out->SetSize(kMaxQueryTiles);
  m_arrLast.Copy(*out);
  return requestMissing ? RequestMissing(out) : 1;
}

int CZVDEDataIDR::QueryIndoorUnit(int level, const tagMapQuadrangle* view, const CVString& buildingId,
                                  CZVDBIDArray* out, int requestMissing) {
  if (!out) return 0;
  CZVDBID key;
  key.Init();
  key.m_strUnitID = buildingId;
  std::shared_ptr<CZVDEBaseIDRDes> des = m_dataset.GetDescription(&key);
  if (!des) {
    // Without the description the block units are unknown, so this call only asks for it and
    // returns 0, leaving the remembered list, level and bound untouched.
    CZVDBIDArray ask;
    ask.Add(key);
    m_dataset.RequestDescriptions(ask);
    return 0;
  }
  m_nLastLevel = static_cast<uint16_t>(level);
  if (view) m_rcLastBound = view->GetBound();
  for (int i = 0; i < des->m_arrBlockUnits.GetSize(); ++i) {
    const IndoorBlockUnit& u = des->m_arrBlockUnits[i];
    CZVDBID id;
    id.m_nDataType = kIndoorDataType;
    id.m_cIndexDepth = 4;
    id.m_cLevelRow = 0;
    id.m_cRowMinLevel = 16;
    id.m_cDataLevel = 18;
    // The level is narrowed to 8 bits in the identifier, so only values from -128 to 127 survive
    // unchanged.
    id.m_cLevel = static_cast<int8_t>(level);
    id.m_cAskedLevel = static_cast<int8_t>(level);
    id.m_nIndex1 = static_cast<uint32_t>(u.nIndex[0]);
    id.m_nIndex2 = static_cast<uint32_t>(u.nIndex[1]);
    id.m_nIndex3 = static_cast<uint32_t>(u.nIndex[2]);
    id.m_nIndex4 = static_cast<uint32_t>(u.nIndex[3]);
    id.m_rectBound = u.rcBound;
    CZVDBIDArray expanded;
    if (m_dataset.ExpandBlockAllFloors(&id, &expanded))
      out->Append(expanded);
    else
      out->Add(id);
  }
  CZVDBIDArray missing;
  for (int i = 0; i < out->GetSize(); ++i) {
    CZVDBID& id = (*out)[i];
    if (!m_dataset.IsDescriptionCurrent(&id) && id.m_strUnitID.Compare(kEngineBlockUnit) != 0) AddMissing(missing, id);
  }
  if (missing.GetSize() > 0) m_dataset.RequestDescriptions(missing);
  if (out->GetSize() == 0) return 0;
  // The list is in block order here, so the cut drops whatever comes last, not what is farthest
  // away. Entries the caller already had in out count towards the limit.
  if (out->GetSize() > kMaxQueryTiles) out->SetSize(kMaxQueryTiles);
  m_arrLast.Copy(*out);
  return requestMissing ? RequestMissing(out) : 1;
}

int CZVDEDataIDR::IsDataReady(CZVDBIDArray* ids) {
  if (!ids) return 1;
  for (int i = ids->GetSize() - 1; i >= 0; --i)
    if (!m_dataset.HasData(&(*ids)[i], 0)) return 0;
  return 1;
}

int CZVDEDataIDR::GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** out) {
  if (!ids || count <= 0) return 0;
  ReleaseEntities();
  for (int i = 0; i < count; ++i) {
    const CZVDBID& id = ids[i];
    if (IsBlockOrEmpty(id)) continue;
    // Level and bound are taken before the lookup, so a unit whose data is not there yet still
    // widens the set's bound.
    m_set.SetLevel(static_cast<uint16_t>(static_cast<int16_t>(id.m_cAskedLevel)));
    m_set.UnionBound(id.m_rectBound);
    std::shared_ptr<CZVDBEntiy> unit = m_dataset.GetUnitEntity(&id);
    // A unit without layers is skipped only when its status is 0; with another status it goes on
    // into the set.
    if (!unit || (unit->m_nStatus == 0 && unit->GetLayerCount() == 0)) continue;
    m_sources.push_back(unit);
    m_work.m_nStatus = unit->m_nStatus;
    m_work.SetID(id);
    CZVDBGeoLayerPtrArray layers;
    unit->GetDrawLayers(layers);
    for (int k = 0; k < layers.GetSize(); ++k)
      if (layers[k]) m_work.AddLayer(*layers[k]);
    if (m_pBuffer) m_work.FilterAndSimplify(m_pBuffer);
    m_set.AddEntity(&m_work);
  }
  if (m_set.GetData().GetSize() == 0) return 0;
  if (out) *out = &m_set;
  return 1;
}

int CZVDEDataIDR::GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** out) {
  if (!ids || count <= 0) return 0;
  ReleaseEntities();
  // One entity per identifier is made in advance, so entity i belongs to ids[i]. Identifiers
  // without labels keep an empty entity, and the set still receives count entities.
  for (int i = 0; i < count; ++i) m_labels.push_back(std::make_unique<CZVDBEntiy>());
  for (int i = 0; i < count; ++i) {
    const CZVDBID& id = ids[i];
    m_set.SetLevel(static_cast<uint16_t>(static_cast<int16_t>(id.m_cAskedLevel)));
    m_set.UnionBound(id.m_rectBound);
    std::shared_ptr<CZVDBEntiy> unit = m_dataset.GetLabelEntity(&id);
    if (!unit) continue;
    CZVDBGeoLayer* labels = nullptr;
    if (!unit->GetLayer(kGeoPointLabel, &labels) || !labels) continue;
    CZVDBEntiy& entity = *m_labels[static_cast<size_t>(i)];
    if (!entity.SetID(id)) continue;
    CZVDBGeoLayer empty;
    empty.m_nType = kGeoPointLabel;
    if (!entity.AddLayer(empty)) continue;
    // Merging goes into the layer the entity holds, not into the local one, which ends with this
    // iteration.
    CZVDBGeoLayer* added = entity.GetLayers()[entity.GetLayerCount() - 1];
    // The merged objects stay the unit's: the unit lives as long as the set.
    m_sources.push_back(unit);
    for (int s = labels->m_arrSets.GetSize() - 1; s >= 0; --s)
      if (labels->m_arrSets[s]) added->MergeObjSet(*labels->m_arrSets[s]);
  }
  for (auto& e : m_labels) m_set.AddEntity(e.get());
  if (out) *out = &m_set;
  return 1;
}

int CZVDEDataIDR::OnCommand(int action, void* arg, void*) {
  // The cast is unchecked: a non-null arg has to point to a CZVDEBaseIDRDes whatever the action
  // is.
  return m_dataset.OnCommand(action, static_cast<CZVDEBaseIDRDes*>(arg));
}

int CZVDEDataIDR::ReopenTempStore() {
  CZVDEDataIDRTMP& store = m_dataset.GetUnitStore();
  return store.Reopen();
}

int CZVDEDataIDR::CloseTempStore() {
  CZVDEDataIDRTMP& store = m_dataset.GetUnitStore();
  return store.Close();
}

}  // namespace _zenmo_framework
