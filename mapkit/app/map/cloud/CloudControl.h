// The engine side of cloud search: one pooled HTTP client, the answer
// buffer, the stored answers of the latest list and detail searches, and
// CloudSearchMessage for every outcome.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::vi_map::CVHttpClient;

enum : unsigned { CloudSearchMessage = 0x20000 };
enum : int { kCloudListResult = 10001, kCloudDetailResult = 10002 };

// The outcome code of a CloudSearchMessage from the lParam that reached an
// observer. The bus keeps 32 bits of it, and the codes (the control's own,
// and 10000 + any positive 32-bit status; a negative status posts -1) lie
// within the 2^32 values from INT32_MIN + 10000 to INT32_MAX + 10000, so
// those bits name one code.
inline int64_t CloudOutcomeCode(long lParam) {
  const int64_t low = static_cast<uint32_t>(lParam);
  return low > static_cast<int64_t>(INT32_MAX) + 10000 ? low - (int64_t{1} << 32) : low;
}

extern const char* const kCloudControlLibName;        // "zenmo_map_cloud_0"
extern const char* const kCloudControlInterface;      // "zenmo_map_cloud_control"
extern const char* const kCloudSearchLibName;         // "zenmo_map_cloud_cloudsearch_0"
extern const char* const kCloudSearchInterface;       // "zenmo_map_cloud_cloudsearch_control"

class CCloudInterface : public IVInterface {
 public:
  // A copy of the stored answer text of that kind (code page 0).
  virtual std::optional<std::string> GetResult(int kind) = 0;
  virtual void Cancel() = 0;
  virtual void ClearCache() = 0;
  virtual int Search(const CVBundle& request) = 0;
  virtual int DetailSearch(const CVBundle& request) = 0;
};

class CCloudSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client) = 0;
  virtual int UnInit() = 0;
  virtual void Cancel() = 0;
  virtual void StoreResult(int kind, const char* text, int length) = 0;
  virtual std::optional<std::string> GetResult(int kind) = 0;
  virtual void SetStorage(IVDataStorageInterface* storage) = 0;
  virtual int Search(std::atomic<uint32_t>* counter, const CVBundle& request) = 0;
  virtual int DetailSearch(std::atomic<uint32_t>* counter, const CVBundle& request) = 0;
};

class CCloudSearch : public CCloudSearchInterface {
 public:
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(CVHttpClient* client) override;
  int UnInit() override { return 1; }
  void Cancel() override;
  void StoreResult(int kind, const char* text, int length) override;
  std::optional<std::string> GetResult(int kind) override;
  void SetStorage(IVDataStorageInterface* storage) override { m_storage = storage; }
  int Search(std::atomic<uint32_t>* counter, const CVBundle& request) override;
  int DetailSearch(std::atomic<uint32_t>* counter, const CVBundle& request) override;
  CVString GetRequestUrl();

 private:
  ~CCloudSearch() override;
  CVRefCount m_ref;
  CVHttpClient* m_client = nullptr;
  std::mutex m_lock;  // the stored answers: written on the socket thread
  CVString m_url;
  std::optional<std::string> m_list;
  std::optional<std::string> m_detail;
  IVDataStorageInterface* m_storage = nullptr;
  IVCommonMemCacheInterface* m_cache = nullptr;
};

class CCloudControl : public CCloudInterface, public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  static constexpr size_t kBufferBytes = 614400;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;

  std::optional<std::string> GetResult(int kind) override;
  void Cancel() override;
  void ClearCache() override;
  int Search(const CVBundle& request) override;
  int DetailSearch(const CVBundle& request) override;

  // Every event of the client (socket thread); 0 so other observers see it.
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  // Test access.
  CVHttpClient* Client() const { return m_client; }
  uint32_t RequestNumber() const { return m_counter.load(); }
  size_t BufferedBytes();

  ~CCloudControl() override;

 private:
  int Init();
  int Request(int kind, const CVBundle& request, bool detail);
  // Posts the outcome and empties the buffer (the lock is held).
  void Post(int64_t code);
  void Finish(const char* data, int len);

  CVRefCount m_ref;
  std::atomic<int> m_kind{0};
  std::atomic<uint32_t> m_counter{0};
  IVHttpClientPoolInterface* m_pool = nullptr;
  CVHttpClient* m_client = nullptr;
  std::mutex m_bufferLock;
  std::string m_buffer;
  bool m_overflow = false;
  IVDataStorageInterface* m_storage = nullptr;
  CCloudSearchInterface* m_search = nullptr;
};

// Code page 0 text back to UTF-8.
std::string CodePageToUtf8(const std::string& text);
// A wide text as UTF-8.
std::string Utf8Of(const CVString& text);

}  // namespace _zenmo_framework
