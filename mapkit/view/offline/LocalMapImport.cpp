/*
 * Zip packages lying in the documents folder are unpacked there, with a question to the user
 * before the work and another after failures. importLocalMap collects the zips, waitUICommon
 * announces their number and waits for a go, and uncompressLocalMapZipData filters, sorts and
 * unpacks them and has the map control import the result. Questions leave as engine messages
 * through Announce; answers arrive through setThreadState and are awaited in WaitFor, up to a time
 * limit. The run blocks while waiting, so it must not occupy the thread that is to deliver the
 * answer.
 */
#include "mapkit/view/offline/LocalMapImport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineImport.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/offline/LocalMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

constexpr int kImportSubCode = 3;
// Bytes that must be free on top of a package's unpacked size: 5 * 1024 * 1024.
constexpr uint64_t kSpareSpace = 5242880;
// The longest destination path plus entry name an unpack writes.
constexpr size_t kMaxTargetPath = 255;
constexpr int kNameBuffer = 2562;

struct ZipCloser {
  void operator()(void* z) const {
    if (z) unzClose(z);
  }
};

void Announce(int kind, int value) {
  // The kind sits above the low 16 bits, so the clamp keeps a large value from spilling into it.
  // Kind 1 with 5 gives 65541; kind 1 with 70000 gives 131071, where the unclamped sum 135536
  // would read as kind 2.
  const int32_t v = std::clamp(value, 0, 65535);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kImportSubCode, (kind << 16) + v, nullptr);
}

bool IsPlainFile(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with a zip's name is neither collected nor
  // deleted later.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string DocumentsFolder() {
  CVString path;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(path);
  return ZMUtf8(path);
}

}  // namespace

bool LocalMapExamineZip(const std::string& path, bool retina, LocalMapImportElemInfo& out) {
  // The sizes are added to out during the walk, so after a false result they may be partial; the
  // caller then drops the record.
  bool suitable = false;
  std::unique_ptr<void, ZipCloser> z(unzOpen64(path.c_str()));
  if (!z) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(z.get(), &global) != UNZ_OK) return false;
  char name[kNameBuffer];
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    // A newly opened zip already stands on its first entry, so only later rounds step forward.
    if (i > 0 && unzGoToNextFile(z.get()) != UNZ_OK) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(z.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
      return false;
    // minizip does not terminate a name that fills the buffer; a longer name is cut at the last
    // byte.
    name[std::min<uint64_t>(info.size_filename, sizeof name - 1)] = '\0';
    out.zipSize += info.compressed_size;
    out.unZipSize += info.uncompressed_size;
    const std::string n(name);
    // Both parts must occur in the same entry name. With retina, "a/h/x.dat_svc" makes the zip
    // suitable, while "a/l/x.dat_svc" does not, nor does "h/x.dat_svc", which lacks the leading
    // slash.
    if (n.find(".dat_svc") != std::string::npos && n.find(retina ? "/h/" : "/l/") != std::string::npos)
      suitable = true;
  }
  return suitable;
}

int CompareUnZipSize(const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b) {
  if (a.unZipSize < b.unZipSize) return -1;
  return a.unZipSize > b.unZipSize ? 1 : 0;
}

int LocalMapExtractZipEntry(void* zip, const std::string& dest, int bufferSize, char* buffer,
                            std::vector<std::string>* written) {
  if (!zip || !buffer || bufferSize < 1) return 0;
  char name[kNameBuffer];
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
  // Repeated for the single entry because this function can also be called without the check of
  // the whole archive in LocalMapUnzipPackage.
  if (!CheckZipEntryName(name, info.size_filename, dest, kMaxTargetPath)) return 0;
  std::vector<std::string> local;
  std::vector<std::string>& paths = written ? *written : local;
  // "tmp.dat" of the destination is the user's: left alone.
  return ExtractZipEntry(zip, dest, {std::string(name, info.size_filename), info.uncompressed_size}, buffer,
                         bufferSize, false, paths)
             ? 1
             : 0;
}

int LocalMapUnzipPackage(const CVString& zipPath, const CVString& destFolder) {
  const std::string zip = ZMUtf8(zipPath);
  std::string dest = ZMUtf8(destFolder);
  if (zip.empty() || dest.empty()) return 0;
  std::unique_ptr<void, ZipCloser> z(unzOpen64(zip.c_str()));
  if (!z) return 0;
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  dest = WithSlash(dest);
  // Every name and size is checked before anything is written.
  std::vector<ZipEntryPlan> plan;
  if (!CheckZipEntries(z.get(), dest, kMaxTargetPath, plan)) return 0;
  int bufferSize = 0;
  std::unique_ptr<char[]> buffer = AllocCopyBuffer(bufferSize);
  if (!buffer) return 0;
  // A zip without entries counts as unpacked, so its caller deletes it like any other success.
  if (plan.empty()) return 1;
  std::vector<std::string> written;
  // Rewinds first, so the extraction does not depend on where the check left the handle.
  bool ok = unzGoToFirstFile(z.get()) == UNZ_OK;
  for (size_t i = 0; ok && i < plan.size(); ++i) {
    if (i > 0 && unzGoToNextFile(z.get()) != UNZ_OK) ok = false;
    if (ok) ok = LocalMapExtractZipEntry(z.get(), dest, bufferSize, buffer.get(), &written) == 1;
  }
  if (!ok) {
    // One failed entry undoes the package: the files recorded so far are deleted, while created
    // folders stay.
    for (const std::string& p : written) ::unlink(p.c_str());
    return 0;
  }
  return 1;
}

// ---- the run ----

void LocalMapImport::setThreadState(int32_t state) {
  // The store happens under the mutex so that it cannot fall between WaitFor's test of the state
  // and its sleep, where the wake-up would be lost.
  std::lock_guard<std::mutex> g(m_waitMu);
  m_threadState.store(state);
  m_waitCv.notify_all();
}

int32_t LocalMapImport::WaitFor(int32_t a, int32_t b) {
  const int64_t waitMs = plat::settings::GetInt("mapkit.offline_import_wait_ms", 60000);
  const int64_t deadline = plat::Clock::MonotonicMs() + waitMs;
  std::unique_lock<std::mutex> lk(m_waitMu);
  const bool answered = m_waitCv.wait_until(lk, deadline, [&] {
    const int32_t s = m_threadState.load();
    return s == a || s == b;
  });
  // The lock is still held, so this is the state that ended the wait. Running out of time gives 0.
  return answered ? m_threadState.load() : 0;
}

void LocalMapImport::importLocalMap() {
  setThreadState(kIdle);
  const std::string documents = DocumentsFolder();
  _zipFilesCount = 0;
  _zipFilesNameArray.clear();
  std::error_code ec;
  // A directory error ends the scan without failing the run; zips found before it are still
  // offered.
  for (std::filesystem::directory_iterator it(documents, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".zip" && IsPlainFile(it->path().string())) _zipFilesNameArray.push_back(name);
  }
  std::sort(_zipFilesNameArray.begin(), _zipFilesNameArray.end());
  _zipFilesCount = static_cast<int32_t>(_zipFilesNameArray.size());
  if (_zipFilesCount == 0) {
    Announce(0, 0);
    return;
  }
  if (waitUICommon(_zipFilesCount)) uncompressLocalMapZipData(documents, _zipFilesCount, _zipFilesNameArray);
  _zipFilesNameArray.clear();
}

bool LocalMapImport::waitUICommon(int32_t count) {
  // Set before the announcement, so that an answer at once is kept.
  setThreadState(kWaiting);
  Announce(1, count);
  if (WaitFor(kGo, kSkip) == kGo) {
    setThreadState(kRunning);
    return true;
  }
  // A skip, or no answer in time.
  setThreadState(kIdle);
  return false;
}

void LocalMapImport::uncompressLocalMapZipData(const std::string& documentsPath, int32_t count,
                                               const std::vector<std::string>& names) {
  if (documentsPath.empty() || names.empty() || count < 1) return;
  setErrUnzipfileCount(0);
  // A scale above 1 selects packages with "/h/" entries, any other scale those with "/l/".
  const bool retina = ZMSDKDeviceInfo::retinaScreenScale() > 1;
  const std::string documents = WithSlash(documentsPath);
  std::vector<LocalMapImportElemInfo> suitable;
  for (const std::string& name : names) {
    LocalMapImportElemInfo info;
    info.zipName = name;
    // A zip that cannot be read to its end is passed over like an unsuitable one.
    if (LocalMapExamineZip(documents + name, retina, info)) suitable.push_back(info);
  }
  // Smallest first, with equal sizes left in name order. Once one package does not fit, the later
  // ones, being no smaller, would not fit either, so the loop below can stop there.
  std::stable_sort(suitable.begin(), suitable.end(), [](const LocalMapImportElemInfo& a,
                                                        const LocalMapImportElemInfo& b) {
    return CompareUnZipSize(a, b) < 0;
  });
  std::set<std::string> unpacked;
  bool spaceStop = false;
  for (size_t i = 0; i < suitable.size(); ++i) {
    const LocalMapImportElemInfo& info = suitable[i];
    // Read anew for each package, since the one before has used up space. Unpacking 10000000 bytes
    // needs 15242880 free; a negative reading stops the run.
    const long long space = LocalMap::DiskSpace();
    if (space < 0 || info.unZipSize + kSpareSpace > static_cast<unsigned long long>(space)) {
      spaceStop = true;
      break;
    }
    // Counts from 1 over the suitable zips only: with 5 found and 3 suitable, the indexes run from
    // 1 to 3.
    Announce(2, static_cast<int>(std::min<size_t>(i + 1, 65535)));
    const std::string path = documents + info.zipName;
    // A zip that fails is passed over; the others still get their turn.
    if (LocalMapUnzipPackage(ZMFromUtf8(path), ZMFromUtf8(documents)) == 1) {
      ::unlink(path.c_str());
      unpacked.insert(info.zipName);
    }
  }
  // Counts each zip not unpacked, including unsuitable ones and those left for lack of space: 5
  // found and 2 unpacked gives 3. Set before the control is called because onAppDataOK reads it
  // when an import result arrives.
  setErrUnzipfileCount(count - static_cast<int32_t>(unpacked.size()));
  if (!spaceStop) Announce(3, 0);
  if (std::shared_ptr<LocalMap> facade = LocalMap::currentInstance()) {
    OfflineControlRef control = facade->holdMapControlForOffline();
    if (control) control->OfflineImport(0, 1);
  }
  // The state is not reset after the announcement, so an answer given while the control was
  // importing is still found here. Without an answer in time the zips stay.
  if (errUnzipfileCount() > 0 && WaitFor(kDelete, kKeep) == kDelete) {
    setThreadState(kRunning);
    // Only this run's zips that were not unpacked.
    for (const std::string& name : names) {
      const std::string path = documents + name;
      if (!unpacked.count(name) && IsPlainFile(path)) ::unlink(path.c_str());
    }
  }
  setThreadState(kIdle);
}

}  // namespace _zenmo_framework
