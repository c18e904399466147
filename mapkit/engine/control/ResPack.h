// Resource packs: one file of named resources (icons, textures, the JSON
// style tables, empty tiles) with a JSON index. Entries are read on demand;
// an update pack is merged with the installed one into a new pack.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapkit/vi/vos/vbase/VSeededHash.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

constexpr int kResPackHeadSize = 46;

class CResPack {
 public:
  enum { kOpened = 0, kCannotOpen = 1, kNotAPack = 2, kNoMemory = 3 };

  // 0 opened; 1 the file cannot be opened; 2 not a pack (magic, index
  // length outside the file, index not JSON, "ua" or "files" missing);
  // 3 out of memory. Entries that are malformed or pass the file's end are
  // left out of the index.
  int Open(const CVString& path);
  // The entry's length, -1 for a name not in the index.
  int64_t EntrySize(const CVString& name) const;
  // Reads min(length, capacity) bytes of the entry; true when all were read.
  bool ReadEntry(const CVString& name, void* buffer, int64_t capacity) const;

  int GetVersion() const { return m_nVersion; }
  int GetFormat() const { return m_nFormat; }
  int GetUpdateFlag() const { return m_nUpdate; }
  int GetIndexLength() const { return m_nIndexLength; }
  int GetEntryCount() const { return static_cast<int>(m_names.size()); }
  // Entry names in index order (code page 0 bytes).
  const std::vector<std::string>& GetNames() const { return m_names; }
  const CVString& GetPath() const { return m_strPath; }

  // Merges an update pack over the installed one into merged; true when
  // merged, or when the update was superseded or empty (and deleted).
  static bool Merge(const CVString& installed, const CVString& update, const CVString& merged);
  // Writes the body's digest at offset 14; true when written.
  static bool WriteDigest(const CVString& path);
  // Whether a pack of format 1 carries the digest of its body; packs of
  // other formats pass.
  static bool CheckDigest(const CVString& path);

  struct Entry {
    int64_t offset;  // from the start of the file
    int64_t length;
  };

 private:
  const Entry* Find(const CVString& name) const;

  CVString m_strPath;
  // Names come from a downloaded pack: a seeded hash, so that no index can
  // put them in one bucket. The merge walks m_names, never the table.
  std::unordered_map<std::string, Entry, _zenmo_vi::VSeededBytesHash> m_index;
  std::vector<std::string> m_names;
  int m_nIndexLength = 0;
  int m_nUpdate = 0;
  int m_nVersion = 0;
  int m_nFormat = 0;
};

}  // namespace _zenmo_framework
