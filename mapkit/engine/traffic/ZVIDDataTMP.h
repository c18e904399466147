// Traffic tile records: the record read into memory (header, city versions,
// road elements with their arcs and the status that styles them) and the
// process-wide table of city update times and offline data versions against
// which stored records are judged outdated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/vdata/ZVDBGeoObj.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMapULongToULong;
using _zenmo_vi::CVRect;

// Record layout constants.
constexpr int kTrafficRecordHeader = 48;
constexpr int kTrafficCityEntry = 14;
constexpr int kTrafficRecordKind = 2;
constexpr int kTrafficRecordFormat = 13;
// An element's arcs are counted in 16 bits; more are refused.
constexpr int kTrafficMaxElementArcs = 0xFFFF;

// The table of city update times and offline data versions, one per process,
// made by the first handle and freed with the last; both happen under one
// process-wide lock, and each call finds the table under that lock too, so a
// call racing the last release sees either the table or none.
class CZVIDVersionTable {
 public:
  // One share of the table: the first makes it, the last frees it.
  class Handle {
   public:
    Handle() { CZVIDVersionTable::Acquire(); }
    Handle(const Handle&) { CZVIDVersionTable::Acquire(); }
    Handle& operator=(const Handle&) { return *this; }
    ~Handle() { CZVIDVersionTable::ReleaseHandle(); }
  };

  CZVIDVersionTable();
  virtual ~CZVIDVersionTable();
  CZVIDVersionTable(const CZVIDVersionTable&) = delete;
  CZVIDVersionTable& operator=(const CZVIDVersionTable&) = delete;

  static void Acquire();
  static void ReleaseHandle();
  static int HandleCount();
  static bool Exists();

  // Calls on the shared table; 0 (and nothing) while no table exists.
  static int UpdateTime(uint32_t city, uint32_t time);
  static int UpdateOfflineVersion(uint32_t city, uint32_t version);
  static int IsNewerKnown(uint32_t city, uint32_t time);
  static uint32_t GetTime(uint32_t city);
  static void RemoveCity(uint32_t city);

 private:
  static std::shared_ptr<CZVIDVersionTable> Shared();

  CVMapULongToULong m_times{10};
  _zenmo_vi::CVMutex m_timesLock;
  CVMapULongToULong m_versions{10};
  _zenmo_vi::CVMutex m_versionsLock;
};

// One road element: its arcs in read order, each arc's style id (m_nAttr)
// being its group's style id, plus its status value once status is applied.
class CZVIDDataTMPElement {
 public:
  CZVIDDataTMPElement() = default;
  CZVIDDataTMPElement(const CZVIDDataTMPElement&) = default;
  CZVIDDataTMPElement& operator=(const CZVIDDataTMPElement&) = default;
  virtual ~CZVIDDataTMPElement() = default;

  // 0, or -1 after clearing the element.
  int Read(const unsigned char* data, int64_t length);
  // length: the bytes left from data to the end of the status block.
  int ApplyStatus(const unsigned char* data, int64_t length, int bits);
  void Clear();

  int GetArcCount() const { return static_cast<int>(m_arcs.size()); }
  const _zenmo_framework::CZVDBGeoBArc& GetArc(int i) const { return m_arcs[static_cast<size_t>(i)]; }
  uint16_t m_nArcCount = 0;

 private:
  std::vector<CZVDBGeoBArc> m_arcs;
};

class CZVIDDataTMPEntity {
 public:
  CZVIDDataTMPEntity() = default;
  CZVIDDataTMPEntity(const CZVIDDataTMPEntity& o);
  CZVIDDataTMPEntity& operator=(const CZVIDDataTMPEntity& o);
  virtual ~CZVIDDataTMPEntity() = default;

  // 0, or -1 after clearing the entity.
  int ReadGeometry(const unsigned char* data, int64_t length);
  // Needs the tile's geometry already read; 0, or -1 after clearing.
  int ReadStatus(const unsigned char* data, int64_t length);
  int IsOutdated() const;
  void Clear();

  int GetElementCount() const { return static_cast<int>(m_elements.size()); }
  const CZVIDDataTMPElement& GetElement(int i) const { return m_elements[static_cast<size_t>(i)]; }
  const CVMapULongToULong& GetCityVersions() const { return m_cityVersions; }

  int32_t m_nGeometryVersion = 0;
  uint16_t m_nBits = 0;
  int32_t m_nStatusVersion = 0;
  int32_t m_nStoreTime = 0;
  int32_t m_nInterval = 0;
  CVRect m_rect;

 private:
  int FailGeometry();
  CVMapULongToULong m_cityVersions{10};
  std::vector<CZVIDDataTMPElement> m_elements;
  CZVIDVersionTable::Handle m_handle;
};

}  // namespace _zenmo_framework
