#include "mapkit/engine/control/DrawObj.h"

namespace _zenmo_framework {

using _zenmo_vi::VStr16;

void SetDrawKeyColor(tagDrawKey& key, uint32_t color) {
  for (int i = 0; i < 4; ++i) key.fColor[i] = static_cast<float>((color >> (8 * i)) & 0xFF) / 255.0f;
}

CVString MakeStyleTextureKey(const tagStyleImage* image, const CVString* suffix) {
  CVString key;
  if (!image) return key;
  key.Format(VStr16(u"%s_%u_%c_%d"), image->strName.GetBuffer(), static_cast<unsigned>(image->nKind),
             static_cast<int>(image->bStretch), image->nStyleMode);
  if (suffix) key += *suffix;
  return key;
}

CDrawObj::~CDrawObj() = default;

void CDrawObj::Build(const CZVDBID&, CZVDBGeoLayer*, int, int, int, float) {}

}  // namespace _zenmo_framework
