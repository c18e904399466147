// Local indoor data file sets under "idr/": the list of sets kept as the
// indoor configuration's records (DVUserdat.cfg), the install of downloaded
// "_svc" replacements, and the frame that reads one open set through a
// cached walk down its grid index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <map>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEIDRCache.h"
#include "mapkit/engine/indoor/ZVDEIDRIndex.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::CVFile;

// One read covers a unit block's head and data when the file has this many
// bytes left at its offset.
constexpr int kIDRUnitReadSize = 262144;

class CZVDEIDRFrame {
 public:
  CZVDEIDRFrame();
  CZVDEIDRFrame(const CZVDEIDRFrame&) = delete;
  CZVDEIDRFrame& operator=(const CZVDEIDRFrame&) = delete;
  virtual ~CZVDEIDRFrame();

  int Init(const CVString& folder, int cacheCapacity, CVBuffer* buffer, CZVDEDataCfg* cfg);
  void Reset();
  int Open(const CVString& name);
  int LoadIndex(const CVString& name);
  int CalcIDs(int level, const CVRect* rect, CZVDBIDArray* out);
  int HasData(const CVString& name, int level, const CVRect* rect);
  std::unique_ptr<CZVDBMap> GetBlock(const CVString& name, const CZVDBID* id);
  std::unique_ptr<CZVDBEntiy> GetUnitEntity(const CVString& name, const CZVDBID* id);
  std::unique_ptr<CZVDEBaseIDRDes> GetDescription(const CVString& name, const CZVDBID* id);
  int ReadUnitData(const CZVDBID* id, const CZVDEIDRIdxFloorsUnit& floors, CZVDBEntiy* out);

  // Pieces between separators, empty pieces dropped.
  static void SplitText(const CVString& text, unsigned short separator, CVArray<CVString>& out);

  const CVString& GetCurrentName() const { return m_strCurrent; }
  uint32_t GetFlaxSave() const { return m_nFlaxSave; }
  // Reads from the set's files so far (tests see what the index cache saves).
  int64_t GetReadCount() const { return m_nReads; }
  int GetBuildingCount() const { return static_cast<int>(m_mapBuildings.size()); }

 private:
  struct DesRange {
    int64_t offset;
    int64_t length;
  };
  // Reads length bytes at offset of file into the buffer; 1 when all came.
  int ReadAt(CVFile& file, int64_t offset, int64_t length);
  std::shared_ptr<CZVDBBase> GetIndex(int depth, const CZVDBID& cell);
  std::shared_ptr<CZVDBBase> LoadIndexObject(int depth, const CZVDBID& cell);

  CVString m_strCurrent;
  CZVDEIDRInfo m_info;
  CVArray<CZVDEIDRLayer*> m_arrLayers;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CVString m_strFolder;
  CVFile m_dat;
  CVFile m_des;
  int64_t m_nDatLength = 0;
  int64_t m_nDesLength = 0;
  CVBuffer* m_pBuffer = nullptr;
  CVBuffer m_inflate;
  CZVDEIDRCache m_cache;
  uint32_t m_nFlaxSave = 0;
  // Building id -> its range in ".des".
  // Ordered: the ids come from the set's index file, and a hashed table's
  // buckets are the same in every process.
  std::map<std::u16string, DesRange> m_mapBuildings;
  int64_t m_nReads = 0;
};

class CZVDEIDRFileStore {
 public:
  CZVDEIDRFileStore() = default;
  CZVDEIDRFileStore(const CZVDEIDRFileStore&) = delete;
  CZVDEIDRFileStore& operator=(const CZVDEIDRFileStore&) = delete;
  ~CZVDEIDRFileStore() = default;

  int Init(const CVString& dataRoot, const CVString& oldTmpRoot, CZVDEDataCfg* cfg, CVBuffer* buffer,
           int cacheCapacity);
  void Reset();
  int Scan(int firstPass);
  int LoadRecords();
  int SaveRecords();
  int FindFiles(const CVRect* rect, CVArray<CVString>& names);
  int HasData(int level, const CVRect* rect, const CZVDBID* id);
  std::unique_ptr<CZVDBMap> GetBlock(const CZVDBID* id);
  std::unique_ptr<CZVDBEntiy> GetUnitEntity(const CZVDBID* id);
  std::unique_ptr<CZVDEBaseIDRDes> GetDescription(const CZVDBID* id);

  const CVString& GetFolder() const { return m_strFolder; }
  // The frame, to be used under GetFrameLock().
  CZVDEIDRFrame& GetFrame() { return m_frame; }
  _zenmo_vi::CVMutex& GetFrameLock() { return m_frameLock; }

 private:
  // Candidate names; with fallback, the open set when no record matches.
  void Candidates(const CZVDBID* id, bool fallback, CVArray<CVString>& names);

  CVString m_strFolder;
  CVString m_strOldTmp;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CVBuffer* m_pBuffer = nullptr;
  // The frame reads into a buffer of its own: the shared one is in use by
  // the data thread's engines while commands reach the frame from other
  // threads.
  CVBuffer m_ownBuffer;
  _zenmo_vi::CVMutex m_frameLock;
  CZVDEIDRFrame m_frame;
  _zenmo_vi::CVMutex m_scanLock;
};

}  // namespace _zenmo_framework
