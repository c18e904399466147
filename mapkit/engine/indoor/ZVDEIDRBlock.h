// Shared pieces of the indoor byte formats: single-byte texts, exact zlib
// inflation, and the data block of a floor (head, format, payload).
#pragma once

#include <climits>
#include <cstdint>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::CVString;

// Inflated sizes above this are refused: a size word alone must not make a
// reader allocate gigabytes.
constexpr uint32_t kIDRMaxInflatedSize = 16u << 20;

// A single-byte text field of up to maxLength bytes, ending at its first
// zero byte; each byte is one unit.
CVString IDRTextField(const unsigned char* bytes, int maxLength);


// Inflates the zlib stream of storedSize bytes into scratch; 1 only when it
// gives exactly rawSize bytes (rawSize 1..kIDRMaxInflatedSize).
int IDRInflateExact(const unsigned char* stored, uint32_t storedSize, uint32_t rawSize, CVBuffer* scratch);

// Head of a data block: format at 4, raw size n at 32, stored size c at 36.
constexpr int kIDRBlockHeadSize = 40;
struct tagIDRBlockHead {
  int32_t format = 0;
  uint32_t rawSize = 0;
  uint32_t storedSize = 0;
};

// 1 when the 40-byte head holds n in 1..kIDRMaxInflatedSize and c = 0 or
// c < n; the sizes are filled even when refused.
int IDRReadBlockHead(const unsigned char* bytes, uint64_t length, tagIDRBlockHead* head);
// Head and the stored bytes that follow it.
uint64_t IDRBlockSize(const tagIDRBlockHead& head);

// Reads one data block: the payload is either the raw bytes in place or the
// inflated bytes in scratch, exactly head->rawSize long. Returns the bytes
// consumed (head and stored bytes), 0 when refused (bad head, stored bytes
// past length, inflation not giving exactly n bytes).
uint64_t IDRReadDataBlock(const unsigned char* bytes, uint64_t length, tagIDRBlockHead* head, CVBuffer* scratch,
                          const unsigned char** payload);

}  // namespace _zenmo_framework
