/*
 * Downloads traffic files city by city, checks them and serves tiles out of them. Commands lead to
 * RequestCity, which queues a mission; StartNext sends it once the client is idle, and Update
 * passes the client's events on, so that OnData writes the bytes to a segment file and has
 * VerifyFile check the finished one. Failures mostly go through Retry, which may queue the mission
 * again. m_objLock guards the running download, m_readerLock the open files and m_cfgLock the city
 * records; where they nest, they are taken in that order.
 */
#include "mapkit/engine/traffic/ZVIDDataVMP.h"

#include <cctype>
#include <cstring>
#include <string>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::VStr16;
namespace vm = _zenmo_vi::vi_map;

namespace {

CVString Decimal(int v) {
  CVString s;
  s.Format(VStr16(u"%d"), v);
  return s;
}

// A check code the service may see again: exactly 32 hexadecimal digits.
bool IsMd5Text(const CVString& s) {
  if (s.GetLength() != 32) return false;
  for (int i = 0; i < 32; ++i) {
    const unsigned short c = s.GetAt(i);
    // The range test comes first because isxdigit is only defined for values that fit an unsigned
    // char.
    if (c > 0x7F || !std::isxdigit(static_cast<int>(c))) return false;
  }
  return true;
}

// Seek takes an int, so a position above 0x7FFFFFFF is refused instead of being cut short. A read
// of fewer than n bytes counts as a failure.
bool ReadAt(CVFile& f, int64_t pos, unsigned char* out, int n) {
  if (pos < 0 || pos > 0x7FFFFFFF) return false;
  return f.Seek(static_cast<int>(pos), CVFile::kSeekBegin) == pos &&
         f.Read(out, static_cast<unsigned>(n)) == static_cast<unsigned>(n);
}

}  // namespace

CZVIDDataVMP::CZVIDDataVMP() {
  m_objLock.Create();
  m_cfgLock.Create();
  m_readerLock.Create();
  m_mission.Init();
}

CZVIDDataVMP::~CZVIDDataVMP() {
  vm::CVHttpClient* client = nullptr;
  bool running = false;
  {
    CZVDBMutexGuard g(m_objLock);
    // Asked before m_pClient is cleared, since Busy looks at the client. Once it is cleared,
    // Update no longer recognises the client and ignores its late events.
    running = Busy();
    client = m_pClient;
    m_pClient = nullptr;
  }
  if (client) {
    client->DetachHttpEventObserver(this);
    // Only a busy client is cancelled: a stale cancel would end the next
    // borrower's request.
    if (running) client->CancelRequest();
    // Waits without m_objLock, which an Update still running on the socket thread may need in
    // order to finish. Only an idle client goes back to the pool.
    client->WaitIdle();
    if (m_pPool) m_pPool->ReleaseClient(client);
  }
  if (m_pPool) m_pPool->Release();
  m_pPool = nullptr;
}

CVString CZVIDDataVMP::CityPath(int city, const char* suffix) const { return m_strFolder + Decimal(city) + suffix; }

int CZVIDDataVMP::Init(const CVString& dataRoot, CZVDEDataCfg* cfg) {
  if (dataRoot.IsEmpty() || cfg == nullptr) return 0;
  m_strFolder = dataRoot + "traffic/";
  if (!CVFile::IsDirectoryExist(m_strFolder.GetString())) CVFile::CreateDirectory(m_strFolder.GetString());
  {
    CZVDBMutexGuard g(m_readerLock);
    if (!m_readers.Init(m_strFolder, cfg)) return 0;
  }
  // Set only after the readers are ready, so after a failed first Init the methods that test
  // m_pCfg still return early.
  m_pCfg = cfg;
  CZVDBMutexGuard g(m_objLock);
  // A repeated Init keeps the client it already has.
  if (m_pClient == nullptr) {
    m_pPool = OpenHttpClientPool(&m_pClient);
    if (m_pClient) {
      m_pClient->SetKeepAlive(true);
      m_pClient->AttachHttpEventObserver(this);
      m_pClient->SetModuleId(kTrafficModuleId);
      m_pClient->SetSocketTimeout(10000);
      // One request per download: its bytes reach the segment file as they
      // arrive, so an interrupted download can resume.
      m_pClient->SetRangeDownload(false, kTrafficCheckSample);
    }
  }
  m_nCurrentCity = 0;
  m_mission.Init();
  return 1;
}

int CZVIDDataVMP::OnCommand(int action, intptr_t arg) {
  switch (action) {
    case kTrafficActionRequestCity:
      // The argument is as wide as a pointer; outside the int range the cast would name some other
      // city.
      if (arg >= INT32_MIN && arg <= INT32_MAX) RequestCityIfOffered(static_cast<int>(arg));
      return 0;
    case kTrafficActionEnable:
      if (arg == 2) {
        m_nEnabled = 1;
        // A last city of -1, which CheckVersions treats as none, is turned away by RequestCity.
        RequestCity(m_nLastCity.load());
      }
      return 0;
    case kTrafficActionDisable:
      if (arg != 2) return 0;
      m_nEnabled = 0;
      CancelAll();
      return 1;
    case kTrafficActionRemoveAll:
      RemoveAll();
      return 0;
    default:
      return 0;
  }
}

void CZVIDDataVMP::RequestCityIfOffered(int city) {
  // Asking for a city turns downloads on, even when the city then proves not to be offered.
  m_nEnabled = 1;
  if (m_pCfg == nullptr) return;
  bool offered = false;
  {
    CZVDBMutexGuard g(m_pCfg->m_directory.GetMutex());
    const CZVDCDirectoryRecord* r = m_pCfg->m_directory.FindCity(city);
    offered = r != nullptr && (r->m_nTraffic & 1) != 0;
  }
  if (!offered) return;
  m_nLastCity = city;
  RequestCity(city);
  // City 0 is the country file. It goes to the back of the queue and interrupts nothing, so the
  // city itself comes first.
  RequestCity(0);
}

int CZVIDDataVMP::RequestCity(int city) {
  if (city < 0 || m_pCfg == nullptr) return 0;
  {
    CZVDBMutexGuard g(m_cfgLock);
    // Flag 1 marks a file that is complete and checked; with its record still there, nothing needs
    // fetching.
    if (m_pCfg->m_traffic.GetFlag(city) == 1 && m_pCfg->m_traffic.FindById(city) != nullptr) return 0;
  }
  CZVDBMission mission;
  mission.m_nType = kMissionCityTraffic;
  mission.m_strName = Decimal(city);
  if (!m_url.GetCityTrafficUrl(mission.m_strUrl, city, kTrafficFileFormat, 0)) return 0;
  mission.m_nSize = 0;
  bool cancelled = false;
  {
    CZVDBMutexGuard g(m_objLock);
    // A real city takes over from a running download of another one, while city 0 waits its turn.
    // Asking again for the city being downloaded changes nothing.
    if (city != 0 && m_pClient && Busy()) {
      if (city == m_nCurrentCity) return 0;
      m_pClient->CancelRequest();
      m_bRunning = false;
      ForgetHeader();
      cancelled = true;
    }
  }
  // Outside the object lock: the socket thread may wait for it.
  if (cancelled && m_pClient) m_pClient->WaitIdle();
  // Takes out a waiting mission for the same city first, so that it is not queued twice.
  m_queue.Remove(mission.m_strName, kMissionCityTraffic);
  if (city == 0) {
    m_queue.Push(mission);
  } else {
    m_queue.PushFront(mission);
  }
  StartNext();
  return 1;
}

bool CZVIDDataVMP::IsDownloading() {
  CZVDBMutexGuard g(m_objLock);
  return Busy();
}

// A cancelled client can still be at work after m_bRunning has been cleared, so both are asked.
// Callers hold m_objLock.
bool CZVIDDataVMP::Busy() { return m_bRunning || (m_pClient != nullptr && m_pClient->IsBusy()); }

// Does nothing while a request is running, so callers need not check first and only one download
// runs at a time. A busy client, an empty queue and a failed send all give 0.
int CZVIDDataVMP::StartNext() {
  CZVDBMutexGuard g(m_objLock);
  if (m_pClient == nullptr || Busy()) return 0;
  CZVDBMission next;
  if (!m_queue.Pop(next) || !next.IsValid()) return 0;
  m_mission = next;
  m_nCurrentCity = _zenmo_vi::VWcsToInt(m_mission.m_strName.GetString());
  m_pClient->ClearHeaders();
  ForgetHeader();
  m_pClient->SetUseGzip(false);

  // GetSegmentSize sets the size to what an interrupted download left on disk; 0 means starting
  // from the beginning.
  m_mission.m_nSize = 0;
  m_mission.GetSegmentSize(m_strFolder, 0);
  CVString md5;
  {
    CZVDBMutexGuard c(m_cfgLock);
    md5 = m_pCfg->m_traffic.GetMd5(m_nCurrentCity);
  }
  if (m_mission.m_nSize > 0 && !IsMd5Text(md5)) {
    // Nothing to prove the segment belongs to the file the service has now.
    CZVDBMutexGuard r(m_readerLock);
    m_readers.CloseCity(m_nCurrentCity);
    CVFile::Remove(CityPath(m_nCurrentCity, ".dat_svc").GetString());
    m_mission.RemoveSegment(m_strFolder, 0);
    CZVDBMutexGuard c(m_cfgLock);
    if (m_pCfg->m_traffic.FindById(m_nCurrentCity)) m_pCfg->m_traffic.Remove(m_nCurrentCity);
    m_mission.m_nSize = 0;
  }
  // Only a download from byte 0 carries the header.
  m_nHeaderSkipped = m_mission.m_nSize > 0 ? 1 : 0;
  CVString range;
  // A segment of 5000 bytes asks for bytes=5000- and a new download for bytes=0-. Only the resumed
  // one sends the check code, which ties the segment to a particular file.
  range.Format(VStr16(u"bytes=%d-"), m_mission.m_nSize);
  m_pClient->AddHeader(CVString("Range"), range);
  if (m_mission.m_nSize > 0) m_pClient->AddHeader(CVString("CheckCode"), md5);
  m_response.clear();
  m_response.reserve(kTrafficFileHeader);
  // The mission has left the queue by now and is not put back; the enable command asks for the
  // last city again.
  if (!m_nEnabled.load()) return 0;
  // The city id doubles as the request id, by which Update and OnData tell this request's events
  // from those of a cancelled one.
  const int sent = m_pClient->RequestGet(m_mission.m_strUrl, static_cast<unsigned>(m_nCurrentCity), 1, true);
  m_bRunning = sent != 0;
  return sent;
}

int CZVIDDataVMP::Update(vm::CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const vm::tagHttpEventExtra*>(extra);
  if (x == nullptr || x->moduleId != kTrafficModuleId) return 0;
  {
    // Events of a download cancelled for another city are not this one's.
    CZVDBMutexGuard g(m_objLock);
    if (client != m_pClient || x->requestId != static_cast<unsigned>(m_nCurrentCity)) return 1;
  }
  if (StartsAnswerAfresh(client, eventId)) {
    BeginAnswerAfresh(x->requestId);
    return 1;
  }
  switch (eventId) {
    case vm::kHttpData:
      OnData(data, len, x->requestId, false);
      break;
    case vm::kHttpFinished:
      OnData(data, len, x->requestId, true);
      {
        CZVDBMutexGuard g(m_objLock);
        // Cleared only after OnData has checked the file and queued any retry, so the StartNext
        // below finds that retry at the front of the queue.
        m_bRunning = false;
      }
      StartNext();
      break;
    case vm::kHttpFailed:
    case vm::kHttpDataError: {
      {
        CZVDBMutexGuard g(m_objLock);
        m_bRunning = false;
        ForgetHeader();
        // Retry expects m_objLock to be held. The block ends before StartNext, which takes the
        // lock itself.
        Retry(false);
      }
      StartNext();
      break;
    }
    case vm::kHttpPartsDiffer:
      // Always right behind the 1006 of the same answer, which retried.
      break;
    case vm::kHttpSendFailed:
    case vm::kHttpRangeUnsupported:
    case vm::kHttpTimedOut: {
      {
        CZVDBMutexGuard g(m_objLock);
        m_bRunning = false;
        Retry(false);
      }
      StartNext();
      break;
    }
    case vm::kHttpNoMemory:
    case vm::kHttpRedirect: {
      // The request ended without an answer to keep.
      CZVDBMutexGuard g(m_objLock);
      m_bRunning = false;
      break;
    }
    default:
      break;
  }
  return 1;
}

int CZVIDDataVMP::OnData(const void* data, int length, unsigned requestId, bool finished) {
  CZVDBMutexGuard g(m_objLock);
  if (m_pClient == nullptr || requestId != static_cast<unsigned>(m_nCurrentCity)) return -1;
  // The body of a 404 answer is not file data and must not reach the segment.
  if (m_pClient->GetResponseCode() == 404) return -1;
  EvictOldCities();
  if (data != nullptr && length > 0 && m_response.size() < static_cast<size_t>(kTrafficFileHeader)) {
    // Gathers just the header, over as many chunks as it takes; the full data goes to the segment
    // below.
    const size_t take = std::min(static_cast<size_t>(length), kTrafficFileHeader - m_response.size());
    const auto* p = static_cast<const unsigned char*>(data);
    m_response.insert(m_response.end(), p, p + take);
  }
  CaptureHeader();
  int saved;
  {
    // The finished file is replaced with no reader open on it.
    CZVDBMutexGuard r(m_readerLock);
    if (finished) m_readers.CloseCity(m_nCurrentCity);
    saved = m_mission.SaveSegment(m_strFolder, data, length, finished ? 1 : 0, 0);
  }
  if (!saved) {
    m_pClient->CancelRequest();
    m_bRunning = false;
    ForgetHeader();
    return -1;
  }
  if (!finished) return 0;
  // Also clears m_bHeaderAddedRecord, so the record of a finished download is not taken for one
  // that a restarted answer must undo.
  ForgetHeader();
  if (!VerifyFile(m_nCurrentCity)) {
    // The bad data is already the finished file, so Retry is told to delete that and not the
    // segment.
    Retry(true);
    return -1;
  }
  {
    CZVDBMutexGuard c(m_cfgLock);
    // From here on RequestCity and QueueCountryFile treat the file as complete.
    m_pCfg->m_traffic.SetFlag(1, m_nCurrentCity, 0);
    m_pCfg->m_traffic.SetMd5(CVString(), m_nCurrentCity, 1);
  }
  QueueCountryFile();
  return 0;
}

void CZVIDDataVMP::ForgetHeader() {
  std::memset(m_header, 0, sizeof m_header);
  m_bHeaderCaptured = false;
  m_bHeaderAddedRecord = false;
}

void CZVIDDataVMP::BeginAnswerAfresh(unsigned requestId) {
  CZVDBMutexGuard g(m_objLock);
  if (m_pClient == nullptr || requestId != static_cast<unsigned>(m_nCurrentCity)) return;
  // The first attempt's start finds nothing to undo. A retry's answer may
  // differ from the cut one, so nothing of the cut one is kept: the segment
  // goes back to where this request began, and a record its header added
  // goes too, to be added from the retry's header.
  if (m_bHeaderAddedRecord) {
    CZVDBMutexGuard c(m_cfgLock);
    if (m_pCfg->m_traffic.FindById(m_nCurrentCity)) m_pCfg->m_traffic.Remove(m_nCurrentCity);
  }
  ForgetHeader();
  m_response.clear();
  // m_nSize is where this request began: if it resumed at 5000 bytes, those stay and what the cut
  // answer added goes.
  if (!m_mission.CutSegment(m_strFolder, m_mission.m_nSize, 0)) {
    // As a segment that cannot be written: the retry would land on the cut
    // answer's bytes.
    m_pClient->CancelRequest();
    m_bRunning = false;
  }
}

// Called for each chunk but acts once per answer, when the header is complete. A resumed download
// is skipped, as its answer starts in the middle of the file.
void CZVIDDataVMP::CaptureHeader() {
  if (m_nHeaderSkipped.load() || m_bHeaderCaptured || m_response.size() < static_cast<size_t>(kTrafficFileHeader))
    return;
  std::memcpy(m_header, m_response.data(), kTrafficFileHeader);
  m_bHeaderCaptured = true;
  ++m_nHeaderCaptures;
  tagTrafficFileHeader h;
  h.Read(m_header);
  // One byte more than the 16 copied, so a name that fills its field still ends in a zero.
  char name[17] = {};
  std::memcpy(name, m_header + 32, 16);
  CZVDCTrafficRecord record;
  record.m_nId = m_nCurrentCity;
  record.m_strName = CVString(name);
  record.m_nLeft = h.left;
  record.m_nTop = h.top;
  record.m_nRight = h.right;
  record.m_nBottom = h.bottom;
  record.m_nFlag = 0;
  record.m_nFv = h.format;
  record.m_nGv = h.dataVersion;
  // Kept in the record so that StartNext can send it when the download has to be resumed.
  m_pClient->GetCheckCode(record.m_strMd5);
  if (record.m_strMd5.IsEmpty()) {
    // A single-request download keeps the header with the response.
    CVString name("CheckCode");
    m_pClient->GetResponseHeader(name, record.m_strMd5);
  }
  CZVDBMutexGuard c(m_cfgLock);
  // Asked before Add, after which the city would be found in any case. BeginAnswerAfresh removes
  // only a record that this header added.
  m_bHeaderAddedRecord = m_pCfg->m_traffic.FindById(m_nCurrentCity) == nullptr;
  m_pCfg->m_traffic.Add(record);
}

// A file that is already missing counts as deleted, so 0 means at least one is still on disk. The
// segment is tried even when the finished file cannot be removed.
int CZVIDDataVMP::DeleteCityFiles(int city) {
  const CVString svc = CityPath(city, ".dat_svc");
  const CVString seg = CityPath(city, ".dat_seg");
  const bool svcGone = !CVFile::IsFileExist(svc.GetString()) || CVFile::Remove(svc.GetString());
  const bool segGone = !CVFile::IsFileExist(seg.GetString()) || CVFile::Remove(seg.GetString());
  return svcGone && segGone ? 1 : 0;
}

void CZVIDDataVMP::EvictOldCities() {
  CZVDBMutexGuard r(m_readerLock);
  CZVDBMutexGuard c(m_cfgLock);
  auto& records = m_pCfg->m_traffic.GetRecords();
  if (records.GetSize() <= kTrafficMaxCities) return;
  // The least recently used city, never the one downloading.
  for (int i = records.GetSize() - 1; i >= 0; --i) {
    const int city = records[i].m_nId;
    if (city == m_nCurrentCity) continue;
    m_readers.CloseCity(city);
    // The record goes only once the files are gone; otherwise it stays, so the files are still
    // known and a later call can try again.
    if (DeleteCityFiles(city)) m_pCfg->m_traffic.Remove(city);
    return;
  }
}

int CZVIDDataVMP::VerifyFile(int city) {
  CVFile f;
  if (!f.Open(CityPath(city, ".dat_svc"), CVFile::kRead)) return 0;
  unsigned char head[kTrafficFileHeader];
  if (f.Read(head, kTrafficFileHeader) != static_cast<unsigned>(kTrafficFileHeader)) return 0;
  std::string expected(reinterpret_cast<const char*>(head + kTrafficFileMd5At), 32);
  // The computed hash is compared as lower-case text, so the digits from the header are folded to
  // match.
  for (char& ch : expected) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const int64_t length = f.GetLength();
  std::vector<unsigned char> bytes;
  if (length > kTrafficCheckWholeMax) {
    bytes.resize(3 * static_cast<size_t>(kTrafficCheckSample));
    // A large file is checked by three samples hashed together: right behind the header, a third
    // of the way into the body, and at the very end. A body of 3,000,000 bytes would put the
    // middle sample 1,000,000 bytes behind the header.
    const int64_t at[3] = {kTrafficFileHeader, kTrafficFileHeader + (length - kTrafficFileHeader) / 3,
                           length - kTrafficCheckSample};
    for (int i = 0; i < 3; ++i) {
      if (!ReadAt(f, at[i], bytes.data() + static_cast<size_t>(i) * kTrafficCheckSample, kTrafficCheckSample))
        return 0;
    }
  } else {
    // A file with nothing behind its header has no data to check and fails.
    if (length <= kTrafficFileHeader) return 0;
    bytes.resize(static_cast<size_t>(length - kTrafficFileHeader));
    if (!ReadAt(f, kTrafficFileHeader, bytes.data(), static_cast<int>(bytes.size()))) return 0;
  }
  char hex[33] = {};
  _zenmo_vi::MD5().GetMD5Hex(hex, bytes.data(), static_cast<unsigned>(bytes.size()));
  return std::strlen(hex) == 32 && expected == hex ? 1 : 0;
}

// Callers hold m_objLock. With the counter at 0, the first two failures queue the mission again
// and raise it to 2; the third resets it to 0 and gives up.
void CZVIDDataVMP::Retry(bool deleteFinished) {
  const int city = m_nCurrentCity;
  ForgetHeader();
  // What failed is deleted even when the city is given up: a finished file
  // that failed its check must not be served.
  {
    CZVDBMutexGuard r(m_readerLock);
    if (deleteFinished) {
      m_readers.CloseCity(city);
      CVFile::Remove(CityPath(city, ".dat_svc").GetString());
    } else {
      m_mission.RemoveSegment(m_strFolder, 0);
    }
    CZVDBMutexGuard c(m_cfgLock);
    if (m_pCfg->m_traffic.FindById(city)) m_pCfg->m_traffic.Remove(city);
  }
  if (m_nRetry.load() > 1) {
    m_nRetry = 0;
    return;
  }
  ++m_nRetry;
  m_mission.m_strUrl.Empty();
  if (!m_url.GetCityTrafficUrl(m_mission.m_strUrl, city, kTrafficFileFormat, 0)) return;
  // The data was deleted above, so the retry fetches the whole file. It goes to the front, ahead
  // of the other waiting cities.
  m_mission.m_nSize = 0;
  m_queue.Remove(m_mission.m_strName, kMissionCityTraffic);
  m_queue.PushFront(m_mission);
}

// Runs after each download that passes its check. When that was the country file itself, its flag
// is already 1 and the chain ends here.
void CZVIDDataVMP::QueueCountryFile() {
  int version = 0;
  {
    CZVDBMutexGuard c(m_cfgLock);
    const CZVDCTrafficRecord* r = m_pCfg->m_traffic.FindById(0);
    if (r != nullptr && r->m_nFlag == 1) return;
    if (r != nullptr) version = r->m_nGv;
  }
  CZVDBMission mission;
  mission.m_nType = kMissionCityTraffic;
  mission.m_strName = Decimal(0);
  if (!m_url.GetCityTrafficUrl(mission.m_strUrl, 0, kTrafficFileFormat, version)) return;
  m_queue.Remove(mission.m_strName, kMissionCityTraffic);
  m_queue.Push(mission);
}

// Ends the running download only; missions waiting in the queue stay there.
void CZVIDDataVMP::CancelAll() {
  bool cancelled = false;
  {
    CZVDBMutexGuard g(m_objLock);
    // A cancel of an idle client would reach the socket thread after the
    // next request and end that one instead.
    if (m_pClient && Busy()) {
      m_pClient->CancelRequest();
      m_bRunning = false;
      cancelled = true;
    }
    ForgetHeader();
  }
  if (cancelled) m_pClient->WaitIdle();
}

void CZVIDDataVMP::RemoveAll() {
  // Comes before m_readerLock is taken: CancelAll may wait for the socket thread, whose OnData can
  // itself be waiting for that lock. It also keeps the download from writing while the files are
  // deleted.
  CancelAll();
  CZVDBMutexGuard r(m_readerLock);
  m_readers.CloseAll();
  CZVDBMutexGuard c(m_cfgLock);
  auto& records = m_pCfg->m_traffic.GetRecords();
  for (int i = 0; i < records.GetSize(); ++i) DeleteCityFiles(records[i].m_nId);
  m_pCfg->m_traffic.RemoveAll();
}

// Returns 0 whether or not there is a tile, so callers have to look at out.
int CZVIDDataVMP::GetTile(const CVString& key, std::vector<unsigned char>& out) {
  out.clear();
  if (m_pCfg == nullptr) return 0;
  CZVDBMutexGuard r(m_readerLock);
  CZVDBMutexGuard c(m_cfgLock);
  m_readers.GetTile(key, out);
  return 0;
}

void CZVIDDataVMP::CheckVersions(const _zenmo_vi::CVMapULongToULong& versions) {
  if (m_pCfg == nullptr) return;
  {
    CZVDBMutexGuard g(m_objLock);
    // The code below closes readers and deletes files, which must not happen under a running
    // download.
    if (Busy()) return;
  }
  bool noted = false;
  const int last = m_nLastCity.load();
  {
    CZVDBMutexGuard r(m_readerLock);
    m_readers.CloseAll();
    CZVDBMutexGuard c(m_cfgLock);
    auto& records = m_pCfg->m_traffic.GetRecords();
    // Collected first and removed afterwards, because Remove changes the array being walked.
    std::vector<int> changed;
    for (int i = 0; i < records.GetSize(); ++i) {
      uint32_t version = 0;
      const int city = records[i].m_nId;
      if (!versions.Lookup(static_cast<uint32_t>(city), version)) {
        // A last city without a known version keeps its files and is only asked for again, which
        // RequestCity turns down if the file is complete.
        if (city == last) noted = true;
      } else if (static_cast<int>(version) != records[i].m_nGv) {
        changed.push_back(city);
        if (city == last) noted = true;
      }
    }
    for (int city : changed) {
      DeleteCityFiles(city);
      m_pCfg->m_traffic.Remove(city);
    }
  }
  // Called with the reader and record locks released, since RequestCity takes m_objLock, which
  // comes before them in the lock order.
  if (noted && last != -1) RequestCity(last);
}

int CZVIDDataVMP::GetCityFlag(int city) {
  if (m_pCfg == nullptr) return 0;
  CZVDBMutexGuard c(m_cfgLock);
  return m_pCfg->m_traffic.GetFlag(city);
}

// Hands out a copy made under the lock, because a pointer into the records could go stale as soon
// as another thread removes a city.
bool CZVIDDataVMP::CopyCityRecord(int city, CZVDCTrafficRecord& out) {
  if (m_pCfg == nullptr) return false;
  CZVDBMutexGuard c(m_cfgLock);
  const CZVDCTrafficRecord* r = m_pCfg->m_traffic.FindById(city);
  if (r == nullptr) return false;
  out = *r;
  return true;
}

int CZVIDDataVMP::GetCityCount() {
  if (m_pCfg == nullptr) return 0;
  CZVDBMutexGuard c(m_cfgLock);
  return m_pCfg->m_traffic.GetRecords().GetSize();
}

}  // namespace _zenmo_framework
