// The index of an offline city map data file: its 256-byte header with the
// layer records, the layer headers and the block-set, block and parcel
// tables, and the digest rule of the file's head.
#pragma once

#include <cstdint>
#include <vector>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

constexpr uint32_t kMapDataFormat = 2000;
constexpr int kMapDataHeadSize = 36;
constexpr int kMapDataHeaderSize = 256;
constexpr int kMapDataLayerRecordSize = 8;
constexpr int kMapDataLayerHeaderSize = 64;
constexpr int kMapDataEntityHeadSize = 16;
constexpr uint32_t kMapDataNoData = 0xFFFFFFFFu;
// Layer records past this would leave the 256-byte header.
constexpr uint32_t kMapDataMaxLayers = (kMapDataHeaderSize - 84) / kMapDataLayerRecordSize;
// A table's byte size is held in 16 bits.
constexpr uint32_t kMapDataMaxTableEntries = 0xFFFF / 4;
// Bodies whose digest covers the whole body; longer ones are sampled.
constexpr int64_t kMapDataDigestWhole = 1048576;
constexpr int64_t kMapDataDigestSample = 204800;

class CZVMDIdxObj : public CZVDBBase {
 public:
  enum : uint16_t { kNone = 0xFFFF, kLayer = 1, kBlockSet = 2, kBlock = 3, kParcel = 4 };
  CZVMDIdxObj() = default;
  explicit CZVMDIdxObj(uint16_t kind) : m_nKind(kind) {}
  ~CZVMDIdxObj() override = default;

  // Frees the old table and makes columns x rows entries of entrySize (4)
  // bytes; 0 when the size is not positive or passes 16 bits.
  int Alloc(int columns, int rows, int entrySize);
  // Copies a table of the current size; its size, or 0 when fewer bytes
  // are given.
  int ReadTable(const unsigned char* data, unsigned length);
  // The i-th entry, or null past the table.
  const uint32_t* GetEntry(uint32_t i) const;
  uint16_t GetTableSize() const { return m_nTableSize; }

  uint16_t m_nKind = kNone;
  uint16_t m_nSecond = 0;
  uint16_t m_nTableSize = 0;
  std::vector<uint32_t> m_table;
};

class CZVMDIdxLayer : public CZVMDIdxObj {
 public:
  CZVMDIdxLayer() : CZVMDIdxObj(kLayer) {}
  // 8, or 0 for missing or short bytes or a level count of 0.
  int Read(const unsigned char* data, unsigned length);

  uint32_t m_nOffset = 0;
  int16_t m_sDataLevel = 0;
  int16_t m_sLevelCount = 0;
  int16_t m_sFirstLevel = 0;
};

class CZVMDIdxBlockSet : public CZVMDIdxObj {
 public:
  CZVMDIdxBlockSet() : CZVMDIdxObj(kBlockSet) {}
};

class CZVMDIdxBlock : public CZVMDIdxObj {
 public:
  CZVMDIdxBlock() : CZVMDIdxObj(kBlock) {}
};

class CZVMDIdxParcel : public CZVMDIdxObj {
 public:
  CZVMDIdxParcel() : CZVMDIdxObj(kParcel) {}
};

class CZVMDInfo : public CZVDBBase {
 public:
  CZVMDInfo();
  CZVMDInfo(const CZVMDInfo& o);
  CZVMDInfo& operator=(const CZVMDInfo& o);
  ~CZVMDInfo() override;

  // 256 on success, 0 otherwise.
  int Read(const unsigned char* data, unsigned length);
  static int GetSize() { return kMapDataHeaderSize; }
  void Clear();
  // 1 with the layer covering the level clamped into the file's range.
  int FindLayer(int level, int* index, int* firstLevel, int* dataLevel) const;

  uint32_t m_nCityID = 0;
  uint32_t m_nVersion = 0;
  uint32_t m_nDataVersion = 0;
  char m_szMagic[16] = {};
  unsigned char m_cKept[16] = {};
  int32_t m_nCityBound[4] = {};  // left, bottom, right, top
  int32_t m_nLeft = 0;
  int32_t m_nBottom = 0;
  int32_t m_nRight = 0;
  int32_t m_nTop = 0;
  uint16_t m_nMinLevel = 0;
  uint16_t m_nMaxLevel = 0;
  uint32_t m_nLayerCount = 0;
  _zenmo_vi::CVArray<CZVMDIdxLayer*> m_arrLayers;

 private:
  void CopyFrom(const CZVMDInfo& o);
};

class CZVMDLayer : public CZVDBBase {
 public:
  CZVMDLayer() = default;
  ~CZVMDLayer() override = default;

  // 64, or 0 for short bytes, a grid byte below 1 or a block-set table that
  // would not fit its 16-bit size (the counts are then zeroed).
  int Read(const unsigned char* data, unsigned length);
  int ReadTable(const unsigned char* data, unsigned length);
  const uint32_t* GetEntry(uint32_t i) const;

  int8_t m_cBlockSetCols = 0;
  int8_t m_cBlockSetRows = 0;
  int8_t m_cBlockCols = 0;
  int8_t m_cBlockRows = 0;
  int8_t m_cParcelCols = 0;
  int8_t m_cParcelRows = 0;
  int8_t m_cEntityCols = 0;
  int8_t m_cEntityRows = 0;
  uint32_t m_nKept = 0;
  uint32_t m_nBlockSetCount = 0;
  uint32_t m_nTableOffset = 0;
  uint16_t m_nTableSize = 0;
  std::vector<uint32_t> m_table;
};

// The digest of a map data file by the head's rule (32 lower-case hex
// characters and a zero into out): 1, or 0 when the file cannot be read.
int ZVMDComputeFileDigest(const _zenmo_vi::CVString& path, char out[33]);
// 1 when the file's first 32 bytes equal its digest.
int ZVMDCheckFileDigest(const _zenmo_vi::CVString& path);

}  // namespace _zenmo_framework
