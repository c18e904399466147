// A fixed-capacity memory cache of key -> bytes with least-recently-used
// replacement, optionally in front of a CGridDataFileCache that keeps the
// same entries on disk. Keys hold at most 31 UTF-16 units.
#pragma once
#include "mapkit/engine/services/storage/GridDataFileCache.h"

namespace _zenmo_framework {

// A tile of the tile operations: its three numbers, and a value that the
// operations fill (a new buffer the caller frees with CVMem::Deallocate) or
// read.
struct tagGridTile {
  int a;
  int b;
  int c;
  void* data;
  int length;
};

class CGridDataCache {
 public:
  CGridDataCache();
  virtual ~CGridDataCache();
  CGridDataCache(const CGridDataCache&) = delete;
  CGridDataCache& operator=(const CGridDataCache&) = delete;

  // With fileRecords and fileBytes above 0 a file cache on the two paths
  // goes behind the memory (a file cache that fails leaves memory only).
  int Init(const CVString& indexPath, const CVString& dataPath, int capacity, int fileRecords, int fileBytes);
  // A key held already keeps its value in memory; the file cache writes the
  // value when it does not hold the key.
  int Put(const CVString& key, const void* data, int length, bool toFile);
  // A new copy (free with CVMem::Deallocate) or null with *length 0.
  void* Get(const CVString& key, int* length);
  int Exists(const CVString& key);
  void Remove(const CVString& key, bool fromFile);
  int Clear();
  // File keys first, then memory-only keys, each most recent first.
  int GetAllKeys(CVArray<CVString>& out);
  int GetFileSize();

  // "/a_b_c".
  static CVString TileKey(int a, int b, int c);
  void GetTiles(CVArray<tagGridTile>& tiles);
  int PutTiles(const CVArray<tagGridTile>& tiles, bool toFile);
  void RemoveTile(const tagGridTile& tile, bool fromFile);
  int GetIndexFileSize();

  bool HasFileCache() const { return m_pFileCache != nullptr; }
  int GetCapacity() const { return m_nCapacity; }
  int GetMemoryCount() const { return m_map.GetCount(); }

 private:
  void TearDown();
  // Takes ownership of value (freed when it is not kept).
  void InsertMemory(const unsigned short* key, void* value, int length);
  tagGridDataRecord* Lookup(const unsigned short* key);
  void* LoadInto(const CVString& key, int* length);

  CVMapStringToPtr m_map{10};
  tagGridDataRecord* m_pRecords = nullptr;
  int m_nCapacity = 0;
  tagGridRecencyList m_list;
  CGridDataFileCache* m_pFileCache = nullptr;
  CVMutex m_lock;
  int m_bInit = 0;
};

}  // namespace _zenmo_framework
