// Container templates of the base library: the growable array, the node
// blocks shared by the lists and hash maps, and the doubly linked list.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

// Opaque iteration position of the lists and maps.
struct __VPOSITION {};
typedef __VPOSITION* POSITION;

// Elements that own nothing are zero-filled and copied bytewise; all others
// are zero-filled, then constructed, and destroyed when they leave.
template <class TYPE>
inline constexpr bool VIsPlainElement = std::is_trivially_copyable_v<TYPE>;

template <class TYPE>
inline void VConstructElements(TYPE* elements, int count) {
  if (count <= 0) return;
  std::memset(static_cast<void*>(elements), 0, sizeof(TYPE) * static_cast<size_t>(count));
  if constexpr (!VIsPlainElement<TYPE>) {
    for (int i = 0; i < count; ++i) ::new (static_cast<void*>(elements + i)) TYPE();
  }
}

template <class TYPE>
inline void VDestructElements(TYPE* elements, int count) {
  if constexpr (!VIsPlainElement<TYPE>) {
    for (int i = 0; i < count; ++i) elements[i].~TYPE();
  } else {
    (void)elements;
    (void)count;
  }
}

// Bytes for count elements, or -1 when that does not fit the allocator's int.
template <class TYPE>
inline int VElementBytes(long long count) {
  long long bytes = count * static_cast<long long>(sizeof(TYPE));
  if (count < 0 || bytes > INT_MAX) return -1;
  return static_cast<int>(bytes);
}

// One block of list or map nodes: its byte size, the next block, then the
// nodes.
struct CVPlex {
  int64_t m_nBytes;
  CVPlex* pNext;

  void* data() { return this + 1; }

  // Allocates a block for nMax nodes of cbElement bytes and links it at the
  // head of the chain; null when the block cannot be had.
  static CVPlex* Create(CVPlex*& head, int nMax, int cbElement) {
    long long bytes = static_cast<long long>(sizeof(CVPlex)) + static_cast<long long>(nMax) * cbElement;
    if (nMax <= 0 || bytes > INT_MAX) return nullptr;
    auto* p = static_cast<CVPlex*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
    if (p == nullptr) return nullptr;
    p->m_nBytes = bytes;
    p->pNext = head;
    head = p;
    return p;
  }

  static void FreeDataChain(CVPlex* p) {
    while (p != nullptr) {
      CVPlex* next = p->pNext;
      CVMem::Deallocate(p);
      p = next;
    }
  }
};
static_assert(sizeof(CVPlex) == 16, "node blocks start with a 16-byte header");

// Threads a new block's nodes onto the free list so that they are taken in
// ascending address order. NODE has a `pNext` link.
template <class NODE>
inline NODE* VThreadFreeNodes(CVPlex* block, int count, NODE* freeList) {
  NODE* nodes = static_cast<NODE*>(block->data());
  for (int i = count - 1; i >= 0; --i) {
    nodes[i].pNext = freeList;
    freeList = &nodes[i];
  }
  return freeList;
}

// ARG_TYPE is how elements are passed in; it changes nothing else.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CVArray {
 public:
  CVArray() = default;
  CVArray(const CVArray&) = delete;
  CVArray& operator=(const CVArray&) = delete;
  virtual ~CVArray() {
    if (m_pData != nullptr) {
      VDestructElements(m_pData, m_iSize);
      CVMem::Deallocate(m_pData);
    }
  }

  int GetSize() const { return m_iSize; }
  TYPE* GetData() { return m_pData; }
  const TYPE* GetData() const { return m_pData; }
  TYPE GetAt(int index) const { return m_pData[index]; }
  TYPE& operator[](int index) { return m_pData[index]; }
  const TYPE& operator[](int index) const { return m_pData[index]; }

  int SetSize(int newSize, int growBy = -1) {
    if (growBy != -1) m_iGrowBy = growBy;
    if (newSize <= 0) {
      if (m_pData != nullptr) {
        VDestructElements(m_pData, m_iSize);
        CVMem::Deallocate(m_pData);
        m_pData = nullptr;
      }
      m_iSize = m_iMaxSize = 0;
      return 1;
    }
    if (m_pData == nullptr) {
      int bytes = VElementBytes<TYPE>(newSize);
      m_pData = bytes < 0 ? nullptr : static_cast<TYPE*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
      if (m_pData == nullptr) {
        m_iSize = m_iMaxSize = 0;
        return 0;
      }
      VConstructElements(m_pData, newSize);
      m_iSize = m_iMaxSize = newSize;
      return 1;
    }
    if (newSize <= m_iMaxSize) {
      if (newSize > m_iSize) {
        VConstructElements(m_pData + m_iSize, newSize - m_iSize);
      } else if (newSize < m_iSize) {
        VDestructElements(m_pData + newSize, m_iSize - newSize);
      }
      m_iSize = newSize;
      return 1;
    }
    int step = m_iGrowBy;
    if (step == 0) {
      step = m_iSize < 32 ? 4 : m_iSize / 8;
      if (step > 1024) step = 1024;
    }
    long long newMax = static_cast<long long>(m_iMaxSize) + step;
    if (newMax < newSize) newMax = newSize;
    int bytes = newMax > INT_MAX ? -1 : VElementBytes<TYPE>(newMax);
    TYPE* block = bytes < 0 ? nullptr : static_cast<TYPE*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
    if (block == nullptr) return 0;
    // Elements move by a byte copy; they refer to what they own by pointer.
    std::memcpy(static_cast<void*>(block), static_cast<const void*>(m_pData),
                sizeof(TYPE) * static_cast<size_t>(m_iSize));
    VConstructElements(block + m_iSize, newSize - m_iSize);
    CVMem::Deallocate(m_pData);
    m_pData = block;
    m_iSize = newSize;
    m_iMaxSize = static_cast<int>(newMax);
    return 1;
  }

  void SetAtGrow(int index, ARG_TYPE element) {
    if (index >= m_iSize) {
      if (index == INT_MAX) return;
      // The element may live in this array; keep a copy across the move.
      if constexpr (std::is_reference_v<ARG_TYPE>) {
        if (IsOwnElement(&element)) {
          TYPE copy(element);
          if (!SetSize(index + 1, -1)) return;
          m_pData[index] = copy;
          return;
        }
      }
      if (!SetSize(index + 1, -1)) return;
    }
    m_pData[index] = element;
  }

  int Add(ARG_TYPE element) {
    int index = m_iSize;
    SetAtGrow(index, element);
    return index;
  }

  int Append(const CVArray& src) {
    int oldSize = m_iSize;
    int count = src.m_iSize;  // read before growing: src may be this array
    if (count == 0 || count > INT_MAX - oldSize || !SetSize(oldSize + count, -1)) return oldSize;
    for (int i = 0; i < count; ++i) m_pData[oldSize + i] = src.m_pData[i];
    return oldSize;
  }

  int Append(const TYPE* data, int count) {
    int oldSize = m_iSize;
    if (count <= 0 || data == nullptr || count > INT_MAX - oldSize) return oldSize;
    if (IsOwnElement(data)) {
      // The source lies in this block, which may move; copy through indices.
      int first = static_cast<int>(data - m_pData);
      if (!SetSize(oldSize + count, -1)) return oldSize;
      for (int i = 0; i < count; ++i) m_pData[oldSize + i] = m_pData[first + i];
      return oldSize;
    }
    if (!SetSize(oldSize + count, -1)) return oldSize;
    for (int i = 0; i < count; ++i) m_pData[oldSize + i] = data[i];
    return oldSize;
  }

  int Copy(const CVArray& src) {
    if (&src == this) return 1;
    if (!SetSize(src.m_iSize, -1)) return 0;
    for (int i = 0; i < src.m_iSize; ++i) m_pData[i] = src.m_pData[i];
    return 1;
  }

  void InsertAt(int index, ARG_TYPE element, int count = 1) {
    int oldSize = m_iSize;
    if (count <= 0 || count > INT_MAX - (index > oldSize ? index : oldSize)) return;
    TYPE copy(element);  // the element may live in this array
    if (index < oldSize) {
      if (!SetSize(oldSize + count, -1)) return;
      // The grown tail was constructed; drop it before the slots shift over it.
      VDestructElements(m_pData + oldSize, count);
      std::memmove(static_cast<void*>(m_pData + index + count), static_cast<const void*>(m_pData + index),
                   sizeof(TYPE) * static_cast<size_t>(oldSize - index));
      VConstructElements(m_pData + index, count);
    } else {
      if (!SetSize(index + count, -1)) return;
    }
    for (int i = 0; i < count; ++i) m_pData[index + i] = copy;
  }

  void RemoveAt(int index, int count = 1) {
    if (count <= 0) return;
    VDestructElements(m_pData + index, count);
    int moveCount = m_iSize - (index + count);
    if (moveCount > 0) {
      std::memmove(static_cast<void*>(m_pData + index), static_cast<const void*>(m_pData + index + count),
                   sizeof(TYPE) * static_cast<size_t>(moveCount));
    }
    m_iSize -= count;
  }

  void RemoveAll() { SetSize(0, -1); }

  TYPE* m_pData = nullptr;
  int m_iSize = 0;
  int m_iMaxSize = 0;
  int m_iGrowBy = 0;
  int m_iTemp = 0;

 private:
  bool IsOwnElement(const TYPE* p) const {
    auto addr = reinterpret_cast<uintptr_t>(p);
    auto first = reinterpret_cast<uintptr_t>(m_pData);
    return m_pData != nullptr && addr >= first && addr < first + sizeof(TYPE) * static_cast<size_t>(m_iMaxSize);
  }
};

// Sizing of arrays filled from outside input, from a counted list or a piece
// at a time. `most` is how many more elements the input can still give:
// room taken ahead never passes it, so a short input never holds room for a
// long one, while a long list is copied a bounded number of times in all.

// Sets the size to newSize (new elements constructed, for the caller to fill)
// and keeps the array's own grow step. Past the room held, the array takes
// half its size more besides, but never more than `most` elements past
// newSize. 0 when memory runs out; the array is then unchanged.
template <class T, class A>
int VArrayGrowTo(CVArray<T, A>& a, int newSize, int64_t most) {
  const int n = a.GetSize();
  if (newSize <= a.m_iMaxSize || n == 0) return a.SetSize(newSize);
  int64_t room = n / 2 < 4 ? 4 : n / 2;
  if (room > most) room = most;
  if (room < 0) room = 0;
  if (room > static_cast<int64_t>(INT_MAX) - newSize) room = INT_MAX - newSize;
  const int keep = a.m_iGrowBy;
  // A step of 1 grows to exactly the size asked; shrinking back keeps the room.
  if (!a.SetSize(newSize + static_cast<int>(room), 1)) {
    a.m_iGrowBy = keep;
    return 0;
  }
  return a.SetSize(newSize, keep);
}

// Appends a copy of one element with VArrayGrowTo's growth; 0 when memory
// runs out (nothing appended).
template <class T, class A, class E>
int VArrayAddGrowing(CVArray<T, A>& a, const E& element, int64_t most) {
  const int n = a.GetSize();
  if (n == INT_MAX || !VArrayGrowTo(a, n + 1, most)) return 0;
  a[n] = element;
  return 1;
}

// Appends count constructed slots for a counted list (the caller fills them
// and ends with SetSize(filled)); the index of the first, or -1 without
// memory (the array unchanged).
template <class T, class A>
int VArrayAppendSlots(CVArray<T, A>& a, int64_t count) {
  const int at = a.GetSize();
  if (count <= 0) return at;
  if (count > INT_MAX - at || !VArrayGrowTo(a, at + static_cast<int>(count), 0)) return -1;
  return at;
}

// Room for n more elements before a loop of Adds, the size unchanged.
template <class T, class A>
void VArrayReserve(CVArray<T, A>& a, int64_t n) {
  const int size = a.GetSize();
  if (n <= 0 || n > INT_MAX - size || size + n <= a.m_iMaxSize) return;
  // Cut back by RemoveAt, which keeps the block (SetSize to 0 would free it).
  if (a.SetSize(size + static_cast<int>(n))) a.RemoveAt(size, static_cast<int>(n));
}

template <class TYPE, class ARG_TYPE = const TYPE&>
class CVList {
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    TYPE data;
  };

 public:
  CVList() = default;
  CVList(const CVList&) = delete;
  CVList& operator=(const CVList&) = delete;
  virtual ~CVList() { RemoveAll(); }

  int GetCount() const { return m_nCount; }
  POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
  POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(m_pNodeTail); }

  TYPE& GetNext(POSITION& pos) {
    CNode* node = reinterpret_cast<CNode*>(pos);
    pos = reinterpret_cast<POSITION>(node->pNext);
    return node->data;
  }

  // Both return null when no node can be had.
  POSITION AddHead(ARG_TYPE element) {
    CNode* node = NewNode(nullptr, m_pNodeHead);
    if (node == nullptr) return nullptr;
    node->data = element;
    if (m_pNodeHead != nullptr) {
      m_pNodeHead->pPrev = node;
    } else {
      m_pNodeTail = node;
    }
    m_pNodeHead = node;
    return reinterpret_cast<POSITION>(node);
  }

  POSITION AddTail(ARG_TYPE element) {
    CNode* node = NewNode(m_pNodeTail, nullptr);
    if (node == nullptr) return nullptr;
    node->data = element;
    if (m_pNodeTail != nullptr) {
      m_pNodeTail->pNext = node;
    } else {
      m_pNodeHead = node;
    }
    m_pNodeTail = node;
    return reinterpret_cast<POSITION>(node);
  }

  void RemoveAt(POSITION pos) {
    CNode* node = reinterpret_cast<CNode*>(pos);
    if (node == m_pNodeHead) {
      m_pNodeHead = node->pNext;
    } else {
      node->pPrev->pNext = node->pNext;
    }
    if (node == m_pNodeTail) {
      m_pNodeTail = node->pPrev;
    } else {
      node->pNext->pPrev = node->pPrev;
    }
    FreeNode(node);
  }

  void RemoveAll() {
    if constexpr (!VIsPlainElement<TYPE>) {
      for (CNode* n = m_pNodeHead; n != nullptr; n = n->pNext) n->data.~TYPE();
    }
    m_nCount = 0;
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    CVPlex::FreeDataChain(m_pBlocks);
    m_pBlocks = nullptr;
  }

 private:
  CNode* NewNode(CNode* prev, CNode* next) {
    if (m_pNodeFree == nullptr) {
      CVPlex* block = CVPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CNode));
      if (block == nullptr) return nullptr;
      m_pNodeFree = VThreadFreeNodes(block, m_nBlockSize, m_pNodeFree);
    }
    CNode* node = m_pNodeFree;
    m_pNodeFree = node->pNext;
    node->pPrev = prev;
    node->pNext = next;
    ++m_nCount;
    VConstructElements(&node->data, 1);
    return node;
  }

  void FreeNode(CNode* node) {
    VDestructElements(&node->data, 1);
    node->pNext = m_pNodeFree;
    m_pNodeFree = node;
    if (--m_nCount == 0) RemoveAll();
  }

  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  int m_nCount = 0;
  CNode* m_pNodeFree = nullptr;
  CVPlex* m_pBlocks = nullptr;
  int m_nBlockSize = 10;
};

}  // namespace _zenmo_vi
