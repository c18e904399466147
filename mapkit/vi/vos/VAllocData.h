// A locked first-fit allocator over one memory block that the caller owns.
#pragma once

#include <cstdint>

#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

// Free ranges start with a 16-byte node {next node, size of the range}; the
// list is kept in address order. Alloc hands out the bytes after such a
// header, the raw forms the node address itself.
class CVAllocData {
 public:
  CVAllocData();
  virtual ~CVAllocData() = default;
  CVAllocData(const CVAllocData&) = delete;
  CVAllocData& operator=(const CVAllocData&) = delete;

  void Init(void* block, int size);
  void Reset();
  void* Alloc(unsigned n);
  void Free(void* p);
  void* AllocRaw(unsigned n);
  void FreeRaw(void* p);
  void* AllocFromEnd(unsigned n);

 private:
  char* Take(uint64_t need);
  void Return(char* node);

  char* m_pBlock = nullptr;
  char* m_pFirst = nullptr;  // the free-list head's next pointer
  int m_nSize = 0;
  CVMutex m_mutex;
};

}  // namespace _zenmo_vi
