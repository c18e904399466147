// The cloud search request objects: plain values that build their request
// URL on demand (null when a required value is missing or out of bounds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace _zenmo_framework {

class ZMKBaseCloudSearchInfo {
 public:
  virtual ~ZMKBaseCloudSearchInfo() = default;
  std::string ak;
  std::string sn;
  int32_t geoTableId = 0;
  // The query head "?ak=..&geotable_id=..[&sn=..]", unescaped.
  virtual std::optional<std::string> getUrlString() const;

 protected:
  // The head with "&=#+?" of its values escaped (they sit where the list
  // searches escape blanks).
  std::optional<std::string> Head(bool escapeValues) const;
};

class ZMKCloudSearchInfo : public ZMKBaseCloudSearchInfo {
 public:
  std::string keyword;
  std::string tags;
  std::string sortby;
  std::string filter;
  int64_t pageIndex() const { return m_pageIndex; }
  int64_t pageSize() const { return m_pageSize; }
  void setPageIndex(int64_t v) { m_pageIndex = v < 0 ? 0 : v; }
  void setPageSize(int64_t v) {
    if (v < 0) return;
    m_pageSize = v > 50 ? 50 : v;
  }
  std::optional<std::string> getUrlString() const override;

 private:
  int64_t m_pageIndex = 0;
  int64_t m_pageSize = 10;
};

class ZMKCloudLocalSearchInfo : public ZMKCloudSearchInfo {
 public:
  std::string region;
  std::optional<std::string> getUrlString() const override;
};

class ZMKCloudNearbySearchInfo : public ZMKCloudSearchInfo {
 public:
  std::string location;
  int32_t radius = 1000;
  std::optional<std::string> getUrlString() const override;
};

class ZMKCloudBoundSearchInfo : public ZMKCloudSearchInfo {
 public:
  std::string bounds;
  std::optional<std::string> getUrlString() const override;
};

class ZMKCloudDetailSearchInfo : public ZMKBaseCloudSearchInfo {
 public:
  std::string uid;
  std::optional<std::string> getUrlString() const override;
};

// "http://<API host>" from "mapkit.host.search_api", without a trailing slash.
std::string CloudApiRoot();

}  // namespace _zenmo_framework
