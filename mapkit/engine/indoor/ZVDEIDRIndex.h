// Readers of an indoor data file (".dat"): the 256-byte header with its
// layer records, the layer header with its top table, and the index objects
// of the four-level grid (block set, block, parcel, indoor unit, floors
// unit). Each reader takes bytes and their length and returns the bytes it
// consumed, 0 on failure.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVString;

enum IDRIdxType : uint16_t {
  kIDRIdxNew = 0xFFFF,
  kIDRIdxLayer = 1,
  kIDRIdxBlockSet = 2,
  kIDRIdxBlock = 3,
  kIDRIdxParcel = 4,
  kIDRIdxIndoorUnit = 5,
  kIDRIdxFloorsUnit = 6,
};

// Byte sizes of tables and units are 16-bit: larger counts are refused.
constexpr int kIDRMaxTableEntries = 0xFFFF / 4;  // 16,383
constexpr int kIDRMaxBuildings = 0xFFFF / 24;    // 2,730
constexpr int kIDRMaxFloors = 0xFFFF / 8;        // 8,191
constexpr int kIDRMaxLayers = (256 - 136) / 8;   // 15
constexpr int kIDRHeadSize = 256;

class CZVDEIDRIdxObj : public CZVDBBase {
 public:
  CZVDEIDRIdxObj() = default;
  CZVDEIDRIdxObj(const CZVDEIDRIdxObj& o) : CZVDBBase(o), m_nType(o.m_nType), m_nReserved(o.m_nReserved) {}
  CZVDEIDRIdxObj& operator=(const CZVDEIDRIdxObj& o) {
    m_nType = o.m_nType;
    m_nReserved = o.m_nReserved;
    return *this;
  }
  ~CZVDEIDRIdxObj() override = default;

  void SetType(uint16_t type) { m_nType = type; }
  uint16_t GetType() const { return m_nType; }

  uint16_t m_nType = kIDRIdxNew;
  uint16_t m_nReserved = 0;
};

// A layer record of the header.
class CZVDEIDRIdxLayer : public CZVDEIDRIdxObj {
 public:
  CZVDEIDRIdxLayer() { SetType(kIDRIdxLayer); }
  static int GetRecordSize() { return 8; }
  // 8, or 0 for a short buffer or a level count of 0.
  int ReadRecord(const unsigned char* bytes, int length);

  int32_t m_nOffset = 0;
  uint16_t m_nPrecision = 0;
  uint16_t m_nLevelCount = 0;
  uint16_t m_nStartLevel = 0;
};

// An offset table of columns x rows int32 entries (block set, block,
// parcel: the same but for their type).
class CZVDEIDRIdxTable : public CZVDEIDRIdxObj {
 public:
  explicit CZVDEIDRIdxTable(uint16_t type) { SetType(type); }
  CZVDEIDRIdxTable(const CZVDEIDRIdxTable& o);
  CZVDEIDRIdxTable& operator=(const CZVDEIDRIdxTable& o);
  ~CZVDEIDRIdxTable() override;

  // 1 when a table of columns x rows entries of width bytes (4) was made;
  // 0 for non-positive divisions, another width or more than 16,383 entries.
  int Allocate(int columns, int rows, int width);
  int GetDataSize() const { return m_nDataSize; }
  int ReadData(const unsigned char* bytes, int length);
  const int32_t* GetItem(int index) const;
  int GetCount() const { return m_nDataSize / 4; }
  void Clear();

  uint16_t m_nDataSize = 0;
  int32_t* m_pItems = nullptr;
};

class CZVDEIDRIdxBlockSet : public CZVDEIDRIdxTable {
 public:
  CZVDEIDRIdxBlockSet() : CZVDEIDRIdxTable(kIDRIdxBlockSet) {}
};
class CZVDEIDRIdxBlock : public CZVDEIDRIdxTable {
 public:
  CZVDEIDRIdxBlock() : CZVDEIDRIdxTable(kIDRIdxBlock) {}
};
class CZVDEIDRIdxParcel : public CZVDEIDRIdxTable {
 public:
  CZVDEIDRIdxParcel() : CZVDEIDRIdxTable(kIDRIdxParcel) {}
};

// A list of names with one absolute offset each: the buildings of a cell
// (indoor unit) or the floors of a building (floors unit).
class CZVDEIDRIdxNamedUnit : public CZVDEIDRIdxObj {
 public:
  CZVDEIDRIdxNamedUnit(uint16_t type, int headSize, int nameSize, int maxCount, int baseShift)
      : m_nHeadSize(headSize), m_nNameSize(nameSize), m_nMaxCount(maxCount), m_nBaseShift(baseShift) {
    SetType(type);
  }
  CZVDEIDRIdxNamedUnit(const CZVDEIDRIdxNamedUnit& o);
  CZVDEIDRIdxNamedUnit& operator=(const CZVDEIDRIdxNamedUnit& o);
  ~CZVDEIDRIdxNamedUnit() override;

  // Empties the unit; the offsets of its entries count from unitOffset
  // (+16 for an indoor unit).
  void Reset(int32_t unitOffset);
  int GetHeadSize() const { return m_nHeadSize; }
  int ReadHead(const unsigned char* bytes, int length);
  int GetDataSize() const { return m_nDataSize; }
  int ReadData(const unsigned char* bytes, int length);
  // The absolute offset stored for a name, or null.
  const int32_t* Find(const CVString& name) const;
  int GetCount() const { return m_nCount; }

  uint16_t m_nCount = 0;
  CVArray<CVString> m_arrNames;
  int32_t* m_pOffsets = nullptr;
  uint16_t m_nDataSize = 0;
  int64_t m_nBase = 0;
  // The four words before an indoor unit's count (kept, not used).
  int32_t m_nHeadWords[4] = {0, 0, 0, 0};

 protected:
  void Release();

  int m_nHeadSize;
  int m_nNameSize;
  int m_nMaxCount;
  int m_nBaseShift;
};

class CZVDEIDRIdxIndoorUnit : public CZVDEIDRIdxNamedUnit {
 public:
  CZVDEIDRIdxIndoorUnit() : CZVDEIDRIdxNamedUnit(kIDRIdxIndoorUnit, 18, 20, kIDRMaxBuildings, 16) {}
  CZVDEIDRIdxIndoorUnit(const CZVDEIDRIdxIndoorUnit& o) : CZVDEIDRIdxNamedUnit(o) {}
  CZVDEIDRIdxIndoorUnit& operator=(const CZVDEIDRIdxIndoorUnit& o) {
    CZVDEIDRIdxNamedUnit::operator=(o);
    return *this;
  }
};

class CZVDEIDRIdxFloorsUnit : public CZVDEIDRIdxNamedUnit {
 public:
  CZVDEIDRIdxFloorsUnit() : CZVDEIDRIdxNamedUnit(kIDRIdxFloorsUnit, 2, 4, kIDRMaxFloors, 0) {}
  CZVDEIDRIdxFloorsUnit(const CZVDEIDRIdxFloorsUnit& o) : CZVDEIDRIdxNamedUnit(o) {}
  CZVDEIDRIdxFloorsUnit& operator=(const CZVDEIDRIdxFloorsUnit& o) {
    CZVDEIDRIdxNamedUnit::operator=(o);
    return *this;
  }
};

// The 64-byte layer header and its top table.
class CZVDEIDRLayer {
 public:
  CZVDEIDRLayer() = default;
  CZVDEIDRLayer(const CZVDEIDRLayer& o);
  CZVDEIDRLayer& operator=(const CZVDEIDRLayer& o);
  virtual ~CZVDEIDRLayer();

  static int GetHeadSize() { return 64; }
  // 64, or 0 (cleared) for a short buffer, a division outside 1..127, or a
  // top table of no entries, a negative count or more than 16,383.
  int ReadHead(const unsigned char* bytes, int length);
  int GetTableSize() const { return m_nTableSize; }
  int ReadTable(const unsigned char* bytes, int length);
  const int32_t* GetItem(int index) const;
  int Clear();

  // cols1, rows1, cols2, rows2, cols3, rows3, cols4, rows4.
  int8_t m_cDivisions[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t m_nWord8 = 0;
  int32_t m_nEntryCount = 0;
  int32_t m_nTableOffset = 0;
  uint16_t m_nTableSize = 0;
  int32_t* m_pTable = nullptr;
};

// The file header: every field in header order and the layer records.
class CZVDEIDRInfo {
 public:
  CZVDEIDRInfo();
  CZVDEIDRInfo(const CZVDEIDRInfo& o);
  CZVDEIDRInfo& operator=(const CZVDEIDRInfo& o);
  virtual ~CZVDEIDRInfo();

  static int GetHeadSize() { return kIDRHeadSize; }
  int Read(const unsigned char* bytes, int length);
  // 1 with the serving record's index, start level and precision level.
  int FindLayer(int level, int* index, int* startLevel, int* precision) const;
  int Clear();
  int GetLayerCount() const { return m_arrLayers.GetSize(); }
  const CZVDEIDRIdxLayer* GetLayer(int index) const;

  unsigned char m_szBlock1[16];
  unsigned char m_szBlock2[16];
  int32_t m_nPackageID = 0;
  int32_t m_nUnchecked = 0;
  int32_t m_nDataVersion = 0;
  unsigned char m_szMagic[16];
  unsigned char m_szBlock3[16];
  int32_t m_nCoverLeft = 0, m_nCoverBottom = 0, m_nCoverRight = 0, m_nCoverTop = 0;
  int32_t m_nIndexLeft = 0, m_nIndexBottom = 0, m_nIndexRight = 0, m_nIndexTop = 0;
  uint16_t m_nLowLevel = 0;
  uint16_t m_nHighLevel = 0;
  int32_t m_nLayerCount = 0;
  CVArray<CZVDEIDRIdxLayer*> m_arrLayers;

 private:
  void CopyFrom(const CZVDEIDRInfo& o);
};

}  // namespace _zenmo_framework
