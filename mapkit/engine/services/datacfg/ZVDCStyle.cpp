/*
 * Builds download requests for style and resource pack files and deals with the finished
 * downloads. A download sits beside its target with _svc added to the name. Styles are moved into
 * place by Update, whereas a pack's Update only checks the header and digest and leaves the file
 * where it is. Version numbers live in the version object passed in, and one table maps a mission
 * type to the field that holds them. The satellite style also owns a data block, published to
 * readers through a shared pointer under its own lock.
 */
#include "mapkit/engine/services/datacfg/ZVDCStyle.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/com/util/VDigest.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;

namespace {

// Ties a mission type to a version field through a pointer to member, so one table serves both the
// local and the server record.
struct EntryVersionKey {
  int type;
  int CZVDCVersionRecord::*member;
};

constexpr EntryVersionKey kEntryKeys[] = {
    {kMissionMapStyle, &CZVDCVersionRecord::maps},
    {kMissionTrafficStyle, &CZVDCVersionRecord::itss},
    {kMissionSatelliteStyle, &CZVDCVersionRecord::doms},
    {kMissionWalkDayMapStyle, &CZVDCVersionRecord::walkdaymstyle},
    {kMissionWalkDaySatelliteStyle, &CZVDCVersionRecord::walkdaysstyle},
    {kMissionIndoorStyle, &CZVDCVersionRecord::idrs},
    {kMissionPoiStyle, &CZVDCVersionRecord::mapsearchs},
    {kMissionRouteStyle, &CZVDCVersionRecord::maproutes},
    {kMissionTrafficLightStyle, &CZVDCVersionRecord::itsls},
    {kMissionInterMapStyle, &CZVDCVersionRecord::internalmaps},
    {kMissionInterSpecialMapStyle, &CZVDCVersionRecord::internalspecialmaps},
    {kMissionBusMapStyle, &CZVDCVersionRecord::busstyver},
    {kMissionResPack, &CZVDCVersionRecord::v_rsc},
    {kMissionIndoorResPack, &CZVDCVersionRecord::idrresver},
    {kMissionPoiResPack, &CZVDCVersionRecord::v_rscsearch},
    {kMissionRouteResPack, &CZVDCVersionRecord::v_rscroute},
    {kMissionInterMapRes, &CZVDCVersionRecord::v_rscinternal},
    {kMissionInterSpecialMapRes, &CZVDCVersionRecord::v_rscinternalspecial},
};

// Gives null for a type that is not in the table, so callers check before they read or write
// through it.
int* EntryMember(CZVDCVersionRecord& record, int type) {
  for (const EntryVersionKey& k : kEntryKeys) {
    if (k.type == type) return &(record.*k.member);
  }
  return nullptr;
}

// A finished style download replaces the style file in one step, so a failed
// install never leaves the map without a style.
int StyleInstallDownload(const CVString& target) {
  CVString download(target);
  download += "_svc";
  if (!CfgExists(download)) return 0;
  return CVFile::Replace(download.GetString(), target.GetString()) ? 1 : 0;
}

// A short read counts as failure, so on true the buffer is completely filled.
bool PackReadAt(CVFile& file, int offset, void* buffer, unsigned count) {
  if (file.Seek(offset, CVFile::kSeekBegin) < 0) return false;
  return file.Read(buffer, count) == count;
}

// Reads the low byte first: 01 02 00 00 gives 513. Since 0 is also a possible value, only ok tells
// a failed read apart. The unsigned casts keep the shift by 24 out of the sign bit.
int PackReadLe32At(CVFile& file, int offset, bool& ok) {
  unsigned char b[4];
  ok = PackReadAt(file, offset, b, 4);
  if (!ok) return 0;
  return static_cast<int>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The digest text starts at byte 14 and takes 32 bytes, so the payload begins at 46. Update and
// ZVDCPackDigest both depend on this layout.
constexpr int kPackHead = 46;
constexpr int kPackWholePayload = 1048576;
// Three samples come to 614400 bytes, less than the smallest payload that gets sampled, so the
// ranges never overlap.
constexpr int kPackSample = 204800;

}  // namespace

int* ZVDCEntryLocalVersion(CZVDCVersion& version, int type) { return EntryMember(version.m_local, type); }
int* ZVDCEntryServerVersion(CZVDCVersion& version, int type) { return EntryMember(version.m_server, type); }

int CZVDCStyle::Set(const CZVDCStyle& entry) {
  if (entry.m_strFolder.IsEmpty()) return 0;
  *this = entry;
  return 1;
}

int CZVDCStyle::GetMission(CZVDBMission& mission, int localVersion, int serverVersion) const {
  CZVDBUrl url;
  mission.m_nType = m_nType;
  mission.m_strName = m_strName;
  url.GetStyleUrl(m_nType, mission.m_strUrl, CfgDecimal(localVersion), CfgDecimal(serverVersion));
  return 1;
}

// The name is appended directly, so m_strFolder has to end with its path separator.
int CZVDCStyle::Update() {
  CVString target(m_strFolder);
  target += m_strName;
  target += ".sty";
  return StyleInstallDownload(target);
}

int CZVDCResPack::Set(const CZVDCResPack& entry) {
  if (entry.m_strFolder.IsEmpty()) return 0;
  *this = entry;
  return 1;
}

// Although const, this can rename a file on disk. With local version 5, a partial file of version
// 7 and server version 9, the request asks for 5 to 7, so that the partial file can be continued.
// If no pack is installed, it asks for 0 to 9 instead.
int CZVDCResPack::GetMission(CZVDBMission& mission, CZVDCVersion& version) const {
  const CVString pack = m_strFolder + m_strName + ".rs";
  const CVString download = pack + "_svc";
  const CVString partial = pack + "_seg";
  const int* local = EntryMember(version.m_local, m_nType);
  const int* server = EntryMember(version.m_server, m_nType);
  const int localVersion = local != nullptr ? *local : 0;
  const int serverVersion = server != nullptr ? *server : 0;

  // A finished download that was never installed is resumed as a partial one.
  if (CfgExists(download)) CVFile::Replace(download.GetString(), partial.GetString());

  int target = serverVersion;
  {
    CVFile file;
    // Ten bytes cover the version at 2 to 5 and the format number at 6 to 9.
    if (file.Open(partial, CVFile::kRead) && file.GetLength() >= 10) {
      bool ok = false;
      const int v = PackReadLe32At(file, 2, ok);
      if (ok) target = v;
    }
  }
  CVString localText("0");
  {
    CVFile file;
    if (file.Open(pack, CVFile::kRead)) {
      localText = CfgDecimal(localVersion);
    } else {
      target = serverVersion;
    }
  }
  CZVDBUrl url;
  url.GetStyleUrl(m_nType, mission.m_strUrl, localText, CfgDecimal(target));
  mission.m_nType = m_nType;
  mission.m_strName = m_strName;
  return 1;
}

// Drops a waiting download and sets the recorded local version back to the one in the installed
// pack, or 0 if there is none to read. Without a waiting download, the version record is left
// alone.
void CZVDCResPack::DiscardPending(CZVDCVersion& version) const {
  const CVString pack = m_strFolder + m_strName + ".rs";
  const CVString download = pack + "_svc";
  if (!CfgExists(download)) return;
  CfgRemove(download);
  int value = 0;
  {
    CVFile file;
    if (file.Open(pack, CVFile::kRead) && file.GetLength() > 9) {
      bool ok = false;
      value = PackReadLe32At(file, 2, ok);
    }
  }
  int* local = EntryMember(version.m_local, m_nType);
  if (local == nullptr) return;
  *local = value;
  version.Save();
}

std::string ZVDCPackDigest(CVFile& file, int length) {
  if (length <= kPackHead) return std::string();
  const int payload = length - kPackHead;
  std::string data;
  try {
    if (payload <= kPackWholePayload) {
      data.resize(static_cast<size_t>(payload));
      if (!PackReadAt(file, kPackHead, data.data(), static_cast<unsigned>(payload))) return std::string();
    } else {
      data.resize(static_cast<size_t>(kPackSample) * 3);
      // The middle sample is placed by file length, not payload length. For a file of 2000000
      // bytes the samples start at 46, 1000000 and 1795200.
      if (!PackReadAt(file, kPackHead, data.data(), kPackSample) ||
          !PackReadAt(file, length / 2, data.data() + kPackSample, kPackSample) ||
          !PackReadAt(file, length - kPackSample, data.data() + 2 * kPackSample, kPackSample)) {
        return std::string();
      }
    }
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  unsigned char digest[16];
  _zenmo_vi::MD5::Digest(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(data.size()),
                         digest);
  char hex[33] = {};
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

int CZVDCResPack::Update() {
  const CVString download = m_strFolder + m_strName + ".rs_svc";
  CVFile file;
  if (!file.Open(download, CVFile::kRead)) return 1;
  const int length = file.GetLength();
  if (length <= kPackHead) return 0;  // a 32-bit overflow (negative) lands here too
  bool ok = false;
  // A failed read yields 0 and also gets in here. The download is then kept, and it is removed
  // only if the format number was really read and is not 1.
  if (PackReadLe32At(file, 6, ok) != 1) {
    if (!ok) return 0;
    // Closed before removal, because some platforms refuse to delete an open file.
    file.Close();
    CfgRemove(download);
    return 0;
  }
  char expected[32];
  if (!PackReadAt(file, 14, expected, sizeof expected)) return 0;
  const std::string actual = ZVDCPackDigest(file, length);
  if (actual.empty()) return 0;
  // The digest is built in lower-case hex and compared byte for byte, so upper-case digits in the
  // header would not match.
  if (std::memcmp(actual.data(), expected, 32) != 0) {
    file.Close();
    CfgRemove(download);
    return 0;
  }
  return 1;
}

CZVDCSatelliteStyle::~CZVDCSatelliteStyle() { ReleaseData(); }

int CZVDCSatelliteStyle::GetMission(CZVDBMission& mission, int localVersion, int serverVersion) const {
  CZVDBUrl url;
  mission.m_nType = kMissionSatelliteStyle;
  mission.m_strName = "satellitestyle";
  url.GetSatelliteStyleUrl(mission.m_strUrl, CfgDecimal(localVersion), CfgDecimal(serverVersion));
  return 1;
}

int CZVDCSatelliteStyle::Update(const CVString& folder) {
  return StyleInstallDownload(CfgPath(folder, "satellitestyle", ".sty"));
}

int CZVDCSatelliteStyle::SetFolder(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  // The block held belongs to the previous folder. An empty folder is turned down above, before
  // anything is released.
  ReleaseData();
  m_strFolder = folder;
  return 1;
}

int CZVDCSatelliteStyle::SetData(void* data, int length) {
  return CfgTakeImageBlock(m_imageLock, m_image, m_pData, m_nDataLen, m_bHasData, data, length);
}

void CZVDCSatelliteStyle::ReleaseData() {
  CfgReleaseImageBlock(m_imageLock, m_image, m_pData, m_nDataLen, m_bHasData);
}

std::shared_ptr<const std::vector<unsigned char>> CZVDCSatelliteStyle::GetImage() const {
  // The lock covers only the copying of the pointer; the caller's reference then keeps the bytes
  // alive while they are read without it.
  std::lock_guard<std::mutex> g(m_imageLock);
  return m_image;
}

}  // namespace _zenmo_framework
