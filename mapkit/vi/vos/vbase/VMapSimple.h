// Hash maps of the base library: chains in a fixed bucket array, nodes carved
// from blocks and recycled through a free list, no rehashing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

// A bucket count for a table sized from a list of outside input (an answer,
// a downloaded file): a prime at least wanted and below about 1.5 x wanted,
// drawn at random from a generator seeded once per process. The bucket
// functions are fixed, so keys can be picked to share one bucket under the
// size a list length gives; under a size the sender cannot know they spread.
// wanted is taken at most 0x7fffffff (itself prime).
uint32_t VSpreadTableSize(uint64_t wanted);

// A value drawn once per process from the same generator.
uint64_t VHashSeed();

// The hash of a std::unordered_map keyed by integers from outside input:
// the key mixed with the process's seed, so that no input can know which
// keys share a bucket (the library's own hash of an integer is the integer).
struct VSeededHash {
  size_t operator()(uint64_t key) const {
    uint64_t z = key ^ VHashSeed();
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<size_t>(z ^ (z >> 31));
  }
};

// Key rules of one map class: how a lookup key finds its bucket, matches a
// stored key and is stored.
struct VStringKeyTraits {
  // Nodes keep the key's hash: a chain walk compares texts only on equal
  // hashes (keys that share long prefixes are common).
  static constexpr bool kHashInNode = true;
  typedef CVString Stored;
  typedef const unsigned short* Arg;
  static bool IsNull(Arg key) { return key == nullptr; }
  static uint64_t Hash(Arg key) {
    uint32_t h = 0;
    if (key != nullptr) {
      for (const unsigned short* p = key; *p != 0; ++p) h = h * 33 + *p;
    }
    return h;
  }
  static bool Equal(const CVString& stored, Arg key) { return stored.Compare(key) == 0; }
  static void Store(CVString& stored, Arg key) { stored = key; }
  static Arg ArgOf(const CVString& stored) { return stored.GetString(); }
};

template <class KEY, unsigned long long MASK>
struct VIntKeyTraits {
  static constexpr bool kHashInNode = false;
  typedef KEY Stored;
  typedef KEY Arg;
  static bool IsNull(Arg) { return false; }
  static uint64_t Hash(Arg key) { return (static_cast<uint64_t>(key) >> 4) & MASK; }
  static bool Equal(const KEY& stored, Arg key) { return stored == key; }
  static void Store(KEY& stored, Arg key) { stored = key; }
  static Arg ArgOf(const KEY& stored) { return stored; }
};

struct VPtrKeyTraits {
  static constexpr bool kHashInNode = false;
  typedef void* Stored;
  typedef void* Arg;
  static bool IsNull(Arg) { return false; }
  static uint64_t Hash(Arg key) { return (reinterpret_cast<uintptr_t>(key) >> 4) & 0x0FFFFFFFu; }
  static bool Equal(void* stored, Arg key) { return stored == key; }
  static void Store(void*& stored, Arg key) { stored = key; }
  static Arg ArgOf(void* stored) { return stored; }
};

// The shared machinery of every map class. HASH is the width of the hash
// table size (32 bits in the fixed classes, 64 in the template).
template <class TRAITS, class VALUE, class ARG_VALUE, class HASH>
class CVMapCore {
 public:
  typedef typename TRAITS::Arg ArgKey;
  typedef typename TRAITS::Stored StoredKey;

  explicit CVMapCore(int blockSize = 10) : m_nBlockSize(blockSize) {}
  CVMapCore(const CVMapCore&) = delete;
  CVMapCore& operator=(const CVMapCore&) = delete;
  virtual ~CVMapCore() { RemoveAll(); }

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  HASH GetHashTableSize() const { return m_nHashTableSize; }

  void InitHashTable(HASH size, bool allocNow = true) {
    if (m_pHashTable != nullptr) {
      VDelete(m_pHashTable);
      m_pHashTable = nullptr;
    }
    if (allocNow && size > 0 && size <= 0x7fffffffu) {
      m_pHashTable = VNew<CAssoc*>(static_cast<int>(size), __FILE__, __LINE__);
      if (m_pHashTable != nullptr) {
        for (HASH i = 0; i < size; ++i) m_pHashTable[i] = nullptr;
      }
    }
    m_nHashTableSize = size;
  }

  // Spreads the entries over size buckets; the nodes stay where they are,
  // so values and keys keep their addresses. For a map that outgrows the
  // size it was made with (the table never grows by itself). False when the
  // new table cannot be had; the map is unchanged then.
  bool Rehash(HASH size) {
    if (size == 0 || size > 0x7fffffffu) return false;
    if (m_pHashTable == nullptr) {
      m_nHashTableSize = size;
      return true;
    }
    CAssoc** fresh = VNew<CAssoc*>(static_cast<int>(size), __FILE__, __LINE__);
    if (fresh == nullptr) return false;
    for (HASH i = 0; i < size; ++i) fresh[i] = nullptr;
    for (HASH b = 0; b < m_nHashTableSize; ++b) {
      for (CAssoc* a = m_pHashTable[b]; a != nullptr;) {
        CAssoc* next = a->pNext;
        const uint64_t h = TRAITS::kHashInNode ? a->nKeyHash : TRAITS::Hash(TRAITS::ArgOf(a->key));
        const HASH to = static_cast<HASH>(h % size);
        a->nHashValue = to;
        a->pNext = fresh[to];
        fresh[to] = a;
        a = next;
      }
    }
    VDelete(m_pHashTable);
    m_pHashTable = fresh;
    m_nHashTableSize = size;
    return true;
  }

  // For a map that may hold many more entries than it was sized for: once
  // the entries outnumber the buckets twice, spreads them over twice their
  // number (lookups stay a few compares; growth is geometric).
  void GrowToFit() {
    if (static_cast<uint64_t>(m_nCount) > 2 * static_cast<uint64_t>(m_nHashTableSize))
      Rehash(static_cast<HASH>(2 * static_cast<uint64_t>(m_nCount) + 1));
  }

  // Sizes the table of a map about to take count entries from outside input
  // (VSpreadTableSize); a table already that large is left alone. False when
  // the new table cannot be had; the map is unchanged then.
  bool SpreadFor(uint64_t count) {
    if (count <= static_cast<uint64_t>(m_nHashTableSize)) return true;
    return Rehash(static_cast<HASH>(VSpreadTableSize(count)));
  }

  void RemoveAll() {
    if (m_pHashTable != nullptr) {
      if constexpr (!VIsPlainElement<StoredKey> || !VIsPlainElement<VALUE>) {
        for (HASH b = 0; b < m_nHashTableSize; ++b) {
          for (CAssoc* a = m_pHashTable[b]; a != nullptr; a = a->pNext) DestroyAssoc(a);
        }
      }
      VDelete(m_pHashTable);
      m_pHashTable = nullptr;
    }
    m_nCount = 0;
    m_pFreeList = nullptr;
    CVPlex::FreeDataChain(m_pBlocks);
    m_pBlocks = nullptr;
  }

  bool Lookup(ArgKey key, VALUE& value) const {
    if (TRAITS::IsNull(key)) return false;
    const CAssoc* a = Find(key);
    if (a == nullptr) return false;
    value = a->value;
    return true;
  }

  // A reference to the value slot of key, the entry made when absent. Throws
  // std::bad_alloc when the bucket array or a node block cannot be had: there
  // is no slot to return.
  VALUE& operator[](ArgKey key) {
    VALUE* slot = Slot(key);
    if (slot == nullptr) throw std::bad_alloc();
    return *slot;
  }

  // For a key the caller knows is absent (a map filled from distinct keys):
  // the entry is made where SetAt would make it, without walking its chain
  // first. False when it could not be made (null key or no memory).
  bool SetAtAbsent(ArgKey key, ARG_VALUE value) {
    VALUE* slot = AddAbsent(key);
    if (slot == nullptr) return false;
    *slot = value;
    return true;
  }

  // The same, handing back the new entry's value slot (a zero value), or
  // null. The slot stays put until the entry is removed.
  VALUE* AddAbsent(ArgKey key) {
    if (TRAITS::IsNull(key)) return nullptr;
    return NewSlot(key, TRAITS::Hash(key));
  }

  // False when the entry could not be made (null key or no memory).
  bool SetAt(ArgKey key, ARG_VALUE value) {
    if (TRAITS::IsNull(key)) return false;
    VALUE* slot = Slot(key);
    if (slot == nullptr) return false;
    *slot = value;
    return true;
  }

  bool RemoveKey(ArgKey key) {
    if (m_pHashTable == nullptr || TRAITS::IsNull(key)) return false;
    const uint64_t h = TRAITS::Hash(key);
    CAssoc** link = &m_pHashTable[BucketOf(h)];
    for (CAssoc* a = *link; a != nullptr; link = &a->pNext, a = a->pNext) {
      if (Matches(a, h, key)) {
        *link = a->pNext;
        FreeAssoc(a);
        return true;
      }
    }
    return false;
  }

  POSITION GetStartPosition() const {
    return m_nCount > 0 ? reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)) : nullptr;
  }

  void GetNextAssoc(POSITION& pos, StoredKey& key, VALUE& value) const {
    const CAssoc* a = NextAssoc(pos);
    key = a->key;
    value = a->value;
  }

 protected:
  struct CAssoc {
    CAssoc* pNext;
    HASH nHashValue;    // the bucket the node sits in
    uint32_t nKeyHash;  // TRAITS::Hash of the key, kept where kHashInNode
    StoredKey key;
    VALUE value;
  };

  HASH BucketOf(uint64_t hash) const { return static_cast<HASH>(hash % m_nHashTableSize); }

  static bool Matches(const CAssoc* a, uint64_t hash, ArgKey key) {
    if constexpr (TRAITS::kHashInNode) {
      if (a->nKeyHash != static_cast<uint32_t>(hash)) return false;
    }
    return TRAITS::Equal(a->key, key);
  }

  CAssoc* FindHashed(ArgKey key, uint64_t hash) const {
    if (m_pHashTable == nullptr || m_nHashTableSize == 0) return nullptr;
    for (CAssoc* a = m_pHashTable[BucketOf(hash)]; a != nullptr; a = a->pNext) {
      if (Matches(a, hash, key)) return a;
    }
    return nullptr;
  }

  CAssoc* Find(ArgKey key) const { return FindHashed(key, TRAITS::Hash(key)); }

  VALUE* Slot(ArgKey key) {
    const uint64_t h = TRAITS::Hash(key);
    if (CAssoc* a = FindHashed(key, h)) return &a->value;
    return NewSlot(key, h);
  }

  VALUE* NewSlot(ArgKey key, uint64_t h) {
    CAssoc* a = NewNode(key, h);
    return a != nullptr ? &a->value : nullptr;
  }

  // A new entry for an absent key, at the head of its chain; null when it
  // could not be made.
  CAssoc* NewNode(ArgKey key, uint64_t h) {
    if (m_pHashTable == nullptr) {
      InitHashTable(m_nHashTableSize, true);
      if (m_pHashTable == nullptr) return nullptr;
    }
    const HASH bucket = BucketOf(h);
    CAssoc* a = NewAssoc();
    if (a == nullptr) return nullptr;
    TRAITS::Store(a->key, key);
    a->nKeyHash = static_cast<uint32_t>(h);
    a->nHashValue = bucket;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a;
  }

  // Removes an entry already found: its chain is walked by node address,
  // without comparing keys.
  void RemoveNode(CAssoc* node) {
    for (CAssoc** link = &m_pHashTable[node->nHashValue]; *link != nullptr; link = &(*link)->pNext) {
      if (*link == node) {
        *link = node->pNext;
        FreeAssoc(node);
        return;
      }
    }
  }

  // Entry at pos; pos moves to the next entry or to null after the last.
  const CAssoc* NextAssoc(POSITION& pos) const {
    const CAssoc* a = reinterpret_cast<const CAssoc*>(pos);
    if (pos == reinterpret_cast<POSITION>(static_cast<intptr_t>(-1))) {
      a = nullptr;
      for (HASH b = 0; b < m_nHashTableSize && a == nullptr; ++b) a = m_pHashTable[b];
    }
    const CAssoc* next = a->pNext;
    for (HASH b = a->nHashValue + 1; next == nullptr && b < m_nHashTableSize; ++b) next = m_pHashTable[b];
    pos = reinterpret_cast<POSITION>(const_cast<CAssoc*>(next));
    return a;
  }

  CAssoc* NewAssoc() {
    if (m_pFreeList == nullptr) {
      CVPlex* block = CVPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CAssoc));
      if (block == nullptr) return nullptr;
      m_pFreeList = VThreadFreeNodes(block, m_nBlockSize, m_pFreeList);
    }
    CAssoc* a = m_pFreeList;
    m_pFreeList = a->pNext;
    ++m_nCount;
    VConstructElements(&a->key, 1);
    VConstructElements(&a->value, 1);
    return a;
  }

  static void DestroyAssoc(CAssoc* a) {
    VDestructElements(&a->key, 1);
    VDestructElements(&a->value, 1);
  }

  void FreeAssoc(CAssoc* a) {
    DestroyAssoc(a);
    a->pNext = m_pFreeList;
    m_pFreeList = a;
    if (--m_nCount == 0) RemoveAll();
  }

  CAssoc** m_pHashTable = nullptr;
  HASH m_nHashTableSize = 17;
  int m_nCount = 0;
  CAssoc* m_pFreeList = nullptr;
  int m_nBlockSize;
  CVPlex* m_pBlocks = nullptr;
};

// The string-keyed classes: keys are kept as CVString and looked up by their
// UTF-16 text.
template <class VALUE, class ARG_VALUE>
class CVMapStringTo : public CVMapCore<VStringKeyTraits, VALUE, ARG_VALUE, uint32_t> {
  typedef CVMapCore<VStringKeyTraits, VALUE, ARG_VALUE, uint32_t> Core;

 public:
  using Core::Core;
  using Core::GetNextAssoc;

  // True with a pointer to the map's own copy of the key text.
  bool LookupKey(const unsigned short* key, const unsigned short*& storedKey) const {
    if (key == nullptr) return false;
    const typename Core::CAssoc* a = Core::Find(key);
    if (a == nullptr) return false;
    storedKey = a->key.GetString();
    return true;
  }

  // The key as the map's own text (null for the empty key).
  void GetNextAssoc(POSITION& pos, const unsigned short*& key, VALUE& value) const {
    const typename Core::CAssoc* a = Core::NextAssoc(pos);
    key = a->key.GetString();
    value = a->value;
  }
};

class CVMapStringToPtr : public CVMapStringTo<void*, void*> {
 public:
  explicit CVMapStringToPtr(int blockSize = 10) : CVMapStringTo(blockSize) {}
  CVMapStringToPtr(const CVMapStringToPtr& other) : CVMapStringTo(10) { CopyFrom(other); }
  CVMapStringToPtr& operator=(const CVMapStringToPtr& other) {
    if (&other != this) {
      RemoveAll();
      CopyFrom(other);
    }
    return *this;
  }

 private:
  void CopyFrom(const CVMapStringToPtr& other);
};

class CVMapStringToString : public CVMapStringTo<CVString, const CVString&> {
 public:
  explicit CVMapStringToString(int blockSize = 10) : CVMapStringTo(blockSize) {}
};

class CVMapStringToInt : public CVMapStringTo<int, int> {
 public:
  explicit CVMapStringToInt(int blockSize = 10) : CVMapStringTo(blockSize) {}
};

class CVMapWordToPtr : public CVMapCore<VIntKeyTraits<unsigned short, ~0ull>, void*, void*, uint32_t> {
 public:
  explicit CVMapWordToPtr(int blockSize = 10) : CVMapCore(blockSize) {}
};

class CVMapPtrToPtr : public CVMapCore<VPtrKeyTraits, void*, void*, uint32_t> {
 public:
  explicit CVMapPtrToPtr(int blockSize = 10) : CVMapCore(blockSize) {}
  void* GetValueAt(void* key) const {
    void* value = nullptr;
    return Lookup(key, value) ? value : nullptr;
  }
};

// Integer-keyed classes whose key lookup writes the key back.
template <class KEY, unsigned long long MASK, class VALUE, class ARG_VALUE, class HASH>
class CVMapIntKeyed : public CVMapCore<VIntKeyTraits<KEY, MASK>, VALUE, ARG_VALUE, HASH> {
  typedef CVMapCore<VIntKeyTraits<KEY, MASK>, VALUE, ARG_VALUE, HASH> Core;

 public:
  using Core::Core;
  bool LookupKey(KEY key, KEY& storedKey) const {
    const typename Core::CAssoc* a = Core::Find(key);
    if (a == nullptr) return false;
    storedKey = a->key;
    return true;
  }
};

class CVMapDWordToString : public CVMapIntKeyed<unsigned long, 0x0FFFFFFFull, CVString, const CVString&, uint32_t> {
 public:
  explicit CVMapDWordToString(int blockSize = 10) : CVMapIntKeyed(blockSize) {}
};

class CVMapULongToULong : public CVMapIntKeyed<uint32_t, ~0ull, uint32_t, uint32_t, uint32_t> {
 public:
  explicit CVMapULongToULong(int blockSize = 10) : CVMapIntKeyed(blockSize) {}
};

// The template map: integer keys over their full width, 64-bit table size.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CVMap : public CVMapIntKeyed<KEY, ~0ull, VALUE, ARG_VALUE, uint64_t> {
 public:
  explicit CVMap(int blockSize = 10) : CVMapIntKeyed<KEY, ~0ull, VALUE, ARG_VALUE, uint64_t>(blockSize) {}
};

}  // namespace _zenmo_vi
