// A text-keyed map filled from outside input (labels of downloaded tiles):
// the map itself keeps its bucket function and so its walk order, while a
// lookup index beside it, hashed with the process's key, finds entries once
// the map is large. Keys picked to share one chain of the map then cost a
// chain walk only where the walk order needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VSeededHash.h"

namespace _zenmo_vi {

class CVIndexedMapStringToPtr : private CVMapStringToPtr {
  typedef CVMapStringToPtr Map;

 public:
  // A chain this long (walked by an insertion, or left by a rehash) brings
  // the index in; spread keys rarely make one of 8 in a grown map.
  static constexpr int kLongChain = 16;

  explicit CVIndexedMapStringToPtr(int blockSize = 10) : Map(blockSize) {}
  CVIndexedMapStringToPtr(const CVIndexedMapStringToPtr&) = delete;
  CVIndexedMapStringToPtr& operator=(const CVIndexedMapStringToPtr&) = delete;
  ~CVIndexedMapStringToPtr() override = default;

  using Map::GetCount;
  using Map::GetHashTableSize;
  using Map::GetNextAssoc;
  using Map::GetStartPosition;
  using Map::InitHashTable;
  using Map::IsEmpty;

  bool HasIndex() const { return m_pIndex != nullptr; }

  bool Lookup(const unsigned short* key, void*& value) const {
    if (key == nullptr) return false;
    const CAssoc* a = FindNode(key);
    if (a == nullptr) return false;
    value = a->value;
    return true;
  }

  // False when the entry could not be made (null key or no memory).
  bool SetAt(const unsigned short* key, void* value) {
    if (key == nullptr) return false;
    int walked = 0;
    if (CAssoc* a = FindNode(key, &walked)) {
      a->value = value;
      return true;
    }
    // Absent: made at the head of its chain, where the map would make it.
    CAssoc* a = NewNode(key, VStringKeyTraits::Hash(key));
    if (a == nullptr) return false;
    a->value = value;
    if (m_pIndex) {
      try {
        m_pIndex->emplace(View(a->key.GetString()), a);
      } catch (const std::bad_alloc&) {
        m_pIndex.reset();
        m_nRetryFrom = 2 * GetCount();
      }
    } else if (walked >= kLongChain) {
      BuildIndex();
    }
    return true;
  }

  // As the map's own; a rehash may gather chains into a long one.
  void GrowToFit() {
    const uint32_t size = GetHashTableSize();
    Map::GrowToFit();
    if (m_pIndex || size == GetHashTableSize() || m_pHashTable == nullptr) return;
    for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
      int n = 0;
      for (const CAssoc* a = m_pHashTable[b]; a != nullptr && n < kLongChain; a = a->pNext) ++n;
      if (n >= kLongChain) {
        BuildIndex();
        return;
      }
    }
  }

  bool RemoveKey(const unsigned short* key) {
    if (key == nullptr) return false;
    if (!m_pIndex) {
      const bool removed = Map::RemoveKey(key);
      if (GetCount() == 0) m_nRetryFrom = 0;
      return removed;
    }
    const auto it = m_pIndex->find(View(key));
    if (it == m_pIndex->end()) return false;
    CAssoc* a = it->second;
    m_pIndex->erase(it);
    RemoveNode(a);
    if (GetCount() == 0) {
      m_pIndex.reset();
      m_nRetryFrom = 0;
    }
    return true;
  }

  void RemoveAll() {
    m_pIndex.reset();
    m_nRetryFrom = 0;
    Map::RemoveAll();
  }

 private:
  typedef std::unordered_map<std::u16string_view, CAssoc*, VSeededU16Hash> Index;

  static std::u16string_view View(const unsigned short* text) {
    return text != nullptr ? std::u16string_view(reinterpret_cast<const char16_t*>(text)) : std::u16string_view();
  }

  // Without the index, *walked counts the chain nodes passed.
  CAssoc* FindNode(const unsigned short* key, int* walked = nullptr) const {
    if (m_pIndex) {
      const auto it = m_pIndex->find(View(key));
      return it != m_pIndex->end() ? it->second : nullptr;
    }
    if (m_pHashTable == nullptr) return nullptr;
    const uint64_t h = VStringKeyTraits::Hash(key);
    int n = 0;
    for (CAssoc* a = m_pHashTable[BucketOf(h)]; a != nullptr; a = a->pNext, ++n) {
      if (Matches(a, h, key)) return a;
    }
    if (walked != nullptr) *walked = n;
    return nullptr;
  }

  // Without memory for it, lookups walk the chains as without an index; it
  // is tried again once the map has doubled.
  void BuildIndex() {
    if (GetCount() < m_nRetryFrom) return;
    try {
      auto index = std::make_unique<Index>();
      index->reserve(static_cast<size_t>(GetCount()));
      for (uint32_t b = 0; b < m_nHashTableSize; ++b) {
        for (CAssoc* a = m_pHashTable[b]; a != nullptr; a = a->pNext) index->emplace(View(a->key.GetString()), a);
      }
      m_pIndex = std::move(index);
    } catch (const std::bad_alloc&) {
      m_pIndex.reset();
      m_nRetryFrom = 2 * GetCount();
    }
  }

  // The views point at the map's own key texts: a node keeps its key until
  // it is removed, and its address through a rehash.
  std::unique_ptr<Index> m_pIndex;
  int m_nRetryFrom = 0;
};

}  // namespace _zenmo_vi
