// The engine side of the nearby radar: signed request URLs, the queue of
// position reports, the answer readers and RadarEngineMessage.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::vi_map::CVHttpClient;

enum : unsigned { RadarEngineMessage = 30000 };
enum : int { kRadarUpload = 30001, kRadarNearby = 30002, kRadarClear = 30003 };

extern const char* const kRadarControlLibName;    // "zenmo_map_radar_0"
extern const char* const kRadarControlInterface;  // "zenmo_map_radar_control"

// The radar result number of an answer's "status".
int RadarResultNumber(int status);

class RadarRequestBuilder {
 public:
  RadarRequestBuilder();
  ~RadarRequestBuilder();
  int BuildUploadUrl(const CVString& userId, double x, double y, const CVString& comments, CVString& out);
  int BuildClearUrl(const CVString& userId, CVString& out);
  int BuildNearbyUrl(const CVBundle& request, CVString& out);
  CVString Root() const { return m_root; }

 private:
  int Finish(const char* path, CVString query, CVString& out);
  CVString m_root;
  IVCommonMemCacheInterface* m_cache = nullptr;
};

class CRadarInterface : public IVInterface {
 public:
  // A copy of the latest nearby answer for 30002; false for other kinds.
  virtual bool GetResult(int kind, CVBundle& out) = 0;
  virtual void Cancel() = 0;
  virtual int Upload(const CVBundle& request) = 0;
  virtual int ClearMyInfo(const CVBundle& request) = 0;
  virtual int NearbySearch(const CVBundle& request) = 0;
};

class CNearbyRadar {
 public:
  struct _RadarUploadInfo {
    CVString userId;
    double x = 0;
    double y = 0;
    CVString comments;
  };
  static constexpr size_t kMaxQueued = 5;

  int Init(CVHttpClient* search, CVHttpClient* upload, void* owner);
  int UnInit();
  bool GetResult(CVBundle& out);
  void ClearResult();
  void CancelSearch();
  void CancelUpload();
  // afterCompletion: the upload client just ended its request.
  int SendNextUpload(bool afterCompletion = false);
  int Upload(const CVBundle& request);
  int ClearMyInfo(std::atomic<uint32_t>* counter, const CVBundle& request);
  int NearbySearch(std::atomic<uint32_t>* counter, const CVBundle& request);
  void StoreAnswer(int kind, const _zenmo_vi::cJSON* answer);
  uint32_t UploadNumber() const { return m_uploadNumber.load(); }
  size_t Queued();

 private:
  int Issue(std::atomic<uint32_t>* counter, const CVString& url);
  std::mutex m_resultLock;  // "NearbyRadar"
  CVBundle m_result;
  CVHttpClient* m_search = nullptr;
  CVHttpClient* m_upload = nullptr;
  void* m_owner = nullptr;
  std::recursive_mutex m_queueLock;  // "NearbyRadarRuploadLists"
  std::deque<_RadarUploadInfo> m_queue;
  // A report is being handed to the client outside the lock (the client
  // reports completions while holding its own lock); a completion seen
  // meanwhile leaves m_completedWhileSending for the sender to act on.
  bool m_sending = false;
  bool m_completedWhileSending = false;
  std::atomic<uint32_t> m_uploadNumber{0};
  RadarRequestBuilder m_builder;
};

class CRadarControl : public CRadarInterface, public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  static constexpr int kModuleId = 2000;
  static constexpr int kMaxRepeats = 5;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;

  bool GetResult(int kind, CVBundle& out) override;
  void Cancel() override;
  int Upload(const CVBundle& request) override;
  int ClearMyInfo(const CVBundle& request) override;
  int NearbySearch(const CVBundle& request) override;

  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  // The pointer every message carries.
  void* Self() { return static_cast<CRadarInterface*>(this); }
  CNearbyRadar& Radar() { return m_radar; }
  // Test access.
  CVHttpClient* SearchClient() const { return m_searchClient; }
  uint32_t CurrentRequest() const { return m_counter.load(); }
  size_t PendingBytes(bool search) {
    std::lock_guard<std::mutex> g(m_pathLock);
    return m_paths[search ? 0 : 1].bytes.size();
  }
  ~CRadarControl() override;

 private:
  struct Path {
    std::string bytes;
    uint32_t request = 0;
    bool dropped = false;
    uint32_t repeatRequest = 0;
    int repeats = 0;
  };
  int Init();
  void Post(int kind, int number);
  void HandleEvent(bool search, int kind, int eventId, const char* data, int len, uint32_t request);

  CVRefCount m_ref;
  std::atomic<int> m_kind{0};
  std::atomic<uint32_t> m_counter{0};
  IVHttpClientPoolInterface* m_pool = nullptr;
  CVHttpClient* m_searchClient = nullptr;
  CVHttpClient* m_uploadClient = nullptr;
  std::mutex m_pathLock;
  Path m_paths[2];  // 0 search, 1 upload
  CNearbyRadar m_radar;
};

}  // namespace _zenmo_framework
