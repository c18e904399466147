// The street label builder of the grid draw objects: place labels (name
// lines, icons, distance text) and direction arrows (icons, compass text).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"

namespace _zenmo_framework {

using _zenmo_vi::VStr16;

namespace {

constexpr uint32_t kPlaceIconStyleA = 10704;
constexpr uint32_t kPlaceIconStyleB = 10705;
constexpr int kPlaceNameFontSize = 26;
// Names of 15 or more characters keep their first 13 and gain three dots.
constexpr int kNameCutAt = 15;
constexpr int kNameKept = 13;
constexpr int kLineChars = 7;

// Copies the bits instead of converting the number: the word 0x3F800000 becomes 1.0. Using memcpy
// avoids the undefined behaviour of a pointer cast.
float WordAsFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// The two icon style ids share the third style value, 16 bits each.
uint32_t IconStyle(const CZVDBStreetVector& v, int which) {
  // Made unsigned so that the shift brings in zeros, not copies of the sign bit. 0x00020001 holds
  // the ids 1 and 2.
  const uint32_t packed = static_cast<uint32_t>(v.m_nStyles[2]);
  return which == 0 ? (packed & 0xFFFF) : (packed >> 16);
}

// The font size is part of the key, so one text in one style at two sizes gets two textures. "A"
// in style 5 at size 26 becomes "A_5_26".
CVString TextKey(const CVString& text, uint32_t styleId, unsigned fontSize) {
  CVString key = text;
  char tail[40];
  std::snprintf(tail, sizeof tail, "_%u_%u", styleId, fontSize);
  key += tail;
  return key;
}

// The compass text of an angle folded into [0, 360); null for NaN.
const char16_t* StreetCompassText(float angle) {
  if (std::isnan(angle)) return nullptr;
  double a = angle;
  if (a < 0 && a > -0.0000001) a = 0;
  // fmod keeps the sign, hence the correction after it: -90 becomes 270, which is west. A tiny
  // negative remainder can round up to exactly 360, which the last check turns into 0.
  a = std::fmod(a, 360.0);
  if (a < 0) a += 360.0;
  if (a >= 360.0) a = 0;
  // Each sector is 45 degrees wide, centred on its direction and closed at its upper end: 22.5 is
  // still north, 22.6 is north-east. North wraps around 0, so it needs both tests.
  if (a > 337.5 || a <= 22.5) return u"北";
  if (a <= 67.5) return u"东\\北";
  if (a <= 112.5) return u"东";
  if (a <= 157.5) return u"东\\南";
  if (a <= 202.5) return u"南";
  if (a <= 247.5) return u"西\\南";
  if (a <= 292.5) return u"西";
  return u"西\\北";
}

}  // namespace

// Handles kind 1 as a place label and kind 0 as a direction arrow; other kinds add nothing.
// Textures are only requested here, and the keys, positions and texts are stored in the object's
// lists.
void GridDrawObj::BuildStreetLabels(CZVDBGeoLayer* layer, int level, int styleMode) {
  if (!layer || !m_pLayer) return;
  // A range holding the key of one successful request (uses stay balanced).
  auto icon = [&](uint32_t styleId, _zenmo_vi::CVArray<tagDrawKey>& list) -> tagTextureEntry* {
    auto* image = static_cast<tagStyleImage*>(Style(styleId, level, kStylePointIcon, styleMode));
    if (!image) return nullptr;
    const CVString key = MakeStyleTextureKey(image);
    // The key is recorded only if the request succeeds, so the list matches the uses that were
    // actually taken.
    tagTextureEntry* e = m_pLayer->RequestTexture(key, image, nullptr, styleMode);
    if (!e) return nullptr;
    tagDrawKey k;
    k.nStyleID = static_cast<int32_t>(styleId);
    k.nStyleMode = styleMode;
    k.strTexKey = key;
    list.Add(k);
    return e;
  };
  auto text = [&](const CVString& shown, uint32_t styleId, tagVectorTextStyle* style,
                  _zenmo_vi::CVArray<tagDrawKey>& list, float alpha) {
    if (!style) return;
    const CVString key = TextKey(shown, styleId, style->FontSize());
    if (!m_pLayer->RequestTexture(key, style, &shown, styleMode)) return;
    tagDrawKey k;
    k.nStyleID = static_cast<int32_t>(styleId);
    k.nStyleMode = styleMode;
    k.strTexKey = key;
    k.fColor[0] = k.fColor[1] = k.fColor[2] = 1.0f;
    k.fColor[3] = alpha;
    list.Add(k);
  };

  for (int s = 0; s < layer->m_arrSets.GetSize(); ++s) {
    CZVDBGeoObjSet* set = layer->m_arrSets[s];
    if (!set) continue;
    for (int o = 0; o < set->m_arrObjs.GetSize(); ++o) {
      CZVDBGeoObj* obj = set->m_arrObjs[o];
      if (!obj || obj->m_sType != kGeoStreetVector) continue;
      auto& v = *static_cast<CZVDBStreetVector*>(obj);
      const uint32_t nameStyle = static_cast<uint32_t>(v.m_nStyles[0]);
      const uint32_t secondStyle = static_cast<uint32_t>(v.m_nStyles[1]);
      const _VPointF3 point = {WordAsFloat(v.m_point.m_nWords[0]), WordAsFloat(v.m_point.m_nWords[1]),
                               WordAsFloat(v.m_point.m_nWords[2])};

      if (v.m_nKind == 1) {
        // The name ends at its terminator or after 23 characters, whichever comes first, so a full
        // field needs no terminator.
        int length = 0;
        while (length < 23 && v.m_szName[length] != 0) ++length;
        if (length == 0) continue;
        CVString name;
        for (int i = 0; i < length; ++i) name += static_cast<unsigned short>(v.m_szName[i]);
        CVString rest = name;
        int limit = kLineChars;
        if (length >= kNameCutAt) {
          rest = name.Left(kNameKept) + "...";
          // The cut name is 16 characters long. The higher limit lets the second line take the
          // remaining 9, six letters and the dots, so the dots do not spill onto a third line. An
          // uncut name of 14 splits into 7 and 7.
          limit = 9;
        }
        _zenmo_vi::CVArray<CVString> lines;
        while (limit < rest.GetLength()) {
          lines.Add(rest.Left(kLineChars));
          rest = rest.Mid(kLineChars);
        }
        if (!rest.IsEmpty()) lines.Add(rest);

        icon(kPlaceIconStyleA, m_arr3DKeys);
        icon(kPlaceIconStyleB, m_arr3DKeys);
        icon(IconStyle(v, 0), m_arrLabelIconKeys);
        icon(IconStyle(v, 1), m_arrLabelIconKeys);

        // The shared style record stays as it is: the larger font goes on a
        // copy.
        auto* shared = static_cast<tagVectorTextStyle*>(Style(nameStyle, level, kStyleText, styleMode));
        if (shared) {
          tagVectorTextStyle copy = *shared;
          // Only the low byte changes, to 26; the other style bits are kept. The copy's size also
          // goes into the texture key.
          copy.uStyle = (copy.uStyle & ~0xFFu) | kPlaceNameFontSize;
          for (int i = 0; i < lines.GetSize(); ++i) text(lines[i], nameStyle, &copy, m_arrLineKeys, 1.0f);
        }

        // Distance from the origin of the point's coordinates, with the height left out. Metres
        // are truncated and kilometres get one decimal: 999.9 shows as 999 and 1540 as 1.5.
        const double distance = std::sqrt(static_cast<double>(point.x) * point.x + static_cast<double>(point.y) * point.y);
        char digits[48];
        CVString distanceText;
        float alpha = 1.0f;
        if (distance < 1000) {
          std::snprintf(digits, sizeof digits, "%d", static_cast<int>(distance));
          distanceText = digits;
          distanceText += VStr16(u"米");
        } else {
          std::snprintf(digits, sizeof digits, "%0.1f", distance / 1000);
          distanceText = digits;
          distanceText += VStr16(u"公里");
          // Beyond 10 km the text is still requested and its key stored, but with alpha 0.
          if (distance > 10000) alpha = 0;
        }
        text(distanceText, secondStyle, static_cast<tagVectorTextStyle*>(Style(secondStyle, level, kStyleText, styleMode)),
             m_arrCasingKeys, alpha);
        m_arrThinLineKeys.Add(tagDrawKey());

        _VPointF3 at = point;
        m_arrLineVertices.Add(at);
        _tagPOIInfoSimple info;
        // The label carries the full name, not the shortened lines. Its position and this record
        // are appended together, so they share an index.
        info.str[0] = name;
        for (int i = 0; i < 4; ++i) info.str[i + 1] = v.m_strValues[i];
        info.n1 = v.m_nKind;
        info.n2 = v.m_nValue;
        m_arrLabels.Add(info);
      } else if (v.m_nKind == 0) {
        // The arrow sits at the arc's second point, so a shorter arc has no place for it.
        if (v.m_arc.GetPointCount() < 2) continue;
        // Used only as a test: an arc whose line style is not available at this level gets no
        // arrow.
        if (!Style(static_cast<uint32_t>(v.m_arc.m_nReserved), level, kStyleLine, styleMode)) continue;
        _VPointF3 second;
        if (const _VPointF3* p3 = v.m_arc.GetPoints3D()) {
          second = p3[1];
        } else {
          const _VPointS3* ps = v.m_arc.GetPoints();
          if (!ps) continue;
          second = {static_cast<float>(ps[1].x), static_cast<float>(ps[1].y), static_cast<float>(ps[1].z)};
        }
        // Both point formats are scaled down alike: (250, -100, 0) becomes (2.5, -1, 0).
        _VPointF3 at = {second.x / 100, second.y / 100, second.z / 100};
        m_arrRegionVerticesF.Add(at);
        m_arrLabelTexts.Add(v.m_strValues[0]);

        const char16_t* compass = StreetCompassText(v.m_fAngle);
        if (!compass) continue;
        tagDrawKey arrow;
        arrow.nStyleMode = styleMode;
        for (int which = 0; which < 2; ++which) {
          // The first icon fills strTexKey and the second strTexKey2 of the same arrow. If one is
          // unavailable its key stays unset and the other is still used.
          const uint32_t id = IconStyle(v, which);
          auto* image = static_cast<tagStyleImage*>(Style(id, level, kStylePointIcon, styleMode));
          if (!image) continue;
          const CVString key = MakeStyleTextureKey(image);
          tagTextureEntry* e = m_pLayer->RequestTexture(key, image, nullptr, styleMode);
          if (!e) continue;
          // Resized to one element each time, so repeated requests for a shared texture overwrite
          // the value and do not pile up.
          e->arrValues.SetSize(1);
          e->arrValues[0] = static_cast<uint16_t>(image->nValue);
          (which == 0 ? arrow.strTexKey : arrow.strTexKey2) = key;
        }
        m_arrArrowKeys.Add(arrow);
        text(CVString(VStr16(compass)), secondStyle,
             static_cast<tagVectorTextStyle*>(Style(secondStyle, level, kStyleText, styleMode)), m_arrFillKeys, 1.0f);
      }
    }
  }
}

}  // namespace _zenmo_framework
