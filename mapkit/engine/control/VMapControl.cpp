/*
 * Builds map controls, lists the initialised ones and serves them from one data thread shared by
 * the process. Construction creates the locks and attaches the control to the message bus,
 * CreateSharedEngines takes references to the shared engines, Init configures those engines once
 * and lists the control, and OnResume starts the thread if it is not running. Engine notices come
 * back through Update, which marks layers for reload or commits new styles. The destructor undoes
 * this in reverse: it leaves the list, stops the thread when the list is empty, then gives back
 * layers, engines and clients.
 */
#include "mapkit/engine/control/VMapControl.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

namespace _zenmo_framework {

using _zenmo_vi::CVEventGroup;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kOfflineListCommand = 200;
constexpr int kOfflineDownloading = 1;
constexpr int kSocketTimeoutMs = 10000;
constexpr int kIdleSleepMs = 100;
constexpr int kBusySleepMs = 1;

// What all controls of the process share. Made once and never freed, so the
// control-list lock outlives every control that holds it.
struct MapControlProcess {
  MapControlProcess() { listLock.Create(nullptr, 1); }

  _zenmo_vi::CVMutex listLock;
  _zenmo_vi::CVList<CVMapControl*> controls;
  // Holds no reference: GetFirstMapControl sets it and that control's destructor clears it.
  CVMapControl* first = nullptr;

  // The data thread: started flag and end signal under threadMu; the same
  // condition variable cuts its sleep short when it must stop.
  std::mutex threadMu;
  plat::CondVar threadCv;
  bool threadStarted = false;
  // 1 while the data thread should keep looping. OnResume sets it and the destructor clears it,
  // both under threadMu.
  std::atomic<int> run{0};
  _zenmo_vi::CVThread thread;

  std::mutex engineMu;
  std::atomic<IVMapDataengineInterface*> facade{nullptr};
  std::atomic<IVStyleInterface*> baseStyle{nullptr};
  std::atomic<IVStyleInterface*> indoorStyle{nullptr};
  // The facade's Init result. Non-zero keeps later controls from initialising the engines again;
  // it returns to 0 when the last facade reference is given back.
  std::atomic<int> enginesInitialised{0};
};

// The language runs a local static's initialiser once even when threads make the first call
// together, and nothing destroys the object at exit.
MapControlProcess& Process() {
  static MapControlProcess* p = new MapControlProcess;
  return *p;
}

// Takes no lock itself, so the caller must hold listLock for as long as it uses the position.
// GetNext moves pos on, hence the copy kept in here.
POSITION FindControl(CVMapControl* c) {
  auto& list = Process().controls;
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    POSITION here = pos;
    if (list.GetNext(pos) == c) return here;
  }
  return nullptr;
}

// One reference to a shared engine: a new one from the registry, or one
// more on the engine the process has.
template <class T>
VRESULT TakeEngine(std::atomic<T*>& slot, const char* lib, const char* iface, bool* holds) {
  T* current = slot.load();
  if (current) {
    IVInterface* out = nullptr;
    const VRESULT r = current->QueryInterface(CVString(iface), &out);
    *holds = r == VI_S_OK;
    return r;
  }
  IVInterface* out = nullptr;
  const VRESULT r = CVComRegistry::CreateInstance(CVString(lib), CVString(iface), &out);
  // A success code with a null pointer is turned into VI_E_NOTIMPL, so a caller seeing VI_S_OK can
  // use the slot without a null test.
  if (r != VI_S_OK || !out) return r != VI_S_OK ? r : VI_E_NOTIMPL;
  slot.store(static_cast<T*>(out));
  *holds = true;
  return VI_S_OK;
}

// Gives back one reference; the process forgets the engine once none is left.
template <class T>
bool ReturnEngine(std::atomic<T*>& slot, bool* holds) {
  if (!*holds) return false;
  *holds = false;
  T* engine = slot.load();
  if (!engine || engine->Release() != 0) return false;
  slot.store(nullptr);
  return true;
}

}  // namespace

// Serves every listed control, not the one that started it, so the argument is ignored and the
// thread can outlive its starter.
void* MapDataThreadProc(void*) {
  auto& p = Process();
  _zenmo_vi::CVThread::SetName("Davur-MapData");
  while (p.run.load()) {
    // A stop can arrive while the thread is blocked here. It then makes one more pass, over an
    // empty list, and the wait below ends at once because run is already 0.
    CVEventGroup::WaitEvent(CVEventGroup::kMapData);
    int controls = 0, idle = 0;
    {
      // Held for the whole pass: a control being destroyed must take this lock to leave the list,
      // so c stays valid while it is served.
      CVMutexGuard g(p.listLock);
      for (POSITION pos = p.controls.GetHeadPosition(); pos;) {
        CVMapControl* c = p.controls.GetNext(pos);
        ++controls;
        idle += c->ServeDataPass();
      }
    }
    // The long sleep needs every control idle. With two controls and one idle, 1 != 2 gives 1 ms;
    // with an empty list, 0 == 0 gives 100 ms.
    const int64_t sleepMs = idle == controls ? kIdleSleepMs : kBusySleepMs;
    // Marked as a sleep on the clock, so that a test moving virtual time
    // can wait for the pass before it. The wait ends at the very deadline
    // marked: one taken afresh after a move of the clock would lie past it,
    // and the sleeper would look due while it goes on waiting.
    const int64_t deadline = plat::Clock::MonotonicMs() + sleepMs;
    plat::ClockSleep asleep(deadline);
    std::unique_lock<std::mutex> lk(p.threadMu);
    // run is cleared under threadMu, so a stop cannot fall between the test of the predicate and
    // the start of the wait and be missed.
    p.threadCv.wait_until(lk, deadline, [&] { return p.run.load() == 0; });
  }
  {
    std::lock_guard<std::mutex> lk(p.threadMu);
    // The thread's last change to shared state. Once it is visible, the destructor may close the
    // thread record and OnResume may start a new thread.
    p.threadStarted = false;
  }
  p.threadCv.notify_all();
  return nullptr;
}

// The list lock covers both the test and the creation, so concurrent callers get the same control.
// It starts with a reference count of 0 and stays off the list until its Init.
CVMapControl* CVMapControl::GetFirstMapControl() {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  if (p.first) return p.first;
  auto* c = new (std::nothrow) CVMapControl;
  if (!c) return nullptr;
  p.first = c;
  c->CreateSharedEngines();
  return c;
}

// Hands out the one first control with a reference added, so repeated calls give the same object
// while it lives.
VRESULT CVMapControl::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(kMapControlInterface) != 0) return VI_E_NOTIMPL;
  CVMapControl* c = GetFirstMapControl();
  if (!c) return VI_E_NOTIMPL;
  const VRESULT r = c->QueryInterface(interfaceName, out);
  if (r != VI_S_OK) {
    // A count of 0 means nobody holds the control, so it is freed here; with a positive count
    // others are still using it.
    if (c->GetRefCount() == 0) delete c;
    *out = nullptr;
  }
  return r;
}

// These getters add no reference and take no lock. They give null before the engine exists and
// after the last control holding it has gone.
IVMapDataengineInterface* CVMapControl::GetDataEngine() { return Process().facade.load(); }
IVStyleInterface* CVMapControl::GetBaseStyleEngine() { return Process().baseStyle.load(); }
IVStyleInterface* CVMapControl::GetIndoorStyleEngine() { return Process().indoorStyle.load(); }
int CVMapControl::GetEnginesInitialised() { return Process().enginesInitialised.load(); }

int CVMapControl::GetControlCount() {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  return p.controls.GetCount();
}

// Walks the list from its head; an index that is negative or past the end gives null. No reference
// is added, so the caller needs another guarantee that the control stays alive.
CVMapControl* CVMapControl::GetControlAt(int index) {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  int i = 0;
  for (POSITION pos = p.controls.GetHeadPosition(); pos; ++i) {
    CVMapControl* c = p.controls.GetNext(pos);
    if (i == index) return c;
  }
  return nullptr;
}

bool CVMapControl::IsDataThreadRunning() {
  auto& p = Process();
  std::lock_guard<std::mutex> lk(p.threadMu);
  // Stays true while the thread is being stopped, until the thread itself reports its end.
  return p.threadStarted;
}

// The locks must exist before the observer is attached, because from then on Update can be called
// and takes several of them.
CVMapControl::CVMapControl() {
  for (auto* lock : {&m_frameLock, &m_updateLock, &m_layerListLock, &m_limitLock, &m_sceneLock, &m_screenshotLock,
                     &m_statusLock})
    lock->Create(nullptr, 1);
  m_animation.SetControl(this);
  m_glContext.SetFovFactor(m_fFovFactor);
  CVMsg::AttachMsgObserver(kEngineDataMessage, this);
  SetMapScene(1);
}

VRESULT CVMapControl::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kMapControlInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = static_cast<IVMapbaseInterface*>(this);
  return VI_S_OK;
}

int CVMapControl::AddRef() { return ++m_nRefCount; }

int CVMapControl::Release() {
  // The count is kept in a local because the object, and its counter with it, is gone after the
  // delete.
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

// QueryInterface is called for the reference it adds: the new control is returned with a count of
// 1, which the caller must release. Marking it secondary makes RenderEvent choose kRender2.
IVMapbaseInterface* CVMapControl::CreateMapControl() {
  auto* c = new (std::nothrow) CVMapControl;
  if (!c) return nullptr;
  IVInterface* out = nullptr;
  c->QueryInterface(CVString(kMapControlInterface), &out);
  c->CreateSharedEngines();
  c->m_nSecondary = 1;
  return c;
}

// Returns the facade's error without trying the style engines. A style engine that cannot be had
// is not reported: the result is still VI_S_OK and this control holds no reference to it.
int CVMapControl::CreateSharedEngines() {
  auto& p = Process();
  std::lock_guard<std::mutex> g(p.engineMu);
  if (!p.facade.load()) CVComRegistry::Register(CVString(kVMapDataLibName), CZVDEQuery::CreateInstance);
  const VRESULT r = TakeEngine(p.facade, kVMapDataLibName, kVMapDataInterface, &m_bHoldsFacade);
  if (r != VI_S_OK) {
    // No layer exists yet; the named pointers are cleared for form.
    m_pBaseLayer = m_pPoiLayer = m_pTrafficLayer = m_pTrafficEventLayer = m_pHeatMapLayer = nullptr;
    return static_cast<int>(r);
  }
  if (!p.baseStyle.load() || !p.indoorStyle.load())
    CVComRegistry::Register(CVString(kStyleLibName), CVStyle::CreateInstance);
  // Both style engines come from the same library and interface; the instance type is what tells
  // them apart.
  if (TakeEngine(p.baseStyle, kStyleLibName, kStyleInterface, &m_bHoldsBaseStyle) == VI_S_OK)
    p.baseStyle.load()->SetInstanceType(kStyleInstanceBase);
  if (TakeEngine(p.indoorStyle, kStyleLibName, kStyleInterface, &m_bHoldsIndoorStyle) == VI_S_OK)
    p.indoorStyle.load()->SetInstanceType(kStyleInstanceIndoor);
  CVMutexGuard lg(m_layerListLock);
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
    CBaseLayer* layer = m_layers.GetNext(pos);
    layer->SetGLContext(&m_glContext);
    layer->SetMapControl(this);
  }
  return VI_S_OK;
}

// Returns the facade's Init result, or the stored one when the engines are already initialised or
// no facade exists. The control is listed whatever the result, even 0.
int CVMapControl::Init(const CVBundle& bundle) {
  auto& p = Process();
  // A missing key yields an empty string, so the code below needs no null tests.
  auto text = [&bundle](const char* key) {
    const CVString* s = bundle.GetString(CVString(key));
    return s ? *s : CVString();
  };
  const CVString cfg = text("cfgdataroot"), vmp = text("vmpdataroot"), tmp = text("tmpdataroot"),
                 past = text("tmpdatapast"), import = text("importroot"), styleRes = text("stylerespath"),
                 custom = text("customconfigfilepath"), idr = text("idrdataroot");
  _zenmo_vi::CVSize view;
  if (const CVBundle* size = bundle.GetBundle(CVString("viewsize")))
    view = _zenmo_vi::CVSize(size->GetInt(CVString("cx")), size->GetInt(CVString("cy")));
  const int ndpi = bundle.GetInt(CVString("ndpi"));
  const float fdpi = bundle.GetFloat(CVString("fdpi"));
  const float angle = bundle.GetFloat(CVString("streetlookangle"));
  // An angle of 0 would divide by zero, so it keeps the current factor. The default 1.0471976
  // corresponds to an angle of 6: 2 * 3.14159 / 6 = 1.0472.
  if (angle != 0) {
    m_fFovFactor = 2 * kPi / angle;
    m_glContext.SetFovFactor(m_fFovFactor);
  }
  m_strTmpDataRoot = tmp;

  int result = 0;
  {
    std::lock_guard<std::mutex> g(p.engineMu);
    IVMapDataengineInterface* facade = p.facade.load();
    IVStyleInterface* base = p.baseStyle.load();
    IVStyleInterface* indoor = p.indoorStyle.load();
    // Engine set-up runs for the first control that succeeds. A result of 0 leaves the flag at 0,
    // so the next Init tries again.
    if (p.enginesInitialised.load() == 0 && facade) {
      result = facade->Init(cfg, styleRes, idr, vmp, tmp, past, import, view, ndpi > 180 ? 2 : 1,
                            bundle.GetInt(CVString("maptmpmax")), bundle.GetInt(CVString("domtmpmax")),
                            bundle.GetInt(CVString("itstmpmax")), bundle.GetInt(CVString("ssgtmpmax")));
      p.enginesInitialised.store(result);
      if (result != 0 && base) {
        // An fdpi of 326 gives a scale of 1.0 and 163 gives 0.5. The density factor steps at ndpi
        // 180: 180 gives 1.2 and 181 gives 1.3.
        _zenmo_vi::BGLSetDpiScale(fdpi / 326.0f);
        _zenmo_vi::BGLSetDensityFactor(ndpi <= 180 ? 1.2f : 1.3f);
        const float scale = _zenmo_vi::BGLGetDpiScale();
        base->SetStylePath(styleRes, ndpi, 0, scale);
        if (indoor) {
          indoor->SetStylePath(idr, ndpi, 0, scale);
          indoor->EnsureLoaded();
        }
      }
    } else {
      result = p.enginesInitialised.load();
    }
    // Outside the one-time block, so any control can pass a custom path; as the base engine is
    // shared, the latest path replaces the setting for all of them.
    if (custom.GetLength() >= 1 && base) base->SetCustomStylePath(custom);
  }
  SetMapMode(1);
  m_nInitialised.store(1);
  // Comes last because the data thread may serve the control as soon as it is listed.
  RegisterControl();
  return result;
}

void CVMapControl::RegisterControl() {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  // A repeated Init moves the control to the tail and keeps its HTTP client and cache. With A, B
  // listed, a second Init of A gives B, A, which also changes what GetControlAt returns.
  if (POSITION pos = FindControl(this)) {
    p.controls.RemoveAt(pos);
    p.controls.AddTail(this);
    return;
  }
  p.controls.AddTail(this);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kHttpClientPoolLibName), CVString(kHttpClientPoolInterface), &out) ==
          VI_S_OK &&
      out) {
    m_pHttpClientPool = static_cast<IVHttpClientPoolInterface*>(out);
    m_pHttpClient = m_pHttpClientPool->GetClient();
    if (m_pHttpClient) m_pHttpClient->SetSocketTimeout(kSocketTimeoutMs);
  }
  out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kCommonMemCacheLibName), CVString(kCommonMemCacheInterface), &out) ==
      VI_S_OK)
    m_pCommonMemCache = out;
}

int CVMapControl::RenderEvent() const { return m_nSecondary ? CVEventGroup::kRender2 : CVEventGroup::kRender1; }

void CVMapControl::OnPause() {
  // The exchange makes a second pause do nothing. The flag starts at 1, so a pause before the
  // first resume also returns here.
  if (m_nPaused.exchange(1)) return;
  // The loop request is cleared only when the stop message was posted; otherwise the note of the
  // running loop stays.
  if (PostMapMessage(kMapMessageRedraw, kRedrawStop, reinterpret_cast<long>(this)) > 0) m_nLoopRequested.store(0);
  // The value the field starts with, so a paused control shows no activity tick, as before its
  // first resume.
  m_nLastActivity.store(0xFFFFFFFFu);
}

void CVMapControl::OnResume() {
  auto& p = Process();
  m_nPaused.store(0);
  m_nLastActivity.store(_zenmo_vi::VGetTickCount());
  {
    std::lock_guard<std::mutex> lk(p.threadMu);
    if (!p.threadStarted) {
      // The record of an ended thread stays until closed.
      p.thread.Close();
      // Must be set before the thread is created, or its loop could read 0 and end at once. If
      // creation fails, threadStarted stays false and the next resume tries again.
      p.run.store(1);
      p.threadStarted = p.thread.CreateThread(MapDataThreadProc, this) != 0;
    }
  }
  RequestFrameLoop();
  m_nUpdateResult.store(1);
  m_nDrawResult.store(1);
}

// One record still downloading is enough to return 1 and leave the background event as it is.
// Without a facade, or with no such record, the event is reset.
int CVMapControl::OnBackground() {
  if (IVMapDataengineInterface* facade = GetDataEngine()) {
    // The facade copies into the caller's array, or nulls the pointer.
    _zenmo_vi::CVArray<CZVDCUserdatRecord> list;
    // The command gets the address of this pointer, so it can null it without touching list; that
    // is why records is tested afterwards.
    _zenmo_vi::CVArray<CZVDCUserdatRecord>* records = &list;
    if (facade->OnCommand(kOfflineListCommand, nullptr, &records) > 0 && records) {
      for (int i = 0; i < records->GetSize(); ++i)
        if ((*records)[i].m_local.m_nStatus == kOfflineDownloading) return 1;
    }
  }
  return CVEventGroup::ResetEvent(CVEventGroup::kSelectBackground);
}

int CVMapControl::OnForeground() {
  PostMapMessage(kMapMessageRedraw, kRedrawRestart, 0);
  return CVEventGroup::SetEvent(CVEventGroup::kSelectBackground, 0);
}

bool CVMapControl::AnotherControlAnimates() {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  for (POSITION pos = p.controls.GetHeadPosition(); pos;) {
    CVMapControl* c = p.controls.GetNext(pos);
    if (c != this && c->IsAnimationRunning()) return true;
  }
  return false;
}

// With all at 0 the result is this control, listed or not; otherwise it is the listed controls,
// which leaves out one not yet initialised. The copy lets the caller work without the list lock,
// but holds no references.
std::vector<CVMapControl*> CVMapControl::DragTargets(int all) {
  std::vector<CVMapControl*> out;
  if (!all) {
    out.push_back(this);
    return out;
  }
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  for (POSITION pos = p.controls.GetHeadPosition(); pos;) out.push_back(p.controls.GetNext(pos));
  return out;
}

// The engines are shared by every control, and the first observer's answer
// of 1 ends the message's delivery: a notice of new data marks the layers
// of every listed control, and this one's when it is not listed (made
// first, not yet initialised, it may be the one the bus asks).
void CVMapControl::ForEachListedControl(const std::function<void(CVMapControl*)>& fn) {
  auto& p = Process();
  CVMutexGuard g(p.listLock);
  bool listed = false;
  for (POSITION pos = p.controls.GetHeadPosition(); pos;) {
    CVMapControl* c = p.controls.GetNext(pos);
    listed = listed || c == this;
    fn(c);
  }
  if (!listed) fn(this);
}

// A return of 1 ends delivery, which suits the cases that already visited every listed control.
// Cases that handle just this control return 0 so that the other observers get the message too.
int CVMapControl::Update(void*, unsigned msgId, int code, long value) {
  if (msgId != kEngineDataMessage) return 0;
  switch (code) {
    case kEngineMapData:
      ForEachListedControl([value](CVMapControl* c) {
        // A value of 0 leaves the base layer alone and marks the point layer alone.
        if (value != 0) MarkIfShown(c->m_pBaseLayer);
        MarkIfShown(c->m_pPoiLayer);
      });
      return 1;
    case kEngineSatelliteData:
      ForEachListedControl([](CVMapControl* c) {
        MarkIfShown(c->m_pBaseLayer);
        MarkIfShown(c->m_pPoiLayer);
      });
      return 1;
    case kEngineBaseStylesReloaded:
      if (value == 1) {
        {
          // Update, frame, then layer-list lock is the order used here, in the indoor case and in
          // the destructor; taking them in another order could deadlock. Holding all three keeps
          // this control's frames and updates out while the styles are swapped.
          CVMutexGuard u(m_updateLock);
          CVMutexGuard f(m_frameLock);
          CVMutexGuard l(m_layerListLock);
          if (IVStyleInterface* base = GetBaseStyleEngine()) base->CommitReload();
        }
        ResetLayerData();
        // A frame drawn while the reload held the engine found no textures,
        // drew nothing and ended the frame loop; nothing else may ask for
        // the next one (before a first frame the layers have no view to
        // fetch data for).
        if (!m_nPaused.load()) RequestFrameLoop();
      }
      return 0;
    case kEngineIndoorStylesReloaded:
      if (value == 1) {
        CVMutexGuard u(m_updateLock);
        CVMutexGuard f(m_frameLock);
        CVMutexGuard l(m_layerListLock);
        if (IVStyleInterface* indoor = GetIndoorStyleEngine()) indoor->CommitReload();
        if (m_pIndoorLayer) m_pIndoorLayer->MarkForReload();
        if (m_pIndoorPoiLayer) m_pIndoorPoiLayer->MarkForReload();
        m_nReloadIndoorTextures.store(1);
      }
      // The indoor layers' textures are dropped by the next frame.
      if (value == 1 && !m_nPaused.load()) RequestFrameLoop();
      return 0;
    case kEngineTrafficData:
      ForEachListedControl([](CVMapControl* c) {
        MarkIfShown(c->m_pTrafficLayer);
        MarkIfShown(c->m_pTrafficEventLayer);
      });
      return 1;
    case kEngineHeatMapData:
      // The control-list lock comes before each control's own locks.
      ForEachListedControl([value](CVMapControl* c) {
        if (!c->m_pHeatMapLayer || !c->m_pHeatMapLayer->IsShown()) return;
        // Clearing removes data a frame or an update may be using, so it needs both locks; marking
        // for reload does not take them.
        if (value == 1) {
          CVMutexGuard u(c->m_updateLock);
          CVMutexGuard f(c->m_frameLock);
          c->m_pHeatMapLayer->ClearData();
        } else {
          c->m_pHeatMapLayer->MarkForReload();
        }
      });
      return 1;
    case kEngineIndoorData:
      if (value != 0) MarkIfShown(m_pIndoorLayer);
      MarkIfShown(m_pIndoorPoiLayer);
      return 0;
    case kEngineUrlTileData: {
      {
        auto& p = Process();
        CVMutexGuard g(p.listLock);
        // A control that is not listed ignores tile notices. The braces release the list lock
        // before the layer-list lock is taken, so the two are not nested here.
        if (!FindControl(this)) return 0;
      }
      CVMutexGuard l(m_layerListLock);
      for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
        CBaseLayer* layer = m_layers.GetNext(pos);
        // The loop goes on after a match because several layers may carry this tag.
        if (layer->GetName().Compare("sdktile") == 0) MarkIfShown(layer);
      }
      return 0;
    }
    default:
      return 0;
  }
}

CVMapControl::~CVMapControl() {
  auto& p = Process();
  CVMsg::DetachMsgObserver(kEngineDataMessage, this);
  CVEventGroup::ResetEvent(CVEventGroup::kMapData);
  bool last = false;
  {
    CVMutexGuard g(p.listLock);
    // Waits for a data pass in progress to end; after the removal the thread cannot reach this
    // control, so its layers can be torn down.
    if (POSITION pos = FindControl(this)) p.controls.RemoveAt(pos);
    if (p.first == this) p.first = nullptr;
    // Decided under the list lock. It is also true for a control that was never listed when no
    // other is.
    last = p.controls.GetCount() == 0;
  }
  if (last) {
    std::lock_guard<std::mutex> lk(p.threadMu);
    if (p.threadStarted) p.run.store(0);
  }
  // The thread may be in its timed sleep or waiting for the map data event, so both are signalled;
  // otherwise the wait below might not end.
  p.threadCv.notify_all();
  CVEventGroup::SetEvent(CVEventGroup::kMapData, 0);
  if (last) {
    // Only a started thread is waited for; it signals as it ends.
    std::unique_lock<std::mutex> lk(p.threadMu);
    // The list lock must not be held here: the thread may need it for a last pass before it can
    // report its end.
    p.threadCv.wait(lk, [&] { return !p.threadStarted; });
    p.thread.Close();
  }
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    // The list owns one reference to each layer. The named pointers below are further pointers to
    // layers and are just cleared.
    for (POSITION pos = m_layers.GetHeadPosition(); pos;) m_layers.GetNext(pos)->Release();
    m_layers.RemoveAll();
    m_drawList.RemoveAll();
    m_pBaseLayer = m_pPoiLayer = m_pTrafficLayer = m_pTrafficEventLayer = m_pHeatMapLayer = nullptr;
    m_pIndoorLayer = m_pIndoorPoiLayer = m_pSdkHeatMapLayer = nullptr;
    std::lock_guard<std::mutex> eg(p.engineMu);
    // When the facade goes, the flag must go too, or the next control's Init would skip setting up
    // a new facade.
    if (ReturnEngine(p.facade, &m_bHoldsFacade)) p.enginesInitialised.store(0);
    ReturnEngine(p.baseStyle, &m_bHoldsBaseStyle);
    ReturnEngine(p.indoorStyle, &m_bHoldsIndoorStyle);
  }
  for (uint32_t& t : m_textures) t = 0;
  m_nSkyTextureHeight = 0;
  if (m_pCommonMemCache) m_pCommonMemCache->Release();
  if (m_pHttpClientPool) {
    // The client goes back while this control still holds its reference to the pool.
    if (m_pHttpClient) m_pHttpClientPool->ReleaseClient(m_pHttpClient);
    m_pHttpClientPool->Release();
  }
  // free accepts null, so a control without screenshot pixels needs no test.
  std::free(m_pScreenshotPixels.load());
}

}  // namespace _zenmo_framework
