// The texture loader of the label layers: icon decoding and text rendering
// run as tasks on one process-wide serial queue; finished pixels come back
// through a ring of 100 slots and are filed by key at the start of a later
// frame, where the layer's LoadTexture takes and uploads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VSerialQueue.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

class CTextureLoader;

// Pixels of one icon or text on their way to a texture.
class CTextureData : public _zenmo_vi::CVRefCount<CTextureData> {
 public:
  CTextureData() = default;
  ~CTextureData() override;

  CVString strKey;  // while travelling through the ring
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nTexWidth = 0;
  int32_t nTexHeight = 0;
  int32_t nBitsPerPixel = 32;
  uint8_t* pBits = nullptr;  // owned (CVMem)
  int32_t nAge = 0;
  uint32_t nGeneration = 0;  // the loader's flush generation when its task was made
};

// What a task shares with its loader. Counted, so it outlives the loader;
// the loader closes it on destruction and waits until no task is inside.
// Also guards the ring.
class CTextureLoaderLink : public _zenmo_vi::CVRefCount<CTextureLoaderLink> {
 public:
  explicit CTextureLoaderLink(CTextureLoader* loader) : m_pLoader(loader) {}
  // The loader while it is open; Leave must follow a non-null answer.
  CTextureLoader* Enter();
  void Leave();

  std::mutex m_lock;
  plat::CondVar m_changed;
  CTextureLoader* m_pLoader;
  bool m_bClosed = false;
  int m_nInside = 0;
};

class CTDataLoaderTask : public _zenmo_vi::CVTask {
 public:
  CTDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation);
  ~CTDataLoaderTask() override;

  const CVString& GetKey() const { return m_strKey; }
  uint32_t GetGeneration() const { return m_nGeneration; }

 protected:
  // Hands the data to the loader (it takes its own reference).
  void Deliver(CTextureLoader* loader, CTextureData* data);

  CTextureLoaderLink* m_pLink;
  CVString m_strKey;
  uint32_t m_nGeneration;
};

class CTextDataLoaderTask : public CTDataLoaderTask {
 public:
  CTextDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation,
                      const tagVectorTextStyle& style, const CVString* text);
  void Run() override;

 private:
  CVString m_strText;  // empty: the key is the text
  uint32_t m_uHead;
  int32_t m_nKind;
  uint64_t m_uTextColor;
  uint64_t m_uHaloColor;
  uint64_t m_uBackgroundColor;
  uint32_t m_uStyle;
};

class CIconDataLoaderTask : public CTDataLoaderTask {
 public:
  CIconDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation,
                      const tagStyleImage& image);
  void Run() override;

 private:
  tagStyleImage m_image;  // the request without pixels
};

class CTextureLoader {
 public:
  static constexpr int kRingSize = 100;

  CTextureLoader();
  // Flushes, then waits until none of its tasks is running.
  ~CTextureLoader();
  CTextureLoader(const CTextureLoader&) = delete;
  CTextureLoader& operator=(const CTextureLoader&) = delete;

  // GL thread. A counted reference the caller releases, or null while the
  // data is loading (a task is queued for a new key).
  CTextureData* Load(const CVString& key, tagStyleBase* record, const CVString* text, int remove);
  CTextureData* Take(const CVString& key, int remove);
  bool IsLoading(const CVString& key);
  void TakeOverFinished();
  int EndFrame();
  void SetStyleMode(int mode);
  void SetLayerStyle(int style);
  void Flush();

  // The queue's thread: files the data into the ring, waiting while the
  // slot is taken; gives up (releasing nothing of the caller's) once the
  // task is cancelled, the loader closes or the queue stops.
  void PutFinished(CTDataLoaderTask* task, CTextureData* data);

  void SetStyleEngine(IVStyleInterface* style) { m_pStyle.store(style); }
  IVStyleInterface* GetStyleEngine() const { return m_pStyle.load(); }
  void SetScreenScale(float scale) { m_fScreenScale.store(scale); }
  float GetScreenScale() const { return m_fScreenScale.load(); }
  int GetPendingTaskCount() const { return m_arrTasks.GetSize(); }
  int GetFinishedCount() const { return m_mapFinished.GetCount(); }
  int GetReadIndex();
  int GetWriteIndex();
  int GetRingCount();  // filled slots
  // True while a task added to the process-wide queue has not ended.
  static bool IsQueueBusy();

  // The process-wide queue of every loader: made at engine start and ended
  // at its stop; a loader used without a start makes it. The stop skips
  // tasks not started and waits for the running one, whose hand-over gives
  // up rather than wait for a frame; the loaders stay usable (a later load
  // makes a new queue).
  static void StartQueue();
  static void StopQueue();

 private:
  friend class CTextureLoaderTest;
  void File(CTextureData* data);

  int32_t m_nLayerStyle = 0;
  int32_t m_nStyleMode = 1;
  std::atomic<float> m_fScreenScale{1.0f};
  int32_t m_nPending = 0;
  std::atomic<IVStyleInterface*> m_pStyle{nullptr};
  _zenmo_vi::CVArray<CTDataLoaderTask*> m_arrTasks;
  _zenmo_vi::CVMapStringToPtr m_mapFinished;
  // Ring, indices and generation: under m_pLink->m_lock.
  int32_t m_nReadIndex = 0;
  int32_t m_nWriteIndex = 0;
  CTextureData* m_ring[kRingSize] = {};
  uint32_t m_nGeneration = 0;
  CTextureLoaderLink* m_pLink;
};

}  // namespace _zenmo_framework
