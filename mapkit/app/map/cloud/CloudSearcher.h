// The cloud search bridge: ZMCloudEngine holds the control and turns each
// CloudSearchMessage into "ZMKNotificationCloudSearchEngine"; CloudSearcher
// sends requests and hands answers or error codes to its observers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/cloud/CloudSearchInfo.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/notification_center.h"

namespace _zenmo_framework {

extern const char* const kZMKNotificationCloudSearchEngine;  // "ZMKNotificationCloudSearchEngine"

// Bridge code: success reported, yet no readable answer text.
constexpr int kCloudNoText = 11;

struct CloudMsgParam {
  void* sender;
  unsigned msgId;
  unsigned wParam;
  int64_t lParam;  // the outcome code (CloudOutcomeCode): 10000 + a status may pass 32 bits
};

class ZMCloudEngine : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  static ZMCloudEngine* GetInstance();
  static void Destroy();
  static ZMCloudEngine* CurrentInstance();

  int Init();
  int UnInit();
  int Attach();
  int Detach();
  int Update(void* sender, unsigned msgId, int wParam, long lParam) override;
  int IsCurrentRequest(CVHttpClient* client, int eventId, void* data, int len, void* extra);
  CCloudInterface* Control() const { return m_control; }

  ~ZMCloudEngine() override;

 private:
  ZMCloudEngine() = default;
  CCloudInterface* m_control = nullptr;
  std::mutex m_lock;
  int m_requestNumber = 0;
};

class CloudSearcherDelegate {
 public:
  virtual ~CloudSearcherDelegate() = default;
  virtual void onGetExceptionInfo(int64_t code) = 0;
  virtual bool respondsToOnCloudSearchResult() const { return false; }
  virtual void onCloudSearchResult(const std::string&) {}
  virtual bool respondsToOnCloudSearchDetailResult() const { return false; }
  virtual void onCloudSearchDetailResult(const std::string&) {}
};

class CloudSearcher {
 public:
  static std::shared_ptr<CloudSearcher> getCloudSearchInstance();
  static void releaseCloudSearchInstance();
  ~CloudSearcher();

  void initCloudSearch();
  void unInitCloudSearch();
  bool addObserver(const std::shared_ptr<CloudSearcherDelegate>& observer);
  bool removeObserver(const std::shared_ptr<CloudSearcherDelegate>& observer);
  bool localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info);
  bool nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info);
  bool boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info);
  bool detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info);
  void cancelCloudSearch();

  void onMsgProc(unsigned msgId, unsigned wParam, int64_t lParam);
  void getCloudSearchResult() { Deliver(kCloudListResult, false); }
  void getCloudSearchDetailResult() { Deliver(kCloudDetailResult, true); }
  void onHandleExceptionMsg(int64_t code);

  // The answer's escapes undone as a quoted string of the text property-list
  // format, then "\r\n" written out to a line feed; none when refused. A
  // quote or backslash an escape stood for stays escaped, so the result is
  // still JSON text.
  static std::optional<std::string> replaceUnicode(const std::optional<std::string>& text);

  int curReqPriority = 0;

 private:
  CloudSearcher() = default;
  bool Send(const std::optional<std::string>& url, bool detail);
  void Deliver(int kind, bool detail);
  std::vector<std::shared_ptr<CloudSearcherDelegate>> Live() const;

  std::optional<std::vector<std::weak_ptr<CloudSearcherDelegate>>> m_observers;
  plat::foundation::NotificationCenter::Token m_token = 0;
  bool m_engine = false;
};

}  // namespace _zenmo_framework
