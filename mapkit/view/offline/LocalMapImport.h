// The import of offline city packages that the user copied into Documents as
// zip files: found, announced, checked for data that suits the screen,
// unpacked smallest first under the offline unpack rules, then installed by
// the map control. Runs on its caller's thread and waits there for the
// answers the facade gives on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/vi/vos/vbase/VString.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

// One suitable zip file.
class LocalMapImportElemInfo {
 public:
  std::string zipName;
  uint64_t zipSize = 0;
  uint64_t unZipSize = 0;
};

// -1, 0 or 1 by unZipSize, ascending.
int CompareUnZipSize(const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b);

// Whether the zip at path (its on-disk form) holds map data for this screen
// (".dat_svc" under "/h/" on a high-resolution one, else "/l/"), adding its
// entries' sizes to info; false as well when it cannot be read to its end.
bool LocalMapExamineZip(const std::string& path, bool highResolution, LocalMapImportElemInfo& info);
// Unpacks a whole zip into dest; 1 on success, 0 on failure, when every
// file it wrote has been removed again.
int LocalMapUnzipPackage(const CVString& zipPath, const CVString& dest);
// Extracts the current entry of an open zip into dest (ending in "/");
// 1 or 0. A written path is added to written.
int LocalMapExtractZipEntry(void* zip, const std::string& dest, int bufferSize, char* buffer,
                            std::vector<std::string>* written = nullptr);

class LocalMapImport {
 public:
  // The hand-shake states.
  enum : int32_t { kIdle = 0, kRunning = 1, kWaiting = 2, kGo = 3, kSkip = 4, kDelete = 5, kKeep = 6 };

  LocalMapImport() = default;
  LocalMapImport(const LocalMapImport&) = delete;
  LocalMapImport& operator=(const LocalMapImport&) = delete;

  // One whole run; blocks while it waits. Not on the main thread.
  void importLocalMap();
  // Announces the count; true on the go-ahead, false on a skip or when no
  // answer came within "mapkit.offline_import_wait_ms".
  bool waitUICommon(int32_t count);
  void uncompressLocalMapZipData(const std::string& documents, int32_t count, const std::vector<std::string>& names);

  int32_t threadState() const { return m_threadState.load(); }
  void setThreadState(int32_t state);
  int32_t errUnzipfileCount() const { return m_errUnzipfileCount.load(); }
  void setErrUnzipfileCount(int32_t count) { m_errUnzipfileCount.store(count); }

 private:
  // Waits until the state is one of a or b; the state, or 0 after the wait.
  int32_t WaitFor(int32_t a, int32_t b);

  std::atomic<int32_t> m_threadState{0};
  std::atomic<int32_t> m_errUnzipfileCount{0};
  int32_t _zipFilesCount = 0;
  std::vector<std::string> _zipFilesNameArray;
  std::mutex m_waitMu;
  plat::CondVar m_waitCv;
};

}  // namespace _zenmo_framework
