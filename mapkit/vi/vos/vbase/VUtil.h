// Plain helpers for zero-terminated UTF-16 and code page 0 texts, the
// formatting engine behind CVString::Format, and the clock functions.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace _zenmo_vi {

// UTF-16 texts: 16-bit units ending with a zero unit.
int VWcsLen(const unsigned short* s);  // 0 for null
unsigned short* VWcsCpy(unsigned short* dst, const unsigned short* src);
unsigned short* VWcsCat(unsigned short* dst, const unsigned short* src);
// Writes the terminator only when src ends within n units.
unsigned short* VWcsNCpy(unsigned short* dst, const unsigned short* src, int n);
int VWcsCmp(const unsigned short* a, const unsigned short* b);   // -1, 0, 1
int VWcsICmp(const unsigned short* a, const unsigned short* b);  // ASCII letters fold
int VWcsNCmp(const unsigned short* a, const unsigned short* b, int n);
const unsigned short* VWcsChr(const unsigned short* s, unsigned short unit);
const unsigned short* VWcsRChr(const unsigned short* s, unsigned short unit);
const unsigned short* VWcsStr(const unsigned short* s, const unsigned short* sub);
const unsigned short* VWcsPBrk(const unsigned short* s, const unsigned short* set);
inline unsigned short* VWcsChr(unsigned short* s, unsigned short unit) {
  return const_cast<unsigned short*>(VWcsChr(static_cast<const unsigned short*>(s), unit));
}
inline unsigned short* VWcsRChr(unsigned short* s, unsigned short unit) {
  return const_cast<unsigned short*>(VWcsRChr(static_cast<const unsigned short*>(s), unit));
}
inline unsigned short* VWcsStr(unsigned short* s, const unsigned short* sub) {
  return const_cast<unsigned short*>(VWcsStr(static_cast<const unsigned short*>(s), sub));
}
inline unsigned short* VWcsPBrk(unsigned short* s, const unsigned short* set) {
  return const_cast<unsigned short*>(VWcsPBrk(static_cast<const unsigned short*>(s), set));
}
unsigned short* VWcsUpr(unsigned short* s);
unsigned short* VWcsLwr(unsigned short* s);
unsigned short* VWcsRev(unsigned short* s);
int VWcsToInt(const unsigned short* s);
// Bases 10 and 16 only; any other base gives 0 and leaves *end alone.
long VWcsToL(const unsigned short* s, const unsigned short** end, int base);
bool VIsSpace(unsigned short unit);  // U+0020 only
// s in code page 0 in a new zero-terminated block; free with CVMem::Deallocate.
char* VWcsToMbsDup(const unsigned short* s);

// Code page 0 texts.
int VStrICmp(const char* a, const char* b);
int VStrNICmp(const char* a, const char* b, int n);
char* VStrUpr(char* s);
char* VStrLwr(char* s);
char* VStrRev(char* s);

// Formats into out, a caller block of 1024 bytes (512 units), as zero-
// terminated UTF-16; returns the units written, 0 for a format longer than 511
// bytes in code page 0 (out then untouched). The formatted text is cut at 511
// bytes.
int VWSPrintf(unsigned short* out, const unsigned short* format, va_list args);
// The engine for code page 0 formats with "%s" (UTF-16 arguments): only
// %% %d %i %u %x %e %f %g %s; any other conversion writes and takes nothing.
// Writes zero-terminated text of at most outSize - 1 bytes; returns its length.
int VSPrintfS(char* out, const char* format, va_list args, int outSize = 512);

// Date-time record.
struct tagVTime {
  union {
    struct {
      uint64_t nYear;
      uint32_t nMonth : 4;
      uint32_t nDay : 5;
      uint32_t nHour : 5;
      uint32_t nMinute : 6;
      uint32_t nSecond : 6;
      uint32_t nExtra : 6;
      uint32_t nPad;
    };
    uint64_t nWords[2];
  };
};
static_assert(sizeof(tagVTime) == 16);

// Milliseconds of the time of day in 32 bits; it wraps, compare differences.
unsigned int VGetTickCount();
unsigned int VGetTimeSecond();
// out[0]: seconds since 1970; out[1]: milliseconds of the second. Returns 1.
int VGetTimeOfDay(unsigned int out[2]);
int VGetDateSecond();
// Local calendar time; the extra field is left as it was. Returns 1.
int VGetLocalTime(tagVTime* time);
// Local date and time of a moment given in seconds since 1970.
void VTimeFromSeconds(int64_t secs, tagVTime* time);

}  // namespace _zenmo_vi
