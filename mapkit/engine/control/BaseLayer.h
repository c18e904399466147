// The base of every map layer, so far: its data control, its layer lock and
// its texture map with use counts.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/DataControl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

// The pixel part of an image record.
struct tagImageBits {
  tagImageBits() = default;
  ~tagImageBits() { delete[] pBits; }
  tagImageBits(const tagImageBits&) = delete;
  tagImageBits& operator=(const tagImageBits&) = delete;

  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nTexWidth = 0;
  int32_t nTexHeight = 0;
  int32_t nBitsPerPixel = 0;
  uint8_t* pBits = nullptr;
};

// One texture of a layer; the first two words are its width and height.
struct tagTextureEntry {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nTexWidth = 0;
  int32_t nTexHeight = 0;
  int32_t nUseCount = 0;
};

class CBaseLayer {
 public:
  CBaseLayer();
  virtual ~CBaseLayer();
  CBaseLayer(const CBaseLayer&) = delete;
  CBaseLayer& operator=(const CBaseLayer&) = delete;

  // The key's entry with one more use, or a new one with one use; null for
  // an empty key or a null record.
  tagTextureEntry* AddImageTexture(const CVString& key, const tagImageBits* image);
  // One use less, never below 0; unknown or empty keys change nothing.
  void ReleaseTexture(const CVString& key);
  // Destroys the textures that nothing uses.
  void PurgeTextures();
  // The key's entry, null when there is none.
  tagTextureEntry* FindTexture(const CVString& key);
  int GetTextureCount();

  CDataControl m_dataControl;
  _zenmo_vi::CVMutex m_layerLock;

 private:
  _zenmo_vi::CVMutex m_textureLock;
  _zenmo_vi::CVMapStringToPtr m_textures;
};

}  // namespace _zenmo_framework
