// Request URLs of the map data service. Each builder writes a whole URL into
// the caller's text and answers 1, or 0 when its root or a required input is
// empty. Hosts are settings ("mapkit.host.<role>", the client service host
// "mapkit.client_endpoint_root"); the paths are fixed here.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

class IVCommonMemCacheInterface;

// The process-wide phone class: 1 for screens of at most 180 dpi (the
// default), 2 above. Written once at start, read without a lock.
class CZVDCPhone {
 public:
  virtual ~CZVDCPhone() = default;
  static int SetPhoneType(int type);
  static int GetPhoneType();
};

class CZVDBUrl {
 public:
  CZVDBUrl();
  ~CZVDBUrl();
  CZVDBUrl(const CZVDBUrl&) = delete;
  CZVDBUrl& operator=(const CZVDBUrl&) = delete;

  // Version and configuration files.
  int GetVersionUrl(CVString& out, const CVString& c, const CVString& v, const CVString& dt) const;
  int GetUpdateUrl(CVString& out, const CVString& c, const CVString& v, const CVString& dt) const;
  int GetFileVersionUrl(CVString& out) const;
  int GetCityIndexUrl(CVString& out, const CVString& v) const;
  int GetOfflineSearchCityListUrl(CVString& out, const CVString& offsv) const;
  int GetHotCityUrl(CVString& out, const CVString& v) const;
  int GetOperationCityListUrl(CVString& out, const CVString& v) const;
  int GetStyleUrl(int missionType, CVString& out, const CVString& v, const CVString& serv) const;
  int GetSatelliteStyleUrl(CVString& out, const CVString& v, const CVString& serv) const;
  int GetIndoorConfigUrl(CVString& out, const CVString& v) const;

  // Offline packages.
  int GetOfflineMapUrl(CVString& out, const CVString& c, const CVString& v, const CVString& serv, int dt) const;
  int GetOfflineSearchUrl(CVString& out, const CVString& c, const CVString& offsv) const;

  // Data tiles and units.
  int GetMapUnitUrl(CVString& out, const CVString& c, const CVString& v) const;
  int GetIndoorUnitUrl(CVString& out, const CVString& c, const CVString& v) const;
  int GetIndoorDescUrl(CVString& out, const CVString& c, const CVString& v) const;
  int GetTrafficEventUrl(CVString& out, int city, const CVString& time) const;
  int GetTrafficUrl(CVString& out, const CVString& idv, const CVString& fv) const;
  // Appends to what out holds.
  int GetCityTrafficUrl(CVString& out, int city, int fv, int gv) const;
  int GetHistoryTrafficUrl(int week, int hour, CVString& out, const CVString& idv, const CVString& fv) const;
  int GetSatelliteUrl(CVString& out, int level, const CVString& tile) const;
  int GetHeatMapUrl(CVString& out, int level, const CVString& tile, int type) const;

  // Further requests (formed, not sent by the kit).
  int GetOperationUnitUrl(CVString& out, const CVString& c, const CVString& v) const;
  int GetFootMapUrl(CVString& out, int level, const CVString& tile, int type) const;
  // These three append their query to what out holds, then put the root first.
  int GetPdataUrl(CVString& out, int z, const CVString& pos, const CVString& sid, int udt, int kind) const;
  int GetProadUrl(CVString& out, int level, const CVString& id, int kind, int udt) const;
  int GetQmdataUrl(CVString& out, int bx, int by, int tx, int ty) const;
  int GetVerUrl(CVString& out) const;
  int GetVcfgUrl(CVString& out, const CVString& v) const;
  int GetQsdataUrl(const CVString& params, CVString& out) const;
  int GetPoiUrl(const CVString& uid, CVString& out, int udt) const;
  int GetIdataUrl(const CVString& iid, CVString& out, int udt) const;
  int GetGuideUrl(const CVString& sid, CVString& out, int udt) const;
  int GetSdataUrl(const CVString& sid, CVString& out, int udt) const;

  // The pairs of a query sorted by key, values escaped, joined by "&".
  static void BuildSortedQuery(const CVString& query, CVString& out);

 private:
  void AppendCommon(CVString& text, bool withToken) const;
  // root + query (+ "&p=map") + common parameters; 0 for an empty root.
  int Plain(CVString& out, const CVString& root, const CVString& query, bool pMap = false) const;
  // root + query + common + "&sign=" + signature of query + common.
  int Signed(CVString& out, const CVString& root, CVString query) const;
  // The proxy prefix and the escaped inner URL.
  int Proxied(CVString& out, const CVString& inner) const;
  int UnitLike(CVString& out, const CVString& root, const char* head, const CVString& c, const CVString& v,
               int fv) const;
  int IdWithUdt(CVString& out, const char* head, const char* key, const CVString& id, int udt) const;

  CVString m_strTrafficRoot;
  CVString m_strSatelliteRoot;
  CVString m_strHeatMapRoot;
  CVString m_strFootMapRoot;
  CVString m_strServiceRoot;
  CVString m_strServiceDownloadRoot;
  CVString m_strOfflineSearchRoot;
  CVString m_strOfflineSearchDownloadRoot;
  CVString m_strMapUnitRoot;
  CVString m_strVectorFileRoot;
  CVString m_strIndoorRoot;
  CVString m_strOperationRoot;
  CVString m_strProxyPrefix;
  IVCommonMemCacheInterface* m_pCache = nullptr;
};

}  // namespace _zenmo_framework
