// The offline import worker: on its own thread it unpacks zip packages,
// applies package patches, checks finished map packages against their digest
// and header, moves them into place and brings their records to status 4.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVEvent;
using _zenmo_vi::CVMutex;
using _zenmo_vi::CVString;
using _zenmo_vi::CVThread;

class CZVDEDataCfg;
class CZVMDFrame;
class CZVMDOfflineManager;
class IVCommonMemCacheInterface;

constexpr const char* kLogStatisticsLibName = "zenmo_base_logstatistics_0";
constexpr const char* kLogStatisticsInterface = "zenmo_base_log_statistics_control";

// The outside statistics component; nothing in the system registers one.
class IVLogStatisticsControl : public IVInterface {
 public:
  virtual int AddEvent(int eventId, int level, int flag, const CVString& network, const CVString& name,
                       const CVBundle& values, int extra) = 0;
};

// Forms MarkPackageDamaged resets.
enum { kPackageFormMap = 0, kPackageFormSearch = 1 };

// What the installer found wrong with a package file (tests read it).
enum class PackageCheck { kOk, kShort, kHead, kIndex, kNoHeaderEntry, kHeaderPlace, kHeader, kFormat, kDigest };

// The checks of a package file's head, index and header; sets cityId,
// version and the four bound words (left, bottom, right, top) on kOk.
PackageCheck CheckPackageFile(const CVString& path, int64_t* length, int* cityId, int* dataVersion, int bounds[4]);

// One entry of a zip whose names and sizes passed the checks.
struct ZipEntryPlan {
  std::string name;
  uint64_t size;
};

// What an unpack may do besides writing below its destination.
struct UnzipRules {
  bool clearTmpDat = true;    // delete "tmp.dat" of the destination before each file
  size_t maxTargetPath = 0;   // longest destination + name in bytes; 0: no limit
};

// The unpack rules, one piece at a time, for unpackers that walk a zip
// themselves. A name may only make files below dest: not absolute, no "..",
// "\", ":" or NUL, not past the name cap (or maxPath with dest), no link or
// file on the way.
bool CheckZipEntryName(const char* name, uint64_t declaredLength, const std::string& dest, size_t maxPath);
// Checks every entry of an open zip (names, and sizes against
// "mapkit.offline_unzip_max"); leaves the zip on its last entry.
bool CheckZipEntries(void* zip, const std::string& dest, size_t maxPath, std::vector<ZipEntryPlan>& entries);
// Writes the current entry below dest (folders on its way made); a path
// opened for writing is added to extracted. False on more bytes than
// declared, fewer, a bad CRC or a failed write.
bool ExtractZipEntry(void* zip, const std::string& dest, const ZipEntryPlan& entry, char* buffer, int bufferSize,
                     bool clearTmp, std::vector<std::string>& extracted);
// The copy buffer: 204,800 bytes, halved while the allocation fails; null
// when not even one byte can be had.
std::unique_ptr<char[]> AllocCopyBuffer(int& bufferSize);

class CZVMDOfflineImport {
 public:
  CZVMDOfflineImport();
  virtual ~CZVMDOfflineImport();
  CZVMDOfflineImport(const CZVMDOfflineImport&) = delete;
  CZVMDOfflineImport& operator=(const CZVMDOfflineImport&) = delete;

  int Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg,
           CZVMDOfflineManager* manager, CZVMDFrame* frame, CVMutex* frameLock);
  // Command 210.
  int Import(int mode, int deleteFlag);
  static void* ImportThreadProc(void* worker);
  // Names are paths of zip packages; returns the number unpacked.
  int UnpackZipPackages(const CVArray<CVString>& names, int deleteFlag);
  int InstallPackages(int mode, int deleteFlag);
  // The patch base".dat_svc" in folder against the offline folder's
  // base".dat"; 1 for a whole package or an applied patch.
  int ApplyPackagePatch(const CVString& folder, const CVString& base);
  void MarkPackageDamaged(const CVString& base, int form);
  void ReportStatistics(int code, int cityId);

  // Unpacks zip into dest (a folder ending in "/"); every path written is
  // added to extracted. Names are all checked before anything is written.
  static bool UnzipPackage(const std::string& zip, const std::string& dest, std::vector<std::string>& extracted,
                           const UnzipRules& rules = UnzipRules());

  // For tests: the mode and flag of the last command, runs finished.
  int GetMode() const { return m_nMode.load(); }
  int GetDeleteFlag() const { return m_nDeleteFlag.load(); }
  int GetRunCount() const { return m_nRuns.load(); }
  const CVString& GetImportFolder() const { return m_strImport; }

 private:
  void Run();
  // Moves the checked package onto the installed ".dat"; false keeps the old
  // one.
  bool ReplacePackage(const CVString& from, const CVString& to);
  void ClosePackageOf(const CVString& pinyin);

  CZVMDOfflineManager* m_pManager = nullptr;
  CVString m_strOffline;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CVString m_strImport;
  CVMutex m_workLock;
  CZVMDFrame* m_pFrame = nullptr;
  CVMutex* m_pFrameLock = nullptr;
  CVThread m_thread;
  CVArray<CVString> m_arrNames;
  CVMutex m_listLock;
  CVEvent m_event;
  std::atomic<int> m_bRunning{1};
  std::atomic<int> m_nMode{0};
  std::atomic<int> m_nDeleteFlag{0};
  IVLogStatisticsControl* m_pStatistics = nullptr;
  IVCommonMemCacheInterface* m_pCache = nullptr;

  // The worker's end, waited for by the destructor, and the pause after a
  // run that unpacked zips (cut short by the destructor).
  std::mutex m_exitMu;
  plat::CondVar m_exitCv;
  bool m_bStarted = false;
  bool m_bExited = false;
  std::atomic<int> m_nRuns{0};
};

}  // namespace _zenmo_framework
