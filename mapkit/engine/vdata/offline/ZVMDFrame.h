// The reader of offline city map data files: one file open at a time, its
// header, layer headers, string list and a cache of index tables, and a
// read-ahead window over the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "mapkit/engine/vdata/offline/ZVMDInfo.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::CVFile;

// Uncompressed sizes above this (index, string block, entity) are damage.
constexpr uint32_t kMapDataInflateCap = kTileInflateCap;
constexpr uint32_t kMapDataWindow = 1048576;

class CVFileBuf {
 public:
  CVFileBuf(uint32_t behind, uint32_t ahead) : m_nBehind(behind), m_nAhead(ahead) {}
  virtual ~CVFileBuf() = default;
  CVFileBuf(const CVFileBuf&) = delete;
  CVFileBuf& operator=(const CVFileBuf&) = delete;

  // 1 with the bytes from position to the window's end (0 at the file's
  // end); 0 past the file or on a failed read.
  int Read(CVFile& file, int64_t position, const unsigned char** out, uint32_t* outLength);
  void Empty();

  CVBuffer m_buffer;
  uint32_t m_nStart = 0;
  uint32_t m_nEnd = 0;
  uint32_t m_nBehind;
  uint32_t m_nAhead;
};

class CZVMDFrame {
 public:
  using TableRef = std::shared_ptr<CZVMDIdxObj>;

  CZVMDFrame();
  virtual ~CZVMDFrame();
  CZVMDFrame(const CZVMDFrame&) = delete;
  CZVMDFrame& operator=(const CZVMDFrame&) = delete;

  int Init(const CVString& folder, int cacheSize, CVBuffer* workBuffer, void* ownerContext);
  int Open(const CVString& name, int kind);
  void Close();
  int QueryIDs(int level, const CVRect& rect, CZVDBIDArray& out);
  int HasEntity(const CVString& name, int kind, int level, const CVRect& rect);
  // A new entity owned by the caller, or null.
  CZVDBEntiy* GetEntity(const CVString& name, int kind, int level, const CVRect& rect);

  // The walk's steps; each table read joins the index cache when it takes it.
  TableRef ReadBlockSet(const CZVDBID& id);
  TableRef ReadBlock(const CZVDBID& id, const CZVMDIdxObj& blockSet);
  TableRef ReadParcel(const CZVDBID& id, const CZVMDIdxObj& block);
  int IsEntityPresent(const CZVDBID& id, const CZVMDIdxObj& parcel);
  CZVDBEntiy* ReadEntity(const CZVDBID& id, const CZVMDIdxObj& parcel);

  uint32_t GetServedTotal() const { return m_nServed; }
  const CZVMDInfo& GetInfo() const { return m_info; }
  int GetCachedTables() { return m_cache.GetCount(); }

  CVString m_strName;
  int m_nKind = 0;
  int m_nFormat = 0;
  void* m_pOwnerContext = nullptr;
  CVString m_strFolder;

 private:
  // The parcel of an identifier's path, from the deepest cached table down.
  TableRef FindParcel(const CZVDBID& cell, CZVDBID& lookup);
  TableRef ReadTable(const CZVDBID& key, const uint32_t* entry, int columns, int rows, uint16_t kind);
  // Reads length bytes at a file position into the work buffer.
  const unsigned char* ReadAt(int64_t position, uint32_t length);
  void AddServed(uint32_t bytes);

  CVFile m_file;
  int64_t m_nFileLength = 0;
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVMDCacheOf<CZVMDIdxObj> m_cache;
  uint32_t m_nServed = 0;
  CZVMDInfo m_info;
  _zenmo_vi::CVArray<CZVMDLayer*> m_arrLayers;
  std::vector<std::unique_ptr<CZVMDLayer>> m_layerHeaders;
  CVFileBuf m_readAhead;
  int64_t m_nBase = 0;
  CZVDBMessageReader m_reader;
};

// The offline load counters' read-and-zero: the flag stays, the three tile
// counters (offline loads, answer entries, store loads) are handed out and
// zeroed.
struct tagZVMDFrameStatistics {
  int nFlag;
  int64_t nOfflineLoads;
  int64_t nAnswerEntries;
  int64_t nStoreLoads;
};
int ZVMDTakeFrameStatistics(tagZVMDFrameStatistics* out);

}  // namespace _zenmo_framework
