/*
 * Caches a layer's textures and vertex buffers under string keys, counts their users, and decides
 * when the layer has to reload its data. A texture takes two steps: RequestTexture or AddTexture
 * creates the entry, counts the use and sets a size, then LoadTexture or CreateTexture uploads the
 * pixels and sets the GL name. Releasing just lowers the count; ReleaseUnused later deletes
 * entries that stand at zero. The caches are shared under m_layerLock, and the methods that upload
 * or delete need a current GL context. An optional texture loader takes over preparing the pixels
 * when it exists.
 */
#include "mapkit/engine/control/BaseLayer.h"

#include <GLES/gl.h>

#include <algorithm>
#include <new>
#include <vector>

#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

// Records of these kinds are cast to tagStyleImage further down, so a kind added here must use
// that type.
bool IsImageKind(int kind) { return kind == kStylePointIcon || kind == kStyleArrowImage; }

// The depths BGLCreateTextureFromBitmap uploads; others would give a
// texture without an image.
bool IsUploadableDepth(int bpp) { return bpp == 16 || bpp == 24 || bpp == 32; }

// Takes over the sizes alone; the entry keeps no pointer to the pixels.
void CopySizes(tagTextureEntry* e, const tagImageBits& bits) {
  e->nWidth = bits.nWidth;
  e->nHeight = bits.nHeight;
  e->nTexWidth = bits.nTexWidth;
  e->nTexHeight = bits.nTexHeight;
}

// Calls fn(key, entry) for every entry of a cache map.
template <class Fn>
void ForEachEntry(_zenmo_vi::CVIndexedMapStringToPtr& map, Fn fn) {
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    // The position moves on before fn runs, and the map holds plain pointers, so fn may delete the
    // entry. It must not remove the key during the walk; ReleaseUnused collects the keys and
    // removes them afterwards.
    map.GetNextAssoc(pos, key, value);
    fn(key, static_cast<tagTextureEntry*>(value));
  }
}

// A non-positive DPI scale (Init without "fdpi") counts as 1.
float DpiScale() {
  const float s = _zenmo_vi::BGLGetDpiScale();
  return s > 0 ? s : 1.0f;
}

}  // namespace

CBaseLayer::CBaseLayer() {
  m_layerLock.Create(nullptr, 1);
  m_textures.InitHashTable(10);
  m_vertexBuffers.InitHashTable(10);
  m_bufferSizes.InitHashTable(10);
}

// The guard is a local, so it unlocks at the end of this body, before the mutex member is
// destroyed.
CBaseLayer::~CBaseLayer() {
  CVMutexGuard g(m_layerLock);
  FreeEntries();
  delete m_pTextureLoader;
  m_pTextureLoader = nullptr;
  m_bufferSizes.RemoveAll();
}

void CBaseLayer::SetTextureHashSize(int buckets) {
  CVMutexGuard g(m_layerLock);
  // The bucket count can be chosen only while the cache is empty; later calls and non-positive
  // counts are ignored.
  if (m_textures.GetCount() == 0 && buckets > 0) m_textures.InitHashTable(static_cast<unsigned>(buckets));
}

// Creates the loader once. If the allocation fails the pointer stays null, and LoadIcon and
// LoadText prepare the pixels themselves. The settings are copied over because the setters forward
// only to a loader that already exists.
void CBaseLayer::CreateTextureLoader() {
  if (m_pTextureLoader) return;
  m_pTextureLoader = new (std::nothrow) CTextureLoader;
  if (!m_pTextureLoader) return;
  m_pTextureLoader->SetStyleEngine(m_pStyle);
  m_pTextureLoader->SetStyleMode(m_nStyleMode);
  m_pTextureLoader->SetLayerStyle(m_nLayerStyle);
}

// Deletes the entry objects but not the GL objects they name. Freeing those is the work of
// DropGLObjects or ReleaseUnused, which must run earlier with the context current.
void CBaseLayer::FreeEntries() {
  for (auto* map : {&m_textures, &m_vertexBuffers}) {
    ForEachEntry(*map, [](const CVString&, tagTextureEntry* e) { delete e; });
    map->RemoveAll();
  }
}

VRESULT CBaseLayer::QueryInterface(const CVString&, IVInterface**) { return VI_E_NOTIMPL; }

int CBaseLayer::HitTestCompass(CVBundle*, int*, int, const CVPoint&) { return 0; }
void CBaseLayer::MouseEvent(int, int, int) {}
void CBaseLayer::SetShow(int show) { m_nShow.store(show); }
void CBaseLayer::SetDataCallback(LayerDataCallback) {}
// The value is stored as well as forwarded, so that a loader created later starts with it.
void CBaseLayer::SetStyleMode(int mode) {
  m_nStyleMode = mode;
  if (m_pTextureLoader) m_pTextureLoader->SetStyleMode(mode);
}

void CBaseLayer::SetLayerStyle(int style) {
  m_nLayerStyle = style;
  if (m_pTextureLoader) m_pTextureLoader->SetLayerStyle(style);
}
int CBaseLayer::GetStyleMode() { return m_nStyleMode; }
int CBaseLayer::StyleIndex() {
  // The map's style mode wins over the layer's own, which counts only while no map control is set.
  return StyleIndexOfMode(m_pMapControl ? m_pMapControl->GetStyleMode() : m_nStyleMode);
}
void CBaseLayer::SetName(const CVString& name) { m_strName = name; }
CVString CBaseLayer::GetName() { return m_strName; }
void CBaseLayer::SetGLContext(_zenmo_vi::CBGLContext* context) { m_pGLContext = context; }

void CBaseLayer::SetMapControl(IVMapbaseInterface* control) {
  m_pMapControl = control;
  m_dataControl.SetMapControl(control);
}

void CBaseLayer::BeginDraw() {
  // Collects the loader's finished work at the start of a frame; EndDraw closes the frame and
  // passes on the loader's result, or 0 without a loader.
  if (m_pTextureLoader) m_pTextureLoader->TakeOverFinished();
}

int CBaseLayer::EndDraw() { return m_pTextureLoader ? m_pTextureLoader->EndFrame() : 0; }

void CBaseLayer::SetUpdateFlags(int flags, int intervalMs) {
  m_nUpdateFlags.store(flags);
  m_nInterval.store(intervalMs);
}

void CBaseLayer::SetStyleEngine(IVStyleInterface* style) {
  m_pStyle = style;
  if (m_pTextureLoader) m_pTextureLoader->SetStyleEngine(style);
}

int CBaseLayer::GetUpdateReason(const CMapStatus& status) { return EvaluateUpdate(status, true); }

// Asks the same question as GetUpdateReason but changes no state, so it can be called any number
// of times without using up a reason.
bool CBaseLayer::NeedsUpdate(const CMapStatus& status) {
  const int r = EvaluateUpdate(status, false);
  return r == 1 || r == 2 || r == 4 || r == 8;
}

// With store set, the reason, the timer and the last seen map status are all written back;
// otherwise they are only read. A stored reason that is not 0 stays: nothing in this method clears
// it, so repeated calls return it again.
int CBaseLayer::EvaluateUpdate(const CMapStatus& s, bool store) {
  // A hidden layer leaves the timer and m_status alone, so movement while hidden shows up as a
  // difference once it is shown.
  if (!m_nShow.load()) return store ? m_nUpdateState.load() : 0;
  // Data that is already waiting comes before all the rules below and also leaves the timer and
  // m_status as they are.
  if (m_dataControl.HasNewData()) return kLayerUpdateDataWaiting;
  const uint32_t now = _zenmo_vi::VGetTickCount();
  const int flags = m_nUpdateFlags.load();
  const uint32_t interval = static_cast<uint32_t>(m_nInterval.load());
  const uint32_t last = m_nLastTimedReload.load();
  const bool differs = !(s == m_status);
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32. The comparison is strict, so with an interval of 500 the time has passed from 501 on.
  const bool passed = now - last > interval;

  if (!store) {
    if (m_nUpdateState.load() != 0) return 1;
    int r = 0;
    // A later match overwrites an earlier one, so 8 wins over 4 and 4 over 2. The storing path
    // below lets 2 win instead; NeedsUpdate looks just at whether there is a reason, so the
    // difference does not reach its callers.
    if ((flags & kLayerUpdateOnChange) && differs) r = 2;
    if ((flags & kLayerUpdateOnRest) && !differs && last != 0 && passed) r = 4;
    if ((flags & kLayerUpdateEveryInterval) && passed) r = 8;
    return r;
  }

  int state = m_nUpdateState.load();
  // A pending state of 1 restarts the timer for the timed modes, so their next interval counts
  // from this reload.
  if (state == 1 && (flags & (kLayerUpdateOnRest | kLayerUpdateEveryInterval))) m_nLastTimedReload.store(now);
  if (state == 0) {
    if ((flags & kLayerUpdateOnChange) && differs) {
      // A change starts the rest timer too, so a further reload can follow once the map has stood
      // still.
      if (flags & kLayerUpdateOnRest) m_nLastTimedReload.store(now);
      state = 2;
    } else {
      if (flags & kLayerUpdateOnRest) {
        if (differs) {
          m_nLastTimedReload.store(now);
          m_status = s;
        } else if (last != 0 && passed) {
          // Zero means that no rest is being waited for, so this fires once per movement. With an
          // interval of 300 and the last change at tick 1000, a still map gives 4 at tick 1301,
          // and then nothing until it moves again.
          m_nLastTimedReload.store(0);
          state = 4;
        }
      }
      // Reads the timer again instead of using passed: the branch above may have just set it to
      // now, and the difference is then 0. A timer still at 0 counts as long expired.
      if (state == 0 && (flags & kLayerUpdateEveryInterval) && now - m_nLastTimedReload.load() > interval) {
        m_nLastTimedReload.store(now);
        state = 8;
      }
    }
    m_nUpdateState.store(state);
  }
  // Stored even when a reason was already pending, so the next call compares with this status and
  // not with an older one.
  m_status = s;
  return state;
}

tagTextureEntry* CBaseLayer::LookupEntry(_zenmo_vi::CVIndexedMapStringToPtr& map, const CVString& key) {
  void* value = nullptr;
  return map.Lookup(key.GetBuffer(), value) ? static_cast<tagTextureEntry*>(value) : nullptr;
}

// Adds an empty entry under a key that must not be in the map yet, since the map stores plain
// pointers and does not free a replaced one. Returns null if memory or the map fails, with nothing
// left behind. The callers set the sizes and the use count.
tagTextureEntry* CBaseLayer::MakeEntry(_zenmo_vi::CVIndexedMapStringToPtr& map, const CVString& key) {
  auto* e = new (std::nothrow) tagTextureEntry;
  if (e && !map.SetAt(key.GetBuffer(), e)) {
    delete e;
    return nullptr;
  }
  // The map starts with 10 buckets and never grows by itself: a view of
  // thousands of labels would walk chains of hundreds of keys per lookup.
  if (e) map.GrowToFit();
  return e;
}

// Takes one use of a texture and makes its entry if needed, without uploading anything. The
// returned entry may therefore still have GL name 0, and LoadTexture has to follow. Each
// successful request needs one ReleaseTexture.
tagTextureEntry* CBaseLayer::RequestTexture(const CVString& key, tagStyleBase* record, const CVString* text,
                                            int styleMode) {
  if (key.IsEmpty()) return nullptr;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_textures, key);
  // Zero is included: an entry that was released but not yet swept is taken back into use with its
  // texture intact. A negative count goes on to be set up again below.
  if (e && e->nUseCount >= 0) {
    ++e->nUseCount;
    return e;
  }
  if (!record) return e;
  if (IsImageKind(record->nKind)) {
    auto* image = static_cast<tagStyleImage*>(record);
    // The pixels are loaded before the entry is made, so a failed load leaves no empty entry in
    // the cache.
    if (!image->bits.pBits && (!m_pStyle || !m_pStyle->LoadStyleImage(image, styleMode))) return nullptr;
    if (!e) e = MakeEntry(m_textures, key);
    if (!e) return nullptr;
    CopySizes(e, image->bits);
    e->nUseCount = 1;
    return e;
  }
  if (record->nKind != kStyleText) return e;
  if (!e) e = MakeEntry(m_textures, key);
  if (!e) return nullptr;
  // A texture that already exists has its measured size, which the estimate below would overwrite.
  if (e->nTextureName != 0) {
    e->nUseCount = 1;
    return e;
  }
  // Size estimate from the font size; lines are separated by a backslash.
  const int f = static_cast<int>(static_cast<const tagVectorTextStyle*>(record)->FontSize());
  const CVString& shown = text ? *text : key;
  int lines = 1, longest = 0, run = 0;
  for (int i = 0; i < shown.GetLength(); ++i) {
    if (shown.GetAt(i) == u'\\') {
      ++lines;
      longest = std::max(longest, run);
      run = 0;
    } else {
      ++run;
    }
  }
  // The last line has no separator after it, so its length is taken into account here.
  longest = std::max(longest, run);
  // With font size 20, "abcd" gives 80 by 20. Two lines, the longer of three characters, give 20 *
  // 3 + 10 = 70 by 20 * 2 + 10 = 50. LoadText replaces the estimate with the real size.
  if (lines == 1) {
    e->nWidth = f * longest;
    e->nHeight = f;
  } else {
    e->nWidth = f * longest + f / 2;
    e->nHeight = f * lines + f / 2;
  }
  e->nUseCount = 1;
  return e;
}

// Gets the pixels from the record itself, from the loader, or from the style engine, and uploads
// them. LoadTexture calls it with the lock held, and the entry must already exist: it is looked up
// here and not created.
tagTextureEntry* CBaseLayer::LoadIcon(const CVString& key, tagStyleImage* image, int styleMode) {
  tagTextureEntry* e = LookupEntry(m_textures, key);
  if (!image->bits.pBits && m_pTextureLoader) {
    CTextureData* data = m_pTextureLoader->Load(key, image, nullptr, 1);
    // The loader has nothing to hand over for this call, so the entry keeps its estimated or
    // earlier size.
    if (!data) return nullptr;
    if (e) {
      e->nWidth = data->nWidth;
      e->nHeight = data->nHeight;
      e->nTexWidth = data->nTexWidth;
      e->nTexHeight = data->nTexHeight;
      if (IsUploadableDepth(data->nBitsPerPixel) && data->pBits)
        _zenmo_vi::BGLCreateTextureFromBitmap(&e->nTextureName, data->nTexWidth, data->nTexHeight,
                                              data->nBitsPerPixel, data->pBits);
    }
    // The pixels belong to data, so it is released after the upload, and also when there was no
    // entry to fill.
    data->Release();
    return e && e->nTextureName != 0 ? e : nullptr;
  }
  if (!image->bits.pBits) {
    if (!m_pStyle || !m_pStyle->LoadStyleImage(image, styleMode) || !e) return e;
  }
  if (!e) return nullptr;
  CopySizes(e, image->bits);
  const tagImageBits& b = image->bits;
  if (IsUploadableDepth(b.nBitsPerPixel) && b.pBits)
    _zenmo_vi::BGLCreateTextureFromBitmap(&e->nTextureName, b.nTexWidth, b.nTexHeight, b.nBitsPerPixel, b.pBits);
  return e->nTextureName != 0 ? e : nullptr;
}

// Text is drawn at screen resolution but its sizes are kept in unscaled units. With a scale of 2,
// a font of 12 is drawn at 24, and a texture 100 pixels wide is recorded as 50. The entry must
// come from an earlier RequestTexture.
tagTextureEntry* CBaseLayer::LoadText(const CVString& key, const tagVectorTextStyle* style, const CVString* text) {
  tagTextureEntry* e = LookupEntry(m_textures, key);
  if (!e) return nullptr;
  const float scale = DpiScale();
  if (m_pTextureLoader) {
    // The loader must know the scale before Load, because the sizes it returns are divided by the
    // same scale below.
    m_pTextureLoader->SetScreenScale(scale);
    CTextureData* data =
        m_pTextureLoader->Load(key, const_cast<tagVectorTextStyle*>(style), text, 1);
    if (!data) return nullptr;
    e->nWidth = data->nWidth;
    e->nHeight = data->nHeight;
    e->nTexWidth = data->nTexWidth;
    e->nTexHeight = data->nTexHeight;
    if (data->pBits) {
      if (_zenmo_vi::BGLMipmapEnabled())
        _zenmo_vi::BGLCreateMipmapTexture(&e->nTextureName, GL_RGBA, data->nTexWidth, data->nTexHeight, GL_RGBA,
                                          GL_UNSIGNED_BYTE, data->pBits);
      else
        _zenmo_vi::BGLCreateTexture(&e->nTextureName, GL_RGBA, data->nTexWidth, data->nTexHeight, GL_RGBA,
                                    GL_UNSIGNED_BYTE, data->pBits);
    }
    data->Release();
    if (e->nTextureName == 0) return nullptr;
    // The conversion to int cuts off the fraction: 101 pixels at scale 2 become 50.
    e->nWidth = static_cast<int>(static_cast<float>(e->nWidth) / scale);
    e->nHeight = static_cast<int>(static_cast<float>(e->nHeight) / scale);
    e->nTexWidth = static_cast<int>(static_cast<float>(e->nTexWidth) / scale);
    e->nTexHeight = static_cast<int>(static_cast<float>(e->nTexHeight) / scale);
    return e;
  }
  // Without a separate text the key itself is drawn, the same choice RequestTexture makes for its
  // estimate.
  const CVString& shown = text ? *text : key;
  const unsigned fontSize = static_cast<unsigned>(static_cast<float>(style->FontSize()) * scale);
  const unsigned halo = text ? static_cast<unsigned>(static_cast<float>(style->HaloWidth()) * scale)
                             : style->HaloWidth();
  int tw = 0, th = 0, txw = 0, txh = 0;
  _zenmo_vi::BGLCreateTextTexture(&e->nTextureName, shown.GetBuffer(), fontSize, style->FontStyle(), &tw, &th, &txw,
                                  &txh, static_cast<unsigned>(style->uTextColor),
                                  static_cast<unsigned>(style->uHaloColor),
                                  static_cast<unsigned>(style->uBackgroundColor), halo);
  if (e->nTextureName == 0) return nullptr;
  e->nWidth = static_cast<int>(static_cast<float>(tw) / scale);
  e->nHeight = static_cast<int>(static_cast<float>(th) / scale);
  e->nTexWidth = static_cast<int>(static_cast<float>(txw) / scale);
  e->nTexHeight = static_cast<int>(static_cast<float>(txh) / scale);
  return e;
}

tagTextureEntry* CBaseLayer::LoadTexture(const CVString& key, tagStyleBase* record, const CVString* text,
                                         int styleMode) {
  if (key.IsEmpty() || !record) return nullptr;
  // Locks by hand because a failed lock has to end the call; the single exit below keeps each lock
  // paired with its unlock.
  if (!m_layerLock.Lock()) return nullptr;
  tagTextureEntry* r = nullptr;
  if (IsImageKind(record->nKind))
    r = LoadIcon(key, static_cast<tagStyleImage*>(record), styleMode);
  else if (record->nKind == kStyleText)
    r = LoadText(key, static_cast<const tagVectorTextStyle*>(record), text);
  else
    r = LookupEntry(m_textures, key);
  m_layerLock.Unlock();
  return r;
}

tagTextureEntry* CBaseLayer::FindTexture(const CVString& key) {
  if (key.IsEmpty()) return nullptr;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_textures, key);
  // An entry with count 0 is still cached but is reported as missing, since the next ReleaseUnused
  // may delete it. Finding a texture does not count as a use.
  return e && e->nUseCount > 0 ? e : nullptr;
}

void CBaseLayer::ReleaseTexture(const CVString& key) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_textures, key);
  // The count stops at zero, so a surplus release does no harm. The texture itself stays, and a
  // new request before the next sweep gets it back without an upload.
  if (e && e->nUseCount > 0) --e->nUseCount;
}

// Uses the bitmap for its sizes only; the pixels go to CreateTexture. If the key is already cached
// the new bitmap is ignored and one more use is counted.
tagTextureEntry* CBaseLayer::AddTexture(const CVString& key, const tagImageBits* bits) {
  if (key.IsEmpty() || !bits) return nullptr;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_textures, key);
  if (e && e->nUseCount >= 0) {
    ++e->nUseCount;
    return e;
  }
  if (!e) e = MakeEntry(m_textures, key);
  if (!e) return nullptr;
  CopySizes(e, *bits);
  e->nUseCount = 1;
  return e;
}

// Uploads pixels for an entry that AddTexture has made. An unknown key gives null and is not
// added, and the use count stays as it is.
tagTextureEntry* CBaseLayer::CreateTexture(const CVString& key, const tagImageBits* bits) {
  if (key.IsEmpty() || !bits || !bits->pBits) return nullptr;
  if (!m_layerLock.Lock()) return nullptr;
  tagTextureEntry* e = LookupEntry(m_textures, key);
  if (e) {
    CopySizes(e, *bits);
    if (IsUploadableDepth(bits->nBitsPerPixel))
      _zenmo_vi::BGLCreateTextureFromBitmap(&e->nTextureName, bits->nTexWidth, bits->nTexHeight,
                                            bits->nBitsPerPixel, bits->pBits);
    if (e->nTextureName == 0) e = nullptr;
  }
  m_layerLock.Unlock();
  return e;
}

// Returns the GL name of the buffer for this key, or 0 on failure. For a key that already has a
// buffer, data and byteSize are ignored, so different contents need a different key.
unsigned CBaseLayer::AddVertexBuffer(const CVString& key, const void* data, int byteSize) {
  if (key.IsEmpty() || byteSize == 0) return 0;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_vertexBuffers, key);
  if (e && e->nUseCount >= 0 && e->nTextureName != 0) {
    ++e->nUseCount;
    return e->nTextureName;
  }
  // Errors left by earlier calls would read as this fill's.
  _zenmo_vi::BGLClearGLErrors();
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glBufferData(GL_ARRAY_BUFFER, byteSize, data, GL_STATIC_DRAW);
  // The error check catches a buffer that has a name but got no storage, as when the driver is out
  // of memory.
  if (name != 0 && glGetError() == GL_NO_ERROR) {
    if (!e) e = MakeEntry(m_vertexBuffers, key);
    if (e) {
      e->nTextureName = name;
      e->nUseCount = 1;
      // The size is kept by GL name, so that IsVertexBufferValid can check a buffer without
      // knowing its key.
      m_bufferSizes.SetAt(name, static_cast<uint32_t>(byteSize));
      return name;
    }
  }
  if (name != 0) glDeleteBuffers(1, &name);
  // An old entry without a usable buffer is dropped along with the failed one, so the next call
  // for this key starts afresh.
  if (e) {
    m_vertexBuffers.RemoveKey(key.GetBuffer());
    delete e;
  }
  return 0;
}

unsigned CBaseLayer::FindVertexBuffer(const CVString& key) {
  if (key.IsEmpty()) return 0;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_vertexBuffers, key);
  if (!e || e->nUseCount <= 0) return 0;
  // The driver may no longer know the name, for instance after the context was lost. The entry is
  // then removed and 0 returned, which tells the caller to add the buffer again.
  if (e->nTextureName == 0 || glIsBuffer(e->nTextureName)) return e->nTextureName;
  m_bufferSizes.RemoveKey(e->nTextureName);
  m_vertexBuffers.RemoveKey(key.GetBuffer());
  delete e;
  return 0;
}

void CBaseLayer::ReleaseVertexBuffer(const CVString& key) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_layerLock);
  tagTextureEntry* e = LookupEntry(m_vertexBuffers, key);
  if (e && e->nUseCount > 0) --e->nUseCount;
}

// True only for a buffer this layer created with exactly this size. It asks the layer's own table
// and makes no GL call.
bool CBaseLayer::IsVertexBufferValid(unsigned buffer, unsigned byteSize, const char*, int) {
  CVMutexGuard g(m_layerLock);
  uint32_t size = 0;
  return m_bufferSizes.Lookup(buffer, size) && size == byteSize;
}

// Sweeps both caches for entries whose count is exactly 0; negative counts are left alone. Until
// the keys are removed the maps point at deleted entries, which the lock hides from other threads.
void CBaseLayer::ReleaseUnused() {
  CVMutexGuard g(m_layerLock);
  std::vector<CVString> unused;
  ForEachEntry(m_textures, [&](const CVString& key, tagTextureEntry* e) {
    if (e->nUseCount != 0) return;
    if (e->nTextureName != 0 && glIsTexture(e->nTextureName)) glDeleteTextures(1, &e->nTextureName);
    delete e;
    unused.push_back(key);
  });
  for (const CVString& k : unused) m_textures.RemoveKey(k.GetBuffer());
  unused.clear();
  ForEachEntry(m_vertexBuffers, [&](const CVString& key, tagTextureEntry* e) {
    if (e->nUseCount != 0) return;
    if (e->nTextureName != 0) {
      // The recorded size has to go together with the buffer, because GL may give the same name to
      // a new buffer of another size.
      m_bufferSizes.RemoveKey(e->nTextureName);
      glDeleteBuffers(1, &e->nTextureName);
    }
    delete e;
    unused.push_back(key);
  });
  for (const CVString& k : unused) m_vertexBuffers.RemoveKey(k.GetBuffer());
}

// Takes the entry out of the cache without deleting it: the caller becomes the owner of the entry
// and of the GL texture it names. It does not lock by itself.
tagTextureEntry* CBaseLayer::DetachTexture(const CVString& key) {
  tagTextureEntry* e = LookupEntry(m_textures, key);
  if (e) m_textures.RemoveKey(key.GetBuffer());
  return e;
}

// Drops all uses at once, so the next ReleaseUnused deletes every texture that has not been
// requested again by then. Like DetachTexture, it takes no lock.
void CBaseLayer::ZeroTextureUses() {
  ForEachEntry(m_textures, [](const CVString&, tagTextureEntry* e) {
    if (e->nUseCount > 0) e->nUseCount = 0;
  });
}

// Deletes the GL objects but keeps the entries with their keys and counts, so users keep their
// claims. A name of 0 makes LoadTexture create the texture again, and AddVertexBuffer refills such
// an entry and starts its count at 1.
void CBaseLayer::DropGLObjects() {
  CVMutexGuard g(m_layerLock);
  ForEachEntry(m_textures, [](const CVString&, tagTextureEntry* e) {
    if (e->nTextureName != 0 && glIsTexture(e->nTextureName)) glDeleteTextures(1, &e->nTextureName);
    e->nTextureName = 0;
    e->arrValues.SetSize(0, -1);
  });
  ForEachEntry(m_vertexBuffers, [&](const CVString&, tagTextureEntry* e) {
    if (e->nTextureName != 0) {
      m_bufferSizes.RemoveKey(e->nTextureName);
      glDeleteBuffers(1, &e->nTextureName);
    }
    e->nTextureName = 0;
  });
}

// Counts the cached entries, including those released but not yet swept.
int CBaseLayer::GetTextureCount() {
  CVMutexGuard g(m_layerLock);
  return m_textures.GetCount();
}

int CBaseLayer::GetVertexBufferCount() {
  CVMutexGuard g(m_layerLock);
  return m_vertexBuffers.GetCount();
}

}  // namespace _zenmo_framework
