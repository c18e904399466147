/*
 * Reads two JSON files into per-feature maps of style records and answers colour lookups from
 * them. Load builds blank records from the id lists, runs the rules twice over one template per
 * feature, first for colours and then for visibility, and last copies the templates onto the
 * records. FindGeometry, FindLabel and GetLandColor read the result without a lock of their own,
 * so callers must keep them apart from Load, which deletes the old records and leaves earlier
 * returned pointers dangling.
 */
#include "mapkit/engine/control/CustomStyle.h"

#include <cstring>
#include <new>
#include <set>
#include <string>

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "mapkit/engine/services/config/DataFileBound.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVLog;

namespace {

// Order matters: the position is the feature index, so it must match the CustomFeature values and
// keep the three road labels seven places after their roads. The same strings serve as keys in
// CustomIndex and as "featureType" values in the rules.
const char* const kCsFeatureNames[kCustomFeatureCount] = {
    "land",     "green",     "water",    "building", "manmade",      "boundary",     "highway",
    "arterial", "local",     "railway",  "subway",   "roadlabel",    "districtlabel", "highwaylabel",
    "arteriallabel", "locallabel", "poilabel",
};

void CsLog(const std::string& text) { CVLog::Log(CVLog::kLevelConsole, ("ZMK Custom Map: " + text).c_str()); }

// The id itself is stored in the pointer, which is never dereferenced, so keys need no freeing.
void* CsKey(uint32_t styleId) { return reinterpret_cast<void*>(static_cast<uintptr_t>(styleId)); }

enum class CsReadResult { kOk, kOpenFailed, kNoMemory };

// A failed open is told apart from the other failures because Load tolerates an absent file but
// not a broken one.
CsReadResult CsReadText(const CVString& path, std::string& out) {
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return CsReadResult::kOpenFailed;
  const int length = f.GetLength();
  try {
    out.assign(static_cast<size_t>(length > 0 ? length : 0), '\0');
  } catch (const std::bad_alloc&) {
    return CsReadResult::kNoMemory;
  }
  if (length > 0 && f.Read(out.data(), static_cast<unsigned>(length)) != static_cast<unsigned>(length))
    out.clear();  // a short read parses as a format error
  return CsReadResult::kOk;
}

// Parses the file, logging under its label; null on any failure, *missing
// when it could not be opened.
cJSON* CsReadJson(const CVString& path, const std::string& label, int wantType, bool* missing) {
  *missing = false;
  std::string text;
  switch (CsReadText(path, text)) {
    case CsReadResult::kOpenFailed:
      CsLog(label + "open failed");
      *missing = true;
      return nullptr;
    case CsReadResult::kNoMemory: CsLog(label + "parse failed"); return nullptr;
    case CsReadResult::kOk: break;
  }
  cJSON* root = text.empty() ? nullptr : _zenmo_vi::cJSON_Parse(text.c_str(), 1, kDataFileMaxValues);
  // A root of the wrong type counts as a format error, and the parsed tree must be freed here
  // because the caller gets null.
  if (!root || root->type != wantType) {
    if (root) _zenmo_vi::cJSON_Delete(root);
    CsLog(label + "parse failed, format error");
    return nullptr;
  }
  return root;
}

// An element name outside these five leaves the record as it was. The flags tell a colour that was
// set to 0 from one that was never set.
void CsSetColours(tagCustomStyle& r, const char* element, uint64_t colour) {
  if (!std::strcmp(element, "all") || !std::strcmp(element, "geometry") || !std::strcmp(element, "labels")) {
    r.m_fillColor = colour;
    r.m_borderColor = colour;
    r.m_fillFlag = 1;
    r.m_borderFlag = 1;
  } else if (!std::strcmp(element, "stroke")) {
    r.m_borderColor = colour;
    r.m_borderFlag = 1;
  } else if (!std::strcmp(element, "fill")) {
    r.m_fillColor = colour;
    r.m_fillFlag = 1;
  }
}

const cJSON* CsItem(const cJSON* obj, const char* key, int type) {
  const cJSON* v = _zenmo_vi::cJSON_GetObjectItem(obj, key);
  return v && v->type == type ? v : nullptr;
}

int CsHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

std::atomic<int>& CustomMapStyleFlag() {
  static std::atomic<int> flag{1};
  return flag;
}

CustomStyle::~CustomStyle() { ClearMaps(); }

void CustomStyle::ClearMaps() {
  // The maps hold plain pointers, so the records are deleted before RemoveAll drops the last
  // reference to them.
  for (auto& map : m_maps) {
    auto pos = map.GetStartPosition();
    while (pos) {
      void* key = nullptr;
      void* value = nullptr;
      map.GetNextAssoc(pos, key, value);
      delete static_cast<tagCustomStyle*>(value);
    }
    map.RemoveAll();
  }
  m_poiLabel = tagCustomStyle{};
  m_nPoiLabelFlag = 0;
  // This points into the land map's records, which have just been deleted.
  m_pLandFirst = nullptr;
}

// The land record that leads the land ids when they sit in buckets of the
// list's own length: the one with the lowest bucket, the latest of equals.
void CustomStyle::NoteLandRecord(const tagCustomStyle* r) {
  // The low four bits are dropped before the modulo. With 17 buckets, id 288 gives 288 >> 4 = 18
  // and 18 % 17 = bucket 1; ids 32 to 47 all share bucket 2.
  const uint32_t bucket =
      static_cast<uint32_t>(((static_cast<uint64_t>(r->m_ID) >> 4) & 0x0FFFFFFFu) % m_nLandOrderSize);
  if (m_pLandFirst == nullptr || bucket <= m_nLandFirstBucket) {
    m_pLandFirst = r;
    m_nLandFirstBucket = bucket;
  }
}

const char* CustomStyle::FeatureName(int index) {
  return index >= 0 && index < kCustomFeatureCount ? kCsFeatureNames[index] : nullptr;
}

int CustomStyle::FeatureIndex(const char* name) const {
  for (int i = 0; i < kCustomFeatureCount; ++i)
    if (!std::strcmp(name, kCsFeatureNames[i])) return i;
  return -1;
}

uint32_t CustomStyle::ParseColor(const char* text) {
  // Position 0 is skipped whatever it holds. "#FF8000" gives r 255, g 128, b 0 and so 0xFF0080FF;
  // null or an empty string gives opaque black, 0xFF000000.
  int digits[6] = {0, 0, 0, 0, 0, 0};
  const size_t n = text ? std::strlen(text) : 0;
  for (size_t i = 1; i <= 6 && i < n; ++i) digits[i - 1] = CsHexDigit(text[i]);
  const uint32_t r = static_cast<uint32_t>(digits[0] * 16 + digits[1]);
  const uint32_t g = static_cast<uint32_t>(digits[2] * 16 + digits[3]);
  const uint32_t b = static_cast<uint32_t>(digits[4] * 16 + digits[5]);
  return 0xFF000000u | b << 16 | g << 8 | r;
}

// Writes straight to the loaded records, bypassing the templates. For the poilabel index it
// changes the records in that map, not the shared m_poiLabel.
void CustomStyle::Apply(int feature, const char* element, uint64_t colour) {
  if (feature < 0 || feature >= kCustomFeatureCount) return;
  auto& map = m_maps[feature];
  auto pos = map.GetStartPosition();
  while (pos) {
    void* key = nullptr;
    void* value = nullptr;
    map.GetNextAssoc(pos, key, value);
    auto* r = static_cast<tagCustomStyle*>(value);
    r->m_custom = 1;
    CsSetColours(*r, element, colour);
  }
}

void CustomStyle::ApplyToFeature(int feature, const char* element, bool labels, uint64_t colour) {
  if (feature == kCustomPoiLabel) {
    CsSetColours(m_poiLabel, element, colour);
    m_nPoiLabelFlag = 1;
    return;
  }
  // Highway, arterial and local keep their labels in a separate feature, 7 higher: 6 goes to 13, 8
  // to 15. A label rule changes just that one, while "all" changes the road as well.
  if (feature >= kCustomHighway && feature <= kCustomLocal && labels) {
    if (!std::strcmp(element, "all")) ApplyToTemplate(feature, element, colour);
    ApplyToTemplate(feature + 7, element, colour);
    return;
  }
  ApplyToTemplate(feature, element, colour);
}

void CustomStyle::ApplyToTemplate(int feature, const char* element, uint64_t colour) {
  if (feature < 0 || feature >= kCustomFeatureCount) return;
  tagCustomStyle& t = m_templates[feature];
  // Set even if the element name matches nothing, so the feature then counts as custom with its
  // flags unchanged.
  t.m_custom = 1;
  CsSetColours(t, element, colour);
  m_templateUsed[feature] = true;
}

// Records are made fresh by the load, so each ends as its template does.
void CustomStyle::CopyTemplatesToRecords() {
  for (int f = 0; f < kCustomFeatureCount; ++f) {
    if (!m_templateUsed[f]) continue;
    const tagCustomStyle& t = m_templates[f];
    auto pos = m_maps[f].GetStartPosition();
    while (pos) {
      void* key = nullptr;
      void* value = nullptr;
      m_maps[f].GetNextAssoc(pos, key, value);
      auto* r = static_cast<tagCustomStyle*>(value);
      // m_ID is left out on purpose of the copy: it belongs to the record, not to the template.
      r->m_custom = t.m_custom;
      r->m_fillColor = t.m_fillColor;
      r->m_borderColor = t.m_borderColor;
      r->m_fillFlag = t.m_fillFlag;
      r->m_borderFlag = t.m_borderFlag;
    }
  }
}

// Runs once per pass for the same rule; warnings are tied to the colour pass so that they are not
// logged twice.
void CustomStyle::ApplyRule(const void* ruleItem, bool visibilityPass) {
  const auto* rule = static_cast<const cJSON*>(ruleItem);
  const cJSON* type = CsItem(rule, "featureType", _zenmo_vi::cJSON_String);
  if (!type || !type->valuestring) {
    if (!visibilityPass) CsLog("warning, \"featureType\" is  illegal or absent");
    return;
  }
  const int feature = FeatureIndex(type->valuestring);
  if (feature < 0) {
    if (!visibilityPass) CsLog(std::string("warning, \"featureType:") + type->valuestring + "\" is illegal");
    return;
  }
  std::string full;
  if (const cJSON* e = CsItem(rule, "elementType", _zenmo_vi::cJSON_String); e && e->valuestring) {
    full = e->valuestring;
  } else if (!visibilityPass) {
    CsLog("warning, \"elementType\" is illegal or absent");
  }
  // Keeps what follows the last dot: "labels.text.fill" becomes "fill", while "all" stays whole.
  // The label test below needs the full name, since the cut one has lost "labels".
  const size_t dot = full.rfind('.');
  const std::string element = dot != std::string::npos && dot > 0 ? full.substr(dot + 1) : full;
  const bool labels = full.find("labels") != std::string::npos || full.find("all") != std::string::npos;
  const cJSON* stylers = CsItem(rule, "stylers", _zenmo_vi::cJSON_Object);
  if (!stylers) {
    if (!visibilityPass) CsLog("warning, \"stylers\" is illegal or absent");
    return;
  }
  if (visibilityPass) {
    const cJSON* v = CsItem(stylers, "visibility", _zenmo_vi::cJSON_String);
    // Hiding is stored as colour 0 with the flags set. Other visibility values change nothing.
    if (v && v->valuestring && !std::strcmp(v->valuestring, "off")) ApplyToFeature(feature, element.c_str(), labels, 0);
    return;
  }
  const cJSON* colour = CsItem(stylers, "color", _zenmo_vi::cJSON_String);
  if (!colour || !colour->valuestring) return;
  ApplyToFeature(feature, element.c_str(), labels, ParseColor(colour->valuestring));
}

int CustomStyle::Load(const CVString& styleFolder, const CVString& customPath) {
  ClearMaps();
  if (styleFolder.IsEmpty() || customPath.IsEmpty()) return 0;
  bool missing = false;
  // The name is appended as it is, so styleFolder must already end with its separator.
  if (cJSON* index = CsReadJson(styleFolder + CVString("CustomIndex"), "CustomIndex file ", _zenmo_vi::cJSON_Object,
                              &missing)) {
    bool ok = true;
    try {
      for (int f = 0; f < kCustomFeatureCount && ok; ++f) {
        const cJSON* ids = CsItem(index, kCsFeatureNames[f], _zenmo_vi::cJSON_Array);
        // The first feature without an id array ends the reading without an error: if "water" is
        // absent, maps 2 to 16 stay empty.
        if (!ids) break;
        // The table never grows by itself: sized for the list, each lookup
        // stays short however long the list is, whatever ids it names.
        const int n = _zenmo_vi::cJSON_GetArraySize(ids);
        if (n > 0) m_maps[f].SpreadFor(static_cast<uint32_t>(n));
        // Must be settled before the first NoteLandRecord call, because buckets can be compared
        // only under one size. It never shrinks between loads.
        if (f == kCustomLand && n > 0 && static_cast<uint32_t>(n) > m_nLandOrderSize)
          m_nLandOrderSize = static_cast<uint32_t>(n);
        // Repeats are told by an ordered set of their own: a check in the
        // map would walk a chain per id.
        std::set<uint32_t> seen;
        // Walked along the links, not item i from the start each time.
        for (const cJSON* id = ids->child; id != nullptr; id = id->next) {
          // Style ids are 32-bit; other numbers name no record.
          if (!id || id->type != _zenmo_vi::cJSON_Number || !(id->valuedouble >= -2147483648.0) ||
              !(id->valuedouble <= 4294967295.0))
            continue;
          // Negative ids wrap to 32 bits, so -1 and 4294967295 are the same style and the second
          // is dropped as a repeat. Fractions are cut off.
          const auto styleId = static_cast<uint32_t>(static_cast<int64_t>(id->valuedouble));
          if (!seen.insert(styleId).second) continue;  // listed twice: one record
          auto* r = new tagCustomStyle;
          r->m_ID = styleId;
          // The map owns the record only once this succeeds; until then it must be freed here.
          if (!m_maps[f].SetAtAbsent(CsKey(styleId), r)) {
            delete r;
            ok = false;
            break;
          }
          if (f == kCustomLand) NoteLandRecord(r);
        }
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    _zenmo_vi::cJSON_Delete(index);
    if (!ok) {
      CsLog("CustomIndex file parse failed");
      // A half-read index is not kept: the records made so far go too.
      ClearMaps();
      return 0;
    }
  } else if (!missing) {
    // An index that exists but cannot be used fails the load. An absent one does not: the rules
    // still run and can set the poilabel record.
    ClearMaps();
    return 0;
  }
  cJSON* rules = CsReadJson(customPath, "custom config file ", _zenmo_vi::cJSON_Array, &missing);
  if (!rules) {
    // Without rules the blank records have no use, and an absent custom file still counts as
    // success.
    ClearMaps();
    return missing ? 1 : 0;
  }
  for (int f = 0; f < kCustomFeatureCount; ++f) {
    // Templates outlive a load, so colours from the previous rules would leak into the new records
    // without this reset.
    m_templates[f] = tagCustomStyle{};
    m_templateUsed[f] = false;
  }
  // Colours go first for the whole list, so "off" wins over a colour even when the colour rule
  // stands later in the file.
  for (bool visibility : {false, true})
    for (const cJSON* rule = rules->child; rule != nullptr; rule = rule->next) ApplyRule(rule, visibility);
  CopyTemplatesToRecords();
  _zenmo_vi::cJSON_Delete(rules);
  return 1;
}

// *held says the map lists the id; the result is null as well when it does but no rule touched the
// record.
tagCustomStyle* CustomStyle::Lookup(int feature, uint32_t styleId, bool* held) const {
  void* value = nullptr;
  *held = m_maps[feature].Lookup(CsKey(styleId), value);
  auto* r = static_cast<tagCustomStyle*>(value);
  return *held && r && r->m_custom ? r : nullptr;
}

const tagCustomStyle* CustomStyle::FindGeometry(uint32_t styleId, int* feature, bool switchRead) const {
  if (!switchRead) return nullptr;
  for (int f = kCustomLand; f <= kCustomSubway; ++f) {
    bool held = false;
    tagCustomStyle* r = Lookup(f, styleId, &held);
    // The first map holding the id decides. If its record is untouched, the search still ends with
    // null, and *feature names that map; when no map holds the id, *feature is not written.
    if (!held) continue;
    if (feature) *feature = f;
    return r;
  }
  return nullptr;
}

const tagCustomStyle* CustomStyle::FindLabel(uint32_t styleId, bool switchRead) const {
  if (!switchRead) return nullptr;
  for (int f = kCustomSubway; f <= kCustomPoiLabel; ++f) {
    bool held = false;
    tagCustomStyle* r = Lookup(f, styleId, &held);
    if (held) return r;
  }
  // The shared record answers just for ids that none of the maps 10 to 16 holds, and once a
  // poilabel rule has run.
  return m_nPoiLabelFlag ? &m_poiLabel : nullptr;
}

bool CustomStyle::GetLandColor(uint64_t* colour, bool switchRead) const {
  if (!switchRead) return false;
  const tagCustomStyle* r = m_pLandFirst;
  // On false the caller's *colour stays as it was.
  if (!r || !r->m_custom) return false;
  if (colour) *colour = r->m_fillColor;
  return true;
}

}  // namespace _zenmo_framework
