// The one bus observer of the search side: each SearchEngineMessage becomes
// the notification "ZMKNotificationSearchEngine" on the kit's centre. Shared
// by every Searcher and counted by them.
#pragma once

#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

extern const char* const kZMKNotificationSearchEngine;  // "ZMKNotificationSearchEngine"
extern const char* const kZMKCurrectCityChanged;        // "ZMKCurrectCityChanged"

// The boxed message: the notification's sender points at one during the
// synchronous post.
struct _MsgParam_t {
  void* sender;
  unsigned msgId;
  unsigned wParam;
  int lParam;
};

class ZMSearchEngine : public _zenmo_vi::vi_map::CVMsgObserver, public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  ZMSearchEngine();
  ~ZMSearchEngine() override;

  // The instance (made on first use) with one more reference.
  static ZMSearchEngine* GetInstance();
  // One reference less; at exactly 0 the instance leaves the bus and goes.
  static void ReleaseInstance();
  // Test access.
  static ZMSearchEngine* CurrentInstance();
  static int ReferenceCount();

  // 2000: posted as the notification, 1 (later observers do not get it).
  int Update(void* sender, unsigned msgId, int wParam, long lParam) override;
  // A current-city answer (1003 of the expected request).
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  int Init();
  int UnInit();
  _zenmo_vi::CVBundle GetCityInfo();

 private:
  void ParseCityAnswer(const char* data, int len);

  _zenmo_vi::CVMutex m_lock;
  int m_expectedRequestId = 0;
  _zenmo_vi::CVBundle m_city;
};

}  // namespace _zenmo_framework
