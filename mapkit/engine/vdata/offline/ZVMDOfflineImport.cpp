/*
 * Installs offline city packages on a worker thread. Import collects the zip packages and wakes
 * the worker, which unpacks them, updates their search data in the user records, and then runs
 * InstallPackages over the map packages. Each map package is patched if it is a patch, checked,
 * moved over the city's ".dat" file and entered in the user records; one that fails is marked
 * damaged. Init must come before Import, since both folders and the data configuration are needed.
 * m_workLock covers an install pass, m_listLock the waiting zip names and m_exitMu the shutdown
 * flags.
 */
#include "mapkit/engine/vdata/offline/ZVMDOfflineImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineManager.h"
#include "mapkit/engine/vdata/offline/ZVMDPatch.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVMutexGuard;

namespace {

constexpr int kNameCap = 2560;
constexpr int kCopyBuffer = 204800;
// Bytes 0 to 31 hold the digest text and bytes 32 to 35 the length of the index message that
// follows. Entry offsets count from the end of that message.
constexpr int64_t kHeadSize = 36;
constexpr int64_t kHeaderSize = 256;

// The first conversion only measures, the second writes. The buffer is one byte longer than the
// measured text and is cut back afterwards. A failed conversion gives an empty string.
std::string ImportU8(const CVString& s) {
  if (s.GetLength() == 0) return std::string();
  const int n = CVCMMap::UnicodeToUtf8(s.GetString(), s.GetLength(), nullptr, 0);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  CVCMMap::UnicodeToUtf8(s.GetString(), s.GetLength(), out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

CVString ImportCV(const std::string& s) { return CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

// The file name's text up to its first '.'.
std::string BaseOf(const std::string& path) {
  // "/a/town.map.zip_svc" gives "town". A name without a dot is kept whole, because find then
  // returns npos.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

// The bytes D0 07 00 00 give 2000. Each byte is widened to unsigned first, since shifting a
// promoted int of 0x80 or more by 24 would reach its sign bit.
uint32_t ImportLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A zip entry name that may only create files below the destination.
bool SafeEntryName(const char* name, uint64_t declaredLength) {
  // The cap has to be tested before strlen: minizip ends the name with a zero only if it fits the
  // buffer CheckZipEntries passes, which is kNameCap + 2 bytes long.
  if (declaredLength == 0 || declaredLength > static_cast<uint64_t>(kNameCap)) return false;
  if (std::strlen(name) != declaredLength) return false;  // a NUL inside
  const std::string n(name, declaredLength);
  if (n.front() == '/') return false;
  if (n.find('\\') != std::string::npos || n.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start < n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(start, end - start);
    // "a/../b", "./a" and "a//b" are refused. "maps/" is accepted as a folder entry, because the
    // loop ends once start reaches the name's length.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether any existing component of dest + name (below dest) is a link or a
// non-folder where a folder is needed.
bool PassesLink(const std::string& dest, const std::string& name) {
  std::string path = dest;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = name.size();
    path += name.substr(start, end - start);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A component that does not exist
    // yet is no obstacle; MakeFoldersBelow creates it.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return true;
      // The last component may be an existing file, which extraction overwrites.
      if (!last && !S_ISDIR(st.st_mode)) return true;
    }
    if (last) break;
    path += '/';
    start = end + 1;
  }
  return false;
}

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  // An existing folder counts as success, a link to a folder does not. errno is tested first,
  // before lstat can change it.
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every folder of name's path below dest, one component at a time.
bool MakeFoldersBelow(const std::string& dest, const std::string& name) {
  // dest must end in '/' and already exist. "a/b/c.dat" makes a and a/b and stops at the file
  // name; "a/b/" makes both and stops at the end of the text.
  std::string path = dest;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    if (end == std::string::npos) return true;
    path += name.substr(start, end - start);
    if (!MakeFolder(path)) return false;
    path += '/';
    start = end + 1;
    if (start >= name.size()) return true;
  }
}

struct ZipCloser {
  void operator()(void* z) const {
    if (z) unzClose(z);
  }
};

}  // namespace

// ---- package checks ----

PackageCheck CheckPackageFile(const CVString& path, int64_t* length, int* cityId, int* dataVersion, int bounds[4]) {
  const std::string p = ImportU8(path);
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return PackageCheck::kShort;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  if (::fseeko(f, 0, SEEK_END) != 0) return PackageCheck::kShort;
  const int64_t L = ::ftello(f);
  // A failed ftello gives -1, which the next test also rejects as too short.
  if (length) *length = L;
  if (L < kHeaderSize) return PackageCheck::kShort;
  auto readAt = [&](int64_t at, void* out, size_t n) {
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  unsigned char head[kHeadSize];
  if (!readAt(0, head, sizeof head)) return PackageCheck::kHead;
  // S and the header offset come from the file: bounded by its length in 64
  // bits before anything is allocated from them.
  const int64_t S = ImportLe32(head + 32);
  if (S < 1 || S > L - kHeadSize) return PackageCheck::kHead;
  std::vector<unsigned char> index;
  try {
    index.resize(static_cast<size_t>(S));
  } catch (const std::bad_alloc&) {
    return PackageCheck::kHead;
  }
  if (!readAt(kHeadSize, index.data(), index.size())) return PackageCheck::kHead;
  SubDataIndexList list = SubDataIndexList_init_zero;
  const bool decoded = DecodeSubDataIndexMessage(index.data(), static_cast<int>(S), &list) != 0;
  bool found = false;
  int64_t offset = 0;
  if (decoded) {
    if (auto* entries = PBArray<SubDataIndex>(list.indexes)) {
      for (int i = 0; i < entries->GetSize(); ++i) {
        // There is no break, so when several entries have kind 0 the last one decides.
        if ((*entries)[i].kind != 0) continue;
        found = true;
        offset = (*entries)[i].offset;
      }
    }
  }
  // Released before the result is tested, so a message that failed half way is freed too. The
  // offset has been copied out by then.
  ReleaseSubDataIndexMessage(&list);
  if (!decoded) return PackageCheck::kIndex;
  if (!found) return PackageCheck::kNoHeaderEntry;
  // With an index of 100 bytes and offset 0 the header starts at 136, so the file needs at least
  // 392 bytes. The sum is in 64 bits and is range-checked before the read.
  const int64_t at = kHeadSize + S + offset;
  if (offset < 0 || at > L - kHeaderSize) return PackageCheck::kHeaderPlace;
  unsigned char header[kHeaderSize];
  if (!readAt(at, header, sizeof header)) return PackageCheck::kHeader;
  if (ImportLe32(header + 4) != kUserdatFormat) return PackageCheck::kFormat;
  // The outputs are filled before the digest is compared: InstallPackages relies on the city
  // identifier when the result is kDigest.
  if (cityId) *cityId = static_cast<int>(ImportLe32(header));
  if (dataVersion) *dataVersion = static_cast<int>(ImportLe32(header + 8));
  if (bounds) {
    for (int i = 0; i < 4; ++i) bounds[i] = static_cast<int>(ImportLe32(header + 44 + 4 * i));
  }
  // The digest works from the path, so this handle is closed first.
  closer.reset();
  const std::string digest = ZVDCPackageDigest(path);
  if (digest.empty()) return PackageCheck::kHeader;
  if (std::memcmp(digest.data(), head, 32) != 0) return PackageCheck::kDigest;
  return PackageCheck::kOk;
}

// ---- life cycle ----

CZVMDOfflineImport::CZVMDOfflineImport() {
  m_workLock.Create();
  m_listLock.Create();
  m_event.Create(0);
  m_bRunning = 1;
  // The cache library has to be registered before an instance can be created from it. Both
  // services are optional: the users of these pointers test them for null.
  CVComRegistry::Register(CVString(kCommonMemCacheLibName), CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kCommonMemCacheLibName), CVString(kCommonMemCacheInterface), &out) ==
          VI_S_OK &&
      out) {
    m_pCache = static_cast<IVCommonMemCacheInterface*>(out);
    IVInterface* stats = nullptr;
    if (CVComRegistry::CreateInstance(CVString(kLogStatisticsLibName), CVString(kLogStatisticsInterface), &stats) ==
            VI_S_OK &&
        stats)
      m_pStatistics = dynamic_cast<IVLogStatisticsControl*>(stats);
  }
}

CZVMDOfflineImport::~CZVMDOfflineImport() {
  // The worker is stopped and joined: it uses this object to its end.
  m_bRunning = 0;
  {
    CVMutexGuard g(m_listLock);
    m_arrNames.SetSize(0);
  }
  // By now the running flag is down, so the woken worker leaves Run as soon as it tests it. Zip
  // names still waiting were dropped above.
  m_event.Set();
  {
    std::unique_lock<std::mutex> l(m_exitMu);
    // Cuts short the pause the worker makes after a zip run.
    m_exitCv.notify_all();
    // If no thread was ever started, m_bStarted is false and the wait ends at once.
    m_exitCv.wait(l, [this] { return !m_bStarted || m_bExited; });
  }
  m_thread.Close();
  m_event.Close();
  // Released only after the worker has ended, because ReportStatistics runs on it.
  if (m_pCache) m_pCache->Release();
  if (m_pStatistics) m_pStatistics->Release();
  m_pCache = nullptr;
  m_pStatistics = nullptr;
}

int CZVMDOfflineImport::Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg,
                             CZVMDOfflineManager* manager, CZVMDFrame* frame, CVMutex* frameLock) {
  // Refused arguments leave the earlier setup in place. Both folders must end in '/', as file
  // names are appended to them directly. The pointers are borrowed and must outlive the worker.
  if (offlineFolder.IsEmpty() || importFolder.IsEmpty() || !dataCfg) return 0;
  // Waits for a running install pass, which reads these members throughout.
  CVMutexGuard w(m_workLock);
  m_strOffline = offlineFolder;
  m_strImport = importFolder;
  m_pDataCfg = dataCfg;
  m_pManager = manager;
  m_pFrame = frame;
  m_pFrameLock = frameLock;
  return 1;
}

int CZVMDOfflineImport::Import(int mode, int deleteFlag) {
  // The worker reads both values when it starts a step, so a call made during a run also affects
  // the steps that run has left.
  m_nMode = mode;
  m_nDeleteFlag = deleteFlag;
  // Zip packages of the import folder come first, then the offline folder's;
  // each keeps its own folder.
  CVArray<CVString> zips;
  for (const CVString& folder : {m_strImport, m_strOffline}) {
    if (folder.IsEmpty()) continue;
    CVArray<CVString> names;
    CVFile::GetDirFiles(folder, CVString(".zip_svc"), names);
    for (int i = 0; i < names.GetSize(); ++i) zips.Add(folder + names[i]);
  }
  {
    CVMutexGuard g(m_listLock);
    // A call that finds no zip leaves names that are still waiting untouched.
    if (zips.GetSize() > 0) m_arrNames.Copy(zips);
    // The first call starts the thread and later calls only wake it.
    if (!m_thread.GetHandle() && m_bRunning) {
      {
        std::lock_guard<std::mutex> l(m_exitMu);
        // Set before the thread exists. Set afterwards, m_bExited = false could overwrite the true
        // of a worker that ended quickly, and the destructor would wait forever.
        m_bStarted = true;
        m_bExited = false;
      }
      if (!m_thread.CreateThread(&CZVMDOfflineImport::ImportThreadProc, this)) {
        std::lock_guard<std::mutex> l(m_exitMu);
        m_bStarted = false;
      }
    }
  }
  // Set even without zips, because the worker then still makes an install pass.
  m_event.Set();
  return 1;
}

void* CZVMDOfflineImport::ImportThreadProc(void* worker) {
  auto* self = static_cast<CZVMDOfflineImport*>(worker);
  self->Run();
  // Notifying with the lock held keeps the destructor from seeing the flag and destroying m_exitCv
  // before the notify is done.
  std::lock_guard<std::mutex> l(self->m_exitMu);
  self->m_bExited = true;
  self->m_exitCv.notify_all();
  return nullptr;
}

void CZVMDOfflineImport::Run() {
  while (m_bRunning) {
    m_event.Wait(-1);
    // The destructor wakes the worker through the same event, so the flag is tested again before
    // any work.
    if (!m_bRunning) return;
    CVArray<CVString> names;
    bool zips = false;
    m_listLock.Lock();
    if (m_arrNames.GetSize() > 0) {
      names.Copy(m_arrNames);
      m_arrNames.SetSize(0);
      zips = true;
    } else {
      // Reset under the list lock and only when the list is empty. Import adds names under that
      // lock and sets the event afterwards, so its wake-up cannot be lost here.
      m_event.Reset();
    }
    m_listLock.Unlock();
    if (zips) {
      UnpackZipPackages(names, m_nDeleteFlag);
      InstallPackages(m_nMode, m_nDeleteFlag);
      ++m_nRuns;
      std::unique_lock<std::mutex> l(m_exitMu);
      m_exitCv.wait_for(l, 100, [this] { return !m_bRunning; });
    } else {
      InstallPackages(m_nMode, m_nDeleteFlag);
      ++m_nRuns;
    }
  }
}

// ---- zip packages ----

bool CheckZipEntryName(const char* name, uint64_t declaredLength, const std::string& dest, size_t maxPath) {
  if (!SafeEntryName(name, declaredLength)) return false;
  const std::string n(name, declaredLength);
  // A maxPath of 0 turns the length limit off.
  if (maxPath && dest.size() + n.size() > maxPath) return false;
  return !PassesLink(dest, n);
}

bool CheckZipEntries(void* zip, const std::string& dest, size_t maxPath, std::vector<ZipEntryPlan>& entries) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  const int64_t cap = plat::settings::GetInt("mapkit.offline_unzip_max", 2147483648LL);
  uint64_t total = 0;
  char name[kNameCap + 2];
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    // The handle already stands on the first entry after opening, so only later turns move on.
    if (i > 0 && unzGoToNextFile(zip) != UNZ_OK) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (!CheckZipEntryName(name, info.size_filename, dest, maxPath)) return false;
    total += info.uncompressed_size;
    // Two entries of 1.5 GiB each pass alone, but their sum of 3 GiB exceeds the 2 GiB default.
    // Testing the single size as well catches a value so large that the sum would wrap around.
    if (info.uncompressed_size > static_cast<uint64_t>(cap) || total > static_cast<uint64_t>(cap)) return false;
    // Kept in zip order: UnzipPackage walks the archive again and pairs entry i with plan i.
    entries.push_back({std::string(name, info.size_filename), info.uncompressed_size});
  }
  return true;
}

bool ExtractZipEntry(void* zip, const std::string& dest, const ZipEntryPlan& e, char* buffer, int bufferSize,
                     bool clearTmp, std::vector<std::string>& extracted) {
  if (!MakeFoldersBelow(dest, e.name)) return false;
  // A folder entry is finished once its folders exist.
  if (e.name.back() == '/') return true;
  if (clearTmp) ::unlink((dest + "tmp.dat").c_str());
  const std::string path = dest + e.name;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  // O_NOFOLLOW refuses a link that has appeared at this path since the names were checked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return false;
  }
  // Listed as soon as the file exists, so the caller can also delete one that is only partly
  // written.
  extracted.push_back(path);
  uint64_t written = 0;
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(bufferSize));
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    written += static_cast<uint64_t>(n);
    // More than declared is a lie about the size.
    if (written > e.size || ::write(fd, buffer, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  // A delayed write error may show up only at close.
  if (::close(fd) != 0) ok = false;
  // The CRC verdict comes with the close of the entry.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  // Fewer bytes than declared is a failure too.
  return ok && written == e.size;
}

std::unique_ptr<char[]> AllocCopyBuffer(int& bufferSize) {
  std::unique_ptr<char[]> buffer;
  bufferSize = kCopyBuffer;
  // Halves the request until it succeeds: 204800, 102400 and so on down to 1. If even one byte
  // fails, the size becomes 0 and null is returned.
  while (bufferSize >= 1 && !buffer) {
    buffer.reset(new (std::nothrow) char[static_cast<size_t>(bufferSize)]);
    if (!buffer) bufferSize /= 2;
  }
  return buffer;
}

bool CZVMDOfflineImport::UnzipPackage(const std::string& zip, const std::string& dest,
                                      std::vector<std::string>& extracted, const UnzipRules& rules) {
  // dest must end in '/'. On failure the files written so far stay on disk and are listed in
  // extracted for the caller to remove; folders that were made are not listed.
  std::unique_ptr<void, ZipCloser> z(unzOpen64(zip.c_str()));
  if (!z) return false;
  // Every name and size is checked before anything is written.
  std::vector<ZipEntryPlan> entries;
  if (!CheckZipEntries(z.get(), dest, rules.maxTargetPath, entries)) return false;
  // MakeFolder creates one level and turns down a folder reached through a link, so a destination
  // that already exists gets a second test.
  if (!MakeFolder(dest.substr(0, dest.size() - 1)) && !CVFile::IsDirectoryExist(ImportCV(dest))) return false;
  int bufferSize = 0;
  std::unique_ptr<char[]> buffer = AllocCopyBuffer(bufferSize);
  if (!buffer) return false;
  // The check above left the archive on its last entry. An archive without entries may fail here
  // and still counts as unpacked.
  if (unzGoToFirstFile(z.get()) != UNZ_OK && !entries.empty()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && unzGoToNextFile(z.get()) != UNZ_OK) return false;
    if (!ExtractZipEntry(z.get(), dest, entries[i], buffer.get(), bufferSize, rules.clearTmpDat, extracted))
      return false;
  }
  return true;
}

int CZVMDOfflineImport::UnpackZipPackages(const CVArray<CVString>& names, int deleteFlag) {
  if (m_strOffline.IsEmpty() || !m_pDataCfg) return 0;
  // The destination is the part before "vmp": "/data/vmp/off/" gives "/data/". Without it, or with
  // it at the very start, the whole offline folder is used.
  const int vmp = m_strOffline.Find("vmp");
  std::string dest = ImportU8(vmp > 0 ? m_strOffline.Left(vmp) : m_strOffline);
  if (dest.empty()) return 0;
  if (dest.back() != '/') dest += '/';
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  int count = 0;
  for (int i = 0; i < names.GetSize(); ++i) {
    const std::string zip = ImportU8(names[i]);
    const CVString base = ImportCV(BaseOf(zip));
    std::vector<std::string> extracted;
    if (!UnzipPackage(zip, dest, extracted)) {
      ReportStatistics(2, 0);
      // A broken zip makes the search part pending again, and its extracted files are removed so
      // that no half package remains.
      MarkPackageDamaged(base, kPackageFormSearch);
      for (const std::string& p : extracted) ::unlink(p.c_str());
      if (deleteFlag) ::unlink(zip.c_str());
      continue;
    }
    // The search folder lies strictly below the destination: the
    // destination itself would be emptied when the record goes.
    std::string search;
    for (const std::string& p : extracted) {
      // Only the part below the destination is searched, so a dot in the destination's own path
      // cannot match. The first matching file decides: "/data/town/x.poi" gives "/data/town/",
      // while a match directly in "/data/" leaves search empty.
      const std::string inside = p.substr(dest.size());
      if (inside.find(".poi") == std::string::npos && inside.find(".p") == std::string::npos) continue;
      const std::string folder = p.substr(0, p.rfind('/') + 1);
      if (folder.size() > dest.size()) search = folder;
      break;
    }
    // Holds the city identifier once the record is finished. At 0 there is nothing to announce.
    int report = 0;
    {
      // The lock covers the record change and its save; the statistics and the engine message
      // follow after it is released.
      CZVDBMutexGuard u(ud.GetMutex());
      if (CZVDCUserdatRecord* r = ud.FindByName(base)) {
        CZVDCUserdatElement& e = r->m_local;
        e.m_nSearchDownloadSize = 0;
        e.m_nSearchDownloaded = 0;
        if (!search.empty()) {
          e.m_strCombinedFolder = ImportCV(search);
          // Data type 1 has map and search in one package, so both parts are complete together and
          // the combined version is taken over.
          if (e.m_nDataType == 1) {
            e.m_nMapDownloadSize = 0;
            e.m_nMapDownloaded = 0;
            e.m_nCombinedVersion = r->m_server.m_nCombinedVersion;
            e.m_nStatus = kPackageFinished;
            report = e.m_nCityId;
          } else {
            e.m_nSearchVersion = r->m_server.m_nSearchVersion;
            // A separate search package finishes the record only if no map download is pending.
            if (e.m_nMapDownloadSize == 0) {
              e.m_nStatus = kPackageFinished;
              report = e.m_nCityId;
            }
          }
        } else {
          e.m_nSearchVersion = r->m_server.m_nSearchVersion;
          if (e.m_nMapDownloadSize == 0) {
            e.m_nStatus = kPackageFinished;
            report = e.m_nCityId;
          }
        }
        if (report) r->RefreshState();
        ud.Save();
      }
    }
    if (report) {
      ReportStatistics(0, report);
      PostEngineData(0, report);
    }
    ::unlink(zip.c_str());
    // Each unpacked zip gets its own pass, so map packages it brought into the offline folder are
    // installed before the next zip. m_workLock is not held here; the pass takes it itself.
    InstallPackages(m_nMode, deleteFlag);
    ++count;
  }
  return count;
}

// ---- install ----

void CZVMDOfflineImport::ClosePackageOf(const CVString& pinyin) {
  // The caller holds the frame lock. A frame that kept the city's file open would go on reading
  // the old data after the replacement.
  if (!m_pFrame) return;
  if (!m_pFrame->m_strName.IsEmpty() && m_pFrame->m_strName == pinyin) m_pFrame->Close();
}

bool CZVMDOfflineImport::ReplacePackage(const CVString& from, const CVString& to) {
  if (CVFile::Replace(from, to)) return true;
  // Another file system: a copy beside the target is moved over it.
  CVString temp(to);
  temp += ".tmp";
  // Clears a leftover of an interrupted copy.
  CVFile::Remove(temp);
  if (!CVFile::Copy(from, temp)) {
    CVFile::Remove(temp);
    return false;
  }
  // The target changes only once the copy is complete, so a failure up to here keeps both the old
  // target and the source.
  if (!CVFile::Replace(temp, to)) {
    CVFile::Remove(temp);
    return false;
  }
  CVFile::Remove(from);
  return true;
}

int CZVMDOfflineImport::InstallPackages(int mode, int deleteFlag) {
  // Mode 1 handles the import folder and then calls itself with mode 0 for the offline folder. The
  // lock is taken and released by hand because that second call comes after the release. The
  // returned count covers only the pass's own folder.
  m_workLock.Lock();
  if (m_strOffline.IsEmpty() || m_strImport.IsEmpty() || !m_pDataCfg) {
    m_workLock.Unlock();
    return 0;
  }
  const CVString F = mode == 1 ? m_strImport : m_strOffline;
  CVArray<CVString> names;
  CVFile::GetDirFiles(F, CVString(".dat_svc"), names);
  if (names.GetSize() == 0) {
    m_workLock.Unlock();
    if (mode == 1) {
      PostEngineData(6, 0);
      InstallPackages(0, deleteFlag);
    }
    return 0;
  }
  if (mode == 1) PostEngineData(101, names.GetSize());
  CZVDCDirectory& dir = m_pDataCfg->m_directory;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  int count = 0;
  bool stop = false;
  for (int i = 0; i < names.GetSize() && !stop; ++i) {
    const std::string n = ImportU8(names[i]);
    const size_t dot = n.find('.');
    // The text from the first dot must be exactly the suffix: "town.dat_svc" is taken,
    // "town.1.dat_svc" is skipped.
    if (dot == std::string::npos || n.substr(dot) != ".dat_svc") continue;
    const CVString base = ImportCV(n.substr(0, dot));
    // The base name becomes part of file paths, so it must be a plain name.
    if (!ZVDCIsPlainFileName(base)) continue;
    int recordCity = 0;
    {
      CZVDBMutexGuard u(ud.GetMutex());
      if (const CZVDCUserdatRecord* r = ud.FindByName(base)) {
        // A package whose record is not at 100 stays where it is, so a later pass can take it.
        if (r->m_local.m_nRatio != 100) continue;
        recordCity = r->m_local.m_nCityId;
      }
    }
    const CVString P = F + names[i];
    if (!ApplyPackagePatch(F, base)) {
      ReportStatistics(3, recordCity);
      MarkPackageDamaged(base, kPackageFormMap);
      continue;
    }
    if (!CVFile::IsFileExist(P)) continue;
    int64_t L = 0;
    int cityId = 0, version = 0;
    int bounds[4] = {0, 0, 0, 0};
    const PackageCheck check = CheckPackageFile(P, &L, &cityId, &version, bounds);
    // These results mean the structure could not be read, so the city identifier may not be set
    // and the record is found by file name alone. A digest mismatch is handled below, where the
    // identifier is known.
    if (check != PackageCheck::kOk && check != PackageCheck::kDigest) {
      if (deleteFlag) CVFile::Remove(P);
      MarkPackageDamaged(base, kPackageFormMap);
      continue;
    }
    if (check == PackageCheck::kDigest) {
      ReportStatistics(4, cityId);
      MarkPackageDamaged(base, kPackageFormMap);
      if (mode != 1) {
        CZVDBMutexGuard d(dir.GetMutex());
        if (dir.FindCity(cityId)) {
          // The directory lock is taken before the user record lock; nesting them the other way
          // elsewhere could deadlock.
          CZVDBMutexGuard u(ud.GetMutex());
          if (CZVDCUserdatRecord* r = ud.FindById(cityId)) {
            r->m_local.m_nStatus = kPackageDamaged;
            // When the records cannot be saved, the pass ends after this package.
            if (!ud.Save()) stop = true;
            PostEngineData(0, cityId);
          }
        }
      }
      if (deleteFlag) CVFile::Remove(P);
      continue;
    }
    CZVDCDirectoryRecord city;
    {
      CZVDBMutexGuard d(dir.GetMutex());
      const CZVDCDirectoryRecord* c = dir.FindCity(cityId);
      if (!c) continue;
      // Copied so that the directory lock need not be held during the file work.
      city = *c;
    }
    // The target file is named by the directory's record and not by the package's file name, so
    // this name needs the same check.
    if (!ZVDCIsPlainFileName(city.m_strPinyin)) continue;
    if (m_pManager) m_pManager->GetNet().RemoveCityMissions(city);
    {
      CZVDBMutexGuard u(ud.GetMutex());
      const CZVDCUserdatRecord* r = ud.FindById(cityId);
      // A record in another format is left alone, and its package stays in the folder.
      if (r && r->m_nFormat != kUserdatFormat) continue;
    }
    // The package is moved into place first: a failed move keeps the old
    // package and its record.
    bool moved = false;
    {
      // Close, removal of the old patch and replacement happen under one frame lock, so users of
      // that lock cannot reopen the old file in between.
      CZVDBMutexGuard f(m_pFrameLock);
      ClosePackageOf(city.m_strPinyin);
      CVFile::Remove(m_strOffline + city.m_strPinyin + ".dat_seg");
      moved = ReplacePackage(P, m_strOffline + city.m_strPinyin + ".dat");
    }
    if (!moved) continue;
    // The record stores an int, so a package of 3 GiB is entered as 2147483647.
    const int size = L > 0x7fffffff ? 0x7fffffff : static_cast<int>(L);
    int searchPending = 0;
    int saved = 0;
    {
      CZVDBMutexGuard u(ud.GetMutex());
      // Looked up again, because the lock was released during the move and the earlier pointer may
      // no longer hold.
      CZVDCUserdatRecord* r = ud.FindById(cityId);
      auto fill = [&](CZVDCUserdatRecord& rec) {
        CZVDCUserdatElement& e = rec.m_local;
        // The file's order is left, bottom, right, top, so the top at index 3 is passed second and
        // the bottom at index 1 last.
        rec.m_rcBound = CVRect(bounds[0], bounds[3], bounds[2], bounds[1]);
        e.m_nMapVersion = version;
        e.m_nMapSize = size;
        e.m_nMapDownloadSize = 0;
        e.m_nMapDownloaded = 0;
        e.m_nRatio = 100;
        e.m_nNote = 0;
        rec.m_server.m_nMapVersion = version;
        rec.m_server.m_nMapSize = size;
        rec.m_server.m_nRatio = 100;
        rec.m_server.m_nNote = 0;
      };
      if (r) {
        fill(*r);
        // A pending search download keeps the record from being finished, although the map is in
        // place.
        if (r->m_local.m_nSearchDownloadSize == 0) r->m_local.m_nStatus = kPackageFinished;
        r->RefreshState();
        searchPending = r->m_local.m_nSearchDownloadSize;
      } else {
        CZVDCUserdatRecord rec;
        rec.m_nFormat = kUserdatFormat;
        CZVDCUserdatElement& e = rec.m_local;
        e.m_nCityId = cityId;
        e.m_strName = city.m_strName;
        e.m_strPinyin = city.m_strPinyin;
        e.m_strHead = city.m_strHead;
        e.m_nLevel = city.m_nLevel;
        e.m_nX = city.m_nX;
        e.m_nY = city.m_nY;
        // Copied before fill, which sets the map version and size on both sides; the finished
        // status goes only to the local side.
        rec.m_server = rec.m_local;
        fill(rec);
        e.m_nStatus = kPackageFinished;
        rec.RefreshState();
        ud.GetRecords().InsertAt(0, rec);
      }
      saved = ud.Save();
    }
    ReportStatistics(1, cityId);
    if (mode == 0 && searchPending == 0) PostEngineData(0, cityId);
    ++count;
    if (mode == 1) PostEngineData(102, count);
    // The file has already been moved at this point. The pass stops so that no further packages
    // are moved without a saved record.
    if (!saved) stop = true;
  }
  if (mode == 1) PostEngineData(6, count);
  m_workLock.Unlock();
  if (mode == 1) InstallPackages(0, deleteFlag);
  return count;
}

int CZVMDOfflineImport::ApplyPackagePatch(const CVString& folder, const CVString& base) {
  // A result of 1 means the ".dat_svc" file is ready to be checked, whether it was patched or
  // needed no patch; 0 means the patch could not be applied.
  const CVString svc = folder + base + ".dat_svc";
  unsigned char first = 0;
  {
    CVFile f;
    if (!f.Open(svc, CVFile::kRead)) return 0;
    // An empty file is passed on, and CheckPackageFile then rejects it as too short.
    if (f.Read(&first, 1) != 1) return 1;
  }
  // A full package begins with its hexadecimal digest, so a leading '*' can only be a patch.
  if (first != '*') return 1;
  const CVString seg = folder + base + ".dat_seg";
  // The patch moves aside to free the ".dat_svc" name for the package rebuilt from it and the
  // installed ".dat".
  if (!CVFile::Replace(svc, seg)) return 0;
  int result = 0;
  {
    CZVDBMutexGuard f(m_pFrameLock);
    // The installed file is the base of the patch, so the frame gives it up first, under the frame
    // lock.
    ClosePackageOf(base);
    result = ApplyMapDataPatch(m_strOffline + base + ".dat", seg, svc);
  }
  CVFile::Remove(seg);
  // After a failure whatever was written under the package's name is removed, so a later pass does
  // not take it for a package.
  if (!result) CVFile::Remove(svc);
  return result;
}

void CZVMDOfflineImport::MarkPackageDamaged(const CVString& base, int form) {
  if (!m_pDataCfg) return;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  int cityId = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindByName(base);
    if (!r) return;
    CZVDCUserdatElement& e = r->m_local;
    if (form == kPackageFormMap) {
      // The part counts as not downloaded at all: with a map size of 5000, 5000 bytes are pending,
      // 0 are done and the version is 0.
      e.m_nMapDownloadSize = e.m_nMapSize;
      e.m_nMapDownloaded = 0;
      e.m_nMapVersion = 0;
    } else if (e.m_nDataType == 1) {
      // A combined package uses the map counters for its download, but with the combined size.
      e.m_nMapDownloadSize = e.m_nCombinedSize;
      e.m_nMapDownloaded = 0;
      e.m_nCombinedVersion = 0;
    } else {
      e.m_nSearchDownloadSize = e.m_nSearchSize;
      e.m_nSearchDownloaded = 0;
    }
    e.m_nStatus = kPackageDamaged;
    ud.Save();
    // Copied under the lock, since the record pointer must not be used once it is released.
    cityId = e.m_nCityId;
  }
  PostEngineData(0, cityId);
}

void CZVMDOfflineImport::ReportStatistics(int code, int cityId) {
  // The callers' codes are 0 for finished search data, 1 for an installed map, 2 for a failed
  // unzip, 3 for a failed patch and 4 for a wrong digest.
  if (!m_pStatistics) return;
  CVBundle values;
  values.SetInt(CVString("sta"), code);
  values.SetInt(CVString("cityid"), cityId);
  CVString network;
  CVString params;
  if (m_pCache && m_pCache->BuildUrlParams(params, false, false, false)) {
    const int at = params.Find("net=");
    if (at >= 0) {
      // "a=1&net=2&b=3" gives "2", where 4 is the length of "net=". If no '&' follows, the network
      // stays empty and the event is sent anyway.
      const CVString rest = params.Mid(at + 4);
      const int amp = rest.Find("&");
      if (amp >= 0) network = rest.Left(amp);
    }
  }
  m_pStatistics->AddEvent(2270, 1, 0, network, CVString("offlineimport"), values, 0);
}

}  // namespace _zenmo_framework
