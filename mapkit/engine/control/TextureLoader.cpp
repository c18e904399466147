/*
 * Makes the pixels of icons and texts on a background queue and hands them over by key. Load
 * answers from the map of finished data or queues a task; the task's result enters a ring through
 * PutFinished, TakeOverFinished moves it into the map, and EndFrame drops what is no longer asked
 * for. The link's lock guards the ring, its indices and the generation, while the task list and
 * the map have no lock and must stay on the drawing thread. Flush raises the generation, so
 * results of older tasks are discarded wherever they are.
 */
#include "mapkit/engine/control/TextureLoader.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <set>

#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

namespace {

std::mutex& QueueLock() {
  static std::mutex lock;
  return lock;
}

_zenmo_vi::CVSerialQueue*& QueueSlot() {
  static _zenmo_vi::CVSerialQueue* queue = nullptr;
  return queue;
}

// The links of living loaders, so that a stop of the queue can wake their
// waiting hand-overs. Taken before a link's own lock.
std::mutex& LinksLock() {
  static std::mutex lock;
  return lock;
}

// The set holds no references of its own; a loader must take its link out before releasing it.
std::set<CTextureLoaderLink*>& Links() {
  static std::set<CTextureLoaderLink*> links;
  return links;
}

// Non-zero while the queue stops: hand-overs give up instead of waiting for
// a frame that the stopping thread may be the one to draw.
std::atomic<int> g_nQueueStopping{0};

// Finding or making the queue and adding the task happen under one lock. StopQueue empties the
// slot under the same lock, so a task cannot land in a queue that is being deleted.
void AddToQueue(_zenmo_vi::CVTask* task) {
  std::lock_guard<std::mutex> g(QueueLock());
  if (!QueueSlot()) QueueSlot() = new _zenmo_vi::CVSerialQueue;
  QueueSlot()->AddTask(task);
}

// Cuts off the fraction and clamps to a byte: 30 at scale 1.5 gives 45, 200 at scale 2 gives 255,
// and a negative result gives 0.
uint32_t ScaledByte(unsigned value, float scale) {
  const float v = static_cast<float>(value) * scale;
  return v >= 255 ? 255u : v > 0 ? static_cast<uint32_t>(v) : 0u;
}

}  // namespace

CTextureData::~CTextureData() { _zenmo_vi::CVMem::Deallocate(pBits); }

// The closed flag is tested and the count raised under one lock, so the loader's destructor either
// sees this task inside or keeps it out.
CTextureLoader* CTextureLoaderLink::Enter() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_bClosed || !m_pLoader) return nullptr;
  ++m_nInside;
  return m_pLoader;
}

void CTextureLoaderLink::Leave() {
  std::lock_guard<std::mutex> g(m_lock);
  --m_nInside;
  // The same condition serves the destructor and waiting hand-overs, so all waiters are woken and
  // test their own condition.
  m_changed.notify_all();
}

CTDataLoaderTask::CTDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation)
    : m_pLink(link), m_strKey(key), m_nGeneration(generation) {
  // The reference is to the link, not the loader: a task that starts after its loader has gone
  // still has a valid link, and Enter answers null.
  m_pLink->AddRef();
}

CTDataLoaderTask::~CTDataLoaderTask() { m_pLink->Release(); }

// The generation stamped here is the one from when the task was made, which lets a result that
// crosses a flush be recognised. The caller keeps its own reference either way.
void CTDataLoaderTask::Deliver(CTextureLoader* loader, CTextureData* data) {
  data->strKey = m_strKey;
  data->nGeneration = m_nGeneration;
  if (!IsCancelled()) loader->PutFinished(this, data);
}

// Text and style values are copied, because the task runs later and keeps no pointer to the
// caller's record.
CTextDataLoaderTask::CTextDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation,
                                         const tagVectorTextStyle& style, const CVString* text)
    : CTDataLoaderTask(link, key, generation),
      m_strText(text ? *text : CVString()),
      m_uHead(style.uHead),
      m_nKind(style.nKind),
      m_uTextColor(style.uTextColor),
      m_uHaloColor(style.uHaloColor),
      m_uBackgroundColor(style.uBackgroundColor),
      m_uStyle(style.uStyle) {}

void CTextDataLoaderTask::Run() {
  CTextureLoader* loader = m_pLink->Enter();
  if (!loader) return;
  const float s = loader->GetScreenScale();
  _zenmo_vi::BGLTextStyle style;
  // The lowest and highest bytes are scaled, the second is copied, and the third is not passed on;
  // the highest moves down to bits 16 to 23. At scale 2, 0x0A00010C becomes 0x00140118.
  style.packed = ScaledByte(m_uStyle & 0xFF, s) | (((m_uStyle >> 8) & 0xFF) << 8) |
                 (ScaledByte((m_uStyle >> 24) & 0xFF, s) << 16);
  style.textColor = m_uTextColor;
  style.haloColor = m_uHaloColor;
  style.backgroundColor = m_uBackgroundColor;
  int size[2] = {0, 0}, texture[2] = {0, 0};
  const CVString& shown = m_strText.IsEmpty() ? m_strKey : m_strText;
  unsigned char* bitmap = _zenmo_vi::BGLRenderStyledText(shown.GetBuffer(), &style, size, texture);
  if (bitmap) {
    auto* data = new (std::nothrow) CTextureData;
    if (data) {
      data->AddRef();
      data->nWidth = size[0];
      data->nHeight = size[1];
      data->nTexWidth = texture[0];
      data->nTexHeight = texture[1];
      data->nBitsPerPixel = 32;
      data->pBits = bitmap;
      Deliver(loader, data);
      // If the ring did not take the data, this drops the last reference, and the bitmap is freed
      // with it.
      data->Release();
    } else {
      // No data object exists to own the bitmap, so it is freed here.
      _zenmo_vi::CVMem::Deallocate(bitmap);
    }
  }
  m_pLink->Leave();
}

CIconDataLoaderTask::CIconDataLoaderTask(CTextureLoaderLink* link, const CVString& key, uint32_t generation,
                                         const tagStyleImage& image)
    : CTDataLoaderTask(link, key, generation) {
  m_image.uHead = image.uHead;
  m_image.nKind = image.nKind;
  m_image.uReserved = image.uReserved;
  m_image.strName = image.strName;
  // Sizes are copied but the pixel pointer is not; the task gets its own pixels when Run loads the
  // image.
  m_image.bits.nWidth = image.bits.nWidth;
  m_image.bits.nHeight = image.bits.nHeight;
  m_image.bits.nTexWidth = image.bits.nTexWidth;
  m_image.bits.nTexHeight = image.bits.nTexHeight;
  m_image.bits.nBitsPerPixel = image.bits.nBitsPerPixel;
  m_image.uColor = image.uColor;
  m_image.bStretch = image.bStretch;
  m_image.stretchLeft = image.stretchLeft;
  m_image.stretchRight = image.stretchRight;
  m_image.stretchTop = image.stretchTop;
  m_image.stretchBottom = image.stretchBottom;
  m_image.fScreenScale = image.fScreenScale;
  m_image.fIconScale = image.fIconScale;
  m_image.nStyleMode = image.nStyleMode;
  m_image.nValue = image.nValue;
  m_image.nLast = image.nLast;
  m_image.nGap = image.nGap;
}

void CIconDataLoaderTask::Run() {
  CTextureLoader* loader = m_pLink->Enter();
  if (!loader) return;
  IVStyleInterface* style = loader->GetStyleEngine();
  if (style && style->LoadStyleImage(&m_image, 0) && m_image.bits.pBits) {
    auto* data = new (std::nothrow) CTextureData;
    if (data) {
      data->AddRef();
      data->nWidth = m_image.bits.nWidth;
      data->nHeight = m_image.bits.nHeight;
      data->nTexWidth = m_image.bits.nTexWidth;
      data->nTexHeight = m_image.bits.nTexHeight;
      data->nBitsPerPixel = m_image.bits.nBitsPerPixel;
      data->pBits = m_image.bits.pBits;  // taken over from the request
      // Leaves the pixels with a single owner, the data object, whose destructor frees them.
      m_image.bits.pBits = nullptr;
      Deliver(loader, data);
      data->Release();
    }
  }
  m_pLink->Leave();
}

CTextureLoader::CTextureLoader() : m_mapFinished(10), m_pLink(new CTextureLoaderLink(this)) {
  m_mapFinished.InitHashTable(10);
  m_pLink->AddRef();
  std::lock_guard<std::mutex> g(LinksLock());
  Links().insert(m_pLink);
}

CTextureLoader::~CTextureLoader() {
  {
    // Leaving the set first keeps StopQueue from reaching a link whose loader is going away.
    std::lock_guard<std::mutex> g(LinksLock());
    Links().erase(m_pLink);
  }
  // Cancels the tasks and wakes a hand-over waiting for a slot; without that, the wait below for
  // tasks still inside might not end.
  Flush();
  {
    std::unique_lock<std::mutex> g(m_pLink->m_lock);
    m_pLink->m_bClosed = true;
    m_pLink->m_changed.notify_all();
    // The wait gives up the lock while it sleeps, so tasks inside can finish and call Leave.
    // Afterwards nobody can enter, and the ring can be emptied.
    m_pLink->m_changed.wait(g, [this] { return m_pLink->m_nInside == 0; });
    m_pLink->m_pLoader = nullptr;
    for (auto*& slot : m_ring) {
      if (slot) slot->Release();
      slot = nullptr;
    }
  }
  // Done after the lock's scope has ended, because this may destroy the link together with its
  // mutex. Tasks still queued keep it alive.
  m_pLink->Release();
}

void CTextureLoader::StartQueue() {
  std::lock_guard<std::mutex> g(QueueLock());
  if (!QueueSlot()) QueueSlot() = new _zenmo_vi::CVSerialQueue;
}

void CTextureLoader::StopQueue() {
  _zenmo_vi::CVSerialQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> g(QueueLock());
    queue = QueueSlot();
    QueueSlot() = nullptr;
  }
  // The slot is already empty and its lock free, so a Load during the stop makes a new queue
  // instead of blocking until the old one has ended.
  if (!queue) return;
  // The queue's end waits for its running task: a hand-over waiting for a
  // free slot gives up (its data dropped) instead of waiting for a frame.
  ++g_nQueueStopping;
  {
    std::lock_guard<std::mutex> g(LinksLock());
    for (CTextureLoaderLink* link : Links()) {
      // Taking each link's lock avoids a lost wake-up: a hand-over either sees the raised count
      // before it sleeps or is already asleep and gets the notice.
      std::lock_guard<std::mutex> l(link->m_lock);
      link->m_changed.notify_all();
    }
  }
  delete queue;
  --g_nQueueStopping;
}

// Looks for finished data first, then for a running task, and only then queues a new one, so
// repeated calls for a key do not pile up tasks. Without a record it only looks up. A task that
// ended without data is not remembered: once EndFrame has removed it, the next call tries again.
CTextureData* CTextureLoader::Load(const CVString& key, tagStyleBase* record, const CVString* text, int remove) {
  if (key.IsEmpty()) return nullptr;
  if (CTextureData* data = Take(key, remove)) return data;
  if (IsLoading(key)) {
    m_nPending = 1;
    return nullptr;
  }
  if (!record) return nullptr;
  uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> g(m_pLink->m_lock);
    generation = m_nGeneration;
  }
  CTDataLoaderTask* task = nullptr;
  if (record->nKind == kStylePointIcon || record->nKind == kStyleArrowImage) {
    task = new (std::nothrow) CIconDataLoaderTask(m_pLink, key, generation, *static_cast<tagStyleImage*>(record));
  } else if (record->nKind == kStyleText) {
    task = new (std::nothrow)
        CTextDataLoaderTask(m_pLink, key, generation, *static_cast<tagVectorTextStyle*>(record), text);
  } else {
    return nullptr;
  }
  m_nPending = 1;
  if (!task) return nullptr;
  // This reference belongs to the task list; EndFrame or Flush gives it back.
  task->AddRef();
  m_arrTasks.Add(task);
  AddToQueue(task);
  return nullptr;
}

// The added reference is the caller's. With remove set, the map's reference goes too; otherwise
// the entry stays and its age drops by one, which offsets the next EndFrame. An entry taken every
// frame swings between 0 and 1 and is kept.
CTextureData* CTextureLoader::Take(const CVString& key, int remove) {
  void* value = nullptr;
  if (key.IsEmpty() || !m_mapFinished.Lookup(key.GetBuffer(), value) || !value) return nullptr;
  auto* data = static_cast<CTextureData*>(value);
  data->AddRef();
  if (remove) {
    m_mapFinished.RemoveKey(key.GetBuffer());
    data->Release();
  } else if (data->nAge > 0) {
    --data->nAge;
  }
  return data;
}

// A task that is done still counts until EndFrame removes it. Its data must then be taken over
// before the next Load, or the key would be queued a second time.
bool CTextureLoader::IsLoading(const CVString& key) {
  for (int i = 0; i < m_arrTasks.GetSize(); ++i)
    if (!m_arrTasks[i]->IsCancelled() && m_arrTasks[i]->GetKey() == key) return true;
  return false;
}

// Takes over the caller's reference. An older entry under the key is released first; if storing
// fails, the key is removed as well, so the map cannot keep a pointer to released data.
void CTextureLoader::File(CTextureData* data) {
  void* old = nullptr;
  const CVString key = data->strKey;
  if (m_mapFinished.Lookup(key.GetBuffer(), old) && old) static_cast<CTextureData*>(old)->Release();
  data->strKey = CVString();
  data->nAge = 0;
  if (!m_mapFinished.SetAt(key.GetBuffer(), data)) {
    m_mapFinished.RemoveKey(key.GetBuffer());
    data->Release();
  }
}

// Slots are emptied under the lock, but filing happens after it, so the queue's thread is held up
// only briefly. Each slot is taken at most once, so the local array is large enough.
void CTextureLoader::TakeOverFinished() {
  CTextureData* taken[kRingSize];
  int n = 0;
  uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> g(m_pLink->m_lock);
    generation = m_nGeneration;
    const int w = m_nWriteIndex % kRingSize;
    auto takeSlot = [&](int i) {
      if (m_ring[i]) taken[n++] = m_ring[i];
      m_ring[i] = nullptr;
    };
    // Equal indices mean either empty or full; a filled slot at the read index tells that it is
    // full.
    if (w == m_nReadIndex && m_ring[m_nReadIndex]) {
      // A full ring: the write index came round to the read index.
      for (int k = 0; k < kRingSize; ++k) takeSlot((m_nReadIndex + k) % kRingSize);
    } else {
      // The filled part wraps round the end: with read 97 and write 2, slots 97 to 99 are taken
      // first, then 0 and 1, and the read index ends at 2.
      if (w < m_nReadIndex) {
        for (int i = m_nReadIndex; i < kRingSize; ++i) takeSlot(i);
        m_nReadIndex = 0;
      }
      for (int i = m_nReadIndex; i < w; ++i) takeSlot(i);
      m_nReadIndex = w;
    }
    m_pLink->m_changed.notify_all();
  }
  for (int i = 0; i < n; ++i) {
    // Data of a task made before the last flush belongs to the old style.
    if (taken[i]->nGeneration != generation) {
      taken[i]->Release();
      continue;
    }
    File(taken[i]);  // the ring's reference becomes the map's
  }
  m_nPending = 0;
}

int CTextureLoader::EndFrame() {
  // Runs backwards, so that RemoveAt does not shift entries still to be visited.
  for (int i = m_arrTasks.GetSize() - 1; i >= 0; --i) {
    const int state = m_arrTasks[i]->GetState();
    if (state == _zenmo_vi::CVTask::kDone || state == _zenmo_vi::CVTask::kCancelled) {
      m_arrTasks[i]->Release();
      m_arrTasks.RemoveAt(i);
    }
  }
  if (m_mapFinished.GetCount() > 0) {
    // Keys are collected first and removed afterwards, so the map does not change while it is
    // being walked.
    _zenmo_vi::CVArray<CVString> dead;
    _zenmo_vi::POSITION pos = m_mapFinished.GetStartPosition();
    while (pos) {
      CVString key;
      void* value = nullptr;
      m_mapFinished.GetNextAssoc(pos, key, value);
      auto* data = static_cast<CTextureData*>(value);
      // Data filed at age 0 and never taken reaches 3 at the third EndFrame and is dropped.
      if (data && ++data->nAge > 2) dead.Add(key);
    }
    for (int i = 0; i < dead.GetSize(); ++i) {
      void* value = nullptr;
      if (m_mapFinished.Lookup(dead[i].GetBuffer(), value) && value) static_cast<CTextureData*>(value)->Release();
      m_mapFinished.RemoveKey(dead[i].GetBuffer());
    }
  }
  // Answers 1 when a Load since the last reset found its data not ready, and starts the next frame
  // at 0.
  const int pending = m_nPending;
  m_nPending = 0;
  return pending;
}

void CTextureLoader::SetStyleMode(int mode) {
  // An unchanged value must not reach Flush, which would throw away all finished data and running
  // work.
  if (mode == m_nStyleMode) return;
  m_nStyleMode = mode;
  Flush();
}

void CTextureLoader::SetLayerStyle(int style) {
  if (style == m_nLayerStyle) return;
  m_nLayerStyle = style;
  Flush();
}

void CTextureLoader::Flush() {
  for (int i = 0; i < m_arrTasks.GetSize(); ++i) {
    m_arrTasks[i]->Cancel();
    m_arrTasks[i]->Release();
  }
  m_arrTasks.RemoveAll();
  _zenmo_vi::POSITION pos = m_mapFinished.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    m_mapFinished.GetNextAssoc(pos, key, value);
    if (value) static_cast<CTextureData*>(value)->Release();
  }
  m_mapFinished.RemoveAll();
  std::lock_guard<std::mutex> g(m_pLink->m_lock);
  // A task already running cannot be called back; its older generation makes PutFinished refuse
  // the result.
  ++m_nGeneration;
  // Filled slots follow each other from the read index, so the first empty one ends the loop, with
  // the read index level with the write index.
  for (int k = 0; k < kRingSize && m_ring[m_nReadIndex]; ++k) {
    m_ring[m_nReadIndex]->Release();
    m_ring[m_nReadIndex] = nullptr;
    m_nReadIndex = (m_nReadIndex + 1) % kRingSize;
  }
  // Waiting hand-overs of cancelled tasks give up.
  m_pLink->m_changed.notify_all();
}

void CTextureLoader::PutFinished(CTDataLoaderTask* task, CTextureData* data) {
  if (!task || !data) return;
  std::unique_lock<std::mutex> g(m_pLink->m_lock);
  m_pLink->m_changed.wait(g, [&] {
    return !m_ring[m_nWriteIndex % kRingSize] || task->IsCancelled() || m_pLink->m_bClosed ||
           g_nQueueStopping.load() > 0;
  });
  // The wait can end for several reasons, so each is tested again. The slot is included because a
  // stopping queue ends the wait even while the ring is full; data is stored only in an empty
  // slot.
  if (task->IsCancelled() || m_pLink->m_bClosed || task->GetGeneration() != m_nGeneration ||
      m_ring[m_nWriteIndex % kRingSize])
    return;
  // The ring's own reference; the task still releases the one it holds.
  data->AddRef();
  m_ring[m_nWriteIndex % kRingSize] = data;
  m_nWriteIndex = (m_nWriteIndex + 1) % kRingSize;
}

int CTextureLoader::GetReadIndex() {
  std::lock_guard<std::mutex> g(m_pLink->m_lock);
  return m_nReadIndex;
}

int CTextureLoader::GetRingCount() {
  std::lock_guard<std::mutex> g(m_pLink->m_lock);
  return static_cast<int>(std::count_if(std::begin(m_ring), std::end(m_ring), [](auto* d) { return d != nullptr; }));
}

bool CTextureLoader::IsQueueBusy() {
  std::lock_guard<std::mutex> g(QueueLock());
  return QueueSlot() && QueueSlot()->IsBusy();
}

int CTextureLoader::GetWriteIndex() {
  std::lock_guard<std::mutex> g(m_pLink->m_lock);
  return m_nWriteIndex;
}

}  // namespace _zenmo_framework
