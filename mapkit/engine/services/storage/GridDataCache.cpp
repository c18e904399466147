/*
 * Keeps blocks of bytes by key in a fixed pool of memory records, with an optional file cache
 * behind it. A hash map leads from key to record, and a linked list holds the whole pool with the
 * most recently used record in front and the next one to reuse at the back. A memory miss is tried
 * in the file cache, and a value found there moves into memory. Callers receive their own CVMem
 * copies, never the pool's buffers. TearDown, Lookup, InsertMemory and LoadInto expect m_lock to
 * be held, and values can be stored or read only after Init has succeeded.
 */
#include "mapkit/engine/services/storage/GridDataCache.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMem;
using _zenmo_vi::CVMutexGuard;

namespace {
// Null, empty and negative-length input gives null, so an empty value cannot be cached.
void* CopyGridValue(const void* data, int length) {
  if (!data || length <= 0) return nullptr;
  void* p = CVMem::Allocate(length, __FILE__, __LINE__);
  if (p) std::memcpy(p, data, static_cast<size_t>(length));
  return p;
}
}  // namespace

CGridDataCache::CGridDataCache() { m_lock.Create(); }

CGridDataCache::~CGridDataCache() {
  CVMutexGuard g(m_lock);
  TearDown();
}

void CGridDataCache::TearDown() {
  if (m_pRecords) {
    for (int i = 0; i < m_nCapacity; ++i) CVMem::Deallocate(m_pRecords[i].data);
    delete[] m_pRecords;
  }
  m_pRecords = nullptr;
  // The map and the list hold raw pointers into the deleted array, so both are emptied with it.
  m_map.RemoveAll();
  delete m_pFileCache;  // flushes its index
  m_pFileCache = nullptr;
  m_list.front = m_list.back = nullptr;
  m_nCapacity = 0;
  m_bInit = 0;
}

int CGridDataCache::Init(const CVString& indexPath, const CVString& dataPath, int capacity, int fileRecords,
                         int fileBytes) {
  if (capacity < 0 || fileRecords < 0) return 0;
  // Memory gets at least two records. A file count of 1 becomes 2, while 0 stays 0 and means no
  // file cache.
  if (capacity < 2) capacity = 2;
  if (fileRecords == 1) fileRecords = 2;
  CVMutexGuard g(m_lock);
  if (m_bInit || m_pRecords) TearDown();
  // The parentheses zero the records; key[0] equal to 0 marks a free one.
  m_pRecords = new (std::nothrow) tagGridDataRecord[capacity]();
  if (!m_pRecords) return 0;
  m_nCapacity = capacity;
  m_map.RemoveAll();
  m_map.InitHashTable(static_cast<uint32_t>(capacity));
  if (fileBytes >= 1 && fileRecords >= 1) {
    m_pFileCache = new (std::nothrow) CGridDataFileCache();
    // A file cache that cannot start is dropped, and Init still succeeds with memory alone.
    if (m_pFileCache && !m_pFileCache->Init(indexPath, dataPath, fileRecords, fileBytes)) {
      delete m_pFileCache;
      m_pFileCache = nullptr;
    }
  }
  m_list.LinkInOrder(m_pRecords, m_nCapacity);
  m_bInit = 1;
  return 1;
}

tagGridDataRecord* CGridDataCache::Lookup(const unsigned short* key) {
  void* found = nullptr;
  if (!m_map.Lookup(key, found)) return nullptr;
  auto* r = static_cast<tagGridDataRecord*>(found);
  m_list.Unlink(r);
  m_list.PushFront(r);
  return r;
}

// Takes over value in every case: it is either stored in a record or freed here, so the caller
// must not touch it afterwards.
void CGridDataCache::InsertMemory(const unsigned short* key, void* value, int length) {
  void* found = nullptr;
  if (m_nCapacity == 0 || !m_list.back || m_map.Lookup(key, found)) {
    CVMem::Deallocate(value);
    return;
  }
  // With two records listed B, A, inserting C reuses A's record and leaves C, B. Had A been looked
  // up just before, B would go instead.
  tagGridDataRecord* r = m_list.back;
  if (r->key[0] != 0) {
    CVMem::Deallocate(r->data);
    // The old key must leave the map before it is overwritten below, or it would still lead to
    // this record.
    m_map.RemoveKey(r->key);
  }
  m_list.Unlink(r);
  m_list.PushFront(r);
  r->data = value;
  r->length = length;
  std::memcpy(r->key, key, sizeof r->key);
  m_map.SetAt(r->key, r);
}

int CGridDataCache::Put(const CVString& key, const void* data, int length, bool toFile) {
  CVMutexGuard g(m_lock);
  if (!m_bInit) return 0;
  tagGridDataRecord k{};
  GridDataSetKey(k, key);
  // An empty key would look like a free record, so it is refused.
  if (k.key[0] == 0) return 0;
  void* copy = CopyGridValue(data, length);
  if (!copy) return 0;
  InsertMemory(k.key, copy, length);
  if (toFile && m_pFileCache) {
    tagGridDataRecord value{};
    // The file cache gets the caller's bytes because InsertMemory may already have freed the copy.
    value.data = const_cast<void*>(data);
    value.length = length;
    return m_pFileCache->Insert(key, value);
  }
  return 1;
}

void* CGridDataCache::LoadInto(const CVString& key, int* length) {
  tagGridDataRecord k{};
  GridDataSetKey(k, key);
  if (tagGridDataRecord* r = Lookup(k.key)) {
    void* copy = CopyGridValue(r->data, r->length);
    if (copy) *length = r->length;
    return copy;
  }
  if (m_pFileCache) {
    if (tagGridDataRecord* f = m_pFileCache->Load(key)) {
      void* value = f->data;
      const int n = f->length;
      // Clearing the pointer takes the buffer away from the file cache's record, since
      // InsertMemory will keep or free it.
      f->data = nullptr;
      // Copied before the insert, which may free value.
      void* copy = CopyGridValue(value, n);
      InsertMemory(k.key, value, n);
      if (copy) *length = n;
      return copy;
    }
  }
  return nullptr;
}

void* CGridDataCache::Get(const CVString& key, int* length) {
  if (length) *length = 0;
  if (key.IsEmpty() || !length) return nullptr;
  CVMutexGuard g(m_lock);
  if (!m_bInit) return nullptr;
  return LoadInto(key, length);
}

int CGridDataCache::Exists(const CVString& key) {
  CVMutexGuard g(m_lock);
  if (!m_bInit) return 0;
  tagGridDataRecord k{};
  GridDataSetKey(k, key);
  void* found = nullptr;
  // Asks the map directly, so a mere check does not change the order of reuse.
  if (m_map.Lookup(k.key, found)) return 1;
  return m_pFileCache ? m_pFileCache->Contains(key) : 0;
}

void CGridDataCache::Remove(const CVString& key, bool fromFile) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_lock);
  if (!m_bInit) return;
  tagGridDataRecord k{};
  GridDataSetKey(k, key);
  if (tagGridDataRecord* r = Lookup(k.key)) {
    CVMem::Deallocate(r->data);
    r->data = nullptr;
    r->length = 0;
    m_map.RemoveKey(k.key);
    // The zeroed key marks the record free, and its place at the back means it is reused before a
    // live record is evicted.
    std::memset(r->key, 0, sizeof r->key);
    m_list.Unlink(r);
    m_list.PushBack(r);
  }
  if (fromFile && m_pFileCache) m_pFileCache->Remove(key);
}

int CGridDataCache::Clear() {
  CVMutexGuard g(m_lock);
  if (m_nCapacity > 0 && m_pRecords) {
    m_map.RemoveAll();
    for (int i = 0; i < m_nCapacity; ++i) CVMem::Deallocate(m_pRecords[i].data);
    // The values are freed first because this wipes their pointers. It wipes the links too, so the
    // list is rebuilt next.
    std::memset(static_cast<void*>(m_pRecords), 0, sizeof(tagGridDataRecord) * m_nCapacity);
    m_list.LinkInOrder(m_pRecords, m_nCapacity);
    if (m_pFileCache) m_pFileCache->Reset();
  }
  return 1;
}

int CGridDataCache::GetAllKeys(CVArray<CVString>& out) {
  CVMutexGuard g(m_lock);
  const int n = m_map.GetCount();
  int fileResult = 0;
  if (m_pFileCache && m_pFileCache->GetCount() > 0) fileResult = m_pFileCache->GetKeys(out);
  tagGridDataRecord* r = m_list.front;
  // Live records stand before free ones in the list, so with 5 records and 2 keys the first two
  // steps find both.
  for (int i = 0; i < n && r; ++i, r = r->next) {
    const CVString key(r->key);
    // The file cache has already added this key, so it is skipped to avoid a duplicate.
    if (m_pFileCache && m_pFileCache->Contains(key)) continue;
    out.Add(key);
  }
  return n > 0 ? 1 : fileResult;
}

int CGridDataCache::GetFileSize() {
  CVMutexGuard g(m_lock);
  return m_pFileCache ? m_pFileCache->GetDataFileSize() : 0;
}

CVString CGridDataCache::TileKey(int a, int b, int c) {
  char text[48];
  // Tile 3, 5, -1 gives "/3_5_-1". Three 32-bit numbers of up to 11 characters, the separators and
  // the terminator need 37 bytes at most.
  std::snprintf(text, sizeof text, "/%d_%d_%d", a, b, c);
  return CVString(text);
}

void CGridDataCache::GetTiles(CVArray<tagGridTile>& tiles) {
  CVMutexGuard g(m_lock);
  if (!m_bInit) return;
  for (int i = 0; i < tiles.GetSize(); ++i) {
    tagGridTile& t = tiles[i];
    int length = 0;
    // The whole batch runs under the lock taken above. The buffer now belongs to whoever holds the
    // tile.
    void* value = LoadInto(TileKey(t.a, t.b, t.c), &length);
    if (value) {
      t.data = value;
      t.length = length;
    } else if (m_pFileCache) {
      // A miss clears the tile only when there is a file cache; with memory alone its fields stay
      // as the caller set them.
      t.data = nullptr;
      t.length = 0;
    }
  }
}

int CGridDataCache::PutTiles(const CVArray<tagGridTile>& tiles, bool toFile) {
  CVMutexGuard g(m_lock);
  if (!m_bInit) return 0;
  int result = 1;
  for (int i = 0; i < tiles.GetSize(); ++i) {
    const tagGridTile& t = tiles[i];
    const CVString key = TileKey(t.a, t.b, t.c);
    tagGridDataRecord k{};
    GridDataSetKey(k, key);
    // A tile without bytes adds nothing to memory.
    if (void* copy = CopyGridValue(t.data, t.length)) InsertMemory(k.key, copy, t.length);
    if (toFile && m_pFileCache) {
      tagGridDataRecord value{};
      value.data = t.data;
      value.length = t.length;
      result = m_pFileCache->Insert(key, value);
    }
  }
  return result;
}

// Takes no lock itself, because Remove does.
void CGridDataCache::RemoveTile(const tagGridTile& tile, bool fromFile) { Remove(TileKey(tile.a, tile.b, tile.c), fromFile); }

int CGridDataCache::GetIndexFileSize() {
  CVMutexGuard g(m_lock);
  return m_pFileCache ? m_pFileCache->GetIndexFileSize() : 0;
}

}  // namespace _zenmo_framework
