#include "testing/mapframe/mapframe.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mapkit/vi/vos/VMem.h"

namespace mapframe {

using _zenmo_framework::IVInterface;
using _zenmo_framework::VI_E_NOTIMPL;
using _zenmo_framework::VI_S_OK;

namespace {

std::string Utf8(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned short c = s.GetAt(i);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

struct FacadeState {
  std::mutex mu;
  RecordingFacade* instance = nullptr;
  int destroyed = 0;
  int initResult = 1;
  bool hasRecords = false;
  std::vector<int> statuses;
};
FacadeState& Facade() {
  static FacadeState* s = new FacadeState;
  return *s;
}

struct StyleState {
  std::mutex mu;
  std::vector<RecordingStyle*> made;
  std::vector<bool> alive;
  int width = 16, height = 16, bpp = 32;
  uint32_t rgba = 0xFF0000FF;
  bool fails = false;
};
StyleState& Style() {
  static StyleState* s = new StyleState;
  return *s;
}

std::atomic<int> g_layersDestroyed{0};

}  // namespace

VRESULT RecordingFacade::Register() {
  return _zenmo_framework::CVComRegistry::Register(CVString(_zenmo_framework::kVMapDataLibName), CreateFunc);
}

VRESULT RecordingFacade::CreateFunc(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(_zenmo_framework::kVMapDataInterface) != 0) return VI_E_NOTIMPL;
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.instance) s.instance = new RecordingFacade;
  return s.instance->QueryInterface(interfaceName, out);
}

RecordingFacade* RecordingFacade::Instance() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  return s.instance;
}

int RecordingFacade::Destroyed() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  return s.destroyed;
}

void RecordingFacade::SetInitResult(int result) {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.initResult = result;
}

void RecordingFacade::SetOfflineRecords(const std::vector<int>& localStatuses) {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.hasRecords = true;
  s.statuses = localStatuses;
}

void RecordingFacade::ClearOfflineRecords() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.hasRecords = false;
  s.statuses.clear();
}

VRESULT RecordingFacade::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(_zenmo_framework::kVMapDataInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int RecordingFacade::Release() {
  const int n = --m_ref;
  if (n == 0) {
    auto& s = Facade();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.instance == this) s.instance = nullptr;
    ++s.destroyed;
    delete this;
  }
  return n;
}

int RecordingFacade::Init(const CVString& cfgRoot, const CVString& styleResPath, const CVString& idrDataRoot,
                          const CVString& vmpDataRoot, const CVString& tmpDataRoot, const CVString& tmpDataPast,
                          const CVString& importRoot, const _zenmo_vi::CVSize& viewSize, int phoneClass,
                          int mapTmpMax, int domTmpMax, int itsTmpMax, int ssgTmpMax) {
  InitCall c;
  c.cfg = Utf8(cfgRoot);
  c.style = Utf8(styleResPath);
  c.idr = Utf8(idrDataRoot);
  c.vmp = Utf8(vmpDataRoot);
  c.tmp = Utf8(tmpDataRoot);
  c.past = Utf8(tmpDataPast);
  c.import = Utf8(importRoot);
  c.cx = viewSize.cx;
  c.cy = viewSize.cy;
  c.phoneClass = phoneClass;
  c.mapMax = mapTmpMax;
  c.domMax = domTmpMax;
  c.itsMax = itsTmpMax;
  c.ssgMax = ssgTmpMax;
  initCalls.push_back(c);
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  return s.initResult;
}

int RecordingFacade::OnCommand(int action, void*, void* out) {
  commands.push_back(action);
  if (action != 200 || !out) return 0;
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.hasRecords) return 0;
  m_records.SetSize(0);
  for (int status : s.statuses) {
    _zenmo_framework::CZVDCUserdatRecord r;
    r.m_local.m_nStatus = status;
    m_records.Add(r);
  }
  *static_cast<_zenmo_vi::CVArray<_zenmo_framework::CZVDCUserdatRecord>**>(out) = &m_records;
  return 1;
}

VRESULT RecordingStyle::Register() {
  return _zenmo_framework::CVComRegistry::Register(CVString(_zenmo_framework::kStyleLibName), CreateFunc);
}

VRESULT RecordingStyle::CreateFunc(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(_zenmo_framework::kStyleInterface) != 0) return VI_E_NOTIMPL;
  auto* engine = new RecordingStyle;
  {
    auto& s = Style();
    std::lock_guard<std::mutex> g(s.mu);
    s.made.push_back(engine);
    s.alive.push_back(true);
  }
  return engine->QueryInterface(interfaceName, out);
}

std::vector<RecordingStyle*> RecordingStyle::Made() {
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  return s.made;
}

bool RecordingStyle::Alive(int index) {
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  return index >= 0 && index < static_cast<int>(s.alive.size()) && s.alive[index];
}

void RecordingStyle::SetIcon(int width, int height, int bpp, uint32_t rgba) {
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  s.width = width;
  s.height = height;
  s.bpp = bpp;
  s.rgba = rgba;
}

void RecordingStyle::SetIconFails(bool fails) {
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  s.fails = fails;
}

std::vector<std::string> RecordingStyle::Calls() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_calls;
}

void RecordingStyle::Log(const std::string& call) {
  std::lock_guard<std::mutex> g(m_mu);
  m_calls.push_back(call);
}

VRESULT RecordingStyle::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(_zenmo_framework::kStyleInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int RecordingStyle::Release() {
  const int n = --m_ref;
  if (n == 0) {
    auto& s = Style();
    {
      std::lock_guard<std::mutex> g(s.mu);
      for (size_t i = 0; i < s.made.size(); ++i)
        if (s.made[i] == this) s.alive[i] = false;
    }
    delete this;
  }
  return n;
}

void RecordingStyle::SetInstanceType(int type) { Log("SetInstanceType " + std::to_string(type)); }

void RecordingStyle::SetStylePath(const CVString& folder, int ndpi, int second, float scale) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %d %d %.3f", ndpi, second, scale);
  Log("SetStylePath " + Utf8(folder) + buf);
}

void RecordingStyle::SetCustomStylePath(const CVString& path) { Log("SetCustomStylePath " + Utf8(path)); }

int RecordingStyle::EnsureLoaded() {
  Log("EnsureLoaded");
  return 1;
}

int RecordingStyle::LoadStyleImage(_zenmo_framework::tagStyleImage* record, int styleMode) {
  {
    std::lock_guard<std::mutex> g(m_mu);
    imageThreads.push_back(std::this_thread::get_id());
  }
  Log("LoadStyleImage " + Utf8(record->strName) + " " + std::to_string(styleMode));
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.fails) return 0;
  const int bytes = s.width * s.height * (s.bpp / 8);
  auto* px = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(bytes > 0 ? bytes : 1, __FILE__, __LINE__));
  if (!px) return 0;
  for (int i = 0; i + 3 < bytes; i += 4) std::memcpy(px + i, &s.rgba, 4);
  for (int i = bytes - bytes % 4; i < bytes; ++i) px[i] = static_cast<uint8_t>(s.rgba);
  _zenmo_vi::CVMem::Deallocate(record->bits.pBits);
  record->bits.pBits = px;
  record->bits.nWidth = record->bits.nTexWidth = s.width;
  record->bits.nHeight = record->bits.nTexHeight = s.height;
  record->bits.nBitsPerPixel = s.bpp;
  return 1;
}

int CountingLayer::Destroyed() { return g_layersDestroyed.load(); }

CountingLayer::~CountingLayer() { ++g_layersDestroyed; }

int CountingLayer::Release() {
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

int CountingLayer::Draw(const _zenmo_framework::CMapStatus&, int pass) {
  ++draws;
  lastPass = pass;
  return 0;
}

int CountingLayer::Update(const _zenmo_framework::CMapStatus& status) {
  ++updates;
  GetUpdateReason(status);
  SetUpdateState(0);
  return 0;
}

int RecordingMapControl::PostMapMessage(int message, int code, long argument) {
  std::lock_guard<std::mutex> g(m_mu);
  m_posts.push_back(Post{message, code, argument});
  return 1;
}

std::vector<RecordingMapControl::Post> RecordingMapControl::Posts() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_posts;
}

}  // namespace mapframe
