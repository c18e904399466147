/*
 * Turns the pieces of a download into finished files and queues the missions waiting to run. A
 * mission's type selects a row of kMissionTypes; folder, name and the row's extension then name a
 * "_seg" file that grows as pieces arrive and a "_svc" file that holds the finished result. Most
 * finished segments are simply renamed, but a style segment is decoded as a message, patched or
 * inflated into the whole style and checked by MD5 before it is written. The queue keeps its
 * missions in order under one mutex and hands out the first that may run beside the running type.
 */
#include "mapkit/engine/vdata/ZVDBMission.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/bspatch/bspatch.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

// The extension decides how a download is stored: "" makes Extension answer null, so the segment
// methods refuse types 1, 32 and 48, and ".sty" sends a finished segment through BuildStyle
// instead of a rename.
const tagMissionTypeEntry kMissionTypes[] = {
    {1, "DVVersion", "", nullptr, "?qt=version"},
    {2, "DVDirectory", ".cfg", nullptr, "?qt=vFile&c=cityidx"},
    {3, "DVHotcity", ".cfg", nullptr, "?qt=vFile&c=hotcity"},
    {4, "mapstyle", ".sty", nullptr, "?qt=vSty&c=mapstyle"},
    {5, "trafficstyle", ".sty", nullptr, "?qt=vSty&c=trafficstyle"},
    {6, "satellitestyle", ".sty", nullptr, "?qt=vSty&c=sstyle"},
    {8, nullptr, ".dat", ".zip", "?qt=vCity"},
    {9, nullptr, ".zip", nullptr, "action=download&qt=vOSFile"},
    {14, "ResPack", ".rs", nullptr, "?qt=vRes&c=mapres"},
    {18, nullptr, ".cfg", nullptr, nullptr},
    {19, nullptr, ".sty", nullptr, nullptr},
    {25, nullptr, ".dat", nullptr, "?qt=geovtra"},
    {30, "walkdaymapstyle", ".sty", nullptr, "?qt=vSty&c=walkdaymstyle"},
    {31, "walkdaysatellitestyle", ".sty", nullptr, "?qt=vSty&c=walkdaysstyle"},
    {32, "DVVersion", "", nullptr, "?qt=vVer"},
    {33, "baseindoormap", ".sty", nullptr, "?qt=vFile&c=idrstyle"},
    {36, "ResPackIndoorMap", ".rs", nullptr, "?qt=vFile&c=rsc"},
    {37, "DVIndoor", ".cfg", nullptr, "?qt=vFile&c=idrbb"},
    {38, "mapstylepoi", ".sty", nullptr, "?qt=vSty&c=searchstyle"},
    {39, "mapstyleroute", ".sty", nullptr, "?qt=vSty&c=routestyle"},
    {40, "trafficlightstyle", ".sty", nullptr, "?qt=vSty&c=trafficlightstyle"},
    {41, "ResPackPoi", ".rs", nullptr, "?qt=vRes&c=searchres"},
    {42, "ResPackRoute", ".rs", nullptr, "?qt=vRes&c=routeres"},
    {43, "intermapres", ".rs", nullptr, "?qt=vRes&c=intermapres"},
    {44, "intermapstyle", ".sty", nullptr, "?qt=vSty&c=intermapstyle"},
    {45, "interspecialmapres", ".rs", nullptr, "?qt=vRes&c=interspecialmapres"},
    {46, "interspecialmapstyle", ".sty", nullptr, "?qt=vSty&c=interspecialmapstyle"},
    {47, "DVSDirectory", ".cfg", nullptr, "action=citylist&qt=vOSList"},
    {48, "DVVersion", "", nullptr, "?qt=vVer"},
    {49, "busmapstyle", ".sty", nullptr, "?qt=vSty&c=busmapstyle"},
    {50, "DVOperation", ".cfg", nullptr, "?qt=citylist"},
};
const int kMissionTypeCount = static_cast<int>(sizeof kMissionTypes / sizeof kMissionTypes[0]);

// The codes have gaps (7 and 10 to 13, for example), so a code cannot serve as an index and the
// rows are searched. The pointer leads into the static table and must not be freed.
const tagMissionTypeEntry* FindMissionType(int type) {
  for (int i = 0; i < kMissionTypeCount; ++i) {
    if (kMissionTypes[i].type == type) return &kMissionTypes[i];
  }
  return nullptr;
}

void CZVDBMission::Init() {
  // No row has type -1, so a reset mission has no extension and its segment methods answer 0.
  m_nType = -1;
  m_strName.Empty();
  m_strUrl.Empty();
  m_nSize = 0;
}

int CZVDBMission::IsValid() const { return m_nType != -1 && !m_strName.IsEmpty() && !m_strUrl.IsEmpty() ? 1 : 0; }

// ---- segment files ----

namespace {

using _zenmo_vi::CVFile;

bool IsStyleExtension(const char* ext) { return ext && std::strcmp(ext, ".sty") == 0; }

// The whole file, or false when it cannot be opened or read whole, or is
// longer than cap.
bool ReadWholeFile(const CVString& path, std::vector<unsigned char>& out, int64_t cap) {
  // An empty file counts as read and gives an empty out, so callers test for emptiness themselves.
  // The length is held against cap before the resize, which bounds the memory a large file can
  // claim.
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return false;
  const int len = f.GetLength();
  if (len < 0 || len > cap) return false;
  out.resize(static_cast<size_t>(len));
  return len == 0 || f.Read(out.data(), static_cast<unsigned>(len)) == static_cast<unsigned>(len);
}

// 1 when the digest field holds exactly the 32 characters of the MD5 of data.
bool DigestMatches(const char* digest, const unsigned char* data, unsigned length) {
  // A missing digest field is a mismatch, not a reason to skip the check. The comparison is by
  // character, so the field must use the same letter case as GetMD5Hex.
  if (!digest || std::strlen(digest) != 32 || !data || length == 0) return false;
  char hex[33] = {};
  _zenmo_vi::MD5().GetMD5Hex(hex, data, length);
  return std::strlen(hex) == 32 && std::memcmp(hex, digest, 32) == 0;
}

// Writes the finished download anew; a partial one is removed.
bool WriteFinished(const CVString& path, const unsigned char* data, unsigned length) {
  CVFile f;
  if (!f.Open(path, CVFile::kCreate | CVFile::kReadWrite)) return false;
  const bool whole = f.Write(data, length) == length;
  f.Flush();
  f.Close();
  // A short file left behind would carry the name of a finished download. It is closed first so
  // that no open handle remains on it.
  if (!whole) CVFile::Remove(path);
  return whole;
}

// The finished style from the segment's bytes: a patch over the local style
// or the whole style compressed.
bool BuildStyle(const std::vector<unsigned char>& segment, const CVString& localPath, const CVString& finishedPath) {
  // No branch returns early: each outcome reaches the one release at the end, after the last use
  // of payload. Starting from the zero value keeps that release valid when decoding fails.
  DataSegmentMessage msg = DataSegmentMessage_init_zero;
  bool ok = false;
  if (DecodeDataSegmentMessage(segment.data(), static_cast<int>(segment.size()), &msg)) {
    const PBBytesValue* payload = PBBytes(msg.data);
    const int64_t resultSize = msg.has_length ? msg.length : 0;
    const bool hasPayload = payload && payload->nLength > 0 && payload->pData;
    std::vector<unsigned char> out;
    if (!hasPayload || resultSize > kStyleSegmentCap) {
      ok = false;
    } else if (msg.has_patch && msg.patch != 0) {
      std::vector<unsigned char> local;
      // In a patch message the length is added to the payload size to give the output room: a
      // payload of 1000 bytes with length 50000 gives 51000. A negative length shrinks the room,
      // hence the test for at least 1.
      const int64_t room = static_cast<int64_t>(payload->nLength) + resultSize;
      // Here data_md5 covers the patch as received and result_md5 the patched style. In the
      // compressed branch below data_md5 covers the inflated bytes instead.
      if (DigestMatches(PBText(msg.data_md5), payload->pData, static_cast<unsigned>(payload->nLength)) &&
          ReadWholeFile(localPath, local, kStyleSegmentCap) && !local.empty() && room >= 1 &&
          room <= kStyleSegmentCap) {
        out.resize(static_cast<size_t>(room));
        int outLen = static_cast<int>(room);
        const int made = _zenmo_vi::bin_patch_apply_compressed(payload->pData, payload->nLength, local.data(),
                                                                static_cast<int>(local.size()), out.data(), &outLen);
        // The bound on made comes before the digest and the write, since both read made bytes from
        // out.
        ok = made > 0 && made <= room &&
             DigestMatches(PBText(msg.result_md5), out.data(), static_cast<unsigned>(made)) &&
             WriteFinished(finishedPath, out.data(), static_cast<unsigned>(made));
      }
    } else if (resultSize >= 1) {
      out.resize(static_cast<size_t>(resultSize));
      // uncompress takes the buffer size in outLen and replaces it with the bytes written.
      // Anything other than exactly the announced length is refused, even when zlib reports
      // success.
      uLongf outLen = static_cast<uLongf>(resultSize);
      ok = uncompress(out.data(), &outLen, payload->pData, static_cast<uLong>(payload->nLength)) == Z_OK &&
           static_cast<int64_t>(outLen) == resultSize &&
           DigestMatches(PBText(msg.data_md5), out.data(), static_cast<unsigned>(outLen)) &&
           WriteFinished(finishedPath, out.data(), static_cast<unsigned>(outLen));
    }
  }
  ReleaseDataSegmentMessage(&msg);
  return ok;
}

}  // namespace

// packaging matters only where the row has a second extension: type 8 gives ".zip" for 1 and
// ".dat" otherwise, while type 2 stays ".cfg" for either.
const char* CZVDBMission::Extension(int packaging) const {
  const tagMissionTypeEntry* row = FindMissionType(m_nType);
  if (!row || !row->extension || !*row->extension) return nullptr;
  if (packaging == 1 && row->altExtension) return row->altExtension;
  return row->extension;
}

int CZVDBMission::GetSegmentSize(const CVString& folder, int packaging) {
  const char* ext = Extension(packaging);
  if (folder.IsEmpty() || m_strName.IsEmpty() || !ext) return 0;
  CVFile f;
  // The folder is joined without a separator, so it must end in one: "a/" with a type 4 mission
  // named "mapstyle" gives "a/mapstyle.sty_seg".
  if (!f.Open(folder + m_strName + ext + "_seg", CVFile::kRead)) return 0;
  const int len = f.GetLength();
  if (len < 0) return 0;
  // Set only on success; when the file cannot be opened m_nSize keeps its former value.
  m_nSize = len;
  return 1;
}

int CZVDBMission::RemoveSegment(const CVString& folder, int packaging) {
  const char* ext = Extension(packaging);
  if (folder.IsEmpty() || m_strName.IsEmpty() || !ext) return 0;
  const CVString path = folder + m_strName + ext + "_seg";
  // The result is not looked at, so a segment that did not exist also answers 1.
  CVFile::Remove(path);
  return 1;
}

int CZVDBMission::CutSegment(const CVString& folder, int size, int packaging) {
  const char* ext = Extension(packaging);
  if (folder.IsEmpty() || m_strName.IsEmpty() || !ext || size < 0) return 0;
  const CVString path = folder + m_strName + ext + "_seg";
  // A missing file already holds no more than size bytes.
  if (!CVFile::IsFileExist(path.GetString())) return 1;
  if (size == 0) return CVFile::Remove(path.GetString()) ? 1 : 0;
  return CVFile::Truncate(path.GetString(), static_cast<unsigned>(size)) ? 1 : 0;
}

// Appends one piece and, when finished is set, turns the segment into the "_svc" file. The last
// call may come without data; it then only finishes what is on disk.
int CZVDBMission::SaveSegment(const CVString& folder, const void* data, int length, int finished, int packaging) {
  const char* ext = Extension(packaging);
  if (folder.IsEmpty() || m_strName.IsEmpty() || !ext) return 0;
  const CVString segPath = folder + m_strName + ext + "_seg";
  const CVString svcPath = folder + m_strName + ext + "_svc";
  if (data && length >= 1) {
    CVFile f;
    // The plain open comes first because it keeps the bytes already there; kCreate would start the
    // file anew and is used only when there is nothing to open.
    if (!f.Open(segPath, CVFile::kReadWrite) && !f.Open(segPath, CVFile::kCreate | CVFile::kReadWrite)) return 0;
    f.SeekToEnd();
    if (f.Write(data, static_cast<unsigned>(length)) != static_cast<unsigned>(length)) return 0;
    f.Flush();
    // Closed before the steps below rename the file or read it back through another handle.
    f.Close();
  }
  if (!finished) return 1;
  if (!IsStyleExtension(ext)) {
    // An older result is removed first, so that the rename finds its target name free.
    if (CVFile::IsFileExist(svcPath)) CVFile::Remove(svcPath);
    return CVFile::Rename(segPath, svcPath) ? 1 : 0;
  }
  // A style segment is used once: whatever the outcome it is deleted, so the
  // next attempt downloads from the start.
  std::vector<unsigned char> segment;
  const bool read = ReadWholeFile(segPath, segment, kStyleSegmentCap);
  CVFile::Remove(segPath);
  if (!read || segment.empty()) return 0;
  // The patch base is the style in use, the name with ".sty" and no suffix. The result goes to the
  // "_svc" name, so the base is left untouched.
  return BuildStyle(segment, folder + m_strName + ".sty", svcPath) ? 1 : 0;
}

// ---- queue ----

CZVDBMissionQueue::CZVDBMissionQueue() { m_mutex.Create(); }

CZVDBMissionQueue::~CZVDBMissionQueue() { Clear(); }

// Also forgets the running type, so a mission pushed afterwards is not held back by a download
// from before.
void CZVDBMissionQueue::Clear() {
  CZVDBMutexGuard g(m_mutex);
  m_nRunningType = -1;
  m_missions.clear();
}

// Duplicates are accepted; a caller that wants none asks ContainsFile first, though another thread
// may push between the two calls.
int CZVDBMissionQueue::Push(const CZVDBMission& mission) {
  CZVDBMutexGuard g(m_mutex);
  m_missions.push_back(mission);
  return 1;
}

// Pop searches from the front, so this mission is the next one handed out unless the running type
// bars it.
int CZVDBMissionQueue::PushFront(const CZVDBMission& mission) {
  CZVDBMutexGuard g(m_mutex);
  m_missions.insert(m_missions.begin(), mission);
  return 1;
}

// The whole array goes in under one lock, so missions from other threads cannot land between its
// elements.
int CZVDBMissionQueue::PushArray(const _zenmo_vi::CVArray<CZVDBMission>& missions) {
  CZVDBMutexGuard g(m_mutex);
  for (int i = 0; i < missions.GetSize(); ++i) m_missions.push_back(missions[i]);
  return missions.GetSize() > 0 ? 1 : 0;
}

int CZVDBMissionQueue::AppendArray(const _zenmo_vi::CVArray<CZVDBMission>& missions) {
  // Takes no lock of its own, since PushArray locks the mutex.
  return PushArray(missions);
}

int CZVDBMissionQueue::SetRunningType(int type) {
  CZVDBMutexGuard g(m_mutex);
  m_nRunningType = type;
  return 1;
}

int CZVDBMissionQueue::GetRunningType() {
  CZVDBMutexGuard g(m_mutex);
  return m_nRunningType;
}

// Barred missions are passed over and keep their place: with 8 running, a queue of 9, 8, 4 gives 4
// and leaves 9, 8. The running type is not changed here; the caller sets it with SetRunningType.
int CZVDBMissionQueue::Pop(CZVDBMission& out) {
  CZVDBMutexGuard g(m_mutex);
  for (auto it = m_missions.begin(); it != m_missions.end(); ++it) {
    if (it->m_nType == m_nRunningType) continue;
    if (m_nRunningType == kMissionOfflineMap && (it->m_nType == kMissionOfflineMap || it->m_nType == kMissionOfflineSearch))
      continue;
    // Copied out before the erase, which ends the life of the element and makes the iterator
    // invalid.
    out = *it;
    m_missions.erase(it);
    return 1;
  }
  return 0;
}

int CZVDBMissionQueue::ContainsFile(const CVString& url) {
  CZVDBMutexGuard g(m_mutex);
  for (const CZVDBMission& m : m_missions) {
    if (m.m_strUrl == url) return 1;
  }
  return 0;
}

// Removes the first match only; a second mission with the same name and type stays queued.
int CZVDBMissionQueue::Remove(const CVString& name, int type) {
  CZVDBMutexGuard g(m_mutex);
  for (auto it = m_missions.begin(); it != m_missions.end(); ++it) {
    if (it->m_nType == type && it->m_strName == name) {
      m_missions.erase(it);
      return 1;
    }
  }
  return 0;
}

int CZVDBMissionQueue::RemoveType(int type) {
  CZVDBMutexGuard g(m_mutex);
  const size_t before = m_missions.size();
  std::erase_if(m_missions, [type](const CZVDBMission& m) { return m.m_nType == type; });
  // The size before and after tells whether anything matched.
  return m_missions.size() != before ? 1 : 0;
}

int CZVDBMissionQueue::GetCount() {
  CZVDBMutexGuard g(m_mutex);
  return static_cast<int>(m_missions.size());
}

std::vector<CZVDBMission> CZVDBMissionQueue::Snapshot() {
  CZVDBMutexGuard g(m_mutex);
  // The copy is complete before the guard unlocks, so the caller can walk it while other threads
  // change the queue.
  return m_missions;
}

}  // namespace _zenmo_framework
