/*
 * Decides which point and road labels of a view get a place on the screen, and keeps the records
 * and texture uses of those that do. Update walks the label lists in one or two passes and sends
 * the labels through PlaceOnce. A point label is projected, styled, given its textures and tested
 * as a box on the shared CLabelGrid, so the order of the tries matters for who gets the space.
 * Labels of the previous data that are not placed again can pass to the fading maps. Texture keys
 * in a placed record stand for uses that must be given back once.
 */
#include "mapkit/engine/control/PoiData.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/vi/com/gdi/BGLContext.h"

namespace _zenmo_framework {

using _zenmo_vi::CBGLContext;
using _zenmo_vi::CVIndexedMapStringToPtr;
using _zenmo_vi::POSITION;

tagPoiLineSegment& tagPoiLineSegment::operator=(const tagPoiLineSegment& o) {
  if (this == &o) return *this;
  nX = o.nX;
  nY = o.nY;
  nWord1 = o.nWord1;
  nWord2 = o.nWord2;
  nValue = o.nValue;
  arrAngles.Copy(o.arrAngles);
  arrOffsets.Copy(o.arrOffsets);
  return *this;
}

// The label owns its runs. The list is emptied after the deletes so that no pointer to a freed run
// stays behind.
void tagPoiLineLabel::ClearRuns() {
  for (int i = 0; i < arrRuns.GetSize(); ++i) delete arrRuns[i];
  arrRuns.RemoveAll();
}

tagPoiLineLabel& tagPoiLineLabel::operator=(const tagPoiLineLabel& o) {
  // Needed for more than speed: ClearRuns below would delete the very runs that are about to be
  // copied.
  if (this == &o) return *this;
  strIconKey = o.strIconKey;
  strTextKey = o.strTextKey;
  strText = o.strText;
  nStyleID = o.nStyleID;
  nFontSize = o.nFontSize;
  fLevel = o.fLevel;
  ptWorld = o.ptWorld;
  fAlpha = o.fAlpha;
  nWord = o.nWord;
  nPriority = o.nPriority;
  ClearRuns();
  for (int i = 0; i < o.arrRuns.GetSize(); ++i) {
    // Runs are copied one by one, so both labels can delete their own. A run that cannot be
    // allocated is left out and the copy has fewer runs. The copied texture keys bring no texture
    // use with them; whoever stores the copy has to request it.
    auto* run = new (std::nothrow) tagPoiLineSegment(*o.arrRuns[i]);
    if (run) arrRuns.Add(run);
  }
  arrPoints.Copy(o.arrPoints);
  arrValues.Copy(o.arrValues);
  return *this;
}

namespace {

template <class R>
void PoiFreeMap(CVIndexedMapStringToPtr& map) {
  // The map holds plain void pointers, so R must be the type the records were created with, or the
  // wrong destructor runs. Texture uses have to be released before this call, since the keys
  // vanish with the records.
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    map.GetNextAssoc(pos, key, value);
    delete static_cast<R*>(value);
  }
  map.RemoveAll();
}

template <class R>
R* PoiFind(const CVIndexedMapStringToPtr& map, const CVString& key) {
  void* value = nullptr;
  // An absent key and a stored null both come back as null.
  return map.Lookup(key.GetBuffer(), value) ? static_cast<R*>(value) : nullptr;
}

}  // namespace

CVString PoiText(const uint16_t* units, int capacity) {
  // The scan ends at the first zero or at capacity, so a completely filled array needs no
  // terminator. If no buffer can be had the result is an empty string.
  int n = 0;
  while (n < capacity && units[n]) ++n;
  // One named result (no second return): the string is built in place, not
  // copied out.
  CVString s;
  if (unsigned short* buf = s.GetBufferSetLength(n))
    for (int i = 0; i < n; ++i) buf[i] = units[i];
  return s;
}

CPOIData::CPOIData()
    : m_mapRoadLabels(10), m_mapPointLabels(10), m_mapFadingPoints(10), m_mapFadingRoads(10) {}

// Release works through m_pLayer, so the layer must still be alive here if it is still set.
CPOIData::~CPOIData() { Clear(); }

void CPOIData::Clear() {
  // Uses go back first and records are freed second, because the texture keys are stored in the
  // records.
  auto releasePoints = [this](CVIndexedMapStringToPtr& map) {
    POSITION pos = map.GetStartPosition();
    while (pos) {
      CVString key;
      void* value = nullptr;
      map.GetNextAssoc(pos, key, value);
      if (value) ReleasePoint(*static_cast<tagPoiLabel*>(value));
    }
    PoiFreeMap<tagPoiLabel>(map);
  };
  releasePoints(m_mapPointLabels);
  releasePoints(m_mapFadingPoints);
  POSITION pos = m_mapRoadLabels.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m_mapRoadLabels.GetNextAssoc(pos, key, value);
    if (!value) continue;
    Release(static_cast<tagPoiLineLabel*>(value)->strIconKey);
    Release(static_cast<tagPoiLineLabel*>(value)->strTextKey);
  }
  PoiFreeMap<tagPoiLineLabel>(m_mapRoadLabels);
  pos = m_mapFadingRoads.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m_mapFadingRoads.GetNextAssoc(pos, key, value);
    // Only the text key is released: CarryRoad requests no use for the icon key of a fading road.
    if (value) Release(static_cast<tagPoiLineLabel*>(value)->strTextKey);
  }
  PoiFreeMap<tagPoiLineLabel>(m_mapFadingRoads);
  m_nLevel = 0;
}

namespace {

// Appends v in decimal, as "%d" would.
char* PoiAppendInt(char* out, int v) {
  // Twelve characters hold any 32-bit value, the longest being -2147483648 with 11. No terminator
  // is written; the returned pointer is where the next character goes.
  return std::to_chars(out, out + 12, v).ptr;
}

}  // namespace

namespace {

// The longest "zm_%d_%d_%d_" head of a point label key.
constexpr int kPoiKeyHead = 3 + 3 * 12;

// Writes the key head of a point label; returns its units.
int PoiPointKeyHead(int x, int y, int styleMode, unsigned short* out) {
  // The prefix takes 3 characters and each number with its underscore at most 12, so 39 are
  // enough. For x = 12, y = -5 and mode 0 the head is zm_12_-5_0_.
  char buf[kPoiKeyHead + 1] = "zm_";
  char* p = buf + 3;
  for (int v : {x, y, styleMode}) {
    p = PoiAppendInt(p, v);
    *p++ = '_';
  }
  const int n = static_cast<int>(p - buf);
  for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(buf[i]);
  return n;
}

// Units of text up to its first 0, as a concatenation keeps them.
int PoiUnitsBeforeZero(const unsigned short* text, int n) {
  int k = 0;
  while (k < n && text[k]) ++k;
  return k;
}

// head followed by text in one block.
CVString PoiJoin(const unsigned short* head, int h, const unsigned short* text, int t) {
  CVString s;
  if (unsigned short* out = s.GetBufferSetLength(h + t)) {
    std::memcpy(out, head, sizeof(unsigned short) * static_cast<size_t>(h));
    // A null text pointer that comes with no units must not reach memcpy, hence the test.
    if (t > 0) std::memcpy(out + h, text, sizeof(unsigned short) * static_cast<size_t>(t));
  }
  return s;
}

}  // namespace

// PlacePointLabel builds the same units in a stack array for its lookups. Both have to change
// together, or keys made here no longer match the stored ones.
CVString CPOIData::PointLabelKey(int x, int y, int styleMode, const CVString& text) {
  unsigned short head[kPoiKeyHead];
  const int h = PoiPointKeyHead(x, y, styleMode, head);
  return PoiJoin(head, h, text.GetBuffer(), PoiUnitsBeforeZero(text.GetBuffer(), text.GetLength()));
}

CVString CPOIData::RoadLabelKey(const CZVDBGeoMArcLable& label, int level, int styleMode) {
  char buf[96];
  // m_nStyleKey must already be set on the label; the placing methods copy it from the object set
  // first. Style key 7, level 15 and mode 1 give 7_15_1, followed directly by the text.
  std::snprintf(buf, sizeof buf, "%d_%d_%d", label.m_nStyleKey, level, styleMode);
  CVString key = CVString(buf) + PoiText(label.m_szText, kLabelTextUnits);
  if (RoadLabelPositionsEnabled && label.m_arrLabelPos.GetSize() > 0) {
    // The first position tells apart labels that share style, level and text but lie in different
    // places.
    std::snprintf(buf, sizeof buf, "%d_%d", label.m_arrLabelPos[0].x, label.m_arrLabelPos[0].y);
    key += buf;
  }
  return key;
}

CVString CPOIData::TextTextureKeyPrefix(const tagVectorTextStyle& style) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%u_%u_%u_%u_", static_cast<uint32_t>(style.uTextColor),
                static_cast<uint32_t>(style.uHaloColor), static_cast<uint32_t>(style.uBackgroundColor),
                static_cast<uint32_t>(style.nSize));
  CVString key(buf);
  // Each byte is one non-zero character: a zero byte must not end the key.
  const unsigned bytes[3] = {style.uStyle & 0xFF, (style.uStyle >> 8) & 0xFF, (style.uStyle >> 24) & 0xFF};
  for (int i = 0; i < 3; ++i) {
    // Byte 0x00 becomes unit 0x100 and byte 0x41 becomes 0x141. No underscore follows the third
    // unit; the text comes right after it.
    key += static_cast<unsigned short>(0x100 + bytes[i]);
    if (i < 2) key += "_";
  }
  return key;
}

// Gives the key that TextKeyOf gives for the same style and text, without using the remembered
// prefix.
CVString CPOIData::TextTextureKey(const tagVectorTextStyle& style, const CVString& text) {
  return TextTextureKeyPrefix(style) + text;
}

CVString CPOIData::TextKeyOf(const tagVectorTextStyle& style, const CVString& text) {
  // Labels come in runs of one text style: its prefix is built once per run.
  const uint32_t words[5] = {static_cast<uint32_t>(style.uTextColor), static_cast<uint32_t>(style.uHaloColor),
                             static_cast<uint32_t>(style.uBackgroundColor), static_cast<uint32_t>(style.nSize),
                             static_cast<uint32_t>(style.uStyle)};
  // The flag forces the first build, when m_textKeyStyle holds no real style yet. Comparing plain
  // words rather than the style struct keeps padding and unrelated fields out of the test.
  if (!m_bTextKeyPrefix || std::memcmp(words, m_textKeyStyle, sizeof words) != 0) {
    m_textKeyPrefix = TextTextureKeyPrefix(style);
    std::memcpy(m_textKeyStyle, words, sizeof words);
    m_bTextKeyPrefix = true;
  }
  return PoiJoin(m_textKeyPrefix.GetBuffer(), m_textKeyPrefix.GetLength(), text.GetBuffer(),
                 PoiUnitsBeforeZero(text.GetBuffer(), text.GetLength()));
}

CVString CPOIData::IconTextureKey(const tagStyleImage& style) {
  char buf[32];
  // An image named shop with value 3 gets the key shop_3.
  std::snprintf(buf, sizeof buf, "_%d", style.nValue);
  return style.strName + buf;
}

CVRect CPOIData::PlacementWindow(const CMapStatus& status) {
  CVRect w = status.winRound;
  const double h = w.Height();
  // The more the view is tilted, the lower the window starts: at a height of 1000 and a tilt of 60
  // degrees either way, top is 1000 * (1 - 0.5) * 0.5 = 250. Without tilt it is 0. The result must
  // not be fed in again, because the smaller height would give another top.
  w.top = static_cast<int32_t>(h * (1 - std::cos(status.fOverlooking * M_PI / 180)) * 0.5);
  return w;
}

tagStyleBase* CPOIData::Style(uint32_t id, int kind, int styleMode) {
  if (!m_pLayer || !m_pLayer->GetStyleEngine()) return nullptr;
  IVStyleInterface* engine = m_pLayer->GetStyleEngine();
  const int index = m_pLayer->StyleIndex();
  StyleMemo* slot = nullptr;
  if (m_bInUpdate) {
    // Each style maps to exactly one slot and a later one overwrites it, so all six inputs are
    // compared before the slot counts as a hit. Null results are remembered as well, which saves
    // asking again for a missing style.
    slot = &m_styleMemo[(id * 8u + static_cast<uint32_t>(kind)) % kStyleMemoSlots];
    if (slot->kind == kind && slot->id == id && slot->engine == engine && slot->level == m_nLevel &&
        slot->mode == styleMode && slot->index == index)
      return slot->style;
  }
  tagStyleBase* s = engine->GetStyle(id, m_nLevel, kind, styleMode, index);
  // Callers cast the result to the style type of the kind they asked for, so a style of another
  // kind must not get through.
  if (s && s->nKind != kind) s = nullptr;
  if (slot) *slot = {s, engine, id, kind, m_nLevel, styleMode, index};
  return s;
}

tagTextureEntry* CPOIData::Request(const CVString& key, tagStyleBase* style, const CVString* text, int) {
  // An empty key counts as a failed request. A non-null result is a use that the caller has to
  // give back through Release or store as a key in a record.
  if (!m_pLayer || key.IsEmpty()) return nullptr;
  return m_pLayer->RequestTexture(key, style, text, m_pLayer->StyleIndex());
}

void CPOIData::Release(const CVString& key) {
  // Skipping empty keys lets records whose request failed go through the same release code as the
  // others.
  if (m_pLayer && !key.IsEmpty()) m_pLayer->ReleaseTexture(key);
}

void CPOIData::ReleasePoint(const tagPoiLabel& rec) {
  Release(rec.strIconKey);
  Release(rec.strTextKey);
}

bool CPOIData::Inside(int mx, int my, const CMapStatus& status, int* sx, int* sy) const {
  if (!m_pGLContext) return false;
  float fx = 0, fy = 0;
  // The projection gets offsets from the centre. These are small near the view and fit a float
  // better than full map coordinates would.
  const int cx = static_cast<int>(status.ptCenter.x), cy = static_cast<int>(status.ptCenter.y);
  if (!m_pGLContext->WorldToScreenF(mx - cx, my - cy, 0, &fx, &fy)) return false;
  // Converting a non-finite or huge float to int is undefined, so such points are refused before
  // the rounding. The outputs are written only when the point is inside, and either may be null.
  if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9f || std::fabs(fy) > 1e9f) return false;
  const int x = static_cast<int>(std::lround(fx)), y = static_cast<int>(std::lround(fy));
  if (!status.winRound.PtInRect(x, y)) return false;
  if (sx) *sx = x;
  if (sy) *sy = y;
  return true;
}

template <class Place>
int CPOIData::PlaceOnce(const void* label, Place place) {
  // Visits are counted even for skipped labels, so the n-th visit of the second pass meets the
  // n-th record of the first. The label pointer is compared too, in case the two walks differ.
  const size_t visit = m_nVisit++;
  if (m_nPassMode == kPassSkipRefusals && visit < m_refusals.size() && m_refusals[visit].label == label &&
      (m_refusals[visit].settled || m_refusals[visit].changes == CLabelGrid::Changes()))
    return 0;
  const uint64_t before = CLabelGrid::Changes();
  // The placing code reports through these two flags, so they are cleared before each try;
  // otherwise the answer of the previous label would be recorded for this one.
  m_bGridRefused = false;
  m_bSettled = false;
  const int placed = place();
  if (m_nPassMode == kPassNoteRefusals) {
    // Only a refusal that changed nothing and asked no owner holds later.
    const bool refused = !placed && m_bGridRefused && CLabelGrid::Changes() == before;
    // A placed label's key stays placed: the second pass finds it and stops.
    const bool settled = placed || m_bSettled;
    try {
      // A label that may succeed later is entered as null. That entry matches no label but keeps
      // the indices in step.
      m_refusals.push_back({refused || settled ? label : nullptr, before, settled});
    } catch (const std::exception&) {
      m_nPassMode = kPassPlain;  // without the record the second pass tries all
    }
  }
  return placed;
}

void CPOIData::Update(CPOIData* prev, CZVDBEntiySet* set, CMapStatus status, int styleMode, int secondPass) {
  // status is a by-value copy, so the caller's window keeps its full height. Inside and PlaceBox
  // both test against the reduced one.
  status.winRound = PlacementWindow(status);
  m_nStyleMode = styleMode;
  if (!set) return;
  // Styles may change between updates: the memo lives for this one.
  std::fill(std::begin(m_styleMemo), std::end(m_styleMemo), StyleMemo());
  m_bInUpdate = true;
  // The destructor clears the flag on each way out, exceptions included, so Style does not use the
  // memo outside an update.
  struct EndOfUpdate {
    bool& flag;
    ~EndOfUpdate() { flag = false; }
  } endOfUpdate{m_bInUpdate};
  // Without front data both passes place new labels the same way.
  const bool repeat = !prev && secondPass;
  m_refusals.clear();
  m_nVisit = 0;
  m_nPassMode = repeat ? kPassNoteRefusals : kPassPlain;
  auto secondPassBegins = [&] {
    m_nVisit = 0;
    // If the first pass lost its record, the mode has already dropped to kPassPlain and the second
    // pass tries every label.
    m_nPassMode = repeat && m_nPassMode == kPassNoteRefusals ? kPassSkipRefusals : kPassPlain;
  };
  if (RoadLabelPositionsEnabled) {
    // With previous data the first pass accepts only point labels that were shown before, so they
    // take their space ahead of newcomers. The second pass runs without it and lets new labels
    // fill what is left.
    PlaceMergedLabels(prev, set, status, styleMode);
    secondPassBegins();
    if (secondPass) PlaceMergedLabels(nullptr, set, status, styleMode);
    m_nPassMode = kPassPlain;
    return;
  }
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int i = 0; i < entities.GetSize(); ++i) {
    if (!entities[i]) continue;
    // Within an entity, points come before roads and so claim grid cells first.
    PlaceEntityPointLabels(prev, entities[i], status, styleMode);
    PlaceEntityRoadLabels(prev, entities[i], status, styleMode);
  }
  secondPassBegins();
  if (secondPass) {
    for (int i = 0; i < entities.GetSize(); ++i) {
      if (!entities[i]) continue;
      PlaceEntityPointLabels(nullptr, entities[i], status, styleMode);
      PlaceEntityRoadLabels(nullptr, entities[i], status, styleMode);
    }
  }
  m_nPassMode = kPassPlain;
}

void CPOIData::PlaceEntityPointLabels(CPOIData* prev, CZVDBEntiy* entity, const CMapStatus& status, int styleMode) {
  CZVDBGeoObjSet** sets = nullptr;
  const int n = entity->GetLayerObjSets(kGeoPointLabel, &sets);
  for (int s = 0; s < n && sets; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    for (int k = 0; k < objs.GetSize(); ++k) {
      auto* label = dynamic_cast<CZVDBGeoMPointLable*>(objs[k]);
      // Entries of another type, and null entries, fail the cast and are not counted as visits.
      if (label) PlaceOnce(label, [&] { return PlacePointLabel(prev, label, status, styleMode); });
    }
  }
  // Runs after every entity, so a label that a later entity places may already have a fading copy
  // by then; PlacePointLabel removes it. In a pass without previous data this call does nothing.
  CarryOverPointLabels(prev, status);
}

void CPOIData::PlaceEntityRoadLabels(CPOIData* prev, CZVDBEntiy* entity, const CMapStatus& status, int styleMode) {
  CZVDBGeoObjSet** sets = nullptr;
  const int n = entity->GetLayerObjSets(kGeoJoinedLabel, &sets);
  for (int s = 0; s < n && sets; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    for (int k = 0; k < objs.GetSize(); ++k) {
      auto* label = dynamic_cast<CZVDBGeoMArcLable*>(objs[k]);
      if (!label) continue;
      // The key of a road label contains this value, so it is set before the label is placed.
      label->m_nStyleKey = sets[s]->GetStyleID();
      PlaceOnce(label, [&] { return PlaceRoadLabel(prev, label, status, styleMode); });
    }
  }
  CarryOverRoadLabels(prev);
}

void CPOIData::PlaceMergedLabels(CPOIData* prev, CZVDBEntiySet* set, const CMapStatus& status, int styleMode) {
  CZVDBGeoObjSet* pointSet = nullptr;
  CZVDBGeoObjSet* roadSet = nullptr;
  CZVDBEntiyPtrArray& entities = set->GetData();
  // Only the first non-null leading set of each kind is used, and the search ends once both are
  // found.
  for (int i = 0; i < entities.GetSize() && (!pointSet || !roadSet); ++i) {
    if (!entities[i]) continue;
    CZVDBGeoObjSet** sets = nullptr;
    if (!pointSet && entities[i]->GetLayerObjSets(kGeoPointLabel, &sets) > 0 && sets) pointSet = sets[0];
    sets = nullptr;
    if (!roadSet && entities[i]->GetLayerObjSets(kGeoJoinedLabel, &sets) > 0 && sets) roadSet = sets[0];
  }
  CZVDBGeoObjPtrArray* points = pointSet ? &pointSet->GetData() : nullptr;
  CZVDBGeoObjPtrArray* roads = roadSet ? &roadSet->GetData() : nullptr;
  const int np = points ? points->GetSize() : 0, nr = roads ? roads->GetSize() : 0;
  auto placePoint = [&](int i) {
    if (auto* p = dynamic_cast<CZVDBGeoMPointLable*>((*points)[i]))
      PlaceOnce(p, [&] { return PlacePointLabel(prev, p, status, styleMode); });
  };
  auto placeRoad = [&](int i) {
    auto* r = dynamic_cast<CZVDBGeoMArcLable*>((*roads)[i]);
    if (!r) return;
    r->m_nStyleKey = roadSet->GetStyleID();
    PlaceOnce(r, [&] { return PlaceRoadLabel(prev, r, status, styleMode); });
  };
  int i = 0, j = 0;
  while (i < np && j < nr) {
    auto* p = dynamic_cast<CZVDBGeoMPointLable*>((*points)[i]);
    auto* r = dynamic_cast<CZVDBGeoMArcLable*>((*roads)[j]);
    // Null entries are skipped on their own list.
    if (!p) {
      ++i;
      continue;
    }
    if (!r) {
      ++j;
      continue;
    }
    // The larger number goes first, and on a tie the point precedes the road. Points 7, 3 and
    // roads 7, 5 are tried as point 7, road 7, road 5, point 3. This order needs both lists sorted
    // from high to low. Of the road value only the low 16 bits count.
    const uint32_t pp = p->m_nPriority, rp = static_cast<uint16_t>(r->m_nLabelValue);
    if (rp < pp) {
      placePoint(i++);
    } else if (rp == pp) {
      placePoint(i++);
      placeRoad(j++);
    } else {
      placeRoad(j++);
    }
  }
  for (; i < np; ++i) placePoint(i);
  for (; j < nr; ++j) placeRoad(j);
  CarryOverPointLabels(prev, status);
  CarryOverRoadLabels(prev);
}

int CPOIData::PlacePointLabel(CPOIData* prev, CZVDBGeoMPointLable* label, const CMapStatus& status, int styleMode) {
  int sx = 0, sy = 0;
  if (!label || !Inside(label->m_nX, label->m_nY, status, &sx, &sy)) {
    m_bSettled = true;  // the view does not change within an update
    return 0;
  }
  // The key is looked up from units on the stack; a string of it is made
  // only for a label that is placed.
  unsigned short key[kPoiKeyHead + kLabelTextUnits + 1];
  const int head = PoiPointKeyHead(label->m_nX, label->m_nY, styleMode, key);
  const int textUnits = PoiUnitsBeforeZero(label->m_szText, kLabelTextUnits);
  std::copy(label->m_szText, label->m_szText + textUnits, key + head);
  // The lookups take the key as a bare pointer, so it must end in a zero; the array has one unit
  // to spare for it.
  key[head + textUnits] = 0;
  void* found = nullptr;
  tagPoiLabel* old = nullptr;
  if (prev) {
    // A label unknown to the previous data is left for the pass without it. It is not settled,
    // because that pass may still place it.
    if (!prev->m_mapPointLabels.Lookup(key, found) || !found) return 0;
    old = static_cast<tagPoiLabel*>(found);
  } else if (m_mapPointLabels.Lookup(key, found) && found) {
    m_bSettled = true;  // placed labels stay placed
    return 0;
  }
  const CVString text = PoiText(label->m_szText, kLabelTextUnits);
  // The label as placed; its texts are given to the stored record only.
  tagPoiLabel rec;
  rec.nStyleID = label->m_nStyleID;
  rec.nLevel = m_nLevel;
  label->GetPoiID(&rec.nPoiIDHigh, &rec.nPoiIDLow);
  rec.nX = label->m_nX;
  rec.nY = label->m_nY;
  rec.nPriority = label->m_nPriority;
  rec.nDirection = label->m_cDirection;

  auto* point = static_cast<tagStyleImage*>(Style(static_cast<uint32_t>(label->m_nStyleID), kStylePointIcon, styleMode));
  auto* textStyle =
      static_cast<tagVectorTextStyle*>(Style(static_cast<uint32_t>(label->m_nStyleID), kStyleText, styleMode));
  const CVString iconKey = point ? IconTextureKey(*point) : CVString();
  const CVString textKey = textStyle && !text.IsEmpty() ? TextKeyOf(*textStyle, text) : CVString();
  // The keys and text the record takes: its own, or the previous record's.
  const CVString* heldIcon = &iconKey;
  const CVString* heldText = &textKey;
  const CVString* shown = &text;
  tagTextureEntry* icon = nullptr;
  tagTextureEntry* tex = nullptr;
  if (old) {
    // The old textures fit if the style is the same and either the level is too or both texture
    // keys come out equal. Nothing has been requested yet, so this return has nothing to release.
    const bool reuse = old->nStyleID == rec.nStyleID &&
                       (old->nLevel == rec.nLevel || (old->strIconKey == iconKey && old->strTextKey == textKey));
    if (!reuse) return 0;
    heldIcon = &old->strIconKey;
    heldText = &old->strTextKey;
    shown = &old->strText;
    rec.nDirection = old->nDirection;
    // Taking over the alpha lets a label that stays visible go on from its present state instead
    // of fading in anew.
    rec.fAlpha = old->fAlpha;
    rec.nIconGap = old->nIconGap;
    rec.nTextGap = old->nTextGap;
    rec.fIconScale = old->fIconScale;
    icon = Request(*heldIcon, point, nullptr, styleMode);
    tex = Request(*heldText, textStyle, shown, styleMode);
  } else {
    if (point) {
      rec.nIconGap = point->nGap;
      rec.fIconScale = point->fIconScale;
      icon = Request(iconKey, point, nullptr, styleMode);
    }
    if (textStyle && !text.IsEmpty()) {
      rec.nTextGap = textStyle->nGap;
      tex = Request(textKey, textStyle, &text, styleMode);
    }
  }
  // A failed request holds no use.
  auto releaseUses = [&] {
    if (icon) Release(*heldIcon);
    if (tex) Release(*heldText);
  };
  int placed = 0;
  uint32_t direction = rec.nDirection;
  if (point && point->bStretch && icon && tex) {
    // The value 255 means that the label has no alternative direction, and the normal one stays.
    if (label->m_cAltDirection != 255) direction = label->m_cAltDirection;
    // The stretch values are signed bytes: icon 20, text 60, left 4 and right 252, which reads as
    // -4, give 20 + 60 + 4 + 4 = 88.
    const float w = static_cast<float>(icon->nWidth + tex->nWidth + static_cast<int8_t>(point->stretchLeft) -
                                       static_cast<int8_t>(point->stretchRight));
    const float h = static_cast<float>(icon->nHeight + tex->nHeight + static_cast<int8_t>(point->stretchTop) -
                                       static_cast<int8_t>(point->stretchBottom));
    // The probe needs only direction, icon gap and priority, the fields PlaceIconAndText reads
    // when there is no text.
    tagPoiLabel probe;
    probe.nDirection = direction;
    probe.nIconGap = rec.nIconGap;
    probe.nPriority = rec.nPriority;
    placed = PlaceCombined(probe, sx, sy, w, h, status);
  } else {
    placed = PlaceIconAndText(rec, sx, sy, icon, tex, status);
  }
  if (!placed) {
    // Refused with every texture it asked for: the same boxes next time.
    m_bGridRefused = (!point || icon) && (!textStyle || text.IsEmpty() || tex);
    releaseUses();
    return 0;
  }
  // A label that moves to another side of its point starts invisible and fades in there.
  if (old && direction != old->nDirection) rec.fAlpha.Set(0);
  rec.nDirection = direction;
  auto* stored = new (std::nothrow) tagPoiLabel(rec);
  if (!stored) {
    releaseUses();
    return 0;
  }
  stored->strText = *shown;
  // Keys are stored only for textures that were obtained, so ReleasePoint later gives back exactly
  // the uses this record holds.
  if (icon) stored->strIconKey = *heldIcon;
  if (tex) stored->strTextKey = *heldText;
  if (old) stored->strExtra = old->strExtra;
  if (!m_mapPointLabels.SetAt(key, stored)) {
    // The record already carries the keys, so the uses go back through it and releaseUses must not
    // run as well.
    ReleasePoint(*stored);
    delete stored;
    return 0;
  }
  // Hundreds of labels in a view: the map's buckets grow with them.
  m_mapPointLabels.GrowToFit();
  if (old) {
    // Placed again: the fading copy an earlier carry-over made of it goes.
    found = nullptr;
    if (m_mapFadingPoints.Lookup(key, found) && found) {
      auto* fading = static_cast<tagPoiLabel*>(found);
      ReleasePoint(*fading);
      delete fading;
      m_mapFadingPoints.RemoveKey(key);
    }
  }
  return 1;
}

int CPOIData::PlaceCombined(const tagPoiLabel& rec, int x, int y, float w, float h, const CMapStatus& status) {
  tagTextureEntry box;
  box.nWidth = static_cast<int32_t>(w);
  box.nHeight = static_cast<int32_t>(h);
  // The combined box goes the icon's way, with its own size.
  return PlaceIconAndText(rec, x, y, &box, nullptr, status);
}

int CPOIData::PlaceIconAndText(const tagPoiLabel& rec, int x, int y, const tagTextureEntry* icon,
                               const tagTextureEntry* text, const CMapStatus& status) {
  if (!m_pGLContext) return 0;
  const int pt[2] = {x, y};
  // Texture sizes are scaled for the tilt at this point and for the screen density before they
  // become box sizes.
  const float s = m_pGLContext->GetPerspectiveScale(pt, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  float pts[16];
  if (icon) {
    const float iw = s * icon->nWidth, ih = s * icon->nHeight;
    float l = fx - iw / 2, t = fy - ih / 2;
    const uint32_t d = rec.nDirection;
    // Directions 0 to 100 centre the icon on the point, while 101 to 108 put one of its corners
    // there. Direction 101 gives c = 0, so the box runs right and up from the point; 105 to 108
    // repeat the same four corners. Larger values are refused.
    if (d > 108) return 0;
    if (d >= 101) {
      const int c = static_cast<int>((d - 101) % 4);  // 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left
      l = (c == 0 || c == 3) ? fx : fx - iw;
      t = (c == 0 || c == 1) ? fy - ih : fy;
    }
    const float iconBox[8] = {l, t, l + iw, t, l + iw, t + ih, l, t + ih};
    if (!text) return PlaceBox(iconBox, 4, status, rec.nIconGap, 1, rec.nPriority);
    const float tw = s * text->nWidth, th = s * text->nHeight;
    float tl = 0, tt = 0;
    switch (d) {
      // Text below the icon: with scale 1, point (100, 100), icon height 20 and text 40 x 10, the
      // text box covers x 80 to 120 and y 110 to 120.
      case 0: tl = fx - tw / 2; tt = fy + ih / 2; break;
      case 1: tl = fx + ih / 2; tt = fy - th / 2; break;
      case 2: tl = fx - tw / 2; tt = fy - ih / 2 - th; break;
      case 3: tl = fx - ih / 2 - tw; tt = fy - th / 2; break;
      // In this direction only the icon's box is tested, though a text exists.
      case 4: return PlaceBox(iconBox, 4, status, rec.nIconGap, 1, rec.nPriority);
      // With a text present, all other directions are refused, including the corner values from
      // 101 on that an icon alone may use.
      default: return 0;
    }
    std::copy(iconBox, iconBox + 8, pts);
    const float textBox[8] = {tl, tt, tl + tw, tt, tl + tw, tt + th, tl, tt + th};
    std::copy(textBox, textBox + 8, pts + 8);
    // All eight corners go in together, so icon and text are placed or refused as one box, spaced
    // by the text's gap.
    return PlaceBox(pts, 8, status, rec.nTextGap, 1, rec.nPriority);
  }
  if (!text) return 0;
  const float tw = s * text->nWidth, th = s * text->nHeight;
  // A text without an icon is centred on the point whatever the direction says.
  const float l = fx - tw / 2, t = fy - th / 2;
  const float textBox[8] = {l, t, l + tw, t, l + tw, t + th, l, t + th};
  return PlaceBox(textBox, 4, status, rec.nTextGap, 1, rec.nPriority);
}

int CPOIData::PlaceBox(const float* xy, int pointCount, const CMapStatus& status, int gap, int evict,
                       uint32_t priority) {
  if (pointCount < 1 || !m_pGLContext) return 0;
  float minX = xy[0], maxX = xy[0], minY = xy[1], maxY = xy[1];
  for (int i = 1; i < pointCount; ++i) {
    minX = std::min(minX, xy[2 * i]);
    maxX = std::max(maxX, xy[2 * i]);
    minY = std::min(minY, xy[2 * i + 1]);
    maxY = std::max(maxY, xy[2 * i + 1]);
  }
  // Non-finite corners cannot be converted to int, and the clamp to 1e9 below keeps finite ones
  // within 32 bits.
  if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return 0;
  const float lim = 1e9f;
  // For positive values the box shrinks to whole pixels: 10.2 to 20.8 becomes 11 to 20.
  CVRect box(static_cast<int32_t>(std::ceil(std::clamp(minX, -lim, lim))),
             static_cast<int32_t>(std::ceil(std::clamp(minY, -lim, lim))),
             static_cast<int32_t>(std::clamp(maxX, -lim, lim)), static_cast<int32_t>(std::clamp(maxY, -lim, lim)));
  const CVRect window = status.winRound;
  CVRect clipped;
  // A box partly outside the window is cut to it and can still be placed; one wholly outside is
  // refused.
  if (!clipped.IntersectRect(&box, &window)) return 0;
  const int first[2] = {static_cast<int>(xy[0]), static_cast<int>(xy[1])};
  const float s2 = m_pGLContext->GetPerspectiveScale(first, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  // The gap beyond 2 is added on all four sides: gap 6 at scale 2 gives (6 - 2) * 2 = 8 pixels.
  // Gaps up to 2 add nothing.
  const int grow = static_cast<int>(std::max(0.0f, static_cast<float>(gap - 2) * s2));
  clipped.InflateRect(grow, grow);
  CVRect grown;
  // Growing may push the box past the window again, so it is cut a second time before the grid
  // sees it.
  if (!grown.IntersectRect(&clipped, &window)) return 0;
  // One eviction per box. It only frees cells, so the cells before the
  // first taken one stay free: the box fits when it is all free after it.
  if (!CLabelGrid::IsFree(grown) &&
      (!evict || !CLabelGrid::EvictLowerPriority(priority, grown) || !CLabelGrid::IsFree(grown)))
    return 0;
  CLabelGrid::Mark(grown);
  return 1;
}

void CPOIData::CarryPoint(const CVString& key, const tagPoiLabel& rec, int) {
  if (tagPoiLabel* there = PoiFind<tagPoiLabel>(m_mapFadingPoints, key)) {
    // Already fading: the lower alpha, no further uses.
    if (rec.fAlpha.Get() < there->fAlpha.Get()) there->fAlpha.Set(rec.fAlpha.Get());
    return;
  }
  auto* copy = new (std::nothrow) tagPoiLabel(rec);
  if (!copy) return;
  // The copy needs uses of its own, since the previous data gives back its uses when it is
  // cleared. A key whose request fails is emptied, or a use that was never held would be released
  // later.
  if (!copy->strIconKey.IsEmpty() && !Request(copy->strIconKey, nullptr, nullptr, 0)) copy->strIconKey = CVString();
  if (!copy->strTextKey.IsEmpty() && !Request(copy->strTextKey, nullptr, nullptr, 0)) copy->strTextKey = CVString();
  if (!m_mapFadingPoints.SetAt(key.GetBuffer(), copy)) {
    ReleasePoint(*copy);
    delete copy;
  }
}

void CPOIData::CarryOverPointLabels(CPOIData* prev, const CMapStatus& status) {
  if (!prev) return;
  POSITION pos = prev->m_mapPointLabels.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    prev->m_mapPointLabels.GetNextAssoc(pos, key, value);
    auto* rec = static_cast<tagPoiLabel*>(value);
    // A label that left the view is dropped at once instead of fading out.
    if (!rec || PoiFind<tagPoiLabel>(m_mapPointLabels, key) || !Inside(rec->nX, rec->nY, status, nullptr, nullptr))
      continue;
    CarryPoint(key, *rec, m_nStyleMode);
  }
  // Labels that were already fading move on from one update to the next. The alpha floor and the
  // level limit end this chain: a record of level 15 is dropped at level 17.
  pos = prev->m_mapFadingPoints.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    prev->m_mapFadingPoints.GetNextAssoc(pos, key, value);
    auto* rec = static_cast<tagPoiLabel*>(value);
    if (!rec || PoiFind<tagPoiLabel>(m_mapPointLabels, key) || rec->fAlpha.Get() < 0.05f ||
        std::abs(rec->nLevel - m_nLevel) > 1 || !Inside(rec->nX, rec->nY, status, nullptr, nullptr))
      continue;
    CarryPoint(key, *rec, m_nStyleMode);
  }
}

void CPOIData::CarryRoad(const CVString& key, const tagPoiLineLabel& rec) {
  if (tagPoiLineLabel* there = PoiFind<tagPoiLineLabel>(m_mapFadingRoads, key)) {
    if (rec.fAlpha.Get() < there->fAlpha.Get()) there->fAlpha.Set(rec.fAlpha.Get());
    return;
  }
  auto* copy = new (std::nothrow) tagPoiLineLabel(rec);
  if (!copy) return;
  // Only the text texture gets a use here. The icon key is copied along without one, so nothing
  // may release it for a fading road, neither here nor in Clear.
  if (!copy->strTextKey.IsEmpty() && !Request(copy->strTextKey, nullptr, nullptr, 0)) copy->strTextKey = CVString();
  if (!m_mapFadingRoads.SetAt(key.GetBuffer(), copy)) {
    Release(copy->strTextKey);
    delete copy;
  }
}

void CPOIData::CarryOverRoadLabels(CPOIData* prev) {
  if (!prev) return;
  POSITION pos = prev->m_mapRoadLabels.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    prev->m_mapRoadLabels.GetNextAssoc(pos, key, value);
    auto* rec = static_cast<tagPoiLineLabel*>(value);
    // Unlike points, roads are carried over without a test against the view.
    if (rec && !PoiFind<tagPoiLineLabel>(m_mapRoadLabels, key)) CarryRoad(key, *rec);
  }
  pos = prev->m_mapFadingRoads.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    prev->m_mapFadingRoads.GetNextAssoc(pos, key, value);
    auto* rec = static_cast<tagPoiLineLabel*>(value);
    if (!rec || PoiFind<tagPoiLineLabel>(m_mapRoadLabels, key) || rec->fAlpha.Get() < 0.05f ||
        std::fabs(rec->fLevel - static_cast<float>(m_nLevel)) > 1)
      continue;
    CarryRoad(key, *rec);
  }
}

}  // namespace _zenmo_framework
