#include "messaging/client/im/file_utility.h"

#include "messaging/client/discovery/navi_data_manager.h"

bool TLFileUtility::needRequestNavi(const std::string& appKey, const std::string& token) {
  return !TLNaviDataManager::sharedInstance().isNaviDataFresh(appKey, token);
}
