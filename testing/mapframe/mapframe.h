// Stand-ins around the map control for its tests. Register them before the
// control makes its shared engines: the control's own registration of the
// facade library then finds the name taken and creates these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/gl/gl.h"

namespace mapframe {

using _zenmo_framework::CVString;
using _zenmo_framework::VRESULT;

// The data answers of the recording facade while a script is set: Query
// lists `listed`, GetBackupIDs gives `candidates`, IsDataReady answers
// `ready`, GetEntities reads the binary tile stored under TileKey(id) (an
// empty text gives an empty set; no entry gives null). Every call is
// recorded in `calls` ("Query 1 15 1", "GetEntities 15/3/4/1").
struct FacadeScript {
  int queryResult = 1;
  std::vector<_zenmo_framework::CZVDBID> listed;
  int backupResult = 0;
  std::vector<_zenmo_framework::CZVDBID> candidates;
  int ready = 0;
  std::map<std::string, std::string> tiles;
  std::vector<std::string> calls;
  int entityCalls = 0;

  // Display level, grid x, grid y and data type.
  static std::string TileKey(const _zenmo_framework::CZVDBID& id);
  std::vector<std::string> Take();
  std::mutex mu;
};

// A data facade with no data and no engines, not reference counted: tests
// derive from it and override only the calls they script.
class EmptyFacade : public _zenmo_framework::IVMapDataengineInterface {
 public:
  VRESULT QueryInterface(const CVString&, _zenmo_framework::IVInterface**) override {
    return _zenmo_framework::VI_E_NOTIMPL;
  }
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const CVString&, const _zenmo_vi::CVSize&, int, int, int, int, int) override {
    return 1;
  }
  int Query(int, int, const _zenmo_framework::tagMapQuadrangle*, _zenmo_framework::CZVDBIDArray*, int,
            _zenmo_vi::CVBundle*, int) override {
    return 0;
  }
  int QueryIndoorUnit(int, int, const _zenmo_framework::tagMapQuadrangle*, const CVString&,
                      _zenmo_framework::CZVDBIDArray*, int) override {
    return 0;
  }
  int IsDataReady(int, _zenmo_framework::CZVDBIDArray*) override { return 0; }
  int QueryBackup(int, int, const _zenmo_framework::tagMapQuadrangle*, _zenmo_framework::CZVDBIDArray*) override {
    return 0;
  }
  int GetBackupIDs(int, int, const _zenmo_framework::tagMapQuadrangle*, _zenmo_framework::CZVDBIDArray*,
                   _zenmo_framework::CZVDBIDArray*) override {
    return 0;
  }
  _zenmo_framework::CZVDBEntiySet* GetEntities(int, _zenmo_framework::CZVDBID*, int) override { return nullptr; }
  _zenmo_framework::CZVDBEntiySet* GetData(int, int, const _zenmo_framework::tagMapQuadrangle*, int,
                                           _zenmo_vi::CVBundle*) override {
    return nullptr;
  }
  int OnCommand(int, void*, void*) override { return 0; }
  int Reset() override { return 0; }
  int ReleaseMemory() override { return 0; }
  _zenmo_framework::IVZVDBaseInterface* GetTrafficEngine() override { return nullptr; }
  _zenmo_framework::IVZVDBaseInterface* GetSatelliteEngine() override { return nullptr; }
  _zenmo_framework::IVZVDBaseInterface* GetMapEngine() override { return nullptr; }
  int Reserved() override { return 0; }
  int CloseTempStores() override { return 0; }
  int ReopenTempStores() override { return 0; }
  int InitEngine(int) override { return 0; }
  int EnsureEngine(int) override { return 0; }
  _zenmo_framework::IVZVDBaseInterface* GetEngine(int) override { return nullptr; }
  _zenmo_framework::IVZVDBaseInterface* GetHeatMapEngine() override { return nullptr; }
};

// One process-wide facade while referenced, as the real one.
class RecordingFacade : public EmptyFacade {
 public:
  struct InitCall {
    std::string cfg, style, idr, vmp, tmp, past, import;
    int cx = 0, cy = 0, phoneClass = 0, mapMax = 0, domMax = 0, itsMax = 0, ssgMax = 0;
  };

  // Registers the create function under the facade's library name.
  static VRESULT Register();
  static VRESULT CreateFunc(const CVString& interfaceName, _zenmo_framework::IVInterface** out);
  // The living instance or null; how many were destroyed in this process.
  static RecordingFacade* Instance();
  static int Destroyed();

  // What Init answers (1 unless changed).
  static void SetInitResult(int result);
  // The offline data, answered as the offline part and the data
  // configuration answer: 100 (the cities a text matches), 101 (hot cities),
  // 200 (every package), 201 (one package by city id) and 1000 (a city's
  // offline-search entry) copy into the caller's object, or null its pointer
  // when there is none; 109 hands out the city directory. Without packages
  // (none set, or cleared) 200 answers 0 and leaves the pointer.
  // Packages with only these local statuses:
  static void SetOfflineRecords(const std::vector<int>& localStatuses);
  static void ClearOfflineRecords();
  // A package from one record object of the user data file (JSON text);
  // false when the record reader refuses it.
  static bool AddPackage(const std::string& json);
  // Loads DVDirectory.cfg, DVSDirectory.cfg and DVHotcity.cfg from a folder
  // (with its closing "/"); 109 answers 0 until then.
  static bool LoadDirectory(const std::string& folder);
  // What any other command answers (0 unless set).
  static void SetAnswer(int action, int result);
  // Answers every command while set (the calls are still recorded); an
  // empty function restores the answers above.
  using CommandHandler = std::function<int(int action, void* arg, void* out)>;
  static void SetCommandHandler(CommandHandler handler);
  // Answers the data calls from the script while set (null: no data).
  static void SetScript(std::shared_ptr<FacadeScript> script);

  std::vector<InitCall> initCalls;
  std::vector<int> commands;
  // Each command as "code", with its integer arguments where it takes them
  // ("210 mode flag"), the text of 100 ("100 key").
  std::vector<std::string> calls;
  int closes = 0, reopens = 0, reopenResult = 0;
  int RefCount() const { return m_ref.load(); }

  VRESULT QueryInterface(const CVString& name, _zenmo_framework::IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_ref; }
  int Init(const CVString& cfgRoot, const CVString& styleResPath, const CVString& idrDataRoot,
           const CVString& vmpDataRoot, const CVString& tmpDataRoot, const CVString& tmpDataPast,
           const CVString& importRoot, const _zenmo_vi::CVSize& viewSize, int phoneClass, int mapTmpMax, int domTmpMax,
           int itsTmpMax, int ssgTmpMax) override;
  int Query(int type, int level, const _zenmo_framework::tagMapQuadrangle* view,
            _zenmo_framework::CZVDBIDArray* outIds, int requestMissing, _zenmo_vi::CVBundle*, int) override;
  int IsDataReady(int type, _zenmo_framework::CZVDBIDArray* ids) override;
  int GetBackupIDs(int type, int level, const _zenmo_framework::tagMapQuadrangle* view,
                   _zenmo_framework::CZVDBIDArray* missing, _zenmo_framework::CZVDBIDArray* out) override;
  _zenmo_framework::CZVDBEntiySet* GetEntities(int type, _zenmo_framework::CZVDBID* ids, int count) override;
  int OnCommand(int action, void* arg, void* out) override;
  int CloseTempStores() override {
    ++closes;
    return 0;
  }
  int ReopenTempStores() override {
    ++reopens;
    return reopenResult;
  }

 private:
  RecordingFacade() = default;
  ~RecordingFacade() override;
  std::atomic<int> m_ref{0};
  // The set handed out last: the facade's until the next entity call.
  _zenmo_framework::CZVDBEntiySet* m_pSet = nullptr;
};

// A new engine per create, as the real style library.
class RecordingStyle : public _zenmo_framework::IVStyleInterface {
 public:
  static VRESULT Register();
  static VRESULT CreateFunc(const CVString& interfaceName, _zenmo_framework::IVInterface** out);
  // The engines made so far, living or not, in creation order; and whether
  // each is still alive.
  static std::vector<RecordingStyle*> Made();
  static bool Alive(int index);

  // LoadStyleImage gives an icon of this size, depth and colour, or fails.
  static void SetIcon(int width, int height, int bpp, uint32_t rgba);
  static void SetIconFails(bool fails);

  // The calls in order, as short texts ("SetInstanceType 1").
  std::vector<std::string> Calls();
  std::vector<std::thread::id> imageThreads;
  int RefCount() const { return m_ref.load(); }

  VRESULT QueryInterface(const CVString& name, _zenmo_framework::IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_ref; }
  void SetInstanceType(int type) override;
  void SetStylePath(const CVString& folder, int ndpi, int second, float scale) override;
  int LoadResPack(const CVString&) override { return 0; }
  void SetCustomStylePath(const CVString& path) override;
  int LoadCustomStyle(const CVString&, const CVString&) override { return 0; }
  int ReloadStyles(int) override { return 0; }
  int ResetStyles(const CVString&, int, int, float) override { return 0; }
  int CommitReload() override { return 0; }
  void ClearVectorStyles() override {}
  _zenmo_framework::tagStyleBase* GetStyle(uint32_t, int, int, int, int) override { return nullptr; }
  _zenmo_framework::tagStyleColor GetBackgroundColor(int) override { return {}; }
  bool GetEmptyHeatMapImage(uint8_t**, int*) override { return false; }
  bool GetEmptySatelliteImage(uint8_t**, int*) override { return false; }
  void GetPowerOfTwoSize(int w, int h, int* ow, int* oh) override {
    *ow = w;
    *oh = h;
  }
  int LoadStyleImage(_zenmo_framework::tagStyleImage* record, int styleMode) override;
  int LoadResourceBytes(_zenmo_framework::tagStyleImage*) override { return 0; }
  int LoadResourceBitmap(_zenmo_framework::tagStyleImage*) override { return 0; }
  int LoadStyleTables() override { return 0; }
  void ClearStyleTables() override {}
  _zenmo_framework::tagStyleImage* GetPointImage(int) override { return nullptr; }
  _zenmo_framework::tagLineStyle* GetLineStyle(int) override { return nullptr; }
  _zenmo_framework::tagSurfaceStyle* GetSurfaceStyle(int) override { return nullptr; }
  _zenmo_framework::tagTextStyle* GetTextStyle(int) override { return nullptr; }
  int EnsureLoaded() override;

 private:
  RecordingStyle() = default;
  ~RecordingStyle() override = default;
  void Log(const std::string& call);
  std::atomic<int> m_ref{0};
  std::mutex m_mu;
  std::vector<std::string> m_calls;
};

// A layer that counts its calls; Release at 0 destroys it. Tests script its
// answers, read what it saw and can make its Draw wait.
class CountingLayer : public _zenmo_framework::CBaseLayer {
 public:
  // What a status looked like when the layer saw it.
  struct Seen {
    float level, rotation, overlook;
    double x, y;
    int winWidth, winHeight;
  };
  struct Mouse {
    int x, y, type;
  };
  struct HitItem {
    int dis, ty;
  };

  CountingLayer() = default;
  explicit CountingLayer(int tag) : tag(tag) {}
  // Lives while counted elsewhere; the count goes up when it is destroyed.
  static int Destroyed();
  // Every Draw of every counting layer in order, as (tag, pass).
  static std::vector<std::pair<int, int>> DrawLog();
  static void ClearDrawLog();

  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const _zenmo_framework::CMapStatus& status, int pass) override;
  int Update(const _zenmo_framework::CMapStatus& status) override;
  int EndDraw() override { return endDrawResult.load(); }
  void LayerCommand(int, int, int) override {}
  int HitTest(_zenmo_vi::CVBundle* result, const _zenmo_vi::CVPoint& mapPoint, int radius) override;
  void MouseEvent(int x, int y, int type) override;
  void ClearData() override { ++clears; }

  // HitTest answers `answer` with these items in "dataset" (no "dataset"
  // at all without withDataset).
  void SetHits(int answer, const std::vector<HitItem>& items, bool withDataset = true);
  // Draw fills this window rectangle (pixels, y from the top) with opaque
  // red; an empty rectangle draws nothing.
  void SetQuad(int left, int top, int right, int bottom);
  // Draw waits while blocked; WaitBlocked returns once a Draw waits.
  void Block();
  void Unblock();
  bool WaitBlocked();

  std::vector<Seen> UpdateStatuses();
  std::vector<Seen> DrawStatuses();
  std::vector<Mouse> MouseEvents();
  std::vector<_zenmo_vi::CVPoint> HitPoints();

  const int tag = 0;
  std::atomic<int> draws{0};
  std::atomic<int> updates{0};
  std::atomic<int> clears{0};
  std::atomic<int> lastPass{-1};
  std::atomic<int> updateResult{0};
  std::atomic<int> drawResult{0};
  std::atomic<int> endDrawResult{0};
  // The model-view stack depth at the last Draw.
  std::atomic<int> matrixDepth{0};

 protected:
  ~CountingLayer() override;

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_blocked = false;
  bool m_waiting = false;
  std::vector<Seen> m_updateStatuses;
  std::vector<Seen> m_drawStatuses;
  std::vector<Mouse> m_mouse;
  std::vector<_zenmo_vi::CVPoint> m_hitPoints;
  int m_hitAnswer = 0;
  bool m_hitDataset = true;
  std::vector<HitItem> m_hitItems;
  int m_quad[4] = {0, 0, 0, 0};
};

// The view's frame loop for one control until the map view exists: owns a
// GL context, records messages 39, 41, 50 and 4000 posted for its control,
// keeps the draw flag (set by 39/1, cleared by 39/0 and 39/2, replaced by
// each Draw result) and draws while it is set.
class FrameDriver : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  struct Message {
    unsigned id;
    int wParam;
    long lParam;
  };
  // The colour every frame is cleared with: opaque blue, 0xAABBGGRR.
  static constexpr uint32_t kClearColour = 0xFFFF0000u;

  // Makes the context current on the calling thread, gives the control's
  // camera its viewport and sets the window rectangle once through
  // SetMapStatus (which resumes the control).
  FrameDriver(_zenmo_framework::CVMapControl* control, int width, int height);
  ~FrameDriver() override;
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  bool Ready() const { return m_gl != nullptr; }
  const std::string& Error() const { return m_error; }
  plat::gl::Context& Gl() { return *m_gl; }
  _zenmo_framework::CVMapControl* Control() const { return m_control; }

  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override;
  // The messages seen since the last Take.
  std::vector<Message> Take();
  bool DrawFlag() const { return m_flag.load(); }
  void SetDrawFlag(bool on) { m_flag.store(on); }
  // Draw calls so far.
  int Frames() const { return m_frames.load(); }

  // One display refresh on the calling thread: clear and Draw while the
  // flag is set; 1 when it drew.
  int Tick();
  // Lets go of the context on this thread, for ticks on another one.
  void ReleaseCurrent() { m_gl->ReleaseCurrent(); }

  // Moves the virtual clock by ms (in steps the data thread keeps up with),
  // pumps the main queue and ticks every driver once.
  static void Step(const std::vector<FrameDriver*>& drivers, int64_t ms);
  // The same without ticks: frames do not run.
  static void Pass(int64_t ms);
  void Step(int64_t ms) { Step({this}, ms); }
  // Waits until the data thread sleeps on the clock again; extra counts
  // further threads a test keeps asleep on it.
  static bool Settle(int extra = 0);

 private:
  static int FrameCallback(void* data);
  _zenmo_framework::CVMapControl* m_control;
  std::unique_ptr<plat::gl::Context> m_gl;
  std::string m_error;
  std::mutex m_mu;
  std::vector<Message> m_messages;
  std::atomic<bool> m_flag{false};
  std::atomic<int> m_frames{0};
};

// A map control that records what is posted through it and answers 1.
class RecordingMapControl : public _zenmo_framework::CVMapControl {
 public:
  struct Post {
    int message, code;
    long argument;
  };
  RecordingMapControl() = default;
  ~RecordingMapControl() override = default;

  int PostMapMessage(int message, int code, long argument) override;
  std::vector<Post> Posts();

 private:
  std::mutex m_mu;
  std::vector<Post> m_posts;
};

}  // namespace mapframe
