#include "mapkit/engine/control/BaseLayer.h"

#include <new>
#include <vector>

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

CBaseLayer::CBaseLayer() : m_textures(10) {
  m_layerLock.Create();
  m_textureLock.Create();
}

CBaseLayer::~CBaseLayer() {
  CVMutexGuard g(m_textureLock);
  _zenmo_vi::POSITION pos = m_textures.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m_textures.GetNextAssoc(pos, key, value);
    delete static_cast<tagTextureEntry*>(value);
  }
  m_textures.RemoveAll();
}

tagTextureEntry* CBaseLayer::AddImageTexture(const CVString& key, const tagImageBits* image) {
  if (key.IsEmpty() || !image) return nullptr;
  CVMutexGuard g(m_textureLock);
  void* value = nullptr;
  if (m_textures.Lookup(key.GetBuffer(), value) && value) {
    auto* e = static_cast<tagTextureEntry*>(value);
    ++e->nUseCount;
    return e;
  }
  auto* e = new (std::nothrow) tagTextureEntry;
  if (!e) return nullptr;
  e->nWidth = image->nWidth;
  e->nHeight = image->nHeight;
  e->nTexWidth = image->nTexWidth;
  e->nTexHeight = image->nTexHeight;
  e->nUseCount = 1;
  if (!m_textures.SetAt(key.GetBuffer(), e)) {
    delete e;
    return nullptr;
  }
  return e;
}

void CBaseLayer::ReleaseTexture(const CVString& key) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_textureLock);
  void* value = nullptr;
  if (!m_textures.Lookup(key.GetBuffer(), value) || !value) return;
  auto* e = static_cast<tagTextureEntry*>(value);
  if (e->nUseCount > 0) --e->nUseCount;
}

void CBaseLayer::PurgeTextures() {
  CVMutexGuard layer(m_layerLock);
  CVMutexGuard g(m_textureLock);
  std::vector<CVString> unused;
  _zenmo_vi::POSITION pos = m_textures.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m_textures.GetNextAssoc(pos, key, value);
    auto* e = static_cast<tagTextureEntry*>(value);
    if (!e || e->nUseCount == 0) {
      delete e;
      unused.push_back(key);
    }
  }
  for (const CVString& k : unused) m_textures.RemoveKey(k.GetBuffer());
}

tagTextureEntry* CBaseLayer::FindTexture(const CVString& key) {
  if (key.IsEmpty()) return nullptr;
  CVMutexGuard g(m_textureLock);
  void* value = nullptr;
  return m_textures.Lookup(key.GetBuffer(), value) ? static_cast<tagTextureEntry*>(value) : nullptr;
}

int CBaseLayer::GetTextureCount() {
  CVMutexGuard g(m_textureLock);
  return m_textures.GetCount();
}

}  // namespace _zenmo_framework
