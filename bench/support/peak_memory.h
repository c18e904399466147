// Peak resident memory of a stretch of work, for the benchmarks that hold a
// reader to a memory budget. Linux only: the kernel's high-water mark
// (VmHWM) is reset through /proc/self/clear_refs, so the peak read after the
// work is the highest resident size reached since the reset.
//
//   PeakMemory peak;          // input already in memory
//   peak.Reset();
//   ... read through the same path the control takes ...
//   int64_t grew = peak.GrowthBytes();
#pragma once

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bench_memory {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when unread.
inline int64_t StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      long long kb = 0;
      if (std::sscanf(line + n + 1, "%lld", &kb) == 1) value = static_cast<int64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

class PeakMemory {
 public:
  // Hands freed heap back to the system first, so that the growth measured
  // is not hidden in room an earlier iteration left behind; then resets the
  // high-water mark to the present resident size. False when the kernel
  // does not let the mark be reset (the growth would then be meaningless).
  bool Reset() {
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !ok) return false;
    m_base = StatusBytes("VmRSS");
    return m_base >= 0;
  }
  // Peak resident size since Reset, less the size at Reset.
  int64_t GrowthBytes() const {
    const int64_t hwm = StatusBytes("VmHWM");
    return hwm < 0 || m_base < 0 ? -1 : hwm - m_base;
  }

 private:
  int64_t m_base = -1;
};

}  // namespace bench_memory
