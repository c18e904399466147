/*
 * Test doubles for the map engine's facade, style library, layers and frame loop: a test scripts
 * answers, lets a map control call the doubles, then reads what they recorded. Register enters the
 * create functions in the component registry under the library names, so a lookup there yields
 * these engines. The scripts live in process-wide state behind mutexes, apart from the engine
 * objects, and a reset hook restores their defaults between tests. Frames follow virtual time:
 * Step settles the data thread, advances the clock, runs the main queue and ticks the drivers,
 * whose camera callback calls the control's Draw.
 */
#include "testing/mapframe/mapframe.h"

#include <GLES/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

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

// What the facade answers from, kept outside the facade object so that tests can script it before
// the control creates the engine and read the destroyed count after it is gone. The mutex guards
// all the other fields.
struct FacadeState {
  std::mutex mu;
  RecordingFacade* instance = nullptr;
  int destroyed = 0;
  int initResult = 1;
  bool hasRecords = false;
  _zenmo_vi::CVArray<_zenmo_framework::CZVDCUserdatRecord> packages;
  bool hasDirectory = false;
  _zenmo_framework::CZVDCDirectory directory;
  _zenmo_framework::CZVDCHotcity hotcity;
  std::map<int, int> answers;
  RecordingFacade::CommandHandler handler;
  std::shared_ptr<FacadeScript> script;
};
FacadeState& Facade() {
  // Allocated once and never deleted, so a facade released during static destruction still finds a
  // valid mutex and counter.
  static FacadeState* s = new FacadeState;
  return *s;
}

// The vectors made and alive run in parallel: index i in both means the same engine. Pointers stay
// in made after the engine is deleted, so check Alive(i) before following one.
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

// What a fresh process starts with: engines made by earlier cases are gone
// from the records, and the scripts and counts start over.
void ResetRecorders() {
  {
    // The two states are locked one after the other in separate scopes, never nested, so this sets
    // no lock order between them. The instance pointer is left alone: a facade still referenced
    // from an earlier case stays registered.
    auto& s = Facade();
    std::lock_guard<std::mutex> g(s.mu);
    s.destroyed = 0;
    s.initResult = 1;
    s.hasRecords = false;
    s.packages.SetSize(0);
    // Clearing the flag is enough to hide the directory and hot city tables; their loaded contents
    // stay in memory until the next LoadDirectory.
    s.hasDirectory = false;
    s.answers.clear();
    s.handler = nullptr;
    s.script.reset();
  }
  {
    auto& s = Style();
    std::lock_guard<std::mutex> g(s.mu);
    s.made.clear();
    s.alive.clear();
    s.width = s.height = 16;
    s.bpp = 32;
    s.rgba = 0xFF0000FF;
    s.fails = false;
  }
  g_layersDestroyed = 0;
  CountingLayer::ClearDrawLog();
}

}  // namespace

VRESULT RecordingFacade::Register() {
  // The same reset function serves both Register methods and also clears the layers' counter and
  // draw log, so registering either engine covers all the recorders here.
  testsupport::ResetBeforeEachTest(&ResetRecorders);
  return _zenmo_framework::CVComRegistry::Register(CVString(_zenmo_framework::kVMapDataLibName), CreateFunc);
}

VRESULT RecordingFacade::CreateFunc(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(_zenmo_framework::kVMapDataInterface) != 0) return VI_E_NOTIMPL;
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  // A new facade starts with count 0 and QueryInterface raises it to 1 for the caller. Both happen
  // under the state mutex, which QueryInterface must therefore not take itself.
  if (!s.instance) s.instance = new RecordingFacade;
  return s.instance->QueryInterface(interfaceName, out);
}

RecordingFacade* RecordingFacade::Instance() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  // A borrowed pointer: no reference is added, so it is valid only while somebody else holds one.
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
  // Set even for an empty list, which makes command 200 hand over an empty array and answer 1
  // instead of 0.
  s.hasRecords = true;
  s.packages.SetSize(0);
  for (int status : localStatuses) {
    _zenmo_framework::CZVDCUserdatRecord r;
    r.m_local.m_nStatus = status;
    s.packages.Add(r);
  }
}

void RecordingFacade::ClearOfflineRecords() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.hasRecords = false;
  s.packages.SetSize(0);
}

bool RecordingFacade::AddPackage(const std::string& json) {
  _zenmo_vi::cJSON* item = _zenmo_vi::cJSON_Parse(json.c_str(), 0);
  _zenmo_framework::CZVDCUserdatRecord r;
  // The record is read before the state is locked, and the JSON tree is freed before the result is
  // tested, so a refused record leaks nothing and leaves the packages as they were.
  const bool ok = item && r.ReadJson(item) == 1;
  if (item) _zenmo_vi::cJSON_Delete(item);
  if (!ok) return false;
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.hasRecords = true;
  // Appends, unlike SetOfflineRecords, which replaces the list. Both may be combined if the
  // statuses are set first.
  s.packages.Add(r);
  return true;
}

bool RecordingFacade::LoadDirectory(const std::string& folder) {
  const CVString path(folder.c_str());
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  // The chain stops at the first load that fails, and the flag then turns false even if an earlier
  // folder had loaded. LoadSDirectory takes no path, so it has to follow Load.
  s.hasDirectory = s.directory.Load(path) == 1 && s.directory.LoadSDirectory() == 1 && s.hotcity.Load(path) == 1;
  return s.hasDirectory;
}

void RecordingFacade::SetAnswer(int action, int result) {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  // Consulted only by the default branch of OnCommand. An answer stored for 100, 101, 109, 200,
  // 201 or 1000 has no effect, since those codes have branches of their own.
  s.answers[action] = result;
}

VRESULT RecordingFacade::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(_zenmo_framework::kVMapDataInterface) != 0) return VI_E_NOTIMPL;
  // The reference belongs to the caller, who must give it back through Release.
  AddRef();
  *out = this;
  return VI_S_OK;
}

int RecordingFacade::Release() {
  const int n = --m_ref;
  if (n == 0) {
    auto& s = Facade();
    std::lock_guard<std::mutex> g(s.mu);
    // Unregistering lets the next CreateFunc build a fresh facade, with empty call records.
    if (s.instance == this) s.instance = nullptr;
    ++s.destroyed;
    // The guard still holds the state mutex here. That works because the mutex belongs to the
    // process-wide state and not to this object, and because the destructor does not lock it.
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
  // Recorded before the answer is looked up, so an Init scripted to fail still shows in initCalls.
  initCalls.push_back(c);
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  return s.initResult;
}

void RecordingFacade::SetCommandHandler(CommandHandler handler) {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.handler = std::move(handler);
}

// Joins the four numbers with slashes, so ids that agree on level, grid and data type share one
// tile, whatever else they hold. Tests must fill the tiles map with keys made here.
std::string FacadeScript::TileKey(const _zenmo_framework::CZVDBID& id) {
  return std::to_string(id.m_cLevel) + "/" + std::to_string(id.m_nGridX) + "/" + std::to_string(id.m_nGridY) + "/" +
         std::to_string(id.m_nDataType);
}

std::vector<std::string> FacadeScript::Take() {
  std::lock_guard<std::mutex> g(mu);
  std::vector<std::string> out;
  // Swapping empties the record in the same locked step, so a call arriving meanwhile lands in the
  // next Take. The entityCalls counter is not reset.
  out.swap(calls);
  return out;
}

void RecordingFacade::SetScript(std::shared_ptr<FacadeScript> script) {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  s.script = std::move(script);
}

namespace {

// Returns a shared pointer by value, so a data call keeps its script alive even if SetScript
// replaces it midway. The state mutex is released on return, before the caller locks the script's
// own mutex, so the two are never held together.
std::shared_ptr<FacadeScript> CurrentScript() {
  auto& s = Facade();
  std::lock_guard<std::mutex> g(s.mu);
  return s.script;
}

}  // namespace

namespace {

// The codes whose argument is an int, as the offline part reads them.
bool IntArgument(int action) {
  for (int code : {102, 108, 201, 202, 203, 204, 205, 206, 207, 209, 210, 213, 214, 215, 1000})
    if (code == action) return true;
  return false;
}

// Builds the text kept in calls. Command 201 with the int 131 gives "201 131"; command 210 with 2,
// and an out that leads to the int 1, gives "210 2 1"; a null argument leaves just the code.
std::string CallText(int action, void* arg, void* out) {
  std::string s = std::to_string(action);
  if (!arg) return s;
  if (action == 100) return s + " " + Utf8(*static_cast<CVString*>(arg));
  if (!IntArgument(action)) return s;
  s += " " + std::to_string(*static_cast<int*>(arg));
  // The install's second value: the address of a pointer to an int.
  if (action == 210 && out && *static_cast<int**>(out)) s += " " + std::to_string(**static_cast<int**>(out));
  return s;
}

template <class T>
void Assign(T& to, const T& from) {
  to = from;
}
// The more specialised overload, so arrays are picked up here and go through Copy while other
// types use assignment. Both must stay declared above CopyOut: the argument types live in other
// namespaces, so a later declaration would not be found.
template <class E>
void Assign(_zenmo_vi::CVArray<E>& to, const _zenmo_vi::CVArray<E>& from) {
  to.Copy(from);
}

// Copies into the caller's object through the address of its pointer, or
// nulls the pointer when there is nothing.
template <class T>
int CopyOut(void* out, const T* found) {
  T** target = static_cast<T**>(out);
  // Three outcomes: nothing found nulls the caller's pointer and answers 0; something found but no
  // object to fill answers 1 with the pointer still null; otherwise the object is overwritten and
  // the answer is 1. In the first case the caller's object itself is not touched.
  if (!found || !*target) {
    *target = nullptr;
    return found ? 1 : 0;
  }
  Assign(**target, *found);
  return 1;
}

}  // namespace

// Frees the set from the last GetEntities, so a set must not be used after the facade's final
// Release.
RecordingFacade::~RecordingFacade() { delete m_pSet; }

int RecordingFacade::Query(int type, int level, const _zenmo_framework::tagMapQuadrangle*,
                           _zenmo_framework::CZVDBIDArray* outIds, int requestMissing, _zenmo_vi::CVBundle*, int) {
  std::shared_ptr<FacadeScript> script = CurrentScript();
  if (!script) return 0;
  std::lock_guard<std::mutex> g(script->mu);
  script->calls.push_back("Query " + std::to_string(type) + " " + std::to_string(level) + " " +
                          std::to_string(requestMissing));
  // The call is already recorded at this point. A scripted failure returns before outIds is
  // cleared, so the caller's list keeps its old contents.
  if (!script->queryResult || !outIds) return 0;
  outIds->RemoveAll();
  for (const auto& id : script->listed) outIds->Add(id);
  return 1;
}

int RecordingFacade::IsDataReady(int type, _zenmo_framework::CZVDBIDArray* ids) {
  std::shared_ptr<FacadeScript> script = CurrentScript();
  if (!script) return 0;
  std::lock_guard<std::mutex> g(script->mu);
  script->calls.push_back("IsDataReady " + std::to_string(type) + " " + std::to_string(ids ? ids->GetSize() : 0));
  return script->ready;
}

int RecordingFacade::GetBackupIDs(int type, int level, const _zenmo_framework::tagMapQuadrangle*,
                                  _zenmo_framework::CZVDBIDArray* missing, _zenmo_framework::CZVDBIDArray* out) {
  std::shared_ptr<FacadeScript> script = CurrentScript();
  if (!script) return 0;
  std::lock_guard<std::mutex> g(script->mu);
  script->calls.push_back("GetBackupIDs " + std::to_string(type) + " " + std::to_string(level) + " " +
                          std::to_string(missing ? missing->GetSize() : 0));
  if (!script->backupResult || !out) return 0;
  // The candidates replace whatever the caller's array held; the missing ids only contribute their
  // count to the record.
  out->RemoveAll();
  for (const auto& id : script->candidates) out->Add(id);
  return 1;
}

_zenmo_framework::CZVDBEntiySet* RecordingFacade::GetEntities(int type, _zenmo_framework::CZVDBID* ids, int count) {
  std::shared_ptr<FacadeScript> script = CurrentScript();
  // A call turned away here is not recorded and leaves the previous set in place.
  if (!script || !ids || count < 1) return nullptr;
  // The set handed out before dies now, even when this call finds no tile, so a caller must finish
  // with one set before asking for the next.
  delete m_pSet;
  m_pSet = nullptr;
  std::lock_guard<std::mutex> g(script->mu);
  // Only the first id selects the tile; a larger count changes nothing.
  const std::string key = FacadeScript::TileKey(ids[0]);
  script->calls.push_back("GetEntities " + std::to_string(type) + " " + key);
  ++script->entityCalls;
  auto it = script->tiles.find(key);
  if (it == script->tiles.end()) return nullptr;
  m_pSet = new _zenmo_framework::CZVDBEntiySet;
  // An entry with empty bytes means a known tile without content: a set with no entity, as opposed
  // to the null for an unknown key.
  if (it->second.empty()) return m_pSet;
  auto* e = new _zenmo_framework::CZVDBEntiy;
  e->SetID(ids[0]);
  const auto* data = reinterpret_cast<const unsigned char*>(it->second.data());
  // The reader must consume exactly the stored length. A tile read short is dropped and the caller
  // gets an empty set, not null.
  if (e->Read(data, static_cast<unsigned>(it->second.size()), 1000) != it->second.size()) {
    delete e;
    return m_pSet;
  }
  // The set owns the entity only if it accepts it; after a refusal it has to be deleted here.
  if (!m_pSet->AddOwnedEntity(e)) delete e;
  return m_pSet;
}

int RecordingFacade::OnCommand(int action, void* arg, void* out) {
  // Recording comes before the handler and the answers, so refused commands and those taken by a
  // handler are listed too. The two vectors grow together, one entry per command.
  commands.push_back(action);
  calls.push_back(CallText(action, arg, out));
  auto& s = Facade();
  CommandHandler h;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // The handler is copied under the lock and called after it is released, so it may itself use
    // the setters, such as SetAnswer. Calling it with the non-recursive mutex held would deadlock
    // there.
    h = s.handler;
  }
  if (h) return h(action, arg, out);
  using _zenmo_framework::CZVDBMutexGuard;
  using Cities = _zenmo_vi::CVArray<_zenmo_framework::CZVDCDirectoryRecord>;
  std::lock_guard<std::mutex> g(s.mu);
  switch (action) {
    case 100: {
      if (!arg || !out || !s.hasDirectory) return 0;
      // SearchCities returns a reference, so the directory's mutex stays locked until CopyOut has
      // finished copying the result.
      CZVDBMutexGuard d(s.directory.GetMutex());
      Cities& found = s.directory.SearchCities(*static_cast<CVString*>(arg));
      // A search without a match still answers 1; the nulled pointer tells the caller that nothing
      // was found.
      CopyOut<Cities>(out, found.GetSize() ? &found : nullptr);
      return 1;
    }
    case 101: {
      if (!out || !s.hasDirectory) return 0;
      CZVDBMutexGuard d(s.hotcity.GetMutex());
      Cities& hot = s.hotcity.GetCities();
      CopyOut<Cities>(out, hot.GetSize() ? &hot : nullptr);
      return 1;
    }
    case 109:
      if (!out || !s.hasDirectory) return 0;
      *static_cast<_zenmo_framework::CZVDCDirectory**>(out) = &s.directory;
      return 1;
    case 200:
      if (!out || !s.hasRecords) return 0;
      return CopyOut(out, &s.packages);
    case 201: {
      if (!arg || !out) return 0;
      const _zenmo_framework::CZVDCUserdatRecord* found = nullptr;
      // The loop ends at the first match, so of several packages with one city id the earliest
      // added wins.
      for (int i = 0; i < s.packages.GetSize() && !found; ++i)
        if (s.packages[i].m_local.m_nCityId == *static_cast<int*>(arg)) found = &s.packages[i];
      return CopyOut(out, found);
    }
    case 1000: {
      if (!arg || !out) return 0;
      CZVDBMutexGuard d(s.directory.GetMutex());
      // Without a loaded directory this nulls the pointer and still answers 1, whereas 100 and 101
      // answer 0 and leave the pointer alone.
      CopyOut(out, s.hasDirectory ? s.directory.FindSCity(*static_cast<int*>(arg)) : nullptr);
      return 1;
    }
    default: {
      auto it = s.answers.find(action);
      return it == s.answers.end() ? 0 : it->second;
    }
  }
}

VRESULT RecordingStyle::Register() {
  testsupport::ResetBeforeEachTest(&ResetRecorders);
  return _zenmo_framework::CVComRegistry::Register(CVString(_zenmo_framework::kStyleLibName), CreateFunc);
}

VRESULT RecordingStyle::CreateFunc(const CVString& interfaceName, IVInterface** out) {
  if (!out || interfaceName.Compare(_zenmo_framework::kStyleInterface) != 0) return VI_E_NOTIMPL;
  auto* engine = new RecordingStyle;
  {
    auto& s = Style();
    std::lock_guard<std::mutex> g(s.mu);
    // Listed before the reference is handed out, so the engine's index in Made equals its creation
    // order since the last reset.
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
  // An index outside the list answers false, the same as a destroyed engine.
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
      // The entry is marked dead but not removed, so the indices of later engines do not shift. An
      // engine made before the last reset is no longer listed, and the loop then changes nothing.
      for (size_t i = 0; i < s.made.size(); ++i)
        if (s.made[i] == this) s.alive[i] = false;
    }
    // Deleted after the inner scope has released the style mutex.
    delete this;
  }
  return n;
}

void RecordingStyle::SetInstanceType(int type) { Log("SetInstanceType " + std::to_string(type)); }

void RecordingStyle::SetStylePath(const CVString& folder, int ndpi, int second, float scale) {
  char buf[64];
  // Only the numbers pass through the fixed buffer; the folder is joined as a string, so its
  // length does not matter. For folder "a/", 320, 1 and 2.0 the record is "SetStylePath a/ 320 1
  // 2.000".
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
    // This scope must end before Log is called, because Log locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m_mu);
    imageThreads.push_back(std::this_thread::get_id());
  }
  Log("LoadStyleImage " + Utf8(record->strName) + " " + std::to_string(styleMode));
  auto& s = Style();
  std::lock_guard<std::mutex> g(s.mu);
  // Tested after logging, so a scripted failure still shows the request and its thread, and the
  // record stays unchanged.
  if (s.fails) return 0;
  // The default 16 by 16 icon at 32 bits takes 16 * 16 * 4 = 1024 bytes. A depth below 8 divides
  // to 0 and gives no pixel bytes, which is why at least one byte is allocated.
  const int bytes = s.width * s.height * (s.bpp / 8);
  auto* px = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(bytes > 0 ? bytes : 1, __FILE__, __LINE__));
  if (!px) return 0;
  for (int i = 0; i + 3 < bytes; i += 4) std::memcpy(px + i, &s.rgba, 4);
  // Fills the bytes left over from the four-byte steps with the low byte of the colour. A 3 by 3
  // icon at 8 bits has 9 bytes: two steps cover 0 to 7 and this loop sets byte 8.
  for (int i = bytes - bytes % 4; i < bytes; ++i) px[i] = static_cast<uint8_t>(s.rgba);
  // The old pixels go only once the new block exists, so a failed allocation leaves the record
  // intact. The block comes from CVMem because the record's pixels are released through CVMem as
  // well.
  _zenmo_vi::CVMem::Deallocate(record->bits.pBits);
  record->bits.pBits = px;
  record->bits.nWidth = record->bits.nTexWidth = s.width;
  record->bits.nHeight = record->bits.nTexHeight = s.height;
  record->bits.nBitsPerPixel = s.bpp;
  return 1;
}

int CountingLayer::Destroyed() { return g_layersDestroyed.load(); }

namespace {
// The log spans all counting layers, so it has a mutex of its own besides the one in each layer.
std::mutex g_drawLogMu;
std::vector<std::pair<int, int>> g_drawLog;

CountingLayer::Seen SeenOf(const _zenmo_framework::CMapStatus& s) {
  return CountingLayer::Seen{s.fLevel, s.fRotation, s.fOverlooking, s.ptCenter.x, s.ptCenter.y,
                             s.winRound.Width(), s.winRound.Height()};
}
}  // namespace

std::vector<std::pair<int, int>> CountingLayer::DrawLog() {
  std::lock_guard<std::mutex> g(g_drawLogMu);
  return g_drawLog;
}

void CountingLayer::ClearDrawLog() {
  std::lock_guard<std::mutex> g(g_drawLogMu);
  g_drawLog.clear();
}

CountingLayer::~CountingLayer() { ++g_layersDestroyed; }

int CountingLayer::Release() {
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

int CountingLayer::Draw(const _zenmo_framework::CMapStatus& status, int pass) {
  GLint depth = 0;
  // Read before this method pushes anything, so it shows the depth the caller left.
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  matrixDepth = depth;
  {
    std::lock_guard<std::mutex> g(g_drawLogMu);
    // Logged before any wait, so DrawLog already lists a Draw that is still blocked, while draws
    // does not count it yet.
    g_drawLog.emplace_back(tag, pass);
  }
  int quad[4];
  {
    std::unique_lock<std::mutex> lk(m_mu);
    m_drawStatuses.push_back(SeenOf(status));
    if (m_blocked) {
      m_waiting = true;
      // Wakes WaitBlocked. The wait below gives up the mutex, so Unblock, SetQuad and the readers
      // can get in while the Draw is held.
      m_cv.notify_all();
      m_cv.wait(lk, [this] { return !m_blocked; });
      m_waiting = false;
    }
    // Copied after the wait, so a rectangle set while the Draw was blocked applies to that Draw.
    // The GL calls then run without the mutex.
    std::memcpy(quad, m_quad, sizeof quad);
  }
  if (quad[2] > quad[0] && quad[3] > quad[1]) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Window pixels: GL counts rows from the bottom.
    const float l = static_cast<float>(quad[0]), r = static_cast<float>(quad[2]);
    // With a viewport 480 high, a rectangle from top 10 to bottom 30 becomes b = 450 and t = 470.
    const float b = static_cast<float>(viewport[3] - quad[3]), t = static_cast<float>(viewport[3] - quad[1]);
    const GLfloat vertices[] = {l, b, r, b, r, t, l, t};
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit equals one pixel of the viewport, so the rectangle lands where it was asked for,
    // whatever camera the control has set.
    glOrthof(0, static_cast<float>(viewport[2]), 0, static_cast<float>(viewport[3]), -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Texture, blending and depth test would each change or hide the plain red that tests look for
    // in the pixels.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glColor4f(1, 0, 0, 1);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Both matrix stacks are popped again and the mode ends on model-view, so the next layer finds
    // the matrices it would have had without this rectangle.
    glMatrixMode(GL_MODELVIEW);
  }
  // Raised last, so a thread that sees the count go up knows the GL calls of that Draw were
  // issued.
  ++draws;
  lastPass = pass;
  return drawResult.load();
}

int CountingLayer::Update(const _zenmo_framework::CMapStatus& status) {
  ++updates;
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_updateStatuses.push_back(SeenOf(status));
  }
  GetUpdateReason(status);
  SetUpdateState(0);
  return updateResult.load();
}

int CountingLayer::HitTest(_zenmo_vi::CVBundle* result, const _zenmo_vi::CVPoint& mapPoint, int) {
  std::lock_guard<std::mutex> g(m_mu);
  m_hitPoints.push_back(mapPoint);
  // The point is recorded either way. With the dataset enabled and no items, the result gets an
  // empty "dataset", which differs from having none; the scripted answer is returned regardless of
  // the items.
  if (result && m_hitDataset) {
    _zenmo_vi::CVArray<_zenmo_vi::CVBundle> items;
    for (const HitItem& h : m_hitItems) {
      _zenmo_vi::CVBundle item;
      item.SetInt(CVString("dis"), h.dis);
      item.SetInt(CVString("ty"), h.ty);
      // The tag tells a test which layer an item came from.
      item.SetInt(CVString("layer"), tag);
      items.Add(item);
    }
    result->SetBundleArray(CVString("dataset"), items);
  }
  return m_hitAnswer;
}

void CountingLayer::MouseEvent(int x, int y, int type) {
  std::lock_guard<std::mutex> g(m_mu);
  m_mouse.push_back(Mouse{x, y, type});
}

void CountingLayer::SetHits(int answer, const std::vector<HitItem>& items, bool withDataset) {
  // All three values change under one lock, so a HitTest on another thread sees either the old
  // script or the new one, never a mix.
  std::lock_guard<std::mutex> g(m_mu);
  m_hitAnswer = answer;
  m_hitItems = items;
  m_hitDataset = withDataset;
}

void CountingLayer::SetQuad(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(m_mu);
  m_quad[0] = left;
  m_quad[1] = top;
  m_quad[2] = right;
  m_quad[3] = bottom;
}

void CountingLayer::Block() {
  std::lock_guard<std::mutex> g(m_mu);
  m_blocked = true;
}

void CountingLayer::Unblock() {
  std::lock_guard<std::mutex> g(m_mu);
  m_blocked = false;
  // The waiting Draw and WaitBlocked share this condition variable, so all are woken and each
  // checks its own predicate.
  m_cv.notify_all();
}

bool CountingLayer::WaitBlocked() {
  std::unique_lock<std::mutex> lk(m_mu);
  // Real time: this waits for another thread to arrive, not for a time-out.
  return m_cv.wait_for(lk, std::chrono::seconds(10), [this] { return m_waiting; });
}

std::vector<CountingLayer::Seen> CountingLayer::UpdateStatuses() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_updateStatuses;
}

std::vector<CountingLayer::Seen> CountingLayer::DrawStatuses() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_drawStatuses;
}

std::vector<CountingLayer::Mouse> CountingLayer::MouseEvents() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_mouse;
}

std::vector<_zenmo_vi::CVPoint> CountingLayer::HitPoints() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_hitPoints;
}

FrameDriver::FrameDriver(_zenmo_framework::CVMapControl* control, int width, int height) : m_control(control) {
  // On failure the error text is kept and nothing else is set up; the destructor tests the same
  // pointer, so it detaches only what was attached.
  m_gl = plat::gl::Context::Create(width, height, &m_error);
  if (!m_gl) return;
  // Observers are attached before SetMapStatus below, so messages posted by that first status are
  // seen as well. The destructor must list the same ids.
  for (unsigned id : {39u, 41u, 50u, 4000u}) _zenmo_vi::CVMsg::AttachMsgObserver(id, this);
  _zenmo_vi::CBGLContext* camera = control->GetGLContext();
  camera->InitGL();
  camera->SetViewport(width, height);
  camera->SetFrameCallback(&FrameDriver::FrameCallback);
  // Works on a copy of the current status, so only the window rectangle changes and the camera
  // position is kept.
  _zenmo_framework::CMapStatus status = control->GetMapStatus();
  status.winRound = _zenmo_vi::CVRect(0, 0, width, height);
  control->SetMapStatus(status, 0, 0);
}

FrameDriver::~FrameDriver() {
  if (!m_gl) return;
  for (unsigned id : {39u, 41u, 50u, 4000u}) _zenmo_vi::CVMsg::DetachMsgObserver(id, this);
}

int FrameDriver::Update(void* ptr, unsigned msgId, int wParam, long lParam) {
  // Messages of other controls are ignored, so several drivers can run side by side. The cast
  // matters: the sender is compared as an untyped address, and a base class part may lie at a
  // different address than the whole control.
  if (ptr != static_cast<_zenmo_framework::IVMapbaseInterface*>(m_control)) return 0;
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_messages.push_back(Message{msgId, wParam, lParam});
  }
  if (msgId == 39) {
    if (wParam == 1) m_flag = true;
    // Other values of wParam leave the flag as it is.
    if (wParam == 0 || wParam == 2) m_flag = false;
  }
  return 0;
}

std::vector<FrameDriver::Message> FrameDriver::Take() {
  std::lock_guard<std::mutex> g(m_mu);
  std::vector<Message> out;
  out.swap(m_messages);
  return out;
}

int FrameDriver::FrameCallback(void* data) {
  auto* self = static_cast<FrameDriver*>(data);
  const uint32_t c = kClearColour;
  // The lowest byte is red and the highest alpha, so 0xFFFF0000 splits into red 0, green 0, blue 1
  // and alpha 1.
  glClearColor((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, (c >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ++self->m_frames;
  return self->m_control->Draw();
}

int FrameDriver::Tick() {
  if (!m_gl || !m_flag.load()) return 0;
  // Needed on each tick, since another driver may have made its own context current on this
  // thread.
  m_gl->MakeCurrent();
  // The kit's frame start: identity and eye, then the callback draws.
  const int r = m_control->GetGLContext()->BeginFrame(this);
  // A Draw result above 0 asks for another frame; 0 or less stops drawing until message 39 with 1
  // or SetDrawFlag sets the flag again.
  m_flag = r > 0;
  return 1;
}

bool FrameDriver::Settle(int extra) {
  // Counts the threads expected to be asleep on the virtual clock: one for the data thread if it
  // runs, plus the caller's extra ones.
  const int sleepers = (_zenmo_framework::CVMapControl::IsDataThreadRunning() ? 1 : 0) + extra;
  const bool ok = testsupport::ClockSettled(sleepers);
  if (!ok) {
    const plat::ClockSleepers c = plat::CountClockSleepers();
    std::fprintf(stderr, "settle: want %d asleep, %d asleep %d due\n", sleepers, c.asleep, c.due);
  }
  return ok;
}

void FrameDriver::Pass(int64_t ms) {
  // The data thread sleeps at most 100 ms between passes: moving the clock
  // in such slices lets it see every moment a test looks at.
  constexpr int64_t kSlice = 50;
  while (ms > 0) {
    // For 120 ms the clock moves by 50, 50 and 20. Settling before each move makes sure the data
    // thread has gone back to sleep and does not miss a slice.
    const int64_t d = std::min(ms, kSlice);
    Settle();
    plat::Clock::Advance(d);
    ms -= d;
  }
  // The work woken by the last slice has to finish before the main queue is run, or what it posts
  // there would be left for later. With ms at 0 or below, only this part happens.
  Settle();
  plat::dispatch::RunUntilIdle();
}

void FrameDriver::Step(const std::vector<FrameDriver*>& drivers, int64_t ms) {
  Pass(ms);
  for (FrameDriver* d : drivers) d->Tick();
  // The second run of the queue delivers what the frames themselves posted. Each driver ticks once
  // per Step, however large ms is.
  plat::dispatch::RunUntilIdle();
}

int RecordingMapControl::PostMapMessage(int message, int code, long argument) {
  std::lock_guard<std::mutex> g(m_mu);
  // Only recorded: the base class method is not called, so a posted message has no effect on the
  // control.
  m_posts.push_back(Post{message, code, argument});
  return 1;
}

std::vector<RecordingMapControl::Post> RecordingMapControl::Posts() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_posts;
}

}  // namespace mapframe
