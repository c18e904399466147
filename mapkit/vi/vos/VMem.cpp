/*
 * Wraps the C heap and builds a byte buffer on it. CVBuffer owns one block with a capacity and a
 * used length; the append calls return the address after the used bytes and leave the length as it
 * was. A call that enlarges the block replaces it, so pointers from earlier calls then go stale.
 */
#include "mapkit/vi/vos/VMem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace _zenmo_vi {

void* CVMem::Allocate(int size, const char*, int) {
  if (size <= 0) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}

void CVMem::Deallocate(void* p) {
  if (p) std::free(p);
}

void* CVMem::Reallocate(void* p, unsigned size) { return std::realloc(p, size); }

CVBuffer::~CVBuffer() { CVMem::Deallocate(m_pData); }

void CVBuffer::Release() {
  CVMem::Deallocate(m_pData);
  m_pData = nullptr;
  m_nCapacity = 0;
  m_nLength = 0;
}

unsigned char* CVBuffer::AllocBuffer(int size) {
  if (size < 0) {
    Release();
    return nullptr;
  }
  // A block that is already large enough is kept, and then cleared over its full capacity.
  if (m_nCapacity < static_cast<unsigned>(size)) {
    Release();
    m_pData = static_cast<unsigned char*>(CVMem::Allocate(size, __FILE__, __LINE__));
    if (!m_pData) return nullptr;
    m_nCapacity = static_cast<unsigned>(size);
  }
  if (m_pData) std::memset(m_pData, 0, m_nCapacity);
  m_nLength = 0;
  return m_pData;
}

unsigned char* CVBuffer::GetAppendBuffer(unsigned size, int extra) {
  if (size == 0) return nullptr;
  if (m_nCapacity - m_nLength >= size) return m_pData + m_nLength;
  const int64_t want = static_cast<int64_t>(m_nLength) + size + extra;
  if (want <= 0 || want > 0x7fffffff) return nullptr;
  auto* block = static_cast<unsigned char*>(CVMem::Allocate(static_cast<int>(want), __FILE__, __LINE__));
  // The old block is still untouched here, so a failure loses no data.
  if (!block) return nullptr;
  if (m_nLength) std::memcpy(block, m_pData, m_nLength);
  CVMem::Deallocate(m_pData);
  m_pData = block;
  m_nCapacity = static_cast<unsigned>(want);
  return m_pData + m_nLength;
}

unsigned char* CVBuffer::GetAppendBufferGrowing(unsigned size, int minExtra, int64_t cap) {
  if (size == 0) return nullptr;
  const int64_t limit = cap < 0x7fffffff ? cap : 0x7fffffff;
  const int64_t need = static_cast<int64_t>(m_nLength) + size;
  // The cap holds even where a larger block was had some other way.
  if (need > limit) return nullptr;
  if (m_nCapacity - m_nLength >= size) return m_pData + m_nLength;
  const int64_t slack = minExtra > 0 ? minExtra : 0;
  // With length and capacity 1000, size 100, minExtra 64 and cap 1500, need is 1100; adding the
  // length again would give 2100, so the limit makes it 1500. If that allocation fails, the retry
  // asks for 1164.
  const int64_t grown = std::min(limit, need + std::max<int64_t>(slack, m_nLength));
  if (unsigned char* at = GetAppendBuffer(size, static_cast<int>(grown - need))) return at;
  const int64_t least = std::min(limit, need + slack);
  if (least == grown) return nullptr;
  return GetAppendBuffer(size, static_cast<int>(least - need));
}

}  // namespace _zenmo_vi
