// The public face of cloud search: request objects in, result objects (or an
// error code) out to the delegate; ZMCloudSerail reads the answers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/CloudSearcher.h"

namespace _zenmo_framework {

enum ZMKCloudResultCode : int {
  ZMK_CLOUD_SUCCESS = 0,
  ZMK_CLOUD_RESULT_NOT_FOUND = 100,
  ZMK_CLOUD_NETWORK_ERROR = -3,
  ZMK_CLOUD_NETWORK_TIMEOUT = -2,
  ZMK_CLOUD_SERVER_ERROR = -1,
};

struct ZMKCloudPOIInfo {
  int32_t uid = 0;
  int32_t geotableId = 0;
  std::string title, address, province, city, district;
  float latitude = 0, longitude = 0;
  std::string tags;
  float distance = 0, weight = 0;
  nlohmann::json customDict = nlohmann::json::object();
  int32_t creattime = 0, modifytime = 0, type = 0;
};

struct ZMKCloudPOIList {
  int64_t status = 0, total = 0, size = 0, pageNum = 0;
  std::vector<ZMKCloudPOIInfo> POIs;
};

struct ZMCloudSerail {
  static bool parseCloudPOIListSearchResult(const std::optional<std::string>& text, ZMKCloudPOIList* out);
  static void parsingCloudPOIInfoWithJsonString(const std::optional<std::string>& text, ZMKCloudPOIInfo* out);
};

class ZMKCloudSearchDelegate {
 public:
  virtual ~ZMKCloudSearchDelegate() = default;
  virtual bool respondsToOnGetCloudPoiResult() const { return false; }
  virtual void onGetCloudPoiResult(const std::optional<std::vector<ZMKCloudPOIList>>&, int, int) {}
  virtual bool respondsToOnGetCloudPoiDetailResult() const { return false; }
  virtual void onGetCloudPoiDetailResult(const std::optional<ZMKCloudPOIInfo>&, int, int) {}
};

// The two console lines of a component whose version differs from the base
// one (empty when they agree).
std::vector<std::string> ComponentVersionWarning(const char* component);
// Writes the warning to the console; false on a mismatch.
bool CheckComponentVersion(const char* component);

class ZMKCloudSearch : public CloudSearcherDelegate, public std::enable_shared_from_this<ZMKCloudSearch> {
 public:
  // Null when the version check fails.
  static std::shared_ptr<ZMKCloudSearch> create();
  static int getPageNum(int32_t total, int32_t pageSize);
  ~ZMKCloudSearch() override;

  std::shared_ptr<ZMKCloudSearchDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKCloudSearchDelegate>& d);
  bool localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info);
  bool nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info);
  bool boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info);
  bool detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info);

  void onGetExceptionInfo(int64_t code) override;
  bool respondsToOnCloudSearchResult() const override { return true; }
  void onCloudSearchResult(const std::string& text) override;
  bool respondsToOnCloudSearchDetailResult() const override { return true; }
  void onCloudSearchDetailResult(const std::string& text) override;

  int searchKind() const { return m_kind; }
  static int MapErrorCode(int64_t code);

 private:
  ZMKCloudSearch() = default;
  std::weak_ptr<ZMKCloudSearchDelegate> m_delegate;
  bool m_registered = false;
  int m_kind = 0;
};

}  // namespace _zenmo_framework
