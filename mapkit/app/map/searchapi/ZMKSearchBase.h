// What every public search object shares: the version check before an object
// is made, its own Searcher, the delegate registration, the request rule and
// the translation of engine errors into result codes.
#pragma once

#include <memory>
#include <string>

#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/searchapi/ZMKSearchVersion.h"

namespace _zenmo_framework {

// The errorCode of every delegate result method.
enum ZMKSearchResultCode : int {
  ZMKSearchNoError = 0,
  ZMKSearchAmbiguousRouteAddress = 2,
  ZMKSearchTransitError = 4,
  ZMKSearchNotFound = 5,
  ZMKSearchRouteError = 6,
  ZMKSearchNetworkError = 8,
  ZMKSearchNetworkTimeout = 9,
  ZMKSearchIndoorIdError = 11,
  ZMKSearchFloorError = 12,
};

// Which column of the error mapping an object uses.
enum class ZMKSearchErrorColumn { kPoi, kRoute, kGeneral, kSuggestion };

// An engine error (SearchEngineError) as a result code.
ZMKSearchResultCode ZMKSearchResultCodeFor(long engineError, ZMKSearchErrorColumn column);

// The length of a UTF-8 text in UTF-16 units, as the platform's strings
// count it: two for a character beyond the basic plane.
inline int ZMKTextUnits(const std::string& text) {
  int units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

class ZMKSearchBase {
 public:
  virtual ~ZMKSearchBase() = default;

 protected:
  ZMKSearchBase() = default;
  // Class initialisation: the check once per class, result ignored.
  template <class T>
  static void InitializeClass() {
    static const bool once = (ZMKCheckSearchComponentVersion(), true);
    (void)once;
  }
  // Null when the version check fails.
  template <class T, class... A>
  static std::shared_ptr<T> MakeChecked(A&&... args) {
    InitializeClass<T>();
    if (ZMKCheckSearchComponentVersion() == 0) return nullptr;
    return std::shared_ptr<T>(new T(std::forward<A>(args)...));
  }
};

// The frame of a search object: Derived is the object, Delegate its
// delegate interface. Delegates are weak (the usual owner of a search object
// is its delegate).
template <class Derived, class Delegate>
class ZMKSearchFrame : public ZMKSearchBase,
                       public SearcherDelegate,
                       public std::enable_shared_from_this<Derived> {
 public:
  ~ZMKSearchFrame() override {
    // Releasing the Searcher empties its observer list.
    m_searcher.reset();
  }

  std::shared_ptr<Delegate> delegate() const { return m_delegate.lock(); }

  void setDelegate(const std::shared_ptr<Delegate>& d) {
    if (d == m_delegate.lock() && (d != nullptr || !m_registered)) return;
    auto self = std::static_pointer_cast<SearcherDelegate>(
        std::static_pointer_cast<Derived>(this->shared_from_this()));
    if (d != nullptr && !m_registered) {
      m_searcher->addObserver(self);
      m_registered = true;
    } else if (d == nullptr && m_registered) {
      m_searcher->removeObserver(self);
      m_registered = false;
    }
    m_delegate = d;
  }

  int searchType() const { return m_searchType; }

  void onGetExceptionInfo(long error) override {
    const ZMKSearchResultCode code = ZMKSearchResultCodeFor(error, ErrorColumn());
    ReportError(m_searchType, code);
  }

 protected:
  ZMKSearchFrame() : m_searcher(std::make_unique<Searcher>()) { m_searcher->init(); }

  Searcher& searcher() { return *m_searcher; }

  // A request that passed its checks: sets the kind and makes the one call.
  template <class F>
  bool Request(int kind, F call) {
    m_searchType = kind;
    return call(*m_searcher);
  }

  virtual ZMKSearchErrorColumn ErrorColumn() const = 0;
  // Calls the delegate method that searchType picks, if any.
  virtual void ReportError(int searchType, ZMKSearchResultCode code) = 0;

 private:
  std::weak_ptr<Delegate> m_delegate;
  bool m_registered = false;
  int m_searchType = 0;
  std::unique_ptr<Searcher> m_searcher;
};

}  // namespace _zenmo_framework
