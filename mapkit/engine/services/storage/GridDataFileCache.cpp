/*
 * Keeps values in a data file of fixed-size blocks, with the keys, chain heads and recency order
 * held in memory and written to an index file by Flush. Init has to come first: it loads or
 * recreates the files and marks the index as open, and Flush saves the index and frees the tables.
 * Insert takes block numbers from the free list, from past the end of the file or from evicted
 * records, and writes the value as a linked chain that Load follows back, checking it block by
 * block. The public calls defined here take m_lock, and the private helpers rely on their caller's
 * lock.
 */
#include "mapkit/engine/services/storage/GridDataFileCache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMem;
using _zenmo_vi::CVMutexGuard;

namespace {

constexpr int kGridKeyBytes = 64;

// Builds the number from single bytes, lowest first, so the files read the same on a machine of
// either byte order and p needs no alignment. The bytes F2 03 00 00 give 0x3F2, which is 1010.
uint32_t GridLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void GridPutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GridLe64(const unsigned char* p) { return uint64_t(GridLe32(p)) | uint64_t(GridLe32(p + 4)) << 32; }
void GridPutLe64(unsigned char* p, uint64_t v) {
  GridPutLe32(p, static_cast<uint32_t>(v));
  GridPutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
// Writes all 32 units as 64 bytes, padding included, so that a stored key can be compared with
// memcmp over its whole field.
void GridKeyToBytes(const unsigned short* key, unsigned char* out) {
  for (int i = 0; i < tagGridDataRecord::kKeyUnits; ++i) {
    out[2 * i] = static_cast<unsigned char>(key[i]);
    out[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
  }
}
void GridKeyFromBytes(const unsigned char* in, unsigned short* key) {
  for (int i = 0; i < tagGridDataRecord::kKeyUnits; ++i) key[i] = static_cast<unsigned short>(in[2 * i] | in[2 * i + 1] << 8);
  // A key read from the file ends within its field whatever the file holds.
  key[tagGridDataRecord::kKeyUnits - 1] = 0;
}
// The key as the caches hold it: at most 31 units.
void GridKeyUnits(const CVString& key, unsigned short* out) {
  // The zero fill matters past the terminator too: ChainBlocks and ReadData compare all 64 key
  // bytes, so leftovers behind the key would make equal keys differ. Two keys that agree in their
  // first 31 units become one entry.
  std::memset(out, 0, sizeof(unsigned short) * tagGridDataRecord::kKeyUnits);
  const int n = std::min(key.GetLength(), tagGridDataRecord::kKeyUnits - 1);
  for (int i = 0; i < n; ++i) out[i] = key.GetAt(i);
}
// A first block holds 2048 - 72 = 1976 bytes and a following one 2048 - 8 = 2040. Adding 64 evens
// out the larger first header and 2039 rounds up: 1976 bytes give 4079 / 2040 = 1 block, 1977
// bytes give 4080 / 2040 = 2.
int64_t GridBlocksFor(int64_t length) { return (length + 2103) / 2040; }

}  // namespace

void GridDataSetKey(tagGridDataRecord& record, const CVString& key) { GridKeyUnits(key, record.key); }

CGridDataFileCache::CGridDataFileCache() { m_lock.Create(); }

// Flush is what makes the files loadable again: without the clean state it writes, the next Init
// starts from empty files.
CGridDataFileCache::~CGridDataFileCache() { Flush(); }

// A null neighbour means the record is at that end, so the list's own pointer moves instead. The
// record must be linked: with both links null it is taken for the only one, and front and back
// become null.
void tagGridRecencyList::Unlink(tagGridDataRecord* r) {
  if (r->prev) r->prev->next = r->next;
  else front = r->next;
  if (r->next) r->next->prev = r->prev;
  else back = r->prev;
  r->prev = r->next = nullptr;
}

// The record must be unlinked first, as its old neighbours are not updated here.
void tagGridRecencyList::PushFront(tagGridDataRecord* r) {
  r->prev = nullptr;
  r->next = front;
  if (front) front->prev = r;
  front = r;
  if (!back) back = r;
}

void tagGridRecencyList::PushBack(tagGridDataRecord* r) {
  r->next = nullptr;
  r->prev = back;
  if (back) back->next = r;
  back = r;
  if (!front) front = r;
}

void tagGridRecencyList::LinkInOrder(tagGridDataRecord* records, int count) {
  front = back = nullptr;
  for (int i = 0; i < count; ++i) {
    records[i].prev = records[i].next = nullptr;
    PushBack(&records[i]);
  }
}

// A null m_pRecords afterwards is the sign by which Load, Insert, Remove, Reset and Flush see that
// there is no cache to work on. The map is emptied before the records it points to are deleted.
void CGridDataFileCache::FreeAll() {
  m_map.RemoveAll();
  delete[] m_pRecords;
  delete[] m_pBlock;
  m_pRecords = nullptr;
  m_pBlock = nullptr;
  m_list.front = m_list.back = nullptr;
  m_nUsed = 0;
  m_nCapacity = 0;
  m_freeBlocks.RemoveAll();
}

int CGridDataFileCache::Init(const CVString& indexPath, const CVString& dataPath, int capacity, int byteLimit) {
  if (capacity <= 0) return 0;
  CVMutexGuard g(m_lock);
  // A second Init first saves the previous cache under its own paths, so this must come before the
  // paths are replaced. Flush locks m_lock again on the same thread, which the mutex has to allow.
  if (m_pRecords) Flush();
  m_strIndexPath = indexPath;
  m_strDataPath = dataPath;
  m_pRecords = new (std::nothrow) tagGridDataRecord[capacity]();
  m_pBlock = new (std::nothrow) unsigned char[kBlockSize];
  if (!m_pRecords || !m_pBlock) {
    FreeAll();
    return 0;
  }
  m_nCapacity = capacity;
  m_nUsed = 0;
  m_map.RemoveAll();
  m_map.InitHashTable(static_cast<uint32_t>(capacity));
  // Shifting by 11 divides by the block size of 2048. A limit of 1048576 bytes gives 512, so the
  // block numbers 1 to 511 can be used.
  m_nBlockLimit = byteLimit >> 11;
  m_freeBlocks.RemoveAll();
  if (!LoadIndex()) CreateFiles();
  // Zeroes the state word at byte 4 and the record count at byte 8 for as long as the cache is in
  // use. A process that ends without Flush leaves them so, and LoadIndex then refuses the index,
  // whose records may no longer match the blocks.
  unsigned char zero[8] = {};
  if (m_indexFile.Open(m_strIndexPath, CVFile::kReadWrite)) {
    m_indexFile.Seek(4, CVFile::kSeekBegin);
    m_indexFile.Write(zero, sizeof zero);
    m_indexFile.Close();
  }
  // Flush wrote the records most recent first, so linking them in array order restores the recency
  // and leaves the unused records at the back.
  m_list.LinkInOrder(m_pRecords, m_nCapacity);
  return 1;
}

// Counts whole blocks only: 5000 bytes give 2. A file that cannot be opened gives 0, which
// LoadIndex refuses.
int CGridDataFileCache::FileBlocks() {
  CVFile f;
  if (!f.Open(m_strDataPath, CVFile::kRead)) return 0;
  return f.GetLength() / kBlockSize;
}

// May return 0 with some records, map entries and free blocks already filled in. Init answers a 0
// with CreateFiles, which clears them all again.
int CGridDataFileCache::LoadIndex() {
  const int fileBlocks = FileBlocks();
  CVFile& f = m_indexFile;
  if (!f.Open(m_strIndexPath, CVFile::kReadWrite)) return 0;
  unsigned char header[kIndexHeader];
  const int64_t fileLength = f.GetLength();
  if (f.Read(header, kIndexHeader) != kIndexHeader || GridLe32(header + 4) != kCleanState || fileBlocks < 1) {
    f.Close();
    return 0;
  }
  const uint32_t count = GridLe32(header + 8);
  // The free list lies behind all count records, including those past the capacity that are not
  // read. With 3 records it starts at 64 + 3 * 104 = 376, and at least its 4-byte length has to
  // fit in the file.
  const int64_t freeAt = kIndexHeader + int64_t(kIndexRecord) * count;
  if (freeAt + 4 > fileLength) {
    f.Close();
    return 0;
  }
  // If the capacity is now smaller than the saved count, the records kept are the first ones,
  // which are the most recent.
  const int64_t toRead = std::min<int64_t>(count, m_nCapacity);
  unsigned char rec[kIndexRecord];
  for (int64_t i = 0; i < toRead; ++i) {
    if (f.Read(rec, kIndexRecord) != kIndexRecord) {
      f.Close();
      return 0;
    }
    // The slot is m_nUsed and not i, so a skipped record leaves no gap: when the second of three
    // records is a repeat, the third goes into slot 1.
    tagGridDataRecord& r = m_pRecords[m_nUsed];
    GridKeyFromBytes(rec, r.key);
    void* known = nullptr;
    // An empty or repeated key cannot be looked up: its blocks wait for the
    // next recreation of the files.
    if (r.key[0] == 0 || m_map.Lookup(r.key, known)) {
      std::memset(&r, 0, sizeof r);
      continue;
    }
    r.firstBlock = GridLe64(rec + 64);
    r.length = static_cast<int>(GridLe32(rec + 80));
    r.data = nullptr;
    m_map.SetAt(r.key, &r);
    ++m_nUsed;
  }
  unsigned char word[4];
  f.Seek(static_cast<int>(freeAt), CVFile::kSeekBegin);
  if (f.Read(word, 4) != 4) {
    f.Close();
    return 0;
  }
  const uint32_t freeCount = GridLe32(word);
  // Block 0 is never free; a list longer than the file or with a number the
  // file does not hold, or a number twice, is no list this cache wrote.
  if (freeCount > static_cast<uint32_t>(fileBlocks - 1) || freeAt + 4 + 4 * int64_t(freeCount) > fileLength) {
    f.Close();
    return 0;
  }
  std::vector<bool> seen(static_cast<size_t>(fileBlocks), false);
  for (uint32_t i = 0; i < freeCount; ++i) {
    if (f.Read(word, 4) != 4) {
      f.Close();
      return 0;
    }
    const uint32_t n = GridLe32(word);
    if (n == 0 || n >= static_cast<uint32_t>(fileBlocks) || seen[n]) {
      f.Close();
      return 0;
    }
    seen[n] = true;
    m_freeBlocks.Add(n);
  }
  f.Close();
  return BlocksHeldOnce(fileBlocks) ? 1 : 0;
}

// Marks the free blocks, then walks the chains in turn; a block already marked has two owners.
// Init then recreates the files, because a write into a block that is listed as free would destroy
// the value still using it.
bool CGridDataFileCache::BlocksHeldOnce(int fileBlocks) {
  if (!m_dataFile.Open(m_strDataPath, CVFile::kRead)) return false;
  std::vector<bool> held(static_cast<size_t>(fileBlocks), false);
  for (int i = 0; i < m_freeBlocks.GetSize(); ++i) held[m_freeBlocks[i]] = true;
  std::vector<uint32_t> chain;
  bool once = true;
  for (int i = 0; once && i < m_nUsed; ++i) {
    // A chain whose heads cannot be read is dropped by its first Load.
    if (!ChainBlocks(m_pRecords[i], fileBlocks, chain)) continue;
    for (uint32_t b : chain) {
      if (held[b]) {
        once = false;
        break;
      }
      held[b] = true;
    }
  }
  m_dataFile.Close();
  return once;
}

// Stops without an error at the first block that is not this record's, so out may hold fewer
// blocks than the value needs, or none. On a read failure out still has the blocks checked before
// it.
int CGridDataFileCache::ChainBlocks(const tagGridDataRecord& r, int fileBlocks, std::vector<uint32_t>& out) {
  out.clear();
  int64_t block = static_cast<int64_t>(r.firstBlock);
  if (r.length < 1 || !IsUsableBlock(block, fileBlocks)) return 1;
  unsigned char keyBytes[kGridKeyBytes];
  GridKeyToBytes(r.key, keyBytes);
  const int64_t links = GridBlocksFor(r.length);
  std::unordered_set<int64_t> visited;
  unsigned char head[kFirstHeader];
  for (int64_t i = 0; i < links; ++i) {
    const int want = i == 0 ? kFirstHeader : kNextHeader;
    // The position reached is compared as well, since a read after a failed seek would give the
    // head of some other block.
    if (m_dataFile.Seek(static_cast<int>(block * kBlockSize), CVFile::kSeekBegin) != block * kBlockSize ||
        m_dataFile.Read(head, want) != static_cast<unsigned>(want)) {
      return 0;
    }
    const bool own = i == 0 ? GridLe32(head) == static_cast<uint32_t>(r.length) &&
                                  std::memcmp(head + 8, keyBytes, kGridKeyBytes) == 0
                            : GridLe32(head) == 0;
    if (!own) break;
    out.push_back(static_cast<uint32_t>(block));
    visited.insert(block);
    const int32_t next = static_cast<int32_t>(GridLe32(head + 4));
    if (next == -1 || !IsUsableBlock(next, fileBlocks) || visited.count(next)) break;
    block = next;
  }
  return 1;
}

// Clearing the records also wipes their list links, so Init and Reset call LinkInOrder afterwards.
void CGridDataFileCache::CreateFiles() {
  m_nUsed = 0;
  m_map.RemoveAll();
  if (m_pRecords) std::memset(static_cast<void*>(m_pRecords), 0, sizeof(tagGridDataRecord) * m_nCapacity);
  // The new data file holds no block but 0: no old number may stay free.
  m_freeBlocks.RemoveAll();
  m_indexFile.Close();
  m_dataFile.Close();
  CVFile::Remove(m_strDataPath);
  CVFile::Remove(m_strIndexPath);
  static const unsigned char zeros[kBlockSize] = {};
  if (m_dataFile.Open(m_strDataPath, CVFile::kReadWrite | CVFile::kCreate)) {
    m_dataFile.Write(zeros, kBlockSize);
    m_dataFile.Close();
  }
  if (m_indexFile.Open(m_strIndexPath, CVFile::kReadWrite | CVFile::kCreate)) {
    // The new index is written as zeros at full size, 64 + 100 * 104 = 10464 bytes for 100
    // records. Its state word of 0 means open, which is what Flush looks for before it writes.
    int64_t left = kIndexHeader + int64_t(kIndexRecord) * m_nCapacity;
    while (left > 0) {
      const unsigned n = static_cast<unsigned>(std::min<int64_t>(left, kBlockSize));
      if (m_indexFile.Write(zeros, n) != n) break;
      left -= n;
    }
    m_indexFile.Close();
  }
}

void CGridDataFileCache::Flush() {
  CVMutexGuard g(m_lock);
  if (!m_pRecords) return;
  m_indexFile.Close();
  m_dataFile.Close();
  // The index is saved only while its state word is still 0. If the file is gone, or already
  // carries the clean state because another cache saved it, the tables here are dropped and the
  // file is left alone.
  bool held = false;
  if (m_indexFile.Open(m_strIndexPath, CVFile::kReadWrite)) {
    unsigned char word[4];
    m_indexFile.Seek(4, CVFile::kSeekBegin);
    held = m_indexFile.Read(word, 4) == 4 && GridLe32(word) == 0;
    m_indexFile.Close();
  }
  if (held) {
    const int freeCount = m_freeBlocks.GetSize();
    // Room for the header, the records, the length of the free list and the list itself,
    // zero-filled so that bytes not set below are written as 0. With 3 records and 2 free blocks
    // this is 64 + 312 + 4 + 8 = 388 bytes.
    std::vector<unsigned char> out(kIndexHeader + size_t(kIndexRecord) * m_nUsed + 4 + 4 * size_t(freeCount), 0);
    GridPutLe32(&out[4], kCleanState);
    GridPutLe32(&out[8], static_cast<uint32_t>(m_nUsed));
    unsigned char* p = &out[kIndexHeader];
    tagGridDataRecord* r = m_list.front;
    for (int i = 0; i < m_nUsed && r; ++i, r = r->next, p += kIndexRecord) {
      GridKeyToBytes(r->key, p);
      GridPutLe64(p + 64, r->firstBlock);
      GridPutLe32(p + 80, static_cast<uint32_t>(r->length));
    }
    GridPutLe32(p, static_cast<uint32_t>(freeCount));
    p += 4;
    for (int i = 0; i < freeCount; ++i, p += 4) GridPutLe32(p, m_freeBlocks[i]);
    if (m_indexFile.Open(m_strIndexPath, CVFile::kReadWrite | CVFile::kCreate)) {
      m_indexFile.Write(out.data(), static_cast<unsigned>(out.size()));
      m_indexFile.Close();
    }
  }
  FreeAll();
}

void CGridDataFileCache::Reset() {
  CVMutexGuard g(m_lock);
  if (!m_pRecords) return;
  CreateFiles();
  m_list.LinkInOrder(m_pRecords, m_nCapacity);
}

bool CGridDataFileCache::IsUsableBlock(int64_t n, int fileBlocks) const {
  return n > 0 && n < m_nBlockLimit && n < fileBlocks;
}

// The key is cleared only after RemoveKey has used it. The blocks are not put on the free list, so
// no later value is written into them until the files are recreated.
void CGridDataFileCache::DropRecord(tagGridDataRecord* r) {
  m_map.RemoveKey(r->key);
  r->firstBlock = 0;
  std::memset(r->key, 0, sizeof r->key);
  m_list.Unlink(r);
  m_list.PushBack(r);
  if (m_nUsed > 0) --m_nUsed;
}

tagGridDataRecord* CGridDataFileCache::Load(const CVString& key) {
  CVMutexGuard g(m_lock);
  if (!m_pRecords) return nullptr;
  unsigned short units[tagGridDataRecord::kKeyUnits];
  GridKeyUnits(key, units);
  void* found = nullptr;
  if (!m_map.Lookup(units, found)) return nullptr;
  auto* r = static_cast<tagGridDataRecord*>(found);
  // On success r->data is a new buffer. The record stays with the cache, and a later Load of the
  // same key overwrites the pointer without freeing it, so the caller has to take the buffer each
  // time.
  if (ReadData(r)) {
    m_list.Unlink(r);
    m_list.PushFront(r);
    return r;
  }
  DropRecord(r);
  return nullptr;
}

int CGridDataFileCache::ReadData(tagGridDataRecord* r) {
  if (r->length < 1) return 0;
  if (!m_dataFile.Open(m_strDataPath, CVFile::kReadWrite)) return 0;
  const int fileBlocks = m_dataFile.GetLength() / kBlockSize;
  const int64_t length = r->length;
  const int64_t maxLinks = GridBlocksFor(length);
  // A value longer than the file's blocks can hold is never allocated.
  if (maxLinks > fileBlocks - 1) {
    m_dataFile.Close();
    return 0;
  }
  auto* value = static_cast<unsigned char*>(CVMem::Allocate(r->length, __FILE__, __LINE__));
  if (!value) {
    m_dataFile.Close();
    return 0;
  }
  unsigned char keyBytes[kGridKeyBytes];
  GridKeyToBytes(r->key, keyBytes);
  int64_t block = static_cast<int64_t>(r->firstBlock);
  int64_t done = 0;
  bool ok = false;
  std::unordered_set<int64_t> visited;
  for (int64_t links = 1; links <= maxLinks; ++links) {
    // A block met twice is a loop, even within the value's block count.
    if (!IsUsableBlock(block, fileBlocks) || !visited.insert(block).second) break;
    m_dataFile.Seek(static_cast<int>(block * kBlockSize), CVFile::kSeekBegin);
    if (m_dataFile.Read(m_pBlock, kBlockSize) != kBlockSize) break;
    const bool first = links == 1;
    // A first block of another value (or a freed one) is stale; a following
    // block that starts a value is another value's.
    if (first && (GridLe32(m_pBlock) != static_cast<uint32_t>(length) || std::memcmp(m_pBlock + 8, keyBytes, kGridKeyBytes) != 0)) {
      break;
    }
    if (!first && GridLe32(m_pBlock) != 0) break;
    const int header = first ? kFirstHeader : kNextHeader;
    // The last block is filled only in part: a value of 5000 bytes takes 3 blocks, with 1976, 2040
    // and 984 bytes.
    const int64_t n = std::min<int64_t>(kBlockSize - header, length - done);
    std::memcpy(value + done, m_pBlock + header, static_cast<size_t>(n));
    done += n;
    if (done == length) {
      ok = true;
      break;
    }
    const int32_t next = static_cast<int32_t>(GridLe32(m_pBlock + 4));
    if (next == -1) break;  // the chain ends before the value does
    block = next;
  }
  m_dataFile.Close();
  if (!ok) {
    CVMem::Deallocate(value);
    return 0;
  }
  r->data = value;
  return 1;
}

// The data file must be open, and the record must still have its key, length and first block,
// because ChainBlocks matches them against the block heads.
int CGridDataFileCache::FreeChain(tagGridDataRecord* r, CVArray<unsigned int>& list) {
  std::vector<uint32_t> chain;
  // Only the blocks that are this value's: a chain damaged into another
  // value's blocks, or into free ones, frees none of those.
  const int read = ChainBlocks(*r, m_dataFile.GetLength() / kBlockSize, chain);
  r->firstBlock = 0;
  if (chain.empty()) return read;
  const unsigned char zero[4] = {};
  // A stored length is at least 1, so a length word of 0 makes the freed value unreadable for a
  // record that still points here.
  m_dataFile.Seek(static_cast<int>(int64_t(chain[0]) * kBlockSize), CVFile::kSeekBegin);
  m_dataFile.Write(zero, 4);
  for (uint32_t b : chain) list.Add(b);
  return read;
}

// Brings the free list up to at least n numbers. After the back record's value it uses free
// blocks, then numbers past the file up to the limit, then evicted values from the back of the
// list. Evicted records need no relinking: eviction runs from the back, so they stay behind those
// in use.
int CGridDataFileCache::AllocBlocks(int n) {
  CVArray<unsigned int> gathered;
  auto have = [&] { return gathered.GetSize() + m_freeBlocks.GetSize(); };
  auto evict = [&](tagGridDataRecord* r) {
    // The chain is freed while the record still has its key; with the key cleared, no block would
    // match and none would be freed.
    FreeChain(r, gathered);
    m_map.RemoveKey(r->key);
    std::memset(r->key, 0, sizeof r->key);
    if (m_nUsed > 0) --m_nUsed;
  };
  // The record the insert will take gives up its value first.
  if (m_list.back && m_list.back->firstBlock) evict(m_list.back);
  const int fileBlocks = m_dataFile.GetLength() / kBlockSize;
  if (fileBlocks < 1) {
    m_freeBlocks.Append(gathered);
    return 0;
  }
  // New numbers start past the file and past any number already free.
  int64_t firstNew = fileBlocks;
  for (int i = 0; i < m_freeBlocks.GetSize(); ++i) firstNew = std::max<int64_t>(firstNew, int64_t(m_freeBlocks[i]) + 1);
  for (int i = 0; i < gathered.GetSize(); ++i) firstNew = std::max<int64_t>(firstNew, int64_t(gathered[i]) + 1);
  // With blocks 0 to 4 in the file, block 3 free and n = 3, this adds 5 and 6. New numbers are
  // added only while fewer than n are at hand and stand before those evicted below, so they are
  // all among the first n that WriteData uses.
  for (int64_t b = firstNew; have() < n && b < m_nBlockLimit; ++b) gathered.Add(static_cast<unsigned int>(b));
  for (tagGridDataRecord* r = m_list.back; r && have() < n; r = r->prev) {
    if (r->firstBlock) evict(r);
  }
  const bool ok = have() >= n;
  if (!ok) {
    // Numbers never written stay out of the list, so they are not handed
    // out twice by a later allocation.
    for (int i = gathered.GetSize() - 1; i >= 0; --i) {
      // Running from the end keeps the indexes still to be visited valid after a removal. Blocks
      // of evicted values lie below firstNew and stay free, although the request fails.
      if (gathered[i] >= static_cast<unsigned int>(firstNew)) gathered.RemoveAt(i);
    }
  }
  m_freeBlocks.Append(gathered);
  return ok ? 1 : 0;
}

int CGridDataFileCache::WriteData(tagGridDataRecord* out, const void* data, int length, const unsigned short* key) {
  if (!m_dataFile.Open(m_strDataPath, CVFile::kReadWrite)) {
    if (!m_strDataPath.IsEmpty()) {
      CVString path = m_strDataPath;
      path.Replace('\\', '/');
      const int slash = path.ReverseFind('/');
      if (slash >= 0 && slash != path.GetLength() - 1) {
        CVString folder = path.Left(slash + 1);
        if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
      }
      // The data file could not be opened, so the cache starts over with empty files. The current
      // value is not stored; a later Insert can use the new files.
      Reset();
    }
    return 0;
  }
  const int64_t n = GridBlocksFor(length);
  // Block 0 is reserved: a value needing every block there is cannot fit,
  // and nothing is evicted for it.
  if (length < 1 || !data || n > int64_t(m_nBlockLimit) - 1 || !AllocBlocks(static_cast<int>(n))) {
    m_dataFile.Close();
    return 0;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  int64_t done = 0;
  for (int i = 0; i < n; ++i) {
    // The first n free numbers become the chain in list order. For the list 3, 5, 6 and n = 3,
    // block 3 names 5, block 5 names 6, and block 6 holds -1 as the end.
    const unsigned int block = m_freeBlocks[i];
    const int32_t next = i + 1 < n ? static_cast<int32_t>(m_freeBlocks[i + 1]) : -1;
    // Also sets the length word to 0, the mark of a following block, and blanks the rest of a last
    // block that is not full.
    std::memset(m_pBlock, 0, kBlockSize);
    GridPutLe32(m_pBlock + 4, static_cast<uint32_t>(next));
    int header = kNextHeader;
    if (i == 0) {
      GridPutLe32(m_pBlock, static_cast<uint32_t>(length));
      GridKeyToBytes(key, m_pBlock + 8);
      header = kFirstHeader;
    }
    const int64_t part = std::min<int64_t>(kBlockSize - header, length - done);
    std::memcpy(m_pBlock + header, bytes + done, static_cast<size_t>(part));
    done += part;
    m_dataFile.Seek(static_cast<int>(int64_t(block) * kBlockSize), CVFile::kSeekBegin);
    if (m_dataFile.Write(m_pBlock, kBlockSize) != kBlockSize) {
      m_dataFile.Close();
      return 0;
    }
  }
  out->firstBlock = m_freeBlocks[0];
  m_dataFile.Close();
  // The numbers leave the free list only after the whole chain is written, so a failed write above
  // returns with them still free.
  m_freeBlocks.RemoveAt(0, static_cast<int>(n));
  return 1;
}

int CGridDataFileCache::Insert(const CVString& key, const tagGridDataRecord& value) {
  CVMutexGuard g(m_lock);
  if (!m_pRecords) return 0;
  unsigned short units[tagGridDataRecord::kKeyUnits];
  GridKeyUnits(key, units);
  if (units[0] == 0) return 0;
  void* found = nullptr;
  if (m_map.Lookup(units, found)) return 1;
  // The result goes into a temporary record, because making room can evict records, among them the
  // one at the back that is taken below.
  tagGridDataRecord written{};
  if (!WriteData(&written, value.data, value.length, units)) return 0;
  tagGridDataRecord* r = m_list.back;
  m_list.Unlink(r);
  m_list.PushFront(r);
  r->firstBlock = written.firstBlock;
  r->length = value.length;
  r->data = nullptr;
  std::memcpy(r->key, units, sizeof units);
  m_map.SetAt(r->key, r);
  m_nUsed = std::min(m_nUsed + 1, m_nCapacity);
  return 1;
}

void CGridDataFileCache::Remove(const CVString& key) {
  CVMutexGuard g(m_lock);
  if (!m_pRecords) return;
  unsigned short units[tagGridDataRecord::kKeyUnits];
  GridKeyUnits(key, units);
  void* found = nullptr;
  if (!m_map.Lookup(units, found)) return;
  auto* r = static_cast<tagGridDataRecord*>(found);
  // RemoveKey works with the local copy. The record's own key stays until FreeChain has compared
  // it with the first block, and is cleared last.
  m_map.RemoveKey(units);
  if (m_nUsed > 0) --m_nUsed;
  m_list.Unlink(r);
  m_list.PushBack(r);
  if (m_dataFile.Open(m_strDataPath, CVFile::kReadWrite)) {
    if (r->firstBlock) {
      CVArray<unsigned int> freed;
      FreeChain(r, freed);
      m_freeBlocks.Append(freed);
    }
    m_dataFile.Close();
  }
  std::memset(r->key, 0, sizeof r->key);
}

int CGridDataFileCache::Contains(const CVString& key) {
  CVMutexGuard g(m_lock);
  unsigned short units[tagGridDataRecord::kKeyUnits];
  GridKeyUnits(key, units);
  void* found = nullptr;
  return m_map.Lookup(units, found) ? 1 : 0;
}

int CGridDataFileCache::GetKeys(CVArray<CVString>& out) {
  CVMutexGuard g(m_lock);
  if (out.GetSize() != 0) return 0;
  // The records in use are the first m_nUsed of the list, so counting them off leaves out the free
  // ones behind.
  tagGridDataRecord* r = m_list.front;
  for (int i = 0; i < m_nUsed && r; ++i, r = r->next) out.Add(CVString(r->key));
  return out.GetSize() > 0 ? 1 : 0;
}

int CGridDataFileCache::GetFreeBlocks(CVArray<unsigned int>& out) {
  CVMutexGuard g(m_lock);
  out.RemoveAll();
  out.Append(m_freeBlocks);
  return out.GetSize();
}

namespace {
// Uses the handle when the file is open already and opens the path for a moment otherwise. A file
// that cannot be opened counts as 0 bytes.
int GridFileLength(CVFile& open, const CVString& path) {
  if (open.IsOpened()) return open.GetLength();
  CVFile f;
  return f.Open(path, CVFile::kRead) ? f.GetLength() : 0;
}
}  // namespace

int CGridDataFileCache::GetDataFileSize() {
  CVMutexGuard g(m_lock);
  return GridFileLength(m_dataFile, m_strDataPath);
}

int CGridDataFileCache::GetIndexFileSize() {
  CVMutexGuard g(m_lock);
  return GridFileLength(m_indexFile, m_strIndexPath);
}

}  // namespace _zenmo_framework
