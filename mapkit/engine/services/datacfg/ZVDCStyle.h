// One entry per downloadable style (".sty") or resource pack (".rs") file:
// its mission, the install of a style download, and the check of a pack
// download; and the satellite style with the data block it carries.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

// The local and server version members of DVVersion.cfg for a style or pack
// mission type; null for a type without an entry.
int* ZVDCEntryLocalVersion(CZVDCVersion& version, int type);
int* ZVDCEntryServerVersion(CZVDCVersion& version, int type);

class CZVDCStyle {
 public:
  CZVDCStyle() = default;
  CZVDCStyle(int type, const CVString& name, const CVString& folder)
      : m_nType(type), m_strName(name), m_strFolder(folder) {}
  CZVDCStyle(const CZVDCStyle&) = default;
  CZVDCStyle& operator=(const CZVDCStyle&) = default;
  virtual ~CZVDCStyle() = default;

  // 0, and nothing copied, for a template without a folder.
  int Set(const CZVDCStyle& entry);
  int GetMission(CZVDBMission& mission, int localVersion, int serverVersion) const;
  // Replaces the style file with its download; 0 (and the style file kept)
  // when there is no download or the replace fails.
  int Update();

  int m_nType = 0;
  CVString m_strName;
  CVString m_strFolder;
};

class CZVDCResPack {
 public:
  CZVDCResPack() = default;
  CZVDCResPack(int type, const CVString& name, const CVString& folder)
      : m_nType(type), m_strName(name), m_strFolder(folder) {}
  CZVDCResPack(const CZVDCResPack&) = default;
  CZVDCResPack& operator=(const CZVDCResPack&) = default;
  virtual ~CZVDCResPack() = default;

  int Set(const CZVDCResPack& entry);
  int GetMission(CZVDBMission& mission, CZVDCVersion& version) const;
  void DiscardPending(CZVDCVersion& version) const;
  // Verifies the download: 1 when it checks out or there is none.
  int Update();

  int m_nType = 0;
  CVString m_strName;
  CVString m_strFolder;
};

// The MD5 text of a pack download's payload (from byte 46), or of three
// 204,800-byte samples when the payload exceeds 1 MiB; empty on a short read.
std::string ZVDCPackDigest(_zenmo_vi::CVFile& file, int length);

class CZVDCSatelliteStyle {
 public:
  CZVDCSatelliteStyle() = default;
  virtual ~CZVDCSatelliteStyle();
  CZVDCSatelliteStyle(const CZVDCSatelliteStyle&) = delete;
  CZVDCSatelliteStyle& operator=(const CZVDCSatelliteStyle&) = delete;

  int GetMission(CZVDBMission& mission, int localVersion, int serverVersion) const;
  int Update(const CVString& folder);
  int SetFolder(const CVString& folder);
  // Takes over a CVMem block; a block held before is freed.
  int SetData(void* data, int length);
  void ReleaseData();
  // The image as a shared copy that stays valid while a later SetData or
  // ReleaseData replaces the block (readers on other threads); null when
  // none is loaded.
  std::shared_ptr<const std::vector<unsigned char>> GetImage() const;

  CVString m_strFolder;
  int m_nDataLen = 0;
  void* m_pData = nullptr;
  int m_bHasData = 0;

 private:
  mutable std::mutex m_imageLock;
  std::shared_ptr<const std::vector<unsigned char>> m_image;
};

}  // namespace _zenmo_framework
