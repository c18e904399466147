/*
 * Serves ranges from a caller's block through a free list whose nodes lie in the free memory
 * itself. Take cuts a range from the first node that fits, and Return puts one back in address
 * order and joins it with free neighbours; the public methods add locking, rounding and header
 * handling. Init must come before allocation. Memory from Alloc goes back through Free, that from
 * AllocRaw and AllocFromEnd through FreeRaw.
 */
#include "mapkit/vi/vos/VAllocData.h"

#include <cstring>

namespace _zenmo_vi {
namespace {

// Node fields are read and written bytewise: ranges start on 4-byte bounds.
char* NextOf(const char* node) {
  char* next;
  std::memcpy(&next, node, sizeof next);
  return next;
}
void SetNext(char* node, char* next) { std::memcpy(node, &next, sizeof next); }
uint64_t SizeOf(const char* node) {
  uint64_t size;
  std::memcpy(&size, node + 8, sizeof size);
  return size;
}
void SetSize(char* node, uint64_t size) { std::memcpy(node + 8, &size, sizeof size); }

constexpr uint64_t kHeader = 16;

uint64_t Round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Repeats the timed wait until the lock is held, so callers block rather than fail. Take and
// Return do not lock and rely on their caller's Guard.
class Guard {
 public:
  explicit Guard(CVMutex& m) : m_(m) {
    while (!m_.Lock(500)) {
    }
  }
  ~Guard() { m_.Unlock(); }

 private:
  CVMutex& m_;
};

}  // namespace

CVAllocData::CVAllocData() { m_mutex.Create(); }

void CVAllocData::Init(void* block, int size) {
  Guard g(m_mutex);
  m_pBlock = static_cast<char*>(block);
  m_nSize = size;
  m_pFirst = nullptr;
  // A null or too small block leaves the list empty, and allocations then return null.
  if (m_pBlock && size >= static_cast<int>(kHeader)) {
    m_pFirst = m_pBlock;
    SetNext(m_pFirst, nullptr);
    SetSize(m_pFirst, static_cast<uint64_t>(size));
  }
}

void CVAllocData::Reset() {
  Guard g(m_mutex);
  m_pBlock = nullptr;
  m_pFirst = nullptr;
  m_nSize = 0;
}

// First fit: a node larger than need + 16 is split, one of exactly need + 16
// is taken whole; smaller ones are passed over.
char* CVAllocData::Take(uint64_t need) {
  char* prev = nullptr;
  for (char* node = m_pFirst; node; prev = node, node = NextOf(node)) {
    const uint64_t size = SizeOf(node);
    // With 100 bytes free and need 24, the rest starts at node + 24 with size 76. More than 16
    // bytes remain, enough for the rest's own node.
    if (size > need + kHeader) {
      char* rest = node + need;
      SetNext(rest, NextOf(node));
      SetSize(rest, size - need);
      SetSize(node, need);
      if (prev) SetNext(prev, rest);
      else m_pFirst = rest;
      return node;
    }
    if (size == need + kHeader) {
      if (prev) SetNext(prev, NextOf(node));
      else m_pFirst = NextOf(node);
      // The size field still counts all need + 16 bytes, so Return later gives back the whole
      // range.
      return node;
    }
  }
  return nullptr;
}

void CVAllocData::Return(char* node) {
  const uint64_t size = SizeOf(node);
  if (!m_pFirst) {
    SetNext(node, nullptr);
    m_pFirst = node;
    return;
  }
  if (node < m_pFirst) {
    if (node + size == m_pFirst) {
      SetNext(node, NextOf(m_pFirst));
      SetSize(node, size + SizeOf(m_pFirst));
    } else {
      SetNext(node, m_pFirst);
    }
    m_pFirst = node;
    return;
  }
  char* pred = m_pFirst;
  while (NextOf(pred) && NextOf(pred) <= node) pred = NextOf(pred);
  char* succ = NextOf(pred);
  SetNext(node, succ);
  SetNext(pred, node);
  // Joining with succ first gives node its final size and link, which the join with pred then
  // takes over: adjoining ranges of 40, 24 and 36 end as one of 100.
  if (succ && node + size == succ) {
    SetNext(node, NextOf(succ));
    SetSize(node, size + SizeOf(succ));
  }
  if (pred + SizeOf(pred) == node) {
    SetNext(pred, NextOf(node));
    SetSize(pred, SizeOf(pred) + SizeOf(node));
  }
}

void* CVAllocData::Alloc(unsigned n) {
  Guard g(m_mutex);
  char* node = Take(Round4(static_cast<uint64_t>(n) + kHeader));
  return node ? node + kHeader : nullptr;
}

void CVAllocData::Free(void* p) {
  if (!p) return;
  Guard g(m_mutex);
  Return(static_cast<char*>(p) - kHeader);
}

// A raw range keeps its size in its second word, so it is never smaller than
// a node: a shorter one would let that word land in the next range.
void* CVAllocData::AllocRaw(unsigned n) {
  Guard g(m_mutex);
  uint64_t need = Round4(n);
  if (need < kHeader) need = kHeader;
  return Take(need);
}

// Return reads the size from bytes 8 to 15 of the range, so these must be intact here.
void CVAllocData::FreeRaw(void* p) {
  if (!p) return;
  Guard g(m_mutex);
  Return(static_cast<char*>(p));
}

// Tries only the last free range, even if an earlier one would fit, and cuts from its top so that
// its node and link stay in place. For n = 21 the need is 24, and a range of 100 shrinks to 76.
void* CVAllocData::AllocFromEnd(unsigned n) {
  Guard g(m_mutex);
  uint64_t need = Round4(n);
  if (need < kHeader) need = kHeader;
  char* prev = nullptr;
  char* last = m_pFirst;
  if (!last) return nullptr;
  while (NextOf(last)) {
    prev = last;
    last = NextOf(last);
  }
  const uint64_t size = SizeOf(last);
  if (size > need + kHeader) {
    SetSize(last, size - need);
    char* range = last + (size - need);
    SetSize(range, need);
    return range;
  }
  if (size == need + kHeader) {
    if (prev) SetNext(prev, nullptr);
    else m_pFirst = nullptr;
    return last;
  }
  return nullptr;
}

}  // namespace _zenmo_vi
