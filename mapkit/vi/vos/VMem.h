// Allocation entry points of the map kit, counted object blocks and the
// growable byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace _zenmo_vi {

class CVMem {
 public:
  // Null for a size of 0 or less. File and line are for diagnostics only.
  static void* Allocate(int size, const char* file, int line);
  static void Deallocate(void* p);
  static void* Reallocate(void* p, unsigned size);
};

// A counted block: an 8-byte count word, then the objects. The caller holds
// the first object; the block is released only through VDelete.
template <class T>
T* VNew(int n, const char* file, int line) {
  static_assert(alignof(T) <= 8, "counted blocks align objects to 8 bytes");
  if (n <= 0) return nullptr;
  const uint64_t bytes = 8 + static_cast<uint64_t>(n) * sizeof(T);
  if (bytes > 0x7fffffffu) return nullptr;
  void* block = CVMem::Allocate(static_cast<int>(bytes), file, line);
  if (!block) return nullptr;
  *static_cast<int64_t*>(block) = n;
  T* first = reinterpret_cast<T*>(static_cast<char*>(block) + 8);
  for (int i = 0; i < n; ++i) new (first + i) T();
  return first;
}

// Number of objects in a counted block (0 for null).
template <class T>
int64_t VCount(const T* first) {
  if (!first) return 0;
  return *reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(first) - 8);
}

template <class T>
void VDelete(T* first) {
  if (!first) return;
  char* block = reinterpret_cast<char*>(first) - 8;
  const int64_t n = *reinterpret_cast<int64_t*>(block);
  for (int64_t i = 0; i < n; ++i) first[i].~T();
  CVMem::Deallocate(block);
}

// Growable byte buffer; no lock, its owner serialises access.
class CVBuffer {
 public:
  CVBuffer() = default;
  ~CVBuffer();
  CVBuffer(const CVBuffer&) = delete;
  CVBuffer& operator=(const CVBuffer&) = delete;

  void Release();
  // Makes room for size bytes (reusing the block when it is large enough),
  // zeroes the whole capacity and sets the length to 0.
  unsigned char* AllocBuffer(int size);
  bool Allocate(int size) { return AllocBuffer(size) != nullptr; }
  // Place for size more bytes after the length; grows to length+size+extra.
  // The caller adds what it wrote to m_nLength.
  unsigned char* GetAppendBuffer(unsigned size, int extra);
  // The same for a buffer filled chunk by chunk: a short buffer grows by
  // what it already holds (at least minExtra), so the bytes are copied a
  // bounded number of times whatever the chunk size. The capacity never
  // passes cap (nor 0x7fffffff); null when length + size would. When the
  // larger block cannot be had, it grows by minExtra as GetAppendBuffer does.
  unsigned char* GetAppendBufferGrowing(unsigned size, int minExtra, int64_t cap);

  unsigned char* GetData() const { return m_pData; }
  unsigned GetCapacity() const { return m_nCapacity; }
  unsigned GetLength() const { return m_nLength; }

  unsigned char* m_pData = nullptr;
  unsigned m_nCapacity = 0;
  unsigned m_nLength = 0;
};

}  // namespace _zenmo_vi
