// The public bus line search: the detail of one bus or subway line (stations
// in order, path, fares, service hours) by city and line uid.
#pragma once

#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMKRouteResult.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

class ZMKBusLineSearch;

class ZMKBusLineSearchOption {
  ZMK_PROPERTY(std::string, city, City, "")
  ZMK_PROPERTY(std::string, busLineUid, BusLineUid, "")
};

// One optional method, asked for first.
class ZMKBusLineSearchDelegate {
 public:
  virtual ~ZMKBusLineSearchDelegate() = default;
  virtual bool respondsToOnGetBusDetailResult() const { return false; }
  virtual void onGetBusDetailResult(ZMKBusLineSearch* searcher, const std::shared_ptr<ZMKBusLineResult>& result,
                                    ZMKSearchResultCode errorCode) {
    (void)searcher, (void)result, (void)errorCode;
  }
};

class ZMKBusLineSearch : public ZMKSearchFrame<ZMKBusLineSearch, ZMKBusLineSearchDelegate> {
 public:
  enum Kind : int { kBusLine = 6 };

  // Null when the search component's version differs from the base one.
  static std::shared_ptr<ZMKBusLineSearch> create() { return MakeChecked<ZMKBusLineSearch>(); }

  // true when the request went out; false, with no delegate call, for a
  // missing option, an empty city or uid, a city of more than 16 UTF-16
  // units or a uid of 100 or more.
  bool busLineSearch(const std::shared_ptr<ZMKBusLineSearchOption>& option);

  // SearcherDelegate: the bus line detail answer (text or none).
  bool respondsToOnGetBusLineDetail() const override { return true; }
  void onGetBusLineDetail(const OptText& text) override;

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kGeneral; }
  void ReportError(int searchType, ZMKSearchResultCode code) override;

 private:
  friend class ZMKSearchBase;
  ZMKBusLineSearch() = default;
  void Report(const std::shared_ptr<ZMKBusLineResult>& result, ZMKSearchResultCode code);
};

}  // namespace _zenmo_framework
