/*
 * Serves the map's style records, background colours and icon images out of a resource pack and
 * one style file per row. Everything loaded belongs to a StyleSet. StyleSetSlots hands the current
 * set to readers under a use count, so a reload can build a second set aside, swap it in and free
 * the old one when its readers are done. EnsureLoaded opens the pack and its tables on first use,
 * while a row's file is decoded when a lookup first needs it and is then recoloured by the custom
 * style. An update message merges the pack and starts a thread that leaves a pending set for
 * CommitReload. Locks are taken in the order m_loadLock, m_mainLock, then the set's setLock.
 */
#include "mapkit/engine/control/VStyle.h"

#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/engine/services/config/DataFileBound.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

namespace {

// Ends an id list. Found during a lookup, it also ends the search in the other rows, so a style
// can be hidden on purpose. Read as a signed id it is -1, which is why the default records,
// numbered from -2 down, don't collide with it.
constexpr unsigned kStyleStop = 0xFFFFFFFFu;
// Equal to kEngineBaseStylesReloaded and kEngineIndoorStylesReloaded in the map control's
// interface; change them together.
constexpr int kStyleReloadedBase = 13;
constexpr int kStyleReloadedIndoor = 14;

// The position in this list is the row number used everywhere else. StyleModeOverlayRow names rows
// 1, 2, 17, 18 and 20 by number, and row 0 alone takes the custom land colour, so new names belong
// at the end. Fewer names than kStyleRowCount would leave null pointers in the array.
const char* const kRowFiles[kStyleRowCount] = {
    "mapstyle.sty",          "mapstylepoi.sty",         "mapstyleroute.sty",      "trafficstyle.sty",
    "trafficlightstyle.sty", "satellitestyle.sty",      "indoormap.sty",          "navdaymapstyle.sty",
    "navdaytrafficstyle.sty", "navdaysatellitestyle.sty", "navnightmapstyle.sty", "navnighttrafficstyle.sty",
    "navnightsatellitestyle.sty", "street.sty",         "walkdaymapstyle.sty",    "walkdaysatellitestyle.sty",
    "baseindoormap.sty",     "intermapstyle.sty",       "interspecialmapstyle.sty", "mapfootstyle.sty",
    "busmapstyle.sty",
};

// Sets the calling thread holds, per engine.
struct HeldSet {
  CVStyle* engine;
  StyleSet* set;
  // Kept because Release needs the slot the count was raised in; by then the current slot may be
  // the other one.
  int slot;
  int depth;
};
// One entry per engine and thread, so nested holds and lookups on a thread find the set it already
// has and need no lock to do so.
thread_local std::vector<HeldSet> t_held;

// The result points into a vector, so it is good until the next hold on this thread adds or erases
// an entry.
HeldSet* FindHeld(CVStyle* engine) {
  for (HeldSet& h : t_held)
    if (h.engine == engine) return &h;
  return nullptr;
}

// An image name with the extension its format asks for.
CVString ImageName(const char* name, bool hasFormat, int32_t format) {
  // A null name becomes an empty one, and an empty one gets no extension. Formats other than 0 and
  // 1 leave the name as it is: "a" with format 0 gives "a.png", with format 2 it stays "a".
  std::string n = name ? name : "";
  if (!n.empty() && hasFormat) {
    if (format == 0) n += ".png";
    if (format == 1) n += ".gif";
  }
  return CfgFromCp0(n.c_str());
}

// Fill marks of shared records: read before the set's lock is taken, set
// under it once the record is whole.
template <class T>
T* LoadMark(T* const& mark) {
  // Pairs with the release store in StoreMark: a thread that sees the pointer also sees the size
  // fields written before it, without taking the lock.
  return __atomic_load_n(&mark, __ATOMIC_ACQUIRE);
}
template <class T>
void StoreMark(T*& mark, T* value) {
  __atomic_store_n(&mark, value, __ATOMIC_RELEASE);
}

// A power of two has a single bit set, so taking off 1 clears it: 16 & 15 is 0, but 24 & 23 is 16.
bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Gives the smallest power of two not below v: 24 becomes 32, and 32 stays 32. The loop ends at
// 0x40000000, the largest power of two an int can hold. Zero and negative sizes give 0, which
// LoadStyleImage then refuses through its size check.
int NextPowerOfTwo(int v) {
  if (v <= 0) return 0;
  unsigned p = 1;
  while (p < static_cast<unsigned>(v) && p < 0x40000000u) p <<= 1;
  return static_cast<int>(p);
}

// An empty file and a short read both count as failure, so callers get the whole content or false.
// On false the output may already be resized and must not be used.
bool ReadWholeFile(const CVString& path, std::string& out) {
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return false;
  const int length = f.GetLength();
  if (length <= 0) return false;
  try {
    out.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return f.Read(out.data(), static_cast<unsigned>(length)) == static_cast<unsigned>(length);
}

// JSON element values; a missing key gives 0 or an empty text.
double Num(const cJSON* obj, const char* key) {
  const cJSON* v = _zenmo_vi::cJSON_GetObjectItem(obj, key);
  return v && v->type == _zenmo_vi::cJSON_Number ? v->valuedouble : 0;
}
// Goes through a 64-bit integer so that values above the int range wrap instead of being an
// undefined conversion: 4294967295 becomes -1.
int32_t Int(const cJSON* obj, const char* key) { return static_cast<int32_t>(static_cast<int64_t>(Num(obj, key))); }
const char* Text(const cJSON* obj, const char* key) {
  const cJSON* v = _zenmo_vi::cJSON_GetObjectItem(obj, key);
  return v && v->type == _zenmo_vi::cJSON_String && v->valuestring ? v->valuestring : "";
}

// Packs red into the lowest byte and alpha into the highest. With r 255, g 128, b 0 and opacity
// 0.5, alpha is 127 and the result 0x7F0080FF. A missing opacity counts as 0 and gives a fully
// transparent colour.
uint32_t TableColour(const cJSON* e) {
  const auto alpha = static_cast<uint32_t>(static_cast<int64_t>(Num(e, "opacity") * 255));
  return (static_cast<uint32_t>(Int(e, "r")) & 0xFF) | (static_cast<uint32_t>(Int(e, "g")) & 0xFF) << 8 |
         (static_cast<uint32_t>(Int(e, "b")) & 0xFF) << 16 | (alpha & 0xFF) << 24;
}

template <class T>
const _zenmo_vi::CVArray<T>* Items(const pb_callback_t& slot) {
  return PBArray<T>(slot);
}

}  // namespace

// Turns a style mode index into the row searched before the requested one. Index 3 gives row 17,
// intermapstyle.sty; index 0 and unknown values give -1, which GetStyle reads as no overlay.
int StyleModeOverlayRow(int styleMode) {
  switch (styleMode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 17;
    case 4: return 18;
    case 5: return 20;
    default: return -1;
  }
}

// The inverse of StyleModeOverlayRow, used to stamp the image records of a row. A new overlay has
// to be entered in both switches; rows that are no overlay give 0.
int StyleRowImageMode(int row) {
  switch (row) {
    case 1: return 1;
    case 2: return 2;
    case 17: return 3;
    case 18: return 4;
    case 20: return 5;
    default: return 0;
  }
}

// Null for a row outside the table, so callers have to test the result.
const char* StyleRowFileName(int row) { return row >= 0 && row < kStyleRowCount ? kRowFiles[row] : nullptr; }

// The records map holds bare pointers into the lists emptied below it, so they have to be cleared
// together. Style records handed out earlier from this row are gone afterwards.
void StyleRow::Clear() {
  levels.clear();
  idLists.clear();
  idListKeys.clear();
  customApplied.store(0);
  records.clear();
  images.clear();
  lines.clear();
  surfaces.clear();
  buildings.clear();
  texts.clear();
}

StyleSet::StyleSet() { setLock.Create(nullptr, 1); }

void StyleSet::ClearRows() {
  for (StyleRow& r : rows) r.Clear();
}

// Frees the table images too, since imageMap owns them. Pointers from GetPointImage, GetLineStyle
// and GetSurfaceStyle end here.
void StyleSet::ClearTables() {
  points.clear();
  lineTable.clear();
  surfaceTable.clear();
  textTable.clear();
  imageMap.clear();
}

// Reads a whole entry of the open pack into out. A missing or empty entry gives false, as does a
// failed allocation, so the pack must be opened before the tables are loaded.
bool StyleSet::ReadPackEntry(const char* name, std::string& out) {
  const CVString key(name);
  const int64_t size = pack.EntrySize(key);
  if (size <= 0) return false;
  try {
    out.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pack.ReadEntry(key, out.data(), size);
}

// All four tables must be present and hold a JSON array, or the load fails. What was read before
// the failure stays in the set, so a caller has to go by the result and not by whether a table has
// entries.
bool StyleSet::LoadTables() {
  ClearTables();
  const char* const names[] = {"point.sty", "line.sty", "imgres.cfg", "surface.sty"};
  for (int t = 0; t < 4; ++t) {
    std::string text;
    if (!ReadPackEntry(names[t], text)) return false;
    // The last argument caps the number of values, so an oversized file is refused instead of
    // using up memory.
    cJSON* root = _zenmo_vi::cJSON_Parse(text.c_str(), 1, kDataFileMaxValues);
    if (!root) return false;
    const bool isArray = root->type == _zenmo_vi::cJSON_Array;
    try {
      // Walked along its links: taking item i from the start each time
      // costs the square of the table's length.
      for (const cJSON* e = isArray ? root->child : nullptr; e != nullptr; e = e->next) {
        if (t == 0) {
          points.push_back(tagPointStyle{Int(e, "id"), Int(e, "srcID"), static_cast<int16_t>(Int(e, "width")),
                                         static_cast<int16_t>(Int(e, "height"))});
        } else if (t == 1) {
          lineTable.push_back(tagLineStyle{Int(e, "id"), TableColour(e), Int(e, "weight"), Int(e, "endcap"),
                                           static_cast<float>(Num(e, "opacity")), Int(e, "startArrow"),
                                           Int(e, "endArrow"), Int(e, "dashstyle")});
        } else if (t == 2) {
          auto image = std::make_unique<tagStyleImage>();
          image->nKind = kStylePointIcon;
          const char* src = Text(e, "src");
          // Drops the first character of the path, so "/a.png" is looked up in the pack as
          // "a.png". The test keeps an empty text from being read past its end.
          image->strName = CfgFromCp0(*src ? src + 1 : src);
          // A repeated id replaces the earlier image, which is freed by that.
          imageMap[Int(e, "id")] = std::move(image);
        } else {
          tagSurfaceStyle s;
          s.id = Int(e, "id");
          s.srcID = Int(e, "srcID");
          s.color = TableColour(e);
          s.cover = Int(e, "cover");
          s.img = CfgFromCp0(Text(e, "img"));
          surfaceTable.push_back(s);
        }
      }
    } catch (const std::bad_alloc&) {
      _zenmo_vi::cJSON_Delete(root);
      return false;
    }
    _zenmo_vi::cJSON_Delete(root);
    if (!isArray) return false;
  }
  return true;
}

// Decodes the row's file into level maps, id lists and one record per style. EnsureRow calls it
// under the set's lock and marks the row loaded afterwards, so no reader sees a half-filled row.
// The first lines empty the row, which lets a failed load be tried again.
bool StyleSet::LoadRow(int row) {
  StyleRow& r = rows[row];
  r.Clear();
  r.records.reserve(7000);
  std::string bytes;
  if (!ReadWholeFile(styleFolder + CVString(kRowFiles[row]), bytes)) return false;
  VectorStyleMessage msg = {};
  // Frees what the decoder allocated on each way out, including a failed decode and the early
  // returns below.
  struct Release {
    VectorStyleMessage* m;
    ~Release() { ReleaseVectorStyleMessage(m); }
  } release{&msg};
  if (!DecodeVectorStyleMessage(bytes.data(), static_cast<int>(bytes.size()), &msg) || !msg.has_head) return false;
  const uint32_t c = msg.head.has_color ? msg.head.color : 0;
  // Same byte order as the table colours, red lowest, with each byte scaled to 0 to 1: 0xFF0000FF
  // becomes opaque red.
  r.background = tagStyleColor{static_cast<float>(c & 0xFF) / 255, static_cast<float>((c >> 8) & 0xFF) / 255,
                               static_cast<float>((c >> 16) & 0xFF) / 255, static_cast<float>(c >> 24) / 255};
  const auto* levels = Items<LevelMessage>(msg.levels);
  if (!levels || levels->GetSize() == 0) return false;
  const int levelCount = levels->GetSize() % 256;
  try {
    int cells = 0;
    // Counted first so that both lists are reserved once and a file without any cell is refused
    // before anything is stored.
    for (int i = 0; i < levelCount; ++i) cells += PBCount<CellMessage>((*levels)[i].cells);
    if (cells == 0) {
      r.Clear();
      return false;
    }
    r.idLists.reserve(static_cast<size_t>(cells));
    r.idListKeys.reserve(static_cast<size_t>(cells));
    for (int i = 0; i < levelCount; ++i) {
      std::unordered_map<uint32_t, int, _zenmo_vi::VSeededHash> map(10);
      if (const auto* list = Items<CellMessage>((*levels)[i].cells)) {
        for (int k = 0; k < list->GetSize(); ++k) {
          const CellMessage& cell = (*list)[k];
          std::vector<uint32_t> ids;
          if (const PBUIntArray* values = PBUInts(cell.values))
            ids.assign(values->GetData(), values->GetData() + values->GetSize());
          r.idLists.push_back(std::move(ids));
          // Runs parallel to idLists: entry n is the style id whose list is number n.
          // ApplyCustomRow needs it to get from a list back to the id that the custom style knows.
          r.idListKeys.push_back(cell.key);
          // If a key occurs twice in one level, the later cell wins for lookups.
          map[cell.key] = static_cast<int>(r.idLists.size()) - 1;
        }
      }
      r.levels.push_back(std::move(map));
    }
    if (!msg.has_styles) return false;
    const StyleSetMessage& s = msg.styles;
    const int imageMode = StyleRowImageMode(row);
    if (const auto* points = Items<PointStyle>(s.point)) {
      for (int i = 0; i < points->GetSize(); ++i) {
        const PointStyle& p = (*points)[i];
        auto rec = std::make_unique<tagStyleImage>();
        rec->nKind = kStylePointIcon;
        rec->strName = ImageName(PBText(p.image), p.has_image_kind, p.image_kind);
        if (p.has_box) {
          rec->bStretch = static_cast<uint8_t>(p.flags & 1);
          rec->stretchLeft = static_cast<uint8_t>(p.box.v1);
          rec->stretchRight = static_cast<uint8_t>(p.box.v2);
          rec->stretchTop = static_cast<uint8_t>(p.box.v3);
          rec->stretchBottom = static_cast<uint8_t>(p.box.v4);
        }
        rec->nValue = static_cast<int32_t>(p.f7);
        // Stored in hundredths: 150 becomes 1.5. Without the field the icon keeps its own size.
        rec->fIconScale = p.has_scale ? static_cast<float>(p.scale) / 100 : 1.0f;
        rec->fScreenScale = scale;
        rec->nStyleMode = imageMode;
        // All kinds share this one map, so an id used again, even by another kind, hides the
        // earlier record. That one stays owned by its list and is freed with the row.
        r.records[p.id] = rec.get();
        r.images.push_back(std::move(rec));
      }
    }
    if (const auto* lines = Items<LineStyle>(s.line)) {
      for (int i = 0; i < lines->GetSize(); ++i) {
        const LineStyle& l = (*lines)[i];
        auto rec = std::make_unique<tagVectorLineStyle>();
        rec->nKind = kStyleLine;
        rec->uBorderColor = l.f2;
        rec->uFillColor = l.f3;
        rec->width = static_cast<uint8_t>(l.f5);
        rec->casingWidth = static_cast<uint8_t>(l.f4);
        rec->cap1 = static_cast<uint8_t>(l.f7);
        rec->cap2 = static_cast<uint8_t>(l.f6);
        // Packs five switches into bits 0 to 4: f9 alone gives 0x02, f11 and f12 together 0x18.
        // ApplyCustomStyle sets those last two bits by number, so the order must not change.
        rec->flags = static_cast<uint8_t>((l.f8 & 1) | (l.f9 & 1) << 1 | (l.f10 & 1) << 2 | (l.f11 & 1) << 3 |
                                          (l.f12 & 1) << 4);
        rec->strTexture1 = ImageName(PBText(l.image2), l.has_image2_kind, l.image2_kind);
        rec->strTexture2 = ImageName(PBText(l.image1), l.has_image1_kind, l.image1_kind);
        r.records[l.id] = rec.get();
        r.lines.push_back(std::move(rec));
      }
    }
    if (const auto* polygons = Items<PolygonStyle>(s.polygon)) {
      for (int i = 0; i < polygons->GetSize(); ++i) {
        const PolygonStyle& p = (*polygons)[i];
        auto rec = std::make_unique<tagVectorSurfaceStyle>();
        rec->nKind = kStyleSurface;
        rec->uFillColor = p.f2;
        rec->uBorderColor = p.f3;
        rec->borderWidth = static_cast<uint8_t>(p.f4);
        r.records[p.id] = rec.get();
        r.surfaces.push_back(std::move(rec));
      }
    }
    if (const auto* solids = Items<Polygon3dStyle>(s.polygon3d)) {
      for (int i = 0; i < solids->GetSize(); ++i) {
        const Polygon3dStyle& p = (*solids)[i];
        auto rec = std::make_unique<tagVectorBuildingStyle>();
        rec->nKind = kStyleBuilding;
        rec->minHeight = static_cast<uint16_t>(p.f2);
        // A percentage: 150 gives a factor of 1.5.
        rec->fHeightFactor = static_cast<float>(p.f3) / 100;
        rec->byte1 = static_cast<uint8_t>(p.f4);
        rec->byte2 = static_cast<uint8_t>(p.f5);
        rec->uBorderColor = p.f6;
        rec->uFillColor = p.f7;
        rec->uWallColor = p.f8;
        r.records[p.id] = rec.get();
        r.buildings.push_back(std::move(rec));
      }
    }
    if (const auto* texts = Items<PointTextStyle>(s.point_text)) {
      for (int i = 0; i < texts->GetSize(); ++i) {
        const PointTextStyle& t = (*texts)[i];
        auto rec = std::make_unique<tagVectorTextStyle>();
        rec->nKind = kStyleText;
        rec->uTextColor = t.f2;
        rec->uHaloColor = t.f3;
        rec->uBackgroundColor = t.f4;
        // The bytes are not in field order; f6 goes into the top one. With f5 = 1, f7 = 2, f8 = 3
        // and f6 = 4 the result is 0x04030201.
        rec->uStyle = (static_cast<uint32_t>(t.f5) & 0xFF) | (static_cast<uint32_t>(t.f7) & 0xFF) << 8 |
                      (static_cast<uint32_t>(t.f8) & 0xFF) << 16 | (static_cast<uint32_t>(t.f6) & 0xFF) << 24;
        // In double: 100 x 1.15 is 114.99999..., 114 (a float would round to 115).
        rec->nSize = static_cast<int32_t>(static_cast<double>(static_cast<int32_t>(t.f9)) * 1.15);
        r.records[t.id] = rec.get();
        r.texts.push_back(std::move(rec));
      }
    }
    if (const auto* arrows = Items<ArrowStyle>(s.arrow)) {
      for (int i = 0; i < arrows->GetSize(); ++i) {
        const ArrowStyle& a = (*arrows)[i];
        auto rec = std::make_unique<tagStyleImage>();
        // Arrows share the image record and list with the point icons, so LoadStyleImage serves
        // both. The kind keeps them apart in lookups.
        rec->nKind = kStyleArrowImage;
        rec->uColor = a.f2;
        rec->strName = ImageName(PBText(a.image), a.has_image_kind, a.image_kind);
        rec->fScreenScale = scale;
        rec->nStyleMode = imageMode;
        r.records[a.id] = rec.get();
        r.images.push_back(std::move(rec));
      }
    }
  } catch (const std::bad_alloc&) {
    r.Clear();
    return false;
  }
  return true;
}

// Does not wait for readers, so the owner must make sure that no hold or lookup is left by now.
StyleSetSlots::~StyleSetSlots() {
  for (auto& s : m_sets) delete s.exchange(nullptr);
}

// Raises the count before it looks into the slot, while Publish empties the slot before it looks
// at the count. So either the reader finds the slot empty, takes its count back and tries again,
// or Publish sees the count and waits. Swapping these two steps would let a set be freed while in
// use. Null means nothing was published yet.
StyleSet* StyleSetSlots::Acquire(int* slot) {
  for (;;) {
    const int c = m_current.load();
    if (c < 0) return nullptr;
    m_uses[c].fetch_add(1);
    if (StyleSet* s = m_sets[c].load()) {
      *slot = c;
      return s;
    }
    m_uses[c].fetch_sub(1);
  }
}

void StyleSetSlots::Release(int slot) {
  if (slot >= 0) m_uses[slot].fetch_sub(1);
}

// Puts the set into the free slot, makes that slot current and hands back the former set once its
// last reader is gone. False means the slot is still occupied and nothing was changed. It must not
// be called by a thread that holds the current set, since it would wait for its own count.
bool StyleSetSlots::Publish(StyleSet* set, StyleSet** old) {
  *old = nullptr;
  const int next = m_next.load();
  if (m_sets[next].load()) return false;
  m_sets[next].store(set);
  const int previous = m_current.exchange(next);
  // With two slots, next ^ 1 switches between 0 and 1, so the slot emptied below is the one the
  // next call fills.
  m_next.store(next ^ 1);
  if (previous >= 0) {
    // Out of the slot first: a reader counting from now on finds it empty
    // and retries, so none is left holding the set handed back.
    StyleSet* taken = m_sets[previous].exchange(nullptr);
    while (m_uses[previous].load() > 0) std::this_thread::yield();
    *old = taken;
  }
  return true;
}

// Keeps one set for the calling thread while the object lives, so records from several lookups
// belong together and stay valid. An inner hold just raises the depth: acquiring anew could return
// a newer set in the middle of the outer hold's work. A null engine, or one of another class,
// holds nothing.
CStyleHold::CStyleHold(IVStyleInterface* engine) : m_pEngine(dynamic_cast<CVStyle*>(engine)) {
  if (!m_pEngine) return;
  if (HeldSet* h = FindHeld(m_pEngine)) {
    ++h->depth;
    m_bHeld = true;
    return;
  }
  int slot = -1;
  StyleSet* set = m_pEngine->m_slots.Acquire(&slot);
  if (!set) return;
  t_held.push_back(HeldSet{m_pEngine, set, slot, 1});
  m_bHeld = true;
}

// Looks the entry up in the thread's own list, so a hold must end on the thread that made it. The
// use count falls when the outermost hold ends.
CStyleHold::~CStyleHold() {
  if (!m_bHeld) return;
  for (size_t i = 0; i < t_held.size(); ++i) {
    if (t_held[i].engine != m_pEngine) continue;
    if (--t_held[i].depth == 0) {
      m_pEngine->m_slots.Release(t_held[i].slot);
      t_held.erase(t_held.begin() + static_cast<long>(i));
    }
    return;
  }
}

// The short hold for one method call. It borrows the thread's held set when there is one, so
// lookups under a CStyleHold read the same set even if a reload has published another.
CVStyle::SetUse::SetUse(CVStyle* engine) : m_pEngine(engine) {
  if (HeldSet* h = FindHeld(engine)) {
    m_pSet = h->set;
    m_bHeld = true;
    return;
  }
  m_pSet = engine->m_slots.Acquire(&m_nSlot);
}

// A borrowed set is left alone, since its count belongs to the CStyleHold.
CVStyle::SetUse::~SetUse() {
  if (!m_bHeld && m_pSet) m_pEngine->m_slots.Release(m_nSlot);
}

VRESULT CVStyle::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(kStyleInterface) != 0) return VI_E_NOTIMPL;
  auto* engine = new (std::nothrow) CVStyle;
  if (!engine) return VI_E_NOTIMPL;
  // The name was compared above, so this succeeds, and its AddRef is the reference that the caller
  // has to release.
  return engine->QueryInterface(interfaceName, out);
}

CVStyle::CVStyle() {
  m_mainLock.Create(nullptr, 1);
  m_loadLock.Create(nullptr, 1);
  // An empty set is published at once, because LoadResPack, LoadStyleTables and ResetStyles fill
  // the current set in place and fail without one.
  StyleSet* empty = new StyleSet;
  StyleSet* old = nullptr;
  m_slots.Publish(empty, &old);
  // Done last: messages may come in from here on, and Update relies on what is set up above.
  CVMsg::AttachMsgObserver(kEngineDataMessage, this);
}

CVStyle::~CVStyle() {
  // Detached first so that no further update message starts the thread; then a running one is
  // awaited, because it uses this object to its end. After that the pending set can be freed
  // without a lock.
  CVMsg::DetachMsgObserver(kEngineDataMessage, this);
  {
    std::unique_lock<std::mutex> lk(m_threadMu);
    m_threadCv.wait(lk, [this] { return !m_bThreadRunning; });
  }
  delete m_pPending;
  m_nLoaded.store(0);
}

VRESULT CVStyle::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kStyleInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = static_cast<IVStyleInterface*>(this);
  return VI_S_OK;
}

int CVStyle::Release() {
  const int n = --m_nRefCount;
  // The count was copied into n before, because the object and its counter are gone after this
  // line.
  if (n == 0) delete this;
  return n;
}

const char* CVStyle::PackName(int instanceType) {
  return instanceType == kStyleInstanceIndoor ? "ResPackIndoorMap.rs" : "ResPack.rs";
}

// Just notes the settings. The loaded set keeps its own copies, so a change takes effect with the
// first load, or with the next set that BuildSet makes.
void CVStyle::SetStylePath(const CVString& folder, int ndpi, int second, float scale) {
  CVMutexGuard g(m_mainLock);
  m_strStyleFolder = folder;
  m_nDpi = ndpi;
  m_nSecond = second;
  m_fScale = scale;
}

void CVStyle::SetCustomStylePath(const CVString& path) {
  CVMutexGuard g(m_mainLock);
  m_strCustomPath = path;
}

// Settles a waiting update and opens the installed pack in the current set. For ResPack.rs the
// update is ResPack.rs_svc and the merge result ResPack.rs_new. The result takes the installed
// pack's place if its digest holds and its version is higher: 6 replaces 5, while another 5 is
// deleted.
int CVStyle::LoadResPack(const CVString& folder) {
  CVMutexGuard g(m_mainLock);
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set) return 0;
  set->packFolder = folder;
  const CVString name = folder + CVString(PackName(m_nInstanceType.load()));
  const CVString merged = name + CVString("_new");
  // While an _svc file is present, the _new file is removed without being looked at, and the
  // installed pack is opened.
  if (CfgExists(name + CVString("_svc"))) CfgRemove(merged);
  if (CfgExists(merged)) {
    CResPack installed, fresh;
    if (!CResPack::CheckDigest(merged)) {
      CfgRemove(merged);
    } else {
      if (installed.Open(name) != CResPack::kOpened || fresh.Open(merged) != CResPack::kOpened) return 0;
      if (installed.GetVersion() < fresh.GetVersion()) {
        // Replaced in one step: the installed pack stays when it fails.
        CVFile::Replace(merged.GetString(), name.GetString());
      } else {
        CfgRemove(merged);
      }
    }
  }
  return set->pack.Open(name) == CResPack::kOpened ? 1 : 0;
}

// Recolours the current set in place, without building a new one.
int CVStyle::LoadCustomStyle(const CVString& folder, const CVString& path) {
  CVMutexGuard g(m_mainLock);
  SetUse use(this);
  if (!use.get()) return 0;
  return InstallCustomStyle(use.get(), folder, path);
}

int CVStyle::ResetStyles(const CVString& folder, int ndpi, int second, float scale) {
  CVMutexGuard g(m_mainLock);
  m_strStyleFolder = folder;
  m_nDpi = ndpi;
  m_nSecond = second;
  m_fScale = scale;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set) return 0;
  set->styleFolder = folder;
  set->ndpi = ndpi;
  set->second = second;
  set->scale = scale;
  // The rows are emptied but no file is read here; EnsureRow does that row by row. The new row
  // count then opens them to lookups.
  set->ClearRows();
  set->rowCount.store(kStyleRowCount);
  return 1;
}

void CVStyle::ClearVectorStyles() {
  CVMutexGuard g(m_mainLock);
  SetUse use(this);
  if (!use.get()) return;
  use.get()->ClearRows();
  // With a count of 0, GetStyle and GetBackgroundColor turn down any row until ResetStyles or a
  // new set restores it.
  use.get()->rowCount.store(0);
}

// Builds a complete set that no other thread can see yet, so it needs no set lock. The settings
// are copied under the main lock and the files read outside it, so other callers aren't held up.
// It returns null, with the set freed, when the pack or a table fails; the caller owns the result.
StyleSet* CVStyle::BuildSet() {
  CVString folder, custom;
  int ndpi, second;
  float scale;
  {
    CVMutexGuard g(m_mainLock);
    folder = m_strStyleFolder;
    ndpi = m_nDpi;
    second = m_nSecond;
    scale = m_fScale;
  }
  auto* set = new (std::nothrow) StyleSet;
  if (!set) return nullptr;
  set->packFolder = folder;
  const CVString name = folder + CVString(PackName(m_nInstanceType.load()));
  const CVString merged = name + CVString("_new");
  // Takes the merged pack that MergeResPack wrote if there is one, without waiting for LoadResPack
  // to install it.
  if (set->pack.Open(CfgExists(merged) ? merged : name) != CResPack::kOpened || !set->LoadTables()) {
    delete set;
    return nullptr;
  }
  set->ClearRows();
  set->rowCount.store(kStyleRowCount);
  set->ndpi = ndpi;
  set->second = second;
  set->scale = scale;
  set->styleFolder = folder;
  return set;
}

void CVStyle::SetReloadPauseHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lk(m_threadMu);
  m_reloadPause = std::move(hook);
}

// Runs a copy of the hook outside the lock, so a hook may block or replace itself without stopping
// other users of m_threadMu.
void CVStyle::PauseForTest() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lk(m_threadMu);
    hook = m_reloadPause;
  }
  if (hook) hook();
}

// Rebuilds and swaps in the styles before it returns. While m_nBusy is set, GetStyle and the image
// loaders answer with nothing instead of waiting. If the build fails, the set in use stays. The
// caller must not hold the set, as CommitReload waits for its readers.
int CVStyle::ReloadStyles(int withCustom) {
  m_nBusy.store(1);
  PauseForTest();
  {
    // Under the main lock: a commit may be taking the pending set.
    CVMutexGuard g(m_mainLock);
    delete m_pPending;
    m_pPending = nullptr;
  }
  StyleSet* set = BuildSet();
  if (!set) {
    m_nBusy.store(0);
    return 0;
  }
  {
    CVMutexGuard g(m_mainLock);
    // The style thread may have left a set of its own while this one was being built. That one is
    // kept and this one dropped, with 0 returned.
    if (m_pPending) {
      m_nBusy.store(0);
      delete set;
      return 0;
    }
    m_pPending = set;
    if (withCustom) InstallCustomStyle(set, m_strStyleFolder, m_strCustomPath);
  }
  m_nBusy.store(0);
  CommitReload();
  return 1;
}

// Swaps in the pending set, if there is one, and frees the old one. The pointer is taken and
// cleared under the main lock, so two callers can't publish the same set.
int CVStyle::CommitReload() {
  CVMutexGuard g(m_mainLock);
  StyleSet* set = m_pPending;
  m_pPending = nullptr;
  if (set) {
    StyleSet* old = nullptr;
    while (!m_slots.Publish(set, &old)) std::this_thread::yield();
    delete old;
  }
  m_nBusy.store(0);
  return 0;
}

bool CVStyle::HasPendingSet() {
  CVMutexGuard g(m_mainLock);
  return m_pPending != nullptr;
}

// Loads a row when it is first needed. The flag is tested again under the lock because another
// thread may have loaded the row in the meantime. A row that fails to load is not marked, so the
// next lookup tries its file again.
bool CVStyle::EnsureRow(StyleSet* set, int row) {
  StyleRow& r = set->rows[row];
  if (r.loaded.load()) {
    // A custom style loaded, or the switch turned on, after the row loaded.
    if (r.customApplied.load() == 0 && set->customResult.load() && CustomMapStyleFlag().load()) {
      CVMutexGuard g(set->setLock);
      ApplyCustomRow(set, row);
    }
    return true;
  }
  CVMutexGuard g(set->setLock);
  if (!r.loaded.load() && set->LoadRow(row)) {
    // Coloured before readers can see the row.
    ApplyCustomRow(set, row);
    r.loaded.store(1);
  }
  return r.loaded.load() != 0;
}

// Writes the custom colours into the row's records, once per row, with setLock held by the caller.
// The style id for the custom lookup is the list's key; the ids in the list just name the records
// to change. Leaving early without setting customApplied lets EnsureRow try again when the switch
// is turned on later.
void CVStyle::ApplyCustomRow(StyleSet* set, int row) {
  StyleRow& r = set->rows[row];
  // The switch is read once: the whole row is coloured by what it said then.
  if (r.customApplied.load() || !set->customResult.load() || !set->custom || !CustomMapStyleFlag().load()) return;
  for (size_t i = 0; i < r.idLists.size() && i < r.idListKeys.size(); ++i) {
    for (uint32_t id : r.idLists[i]) {
      // Ids behind the stop mark can't be reached by a lookup, so they are not coloured either.
      if (id == kStyleStop) break;
      auto it = r.records.find(static_cast<int32_t>(id));
      if (it != r.records.end()) ApplyCustomStyle(set, it->second, it->second->nKind, r.idListKeys[i], true);
    }
  }
  uint64_t c = 0;
  if (row == 0 && set->custom->GetLandColor(&c, true)) {
    r.background = tagStyleColor{static_cast<float>(c & 0xFF) / 255, static_cast<float>((c >> 8) & 0xFF) / 255,
                                 static_cast<float>((c >> 16) & 0xFF) / 255,
                                 static_cast<float>((c >> 24) & 0xFF) / 255};
  }
  r.customApplied.store(1);
}

// The file is read before the set's lock is taken, so lookups go on meanwhile. Rows already loaded
// are recoloured here; the others get their colours when EnsureRow loads them. Callers hold the
// main lock. Without memory for the style the result is 0 and the set has no custom style.
int CVStyle::InstallCustomStyle(StyleSet* set, const CVString& folder, const CVString& path) {
  auto custom = std::unique_ptr<CustomStyle>(new (std::nothrow) CustomStyle);
  const int result = custom ? custom->Load(folder, path) : 0;
  CVMutexGuard g(set->setLock);
  set->custom = std::move(custom);
  set->customResult.store(result);
  for (int row = 0; row < kStyleRowCount; ++row) {
    if (!set->rows[row].loaded.load()) continue;
    set->rows[row].customApplied.store(0);
    ApplyCustomRow(set, row);
  }
  return result;
}

// Changes a record in place and returns 1 if a custom entry of a fitting kind was found, even when
// that entry sets neither colour. Fill and border have separate flags, so an entry may replace one
// and leave the other as the file gave it.
int CVStyle::ApplyCustomStyle(StyleSet* set, tagStyleBase* record, int kind, uint32_t styleId, bool switchRead) {
  if (!set || !record || !set->custom || !set->customResult.load()) return 0;
  const CustomStyle& custom = *set->custom;
  int wrote = 0;
  if (kind == kStyleText) {
    if (const tagCustomStyle* c = custom.FindLabel(styleId, switchRead)) {
      auto* t = static_cast<tagVectorTextStyle*>(record);
      if (c->m_fillFlag) t->uTextColor = c->m_fillColor;
      if (c->m_borderFlag) t->uHaloColor = c->m_borderColor;
      wrote = 1;
    }
  }
  int feature = -1;
  if (const tagCustomStyle* c = custom.FindGeometry(styleId, &feature, switchRead)) {
    if (kind == kStyleLine) {
      auto* l = static_cast<tagVectorLineStyle*>(record);
      if (c->m_fillFlag) l->uFillColor = c->m_fillColor;
      if (c->m_borderFlag) l->uBorderColor = c->m_borderColor;
      // Sets bits 3 and 4, the ones LoadRow fills from f11 and f12, whatever the file said.
      if (feature == kCustomRailway || feature == kCustomSubway) l->flags |= 0x18;
      wrote = 1;
    } else if (kind == kStyleSurface) {
      auto* p = static_cast<tagVectorSurfaceStyle*>(record);
      if (c->m_fillFlag) p->uFillColor = c->m_fillColor;
      if (c->m_borderFlag) p->uBorderColor = c->m_borderColor;
      wrote = 1;
    } else if (kind == kStyleBuilding) {
      auto* b = static_cast<tagVectorBuildingStyle*>(record);
      if (c->m_fillFlag) {
        b->uFillColor = c->m_fillColor;
        // Walls have no custom colour of their own and follow the fill.
        b->uWallColor = c->m_fillColor;
      }
      if (c->m_borderFlag) b->uBorderColor = c->m_borderColor;
      wrote = 1;
    }
  }
  if (wrote) set->customWrites.fetch_add(1);
  return wrote;
}

int CVStyle::CustomWriteCount() {
  SetUse use(this);
  return use.get() ? use.get()->customWrites.load() : 0;
}

// Searches one row. Levels count from 1, so level 1 is the first map and 0 finds nothing. The
// exact pass returns the first record in the id list that has the wanted kind; one style id can
// therefore stand for a line, a text and an icon. A stop mark met before that is reported through
// stop.
tagStyleBase* CVStyle::LookupRow(StyleSet* set, int row, uint32_t styleId, int level, int kind, bool byDefault,
                                 bool* stop) {
  if (!EnsureRow(set, row)) return nullptr;
  StyleRow& r = set->rows[row];
  if (level <= 0 || level > static_cast<int>(r.levels.size())) return nullptr;
  if (byDefault) {
    if (kind < 0 || kind > kStyleArrowImage) return nullptr;
    // Defaults are stored under negative ids by kind: kind 0 is -2, kind 1 is -3. They don't
    // depend on the level, though the level still has to exist in the row.
    auto it = r.records.find(-2 - kind);
    if (it == r.records.end()) return nullptr;
    return it->second;
  }
  const auto& map = r.levels[static_cast<size_t>(level) - 1];
  auto cell = map.find(styleId);
  if (cell == map.end()) return nullptr;
  for (uint32_t id : r.idLists[static_cast<size_t>(cell->second)]) {
    if (id == kStyleStop) {
      *stop = true;
      return nullptr;
    }
    auto it = r.records.find(static_cast<int32_t>(id));
    if (it != r.records.end() && it->second->nKind == kind) {
      return it->second;
    }
  }
  return nullptr;
}

// Tries exact matches before defaults, and the overlay before the row within each pass. For row 0
// with styleMode 3 the order is 17 exact, 0 exact, 17 default, 0 default. A stop mark in the
// overlay hides the style of the base row as well. The record belongs to the set, so keep a
// CStyleHold from before the call until the pointer is no longer used.
tagStyleBase* CVStyle::GetStyle(uint32_t styleId, int level, int kind, int row, int styleMode) {
  if (row < 0 || level < 0) return nullptr;
  if (!EnsureLoaded() || m_nBusy.load()) return nullptr;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set || row >= set->rowCount.load() || row >= kStyleRowCount) return nullptr;
  const int overlay = StyleModeOverlayRow(styleMode);
  for (bool byDefault : {false, true}) {
    bool stop = false;
    if (overlay >= 0 && overlay < set->rowCount.load()) {
      if (tagStyleBase* r = LookupRow(set, overlay, styleId, level, kind, byDefault, &stop)) return r;
      if (stop) return nullptr;
    }
    if (tagStyleBase* r = LookupRow(set, row, styleId, level, kind, byDefault, &stop)) return r;
    if (stop) return nullptr;
  }
  return nullptr;
}

// Has no test of m_nBusy, so the colour of the current set stays available during a reload.
tagStyleColor CVStyle::GetBackgroundColor(int row) {
  if (row < 0 || row >= kStyleRowCount || !EnsureLoaded()) return {};
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set || row >= set->rowCount.load()) return {};
  if (!EnsureRow(set, row)) return {};
  // Row 0's background takes the land colour under the lock.
  CVMutexGuard g(set->setLock);
  return set->rows[row].background;
}

// Gives the entry as stored, still encoded, in a buffer that the receiver must free with
// CVMem::Deallocate. On false the outputs are untouched and there is nothing to free. The limit of
// 0x7FFFFFFF keeps the size within the int length.
bool CVStyle::ReadEntryBytes(StyleSet* set, const CVString& name, uint8_t** bytes, int* length) {
  const int64_t size = set->pack.EntrySize(name);
  if (size <= 0 || size > 0x7FFFFFFF) return false;
  auto* buffer = static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(size), __FILE__, __LINE__));
  if (!buffer) return false;
  if (!set->pack.ReadEntry(name, buffer, size)) {
    CVMem::Deallocate(buffer);
    return false;
  }
  *bytes = buffer;
  *length = static_cast<int>(size);
  return true;
}

// The caller owns the returned bytes, as with ReadEntryBytes. False also comes back while a reload
// is running, so it does not prove that the pack lacks the image.
bool CVStyle::GetEmptyHeatMapImage(uint8_t** bytes, int* length) {
  if (!bytes || !length || !EnsureLoaded() || m_nBusy.load()) return false;
  SetUse use(this);
  return use.get() && ReadEntryBytes(use.get(), CVString("EmptyHeatMap.png"), bytes, length);
}

bool CVStyle::GetEmptySatelliteImage(uint8_t** bytes, int* length) {
  if (!bytes || !length || !EnsureLoaded() || m_nBusy.load()) return false;
  SetUse use(this);
  return use.get() && ReadEntryBytes(use.get(), CVString("SatEmptyMap.jpeg"), bytes, length);
}

void CVStyle::GetPowerOfTwoSize(int width, int height, int* outWidth, int* outHeight) {
  if (outWidth) *outWidth = NextPowerOfTwo(width);
  if (outHeight) *outHeight = NextPowerOfTwo(height);
}

// Decodes the record's image once and keeps the pixels in the record. The record should come from
// the set this thread holds, because the lock taken here is that set's. A failure leaves the mark
// empty, so a later call tries again.
int CVStyle::LoadStyleImage(tagStyleImage* record, int styleMode) {
  if (!record) return 0;
  if (LoadMark(record->bits.pBits)) return 1;
  if (styleMode > 5 || styleMode < 0) return 0;
  if (!EnsureLoaded() || m_nBusy.load()) return 0;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set) return 0;
  // Records are shared by every reader of the set: filled once, under the
  // set's lock.
  CVMutexGuard g(set->setLock);
  if (LoadMark(record->bits.pBits)) return 1;
  uint8_t* bytes = nullptr;
  int length = 0;
  if (!ReadEntryBytes(set, record->strName, &bytes, &length)) return 0;
  int width = 0, height = 0, bpp = 0;
  uint8_t* pixels = _zenmo_vi::DecodePngImage(bytes, &length, &width, &height, &bpp);
  CVMem::Deallocate(bytes);
  if (!pixels || width <= 0 || height <= 0 || bpp <= 0) {
    CVMem::Deallocate(pixels);
    return 0;
  }
  int texWidth = width, texHeight = height;
  // Sizes that aren't powers of two are padded at the right and bottom with zero bytes. A 24 x 24
  // image with 32 bits becomes 32 x 32, or 4096 bytes, and its row y moves from offset y * 96 to y
  // * 128.
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
    GetPowerOfTwoSize(width, height, &texWidth, &texHeight);
    const int pixel = bpp / 8;
    const int64_t size = static_cast<int64_t>(texWidth) * texHeight * pixel;
    auto* padded = size > 0 && size <= 0x7FFFFFFF
                       ? static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(size), __FILE__, __LINE__))
                       : nullptr;
    if (!padded) {
      CVMem::Deallocate(pixels);
      return 0;
    }
    std::memset(padded, 0, static_cast<size_t>(size));
    for (int y = 0; y < height; ++y)
      std::memcpy(padded + static_cast<size_t>(y) * texWidth * pixel, pixels + static_cast<size_t>(y) * width * pixel,
                  static_cast<size_t>(width) * pixel);
    CVMem::Deallocate(pixels);
    pixels = padded;
  }
  // The image's own size is kept beside the padded one, so that users can tell which part of the
  // texture is covered.
  record->bits.nWidth = width;
  record->bits.nHeight = height;
  record->bits.nTexWidth = texWidth;
  record->bits.nTexHeight = texHeight;
  record->bits.nBitsPerPixel = bpp;
  if (styleMode >= 1) record->nStyleMode = 0;
  // Stored last: once the mark is set, readers take the other fields without the lock.
  StoreMark(record->bits.pBits, pixels);
  return 1;
}

// Keeps the encoded bytes in the record, independently of the decoded pixels that LoadStyleImage
// stores. The length is written before the mark for the same reason as there.
int CVStyle::LoadResourceBytes(tagStyleImage* record) {
  if (!record) return 0;
  if (LoadMark(record->bits.pRaw)) return 1;
  if (!EnsureLoaded() || m_nBusy.load()) return 0;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set) return 0;
  CVMutexGuard g(set->setLock);
  if (LoadMark(record->bits.pRaw)) return 1;
  uint8_t* bytes = nullptr;
  int length = 0;
  if (!ReadEntryBytes(set, record->strName, &bytes, &length)) return 0;
  record->bits.nRawLength = length;
  StoreMark(record->bits.pRaw, bytes);
  return 1;
}

int CVStyle::LoadResourceBitmap(tagStyleImage* record) {
  if (!record) return 0;
  // The bitmap has no mark to read outside the set's lock.
  if (!EnsureLoaded() || m_nBusy.load()) return 0;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set) return 0;
  CVMutexGuard g(set->setLock);
  if (record->bits.bitmap.GetObject()) return 1;
  uint8_t* bytes = nullptr;
  int length = 0;
  if (!ReadEntryBytes(set, record->strName, &bytes, &length)) return 0;
  const int ok = record->bits.bitmap.LoadFromMemory(bytes, length);
  CVMem::Deallocate(bytes);
  if (!ok) return 0;
  // Both dimensions come in one number, the width in the low 32 bits and the height in the high
  // ones: 0x0000002000000040 is 64 wide and 32 high.
  const uint64_t size = record->bits.bitmap.GetSize();
  record->bits.nWidth = static_cast<int32_t>(size & 0xFFFFFFFFu);
  record->bits.nHeight = static_cast<int32_t>(size >> 32);
  record->bits.nBitsPerPixel = 32;
  // No padding is done for a bitmap, so there is no texture size to give.
  record->bits.nTexWidth = 0;
  record->bits.nTexHeight = 0;
  return 1;
}

int CVStyle::LoadStyleTables() {
  CVMutexGuard g(m_mainLock);
  SetUse use(this);
  return use.get() && use.get()->LoadTables() ? 1 : 0;
}

void CVStyle::ClearStyleTables() {
  CVMutexGuard g(m_mainLock);
  SetUse use(this);
  if (use.get()) use.get()->ClearTables();
}

// Here n is a position in the point table, counted from 1, not the entry's id. The entry's srcID
// then leads to the image, and null comes back when the image table has no such id. The image
// belongs to the set, like the records of GetStyle.
tagStyleImage* CVStyle::GetPointImage(int n) {
  if (!EnsureLoaded()) return nullptr;
  SetUse use(this);
  StyleSet* set = use.get();
  if (!set || n < 1 || n > static_cast<int>(set->points.size())) return nullptr;
  auto it = set->imageMap.find(set->points[static_cast<size_t>(n) - 1].srcID);
  return it == set->imageMap.end() ? nullptr : it->second.get();
}

// Ids start at 60 and are turned into a position: 60 is the first line entry, 75 the sixteenth.
// The id stored in the entry isn't compared, so the order of the file counts. GetSurfaceStyle
// works the same way on its own table.
tagLineStyle* CVStyle::GetLineStyle(int styleId) {
  if (styleId < 60 || !EnsureLoaded()) return nullptr;
  SetUse use(this);
  StyleSet* set = use.get();
  const size_t at = static_cast<size_t>(styleId) - 60;
  return set && at < set->lineTable.size() ? &set->lineTable[at] : nullptr;
}

tagSurfaceStyle* CVStyle::GetSurfaceStyle(int styleId) {
  if (styleId < 60 || !EnsureLoaded()) return nullptr;
  SetUse use(this);
  StyleSet* set = use.get();
  const size_t at = static_cast<size_t>(styleId) - 60;
  return set && at < set->surfaceTable.size() ? &set->surfaceTable[at] : nullptr;
}

tagTextStyle* CVStyle::GetTextStyle(int styleId) {
  if (styleId < 30 || !EnsureLoaded()) return nullptr;
  SetUse use(this);
  StyleSet* set = use.get();
  const size_t at = static_cast<size_t>(styleId) - 30;
  return set && at < set->textTable.size() ? &set->textTable[at] : nullptr;
}

// Runs the first load once, with a second test under the lock for threads that waited there. The
// pack has to be open before the tables, which are read from it. If one of these steps fails
// nothing is marked and the next call starts over, while a missing custom style does not fail the
// load.
int CVStyle::EnsureLoaded() {
  if (m_nLoaded.load()) return 1;
  CVMutexGuard g(m_loadLock);
  if (m_nLoaded.load()) return 1;
  CVString folder, custom;
  int ndpi, second;
  float scale;
  {
    // Held just for the copy: the calls below take the main lock themselves.
    CVMutexGuard m(m_mainLock);
    folder = m_strStyleFolder;
    custom = m_strCustomPath;
    ndpi = m_nDpi;
    second = m_nSecond;
    scale = m_fScale;
  }
  if (!LoadResPack(folder) || !LoadStyleTables() || !ResetStyles(folder, ndpi, second, scale)) return 0;
  LoadCustomStyle(folder, custom);
  m_nLoaded.store(1);
  return 1;
}

// Combines the installed pack and its _svc update into the _new file that LoadResPack and BuildSet
// look for. The set is let go before the merge starts, since a use kept during the file work would
// hold up a reload waiting in Publish.
int CVStyle::MergeResPack(int instanceType) {
  if (instanceType != kStyleInstanceBase && instanceType != kStyleInstanceIndoor) return 0;
  CVString folder;
  {
    SetUse use(this);
    if (!use.get()) return 0;
    folder = use.get()->packFolder;
  }
  const CVString name = folder + CVString(PackName(instanceType));
  return CResPack::Merge(name, name + CVString("_svc"), name + CVString("_new")) ? 1 : 0;
}

void* StyleThreadProc(void* arg) {
  static_cast<CVStyle*>(arg)->RunStyleThread();
  return nullptr;
}

// Builds a set in the background and leaves it pending; publishing is left to CommitReload. If a
// set is already waiting, nothing is built and no message is sent.
void CVStyle::RunStyleThread() {
  _zenmo_vi::CVThread::SetName("Davur-MapStyle");
  m_nBusy.store(1);
  PauseForTest();
  bool pending = HasPendingSet();
  StyleSet* set = pending ? nullptr : BuildSet();
  if (set) {
    CVMutexGuard g(m_mainLock);
    // Tested again, because ReloadStyles may have put its own set there while this one was being
    // built.
    if (m_pPending) {
      delete set;
    } else {
      m_pPending = set;
      InstallCustomStyle(set, m_strStyleFolder, m_strCustomPath);
      const int code = m_nInstanceType.load() == kStyleInstanceIndoor ? kStyleReloadedIndoor : kStyleReloadedBase;
      // The 1 goes in where Update expects lParam to be 0, so the engine ignores its own message
      // and does not start another reload.
      CVMsg::PostMessage(kEngineDataMessage, code, 1, nullptr);
    }
  }
  m_nBusy.store(0);
  // Notified under the lock: the destructor waiting for this frees the
  // condition variable as soon as it gets the lock back.
  std::lock_guard<std::mutex> lk(m_threadMu);
  m_bThreadRunning = false;
  m_threadCv.notify_all();
}

// Reacts to a merge request for this engine's pack. The pointer argument is not an address but the
// instance type as a number, so it is compared and not followed. The merge runs on the calling
// thread, so the new pack is in place before the style thread looks for it.
int CVStyle::Update(void* ptr, unsigned msgId, int wParam, long lParam) {
  if (msgId != kEngineDataMessage) return 0;
  const int type = m_nInstanceType.load();
  if (ptr != reinterpret_cast<void*>(static_cast<intptr_t>(type)) ||
      (wParam != kStyleReloadedBase && wParam != kStyleReloadedIndoor) || lParam != 0)
    return 0;
  MergeResPack(type);
  std::lock_guard<std::mutex> lk(m_threadMu);
  // A thread object that already has a handle is not started again. The lock stays held across the
  // start, so even a quick thread can't clear m_bThreadRunning before this is done, and the
  // destructor can't miss it.
  if (!m_styleThread.GetHandle()) {
    m_bThreadRunning = true;
    if (!m_styleThread.CreateThread(StyleThreadProc, this)) m_bThreadRunning = false;
  }
  return 1;
}

}  // namespace _zenmo_framework
