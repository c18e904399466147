// The offline map tests' set-up: virtual time, the bus, the registry making
// a scripted offline control (the answers of its offline operations are
// JSON, its calls a log), free space through the facade's seam, and
// recorders for both delegate interfaces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/offline/LocalMap.h"
#include "mapkit/view/offline/LocalMapImport.h"
#include "mapkit/view/offline/ZMKOfflineMap.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/test_support.h"

namespace offline_test {

using namespace _zenmo_framework;
using nlohmann::json;

// JSON object -> bundle: integral numbers as ints, texts through UTF-8.
inline CVBundle ToBundle(const json& j) {
  // An object's members are walked by key. Null JSON has none and gives an empty bundle; a member
  // that is null or a boolean matches no branch below, so its key is simply absent from the
  // bundle.
  CVBundle b;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const CVString key = ZMFromUtf8(it.key());
    const json& v = it.value();
    // Must come before the general number test, which integers pass too; 40 would otherwise be
    // stored as a double.
    if (v.is_number_integer()) {
      b.SetInt(key, v.get<int>());
    } else if (v.is_number()) {
      b.SetDouble(key, v.get<double>());
    } else if (v.is_string()) {
      b.SetString(key, ZMFromUtf8(v.get<std::string>()));
    } else if (v.is_object()) {
      b.SetBundle(key, ToBundle(v));
    } else if (v.is_array()) {
      _zenmo_vi::CVArray<CVBundle> items;
      // Elements should be objects: ToBundle asks its iterator for a key, and nlohmann::json
      // throws when that iterator runs over a list or a plain value.
      for (const json& e : v) items.Add(ToBundle(e));
      b.SetBundleArray(key, items);
    }
  }
  return b;
}

// What every offline control answers (null JSON: the operation fails).
struct Answers {
  // What each command returns, from OfflineAdd to OfflineImport; the queries report failure
  // through null JSON instead.
  int result = 1;
  json downloadList;                 // GetOfflineDownloadList
  // An id without an entry makes the query fail. An entry of null JSON would succeed with an empty
  // bundle, unlike the other answers.
  std::map<int, json> cityInfo;      // GetOfflineCityInfo by id
  json cityList;                     // GetOfflineCityList
  json hotCities;                    // GetOfflineHotCities
  json queryCity;                    // QueryCity
  // Engine data messages posted when OfflineImport(0, 1) arrives, as the
  // offline manager's install reports.
  std::vector<std::pair<int, int>> importPosts;
};

// Script, log and refusal flag are static, so one set serves every control the registry makes: a
// test can script answers before a control exists and read the calls after it was let go. Commands
// go through Note and the simple queries through Answer; both take Mu(), so calls may come from
// several threads at once without tearing the log.
class OfflineControl : public mapview_testing::RecordingMapControl {
 public:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  // Takes no lock itself, so code already holding Mu() can call it; std::mutex is not recursive.
  static Answers& Script() {
    static Answers a;
    return a;
  }
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  // Atomic because Create reads it without taking Mu().
  static std::atomic<bool>& Refuse() {
    static std::atomic<bool> refuse{false};
    return refuse;
  }
  // Swaps the log out under the lock, so a second call returns only what was logged in between.
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(Mu());
    std::vector<std::string> out;
    out.swap(Log());
    return out;
  }
  static VRESULT Create(const CVString& name, IVInterface** out) {
    if (!out || Refuse()) return VI_E_UNEXPECTED;
    // Kept for the process (released ones stay readable).
    static std::vector<std::unique_ptr<OfflineControl>> made;
    auto c = std::make_unique<OfflineControl>();
    // A failed query leaves the new control in the local pointer, which frees it on return; only
    // one that was handed out moves into the list.
    const VRESULT r = c->QueryInterface(name, out);
    if (r == VI_S_OK) made.push_back(std::move(c));
    return r;
  }
  static VRESULT Register() {
    testsupport::ResetBeforeEachTest(&Reset);
    return CVComRegistry::Register(CVString(kMapControlLibName), &Create);
  }
  // Each case starts with the default answers and an empty log.
  static void Reset() {
    std::lock_guard<std::mutex> g(Mu());
    Script() = Answers();
    Log().clear();
    Refuse() = false;
  }

  int OfflineAdd(int id) override { return Note("Add " + std::to_string(id)); }
  int OfflineStart(int id, int all, int type) override { return Note(Three("Start", id, all, type)); }
  int OfflinePause(int id, int all, int type) override { return Note(Three("Pause", id, all, type)); }
  int OfflineUpdate(int id, int all) override { return Note(Two("Update", id, all)); }
  int OfflineRemove(int id, int all) override { return Note(Two("Remove", id, all)); }
  int OfflineImport(int a, int b) override {
    // The posts are copied under the lock and sent after it is released, because Note locks Mu()
    // again below. With importPosts {{101, 0}, {6, 1}}, OfflineImport(0, 1) posts sub-code 101
    // with 0, then 6 with 1, and logs "Import 0 1". Other arguments post nothing and are just
    // logged.
    std::vector<std::pair<int, int>> posts;
    {
      std::lock_guard<std::mutex> g(Mu());
      if (a == 0 && b == 1) posts = Script().importPosts;
    }
    for (auto& p : posts) _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, p.first, p.second, nullptr);
    return Note(Two("Import", a, b));
  }
  bool GetOfflineDownloadList(CVBundle& out) override { return Answer("List", Script().downloadList, out); }
  bool GetOfflineCityInfo(int id, CVBundle& out) override {
    std::lock_guard<std::mutex> g(Mu());
    // Logged before the lookup, so a query for an unknown id shows in the log as well.
    Log().push_back("Info " + std::to_string(id));
    auto it = Script().cityInfo.find(id);
    if (it == Script().cityInfo.end()) return false;
    out = ToBundle(it->second);
    return true;
  }
  bool GetOfflineHotCities(CVBundle& out) override { return Answer("Hot", Script().hotCities, out); }
  bool GetOfflineCityList(const CVString* key, CVBundle& out) override {
    // A null key logs as 'null' and an empty one as '', so a test can tell the two apart.
    return Answer("Cities '" + (key ? ZMUtf8(*key) : std::string("null")) + "'", Script().cityList, out);
  }
  bool QueryCity(CVBundle& b) override {
    // The bundle is both question and answer, so the type is read before any answer key is written
    // into it.
    const CVString* type = b.GetString(CVString("querytype"));
    std::lock_guard<std::mutex> g(Mu());
    Log().push_back("Query " + (type ? ZMUtf8(*type) : std::string()));
    if (Script().queryCity.is_null()) return false;
    const CVBundle answer = ToBundle(Script().queryCity);
    _zenmo_vi::CVArray<CVString> keys;
    answer.GetKeys(keys);
    // Merges key by key instead of assigning, so the caller's other entries stay. A value that is
    // not a text is copied through GetInt, so a scripted answer should hold just texts and ints.
    for (int i = 0; i < keys.GetSize(); ++i) {
      if (answer.GetString(keys[i])) b.SetString(keys[i], *answer.GetString(keys[i]));
      else b.SetInt(keys[i], answer.GetInt(keys[i]));
    }
    return true;
  }

 private:
  template <class... T>
  static std::string Join(const std::string& op, T... v) {
    // The comma fold below appends the numbers from left to right: Join("Start", 31, 0, 0) gives
    // "Start 31 0 0", the form the tests compare with.
    std::string s = op;
    ((s += " " + std::to_string(v)), ...);
    return s;
  }
  static std::string Two(const char* op, int a, int b) { return Join(op, a, b); }
  static std::string Three(const char* op, int a, int b, int c) { return Join(op, a, b, c); }
  static int Note(const std::string& call) {
    std::lock_guard<std::mutex> g(Mu());
    Log().push_back(call);
    return Script().result;
  }
  static bool Answer(const std::string& call, const json& answer, CVBundle& out) {
    std::lock_guard<std::mutex> g(Mu());
    Log().push_back(call);
    // A null answer leaves out untouched. The call has been logged by then, so failed queries show
    // in the log too.
    if (answer.is_null()) return false;
    out = ToBundle(answer);
    return true;
  }
};

// A phone of scale 2, the code tables, the bus and the registry.
inline void StartKit() {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", 375);
  plat::settings::Set("device.screen_height", 667);
  plat::settings::Set("device.machine", "iPhone10,1");
  _zenmo_vi::CVCMMap::InitTables();
  // A failed ASSERT returns from this function only, not from its caller; SetUp therefore asks
  // HasFatalFailure afterwards.
  ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
}

// Records the facade's events; responds to all unless told otherwise.
class FacadeRecorder : public LocalMapDelegate {
 public:
  // The Op is ignored: the recorder answers for all events or for none.
  bool responds(Op) const override { return respondAll; }
  void onGetUpdateResult(int32_t id) override { Add("update " + std::to_string(id)); }
  void onGetDiskSpaceLackResult() override { Add("lack"); }
  void onGetCountOfImportMapZipFile(int32_t n) override { Add("count " + std::to_string(n)); }
  void onGetIndexOfCompressingZipFile(int32_t i) override { Add("index " + std::to_string(i)); }
  void onGetResultOfCompressOperation(int32_t v) override { Add("compress " + std::to_string(v)); }
  void onGetResultOfLocalMapVersionUpdata(int32_t v) override { Add("version " + std::to_string(v)); }
  void onGetImportLocalMapResult(int32_t a, int32_t f) override {
    Add("import " + std::to_string(a) + " " + std::to_string(f));
  }
  void onGetNetworkErrorResult() override { Add("network"); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
  bool respondAll = true;

 protected:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

// Records the public object's callbacks as "type state".
class PublicRecorder : public ZMKOfflineMapDelegate {
 public:
  void onGetOfflineMapState(int32_t type, int32_t state) override {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(std::to_string(type) + " " + std::to_string(state));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
  // Returns a copy and keeps the list, unlike Take, so a test can look while callbacks still come
  // in.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

// Base of the offline tests. SetUp resets the settings, registers the scripted control and puts
// the fixture's own free-space value and line capture behind the test seams; TearDown removes both
// lambdas again, as they hold this. Tests act, then use Drain, Calls or Post so that queued work
// has run before they compare.
class OfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Imports read the sandbox's Documents folder; hosts come from settings
    // an earlier case may have set.
    testsupport::UseFreshSandbox();
    plat::settings::ResetForTesting();
    StartKit();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OfflineControl::Register(), VI_S_OK);
    LocalMap::SetDiskSpaceSourceForTest([this] { return space.load(); });
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> g(linesMu);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    // Runs first, so that work still queued finds the free-space source and the log capture in
    // place.
    Drain();
    LocalMap::SetDiskSpaceSourceForTest(nullptr);
    plat::foundation::SetLogCaptureForTesting(nullptr);
  }
  // Lets every queued main-thread task and every install run.
  static void Drain() {
    // An empty main queue is not enough while an install is pending, so the check repeats until
    // one pass finds neither a task nor an install.
    testsupport::Eventually(
        [] { return plat::dispatch::RunUntilIdle() == 0 && LocalMap::PendingInstallsForTest() == 0; });
  }
  static Answers& Script() { return OfflineControl::Script(); }
  static std::vector<std::string> Calls() {
    // Draining first lets commands that were only queued reach the control and its log.
    Drain();
    return OfflineControl::Take();
  }
  // Posts one engine data message and delivers it.
  static void Post(int subCode, int lParam) {
    _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, subCode, lParam, nullptr);
    Drain();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(linesMu);
    return lines;
  }

  // Being a member, virtual time is in force from before SetUp until after TearDown.
  testsupport::VirtualTime time;
  // 1 << 40 is about 1.1e12, ample unless a test lowers it.
  std::atomic<long long> space{1LL << 40};
  std::mutex linesMu;
  std::vector<std::string> lines;
};

}  // namespace offline_test
