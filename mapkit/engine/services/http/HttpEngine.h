// The HTTP engine component: data engines describe a request, the engine
// sends it on a client borrowed from the process-wide pool and reports its
// course to every registered delegate as events 1060-1064. Request ids are
// unique across the process and start at 1.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVMapStringToString;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::CVHttpEventObserver;

class IVHttpClientPoolInterface;

extern const char* const kHttpEngineLibName;    // "zenmo_base_httpengine_0"
extern const char* const kHttpEngineInterface;  // "zenmo_base_httpengine_interface"

// Delegate events.
enum HttpEngineEvent {
  kHttpEngineTimeout = 1060,    // time-outs and the engine's own failures 1020, 1021
  kHttpEngineFailed = 1061,     // every other failure
  kHttpEngineData = 1062,       // one chunk (stream mode)
  kHttpEngineFinished = 1063,   // the body (or the last chunk in stream mode)
  kHttpEngineRedirect = 1064,   // a redirect, when redirects are reported
};
// Results of the engine's own failures.
constexpr unsigned kHttpEngineNoMemory = 1020;
constexpr unsigned kHttpEngineBadStatus = 1021;

// One request and, in the copies handed to delegates, its outcome.
class CHttpReqProtocol {
 public:
  CHttpReqProtocol();
  CHttpReqProtocol(const CHttpReqProtocol& other);
  CHttpReqProtocol& operator=(const CHttpReqProtocol& other);
  virtual ~CHttpReqProtocol();

  void Reset();
  void GetResponseData(unsigned char** data, int* length) const;
  // Null or a length of 0 or less leaves no data (1); 0 when no copy fits.
  int SetResponseData(const unsigned char* data, int length);
  int GetRedirectUrl(CVString& out) const;
  void SetRedirectUrl(const CVString& url) { m_strRedirectUrl = url; }
  int GetTotalSize(int& out) const {
    out = m_nTotalSize;
    return 1;
  }
  void SetTotalSize(int size) { m_nTotalSize = size; }

  CVString m_strUrl;
  int m_nReqType = 0;  // 1 GET, 2 POST
  int m_nTag = 0;      // the caller's, never read by the engine
  unsigned m_nResult = 0;
  CVMapStringToString m_mapPostParams{10};
  CVMapStringToString m_mapCustomParams{10};
  int m_bUseGzip = 1;
  int m_bUseServerProxy = 1;
  int m_bSupportRange = 1;
  int m_bKeepAlive = 0;
  int m_bRangeInUrl = 0;
  int m_nTimeout = 10000;
  int m_bDetect = 0;
  CVString m_strUploadFolder;
  CVString m_strUploadName;
  int m_bMonitor = 0;
  int m_nMonitorAction = 0;
  int m_bStream = 0;
  int m_bReportRedirects = 0;

 private:
  void CopyFrom(const CHttpReqProtocol& other);

  unsigned char* m_pResponseData = nullptr;
  int m_nResponseLength = 0;
  CVString m_strRedirectUrl;
  int m_nTotalSize = 0;
};

struct CHttpEngineJob {
  unsigned int m_nRequestId = 0;
  CVHttpClient* m_pClient = nullptr;
  _zenmo_vi::CVBuffer* m_pBuffer = nullptr;  // the gathered body
  CHttpReqProtocol* m_pRequest = nullptr;    // the engine's copy
  int m_nRedirects = 0;
  // Chunks of the current answer already handed to the delegates (stream
  // mode): a retry of that answer cannot take them back.
  bool m_bStreamed = false;
};

class Delegate {
 public:
  // The request is a copy that lives only during the call.
  virtual int OnHttpEngineEvent(int event, CHttpReqProtocol* request, unsigned int requestId) = 0;
};

class IVHttpEngineInterface : public IVInterface {
 public:
  virtual int AddDelegate(Delegate* delegate) = 0;
  virtual int AddDelegates(const CVArray<Delegate*>& delegates) = 0;
  virtual int RequestBundle(const CVBundle& request, unsigned int* requestId) = 0;
  virtual int Request(CHttpReqProtocol& request, unsigned int* requestId) = 0;
  // -1 cancels every job. No event follows.
  virtual int Cancel(int requestId) = 0;
  virtual int CancelRequests(const CVArray<int>& requestIds) = 0;
};

class CHttpEngine : public IVHttpEngineInterface, public CVHttpEventObserver {
 public:
  static _zenmo_framework::VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  static int NewRequestId(unsigned int* id);
  // Redirects a job follows; the next one ends it.
  static constexpr int kMaxRedirects = 5;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int AddDelegate(Delegate* delegate) override;
  int AddDelegates(const CVArray<Delegate*>& delegates) override;
  int RequestBundle(const CVBundle& request, unsigned int* requestId) override;
  int Request(CHttpReqProtocol& request, unsigned int* requestId) override;
  int Cancel(int requestId) override;
  int CancelRequests(const CVArray<int>& requestIds) override;
  // Client events, on the thread on which the clients report. Answers 1.
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

 private:
  CHttpEngine();
  ~CHttpEngine() override;

  int Start(CHttpReqProtocol& request, unsigned int* requestId);
  // Appends to the job's body; false when it cannot grow.
  static bool Gather(CHttpEngineJob& job, const void* data, int len);
  void Notify(int event, CHttpReqProtocol* request, unsigned int requestId);
  static void FreeJob(CHttpEngineJob& job);

  CVRefCount m_ref;
  _zenmo_vi::CVMutex m_jobLock;
  CVArray<CHttpEngineJob> m_jobs;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zenmo_vi::CVMutex m_delegateLock;
  CVArray<Delegate*> m_delegates;
  // Client events in flight, so that destruction waits for them. A count, not
  // a lock held through the event: an event that ends its job hands the
  // client back to the pool, which waits out the socket thread's pass, and
  // that pass may be delivering another event here.
  std::mutex m_inFlightLock;
  std::condition_variable m_inFlightDone;
  int m_nInFlight = 0;
};

}  // namespace _zenmo_framework
