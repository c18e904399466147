// The most heap a stretch of work holds at once on the calling thread, for
// tests that hold a reader's count of what it will build to what it builds.
// Header only. Blocks are seen through the AddressSanitizer allocator's
// hooks and counted as glibc's malloc holds them (the size and an 8-byte
// head rounded up to 16, at least 32), the way the readers count; builds
// without AddressSanitizer cannot see them, and HeapPeak returns -1 there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define HJ_HEAP_PEAK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HJ_HEAP_PEAK 1
#endif
#endif

#ifdef HJ_HEAP_PEAK
#include <sanitizer/allocator_interface.h>
#endif

namespace testsupport {

#ifdef HJ_HEAP_PEAK
namespace heap_peak_detail {

// Only the thread that runs the work is metered: threads other cases left
// behind may allocate at the same time.
inline thread_local bool metering = false;
inline thread_local int64_t live = 0;
inline thread_local int64_t peak = 0;

inline int64_t Chunk(size_t size) {
  return std::max<int64_t>(32, (static_cast<int64_t>(size) + 8 + 15) & ~int64_t{15});
}

inline void OnAlloc(const volatile void*, size_t size) {
  if (!metering) return;
  live += Chunk(size);
  peak = std::max(peak, live);
}

inline void OnFree(const volatile void* p) {
  if (!metering || p == nullptr) return;
  live -= Chunk(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

// Once per process: every installed pair of hooks is called, so a second
// install would count each block twice.
inline bool Hooked() {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnAlloc, OnFree) != 0;
  return hooked;
}

}  // namespace heap_peak_detail
#endif

// The most bytes the heap held at once while run() ran on this thread,
// above what it held before; -1 where the allocator does not tell. Blocks
// made before and freed during the run lower the figure.
template <class F>
int64_t HeapPeak(F&& run) {
#ifdef HJ_HEAP_PEAK
  namespace d = heap_peak_detail;
  if (!d::Hooked()) {
    run();
    return -1;
  }
  d::live = 0;
  d::peak = 0;
  d::metering = true;
  run();
  d::metering = false;
  return d::peak;
#else
  run();
  return -1;
#endif
}

}  // namespace testsupport
