// A fixed-capacity persistent key -> bytes cache in two files: an index
// (".idx") of records and a data file (".dat") of 2048-byte blocks holding
// each value as a chain, with least-recently-used replacement, a free-block
// list and a byte limit on the data file. The files are checked as they are
// read: a damaged index recreates both files, a damaged chain drops its key.
#pragma once
#include <cstdint>
#include <vector>
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVMapStringToPtr;
using _zenmo_vi::CVMutex;
using _zenmo_vi::CVString;

// An entry of the memory cache and a record of the file cache.
struct tagGridDataRecord {
  enum { kKeyUnits = 32 };
  // Up to 31 units, zero-terminated and zero-padded; empty marks a free
  // memory record.
  unsigned short key[kKeyUnits];
  // File cache: the chain's first block, 0 for none (a free record).
  uint64_t firstBlock;
  // Memory cache: the owned value; file cache: a value being handed over.
  void* data;
  int length;
  tagGridDataRecord* prev;
  tagGridDataRecord* next;
};

// Fills the record's key field from the first 31 units of key.
void GridDataSetKey(tagGridDataRecord& record, const CVString& key);

// The recency list of both caches: records in use at the front, most recent
// first; free records behind them.
struct tagGridRecencyList {
  tagGridDataRecord* front = nullptr;
  tagGridDataRecord* back = nullptr;
  void Unlink(tagGridDataRecord* r);
  void PushFront(tagGridDataRecord* r);
  void PushBack(tagGridDataRecord* r);
  // Links count records in array order, the first at the front.
  void LinkInOrder(tagGridDataRecord* records, int count);
};

class CGridDataFileCache {
 public:
  enum {
    kBlockSize = 2048,
    kFirstHeader = 72,
    kNextHeader = 8,
    kIndexHeader = 64,
    kIndexRecord = 104,
    kCleanState = 1010,
  };
  CGridDataFileCache();
  virtual ~CGridDataFileCache();
  CGridDataFileCache(const CGridDataFileCache&) = delete;
  CGridDataFileCache& operator=(const CGridDataFileCache&) = delete;

  // Loads the files or recreates them, and marks the index open. 0 for a
  // capacity of 0 or less or when memory is short.
  int Init(const CVString& indexPath, const CVString& dataPath, int capacity, int byteLimit);
  // Writes the index back (when this cache holds it open) and frees all.
  void Flush();
  // Empties the cache and recreates both files.
  void Reset();
  // The record with its value in data (the caller takes the buffer), or null
  // when the key is unknown or its chain cannot be read (the key is dropped).
  tagGridDataRecord* Load(const CVString& key);
  // Writes the value of record (data, length) under key; 1 also when the key
  // is held already (unchanged).
  int Insert(const CVString& key, const tagGridDataRecord& value);
  void Remove(const CVString& key);
  int Contains(const CVString& key);
  // Keys, most recent first, into an empty array; 1 when there was one.
  int GetKeys(CVArray<CVString>& out);
  int GetDataFileSize();
  int GetIndexFileSize();
  int GetCount() const { return m_nUsed; }
  int GetBlockLimit() const { return m_nBlockLimit; }
  // The free-block list, in order (tests and the fuzz target look at it).
  int GetFreeBlocks(CVArray<unsigned int>& out);

 private:
  void CreateFiles();
  int ReadData(tagGridDataRecord* record);
  int WriteData(tagGridDataRecord* record, const void* data, int length, const unsigned short* key);
  int AllocBlocks(int n);
  // Frees a record's chain (its own blocks, ChainBlocks) into list; 0 when
  // a block's head cannot be read.
  int FreeChain(tagGridDataRecord* record, CVArray<unsigned int>& list);
  // The blocks of the record's chain that are its own, in chain order: the
  // first carries the record's length and key, each following one a length
  // word of 0; at most the value's block count, none twice, none that is no
  // block of the data file. 0 when a head cannot be read (the data file is
  // open).
  int ChainBlocks(const tagGridDataRecord& record, int fileBlocks, std::vector<uint32_t>& out);
  // No block is both free and in a stored value's chain, or in two chains.
  bool BlocksHeldOnce(int fileBlocks);
  bool IsUsableBlock(int64_t n, int fileBlocks) const;
  void FreeAll();
  void DropRecord(tagGridDataRecord* r);
  int LoadIndex();
  int FileBlocks();

  CVString m_strIndexPath;
  CVString m_strDataPath;
  CVMapStringToPtr m_map{10};
  tagGridDataRecord* m_pRecords = nullptr;
  int m_nUsed = 0;
  tagGridRecencyList m_list;
  int m_nCapacity = 0;
  int m_nBlockLimit = 0;
  CVFile m_indexFile;
  CVFile m_dataFile;
  CVArray<unsigned int> m_freeBlocks;
  unsigned char* m_pBlock = nullptr;
  CVMutex m_lock;
};

}  // namespace _zenmo_framework
