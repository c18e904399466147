// The base of every map layer: identity and switches, the update test, the
// layer data swap, and the per-layer caches of GL textures and vertex
// buffers by key with use counts.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/DataControl.h"
#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/vi/vos/vbase/VIndexedMap.h"

namespace _zenmo_vi {
class CBGLContext;
}

namespace _zenmo_framework {

using _zenmo_vi::CVString;

class IVMapDataengineInterface;
class CTextureLoader;

// LayerUpdateFlags.
constexpr int kLayerUpdateOnChange = 2;
constexpr int kLayerUpdateOnRest = 4;
constexpr int kLayerUpdateEveryInterval = 8;
// Update reasons beyond the flags.
constexpr int kLayerUpdateForced = 1;
constexpr int kLayerUpdateDataWaiting = 16;

// One texture of a layer, or one vertex buffer (name and use count only).
struct tagTextureEntry {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nTexWidth = 0;
  int32_t nTexHeight = 0;
  uint32_t nTextureName = 0;
  _zenmo_vi::CVArray<uint16_t> arrValues;
  int32_t nUseCount = 0;
};

class CBaseLayer : public IVInterface {
 public:
  CBaseLayer();
  ~CBaseLayer() override;
  CBaseLayer(const CBaseLayer&) = delete;
  CBaseLayer& operator=(const CBaseLayer&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  // Nonzero asks for a further frame.
  virtual int Draw(const CMapStatus& status, int pass) = 0;
  // Rebuilds the layer data on the data thread; nonzero asks for a redraw.
  virtual int Update(const CMapStatus& status) = 0;
  virtual int GetUpdateReason(const CMapStatus& status);
  virtual bool NeedsUpdate(const CMapStatus& status);
  virtual void LayerCommand(int a, int b, int c) = 0;
  virtual int HitTest(CVBundle* result, const CVPoint& mapPoint, int radius) = 0;
  virtual int HitTestCompass(CVBundle* result, int* out, int radius, const CVPoint& screenPoint);
  virtual void ClearData() = 0;
  virtual void MouseEvent(int x, int y, int type);
  virtual void SetShow(int show);
  virtual void SetDataCallback(LayerDataCallback callback);
  virtual void SetStyleMode(int mode);
  virtual void SetLayerStyle(int style);
  virtual int GetStyleMode();
  virtual void SetName(const CVString& name);
  virtual CVString GetName();
  virtual void SetGLContext(_zenmo_vi::CBGLContext* context);
  virtual void SetMapControl(IVMapbaseInterface* control);
  // The caller's source position is accepted for the interface and not used.
  virtual bool IsVertexBufferValid(unsigned buffer, unsigned byteSize, const char* file, int line);
  virtual void BeginDraw();
  virtual int EndDraw();

  void SetUpdateFlags(int flags, int intervalMs);
  // The map control's style mode index (0 to 5), which the style engine's
  // GetStyle and LoadStyleImage take (the layer's own mode without one).
  int StyleIndex();
  void SetStyleEngine(IVStyleInterface* style);
  void SetDataEngine(IVMapDataengineInterface* engine) { m_pDataEngine = engine; }

  // Registers a use of the key's texture (an icon or a text), creating its
  // entry; null for an empty key or an icon that cannot be loaded.
  tagTextureEntry* RequestTexture(const CVString& key, tagStyleBase* record, const CVString* text, int styleMode);
  // Makes the entry's GL texture (GL thread).
  tagTextureEntry* LoadTexture(const CVString& key, tagStyleBase* record, const CVString* text, int styleMode);
  // The entry while it has a use.
  tagTextureEntry* FindTexture(const CVString& key);
  // One use less, never below 0.
  void ReleaseTexture(const CVString& key);
  // An image tile's entry with one more use; no GL texture is made.
  tagTextureEntry* AddTexture(const CVString& key, const tagImageBits* bits);
  // The image tile's GL texture (GL thread); the use count is kept.
  tagTextureEntry* CreateTexture(const CVString& key, const tagImageBits* bits);
  // The key's GL buffer filled with the data, or one more use of it; 0 on
  // failure (GL thread).
  unsigned AddVertexBuffer(const CVString& key, const void* data, int byteSize);
  unsigned FindVertexBuffer(const CVString& key);
  void ReleaseVertexBuffer(const CVString& key);
  // Deletes the textures and buffers no one uses (GL thread).
  void ReleaseUnused();
  // Forgets every GL name after the context was recreated (GL thread).
  void DropGLObjects();

  int IsShown() const { return m_nShow.load(); }
  int GetUpdateState() const { return m_nUpdateState.load(); }
  void SetUpdateState(int state) { m_nUpdateState.store(state); }
  int GetPickable() const { return m_nPick.load(); }
  void SetPickable(int pick) { m_nPick.store(pick); }
  // Makes the next data-thread pass rebuild the layer (forced load).
  void MarkForReload() {
    m_dataControl.ResetNewDataFlag();
    m_nUpdateState.store(1);
  }
  int GetUpdateFlags() const { return m_nUpdateFlags.load(); }
  int GetInterval() const { return m_nInterval.load(); }
  IVStyleInterface* GetStyleEngine() const { return m_pStyle; }
  IVMapDataengineInterface* GetDataEngine() const { return m_pDataEngine; }
  _zenmo_vi::CBGLContext* GetGLContext() const { return m_pGLContext; }
  IVMapbaseInterface* GetMapControl() const { return m_pMapControl; }
  int GetLayerStyle() const { return m_nLayerStyle; }
  int GetTextureCount();
  int GetVertexBufferCount();
  CTextureLoader* GetTextureLoader() const { return m_pTextureLoader; }
  // The status of the last update test (centre and overlook for picking).
  const CMapStatus& GetLayerStatus() const { return m_status; }

  // Guards the texture map, the vertex-buffer map and the buffer sizes.
  _zenmo_vi::CVMutex m_layerLock;
  CDataControl m_dataControl;

 protected:
  // For the layers that count references.
  std::atomic<int> m_nRefCount{0};
  CTextureLoader* m_pTextureLoader = nullptr;
  // For the layers that load textures off the GL thread (their constructors).
  void CreateTextureLoader();
  // Hash buckets of the (still empty) texture map, for layers with many labels.
  void SetTextureHashSize(int buckets);
  // Both with m_layerLock held. Takes the key's texture entry out of the
  // map (null when absent); the caller owns it.
  tagTextureEntry* DetachTexture(const CVString& key);
  // Sets every used texture's count to 0, so ReleaseUnused deletes it.
  void ZeroTextureUses();

 private:
  // Shared by both update tests; store says whether the test may change the
  // layer (GetUpdateReason) or only looks (NeedsUpdate).
  int EvaluateUpdate(const CMapStatus& status, bool store);
  tagTextureEntry* LookupEntry(_zenmo_vi::CVIndexedMapStringToPtr& map, const CVString& key);
  tagTextureEntry* MakeEntry(_zenmo_vi::CVIndexedMapStringToPtr& map, const CVString& key);
  tagTextureEntry* LoadIcon(const CVString& key, tagStyleImage* image, int styleMode);
  tagTextureEntry* LoadText(const CVString& key, const tagVectorTextStyle* style, const CVString* text);
  void FreeEntries();

  std::atomic<int> m_nUpdateFlags{0};
  _zenmo_vi::CVIndexedMapStringToPtr m_textures;
  _zenmo_vi::CVIndexedMapStringToPtr m_vertexBuffers;
  _zenmo_vi::CVMapULongToULong m_bufferSizes;
  std::atomic<int> m_nShow{1};
  std::atomic<int> m_nUpdateState{0};
  std::atomic<int> m_nPick{0};
  CMapStatus m_status;
  std::atomic<int> m_nInterval{0};
  std::atomic<uint32_t> m_nLastTimedReload{0};
  IVStyleInterface* m_pStyle = nullptr;
  IVMapDataengineInterface* m_pDataEngine = nullptr;
  CVString m_strName;
  int m_nStyleMode = 1;
  int m_nLayerStyle = 0;
  _zenmo_vi::CBGLContext* m_pGLContext = nullptr;
  IVMapbaseInterface* m_pMapControl = nullptr;
};

}  // namespace _zenmo_framework
