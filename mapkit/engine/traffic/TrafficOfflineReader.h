// Offline traffic files: one city's traffic tile records for a range of
// levels behind a 152-byte header, level descriptors and an offset table;
// the reader of one file and the set of open readers by city.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

constexpr int kTrafficFileHeader = 152;
constexpr int kTrafficFileMaxLevels = 8;
constexpr int kTrafficFileFormat = 13;
constexpr int kTrafficFileMd5At = 120;

struct tagTrafficLevelDesc {
  uint16_t firstX = 0;
  uint16_t firstY = 0;
  uint16_t extentX = 0;
  uint16_t extentY = 0;
  int32_t tablePos = 0;
};

// The header fields the readers and the downloader use.
struct tagTrafficFileHeader {
  int16_t format = 0;
  int16_t dataVersion = 0;
  int16_t levelCount = 0;
  int16_t firstLevel = 0;
  int16_t offsetCount = 0;
  int32_t left = 0, bottom = 0, right = 0, top = 0;
  // Reads the fields of a 152-byte header.
  void Read(const unsigned char* header);
};

// Level, x and y of a key "level_x_y"; 0 when the key has fewer than two "_".
int ParseTrafficTileKey(const CVString& key, int* level, int* x, int* y);

class CTrafficOfflineDataFileReader {
 public:
  CTrafficOfflineDataFileReader() = default;
  virtual ~CTrafficOfflineDataFileReader() { Close(); }
  CTrafficOfflineDataFileReader(const CTrafficOfflineDataFileReader&) = delete;
  CTrafficOfflineDataFileReader& operator=(const CTrafficOfflineDataFileReader&) = delete;

  // 1 when "<folder><city>.dat_svc" was opened and its tables read.
  int Open(const CVString& folder, int city);
  // 1 with the tile's record in out, else 0.
  int GetTile(const CVString& key, std::vector<unsigned char>& out);
  // The tile's offset (0 or below: none) and its record's size.
  int64_t FindTile(const CVString& key, int64_t* size);
  void Close();

  const tagTrafficFileHeader& GetHeader() const { return m_header; }

 private:
  CVString m_strFolder;
  _zenmo_vi::CVFile m_file;
  int64_t m_nFileLength = 0;
  unsigned char m_head[kTrafficFileHeader] = {};
  tagTrafficFileHeader m_header;
  tagTrafficLevelDesc m_levels[kTrafficFileMaxLevels];
  std::vector<int32_t> m_offsets;
};

class TrafficOfflineReaderSet {
 public:
  TrafficOfflineReaderSet() = default;
  ~TrafficOfflineReaderSet() { CloseAll(); }
  TrafficOfflineReaderSet(const TrafficOfflineReaderSet&) = delete;
  TrafficOfflineReaderSet& operator=(const TrafficOfflineReaderSet&) = delete;

  int Init(const CVString& folder, CZVDEDataCfg* cfg);
  // The caller holds the configuration's lock.
  int GetTile(const CVString& key, std::vector<unsigned char>& out);
  int FindCity(const CVString& key);
  void CloseCity(int city);
  void CloseAll();
  int GetOpenCount() const { return static_cast<int>(m_readers.size()); }

 private:
  CVString m_strFolder;
  CZVDEDataCfg* m_pCfg = nullptr;
  // Keyed by the whole city id.
  std::map<int, std::unique_ptr<CTrafficOfflineDataFileReader>> m_readers;
};

}  // namespace _zenmo_framework
