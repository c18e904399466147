/*
 * Walks zero-terminated texts unit by unit or byte by byte to copy, compare, search and parse
 * them, and fills time values from plat::Clock. Case changes cover the ASCII letters only, through
 * IsUpper, IsLower and FoldLower. Formatting goes through code page 0: VWSPrintf narrows the
 * UTF-16 format, lets VSPrintfS or vsnprintf write at most 511 bytes, and widens the result into
 * the caller's block. Nothing here keeps state of its own between calls.
 */
#include "mapkit/vi/vos/vbase/VUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/clock/clock.h"

namespace _zenmo_vi {
namespace {

inline bool IsUpper(unsigned c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(unsigned c) { return c >= 'a' && c <= 'z'; }
inline unsigned FoldLower(unsigned c) { return IsUpper(c) ? c + 32 : c; }

// Work buffer of the formatting engine: 511 bytes of text and the terminator.
constexpr int kFormatBytes = 512;

}  // namespace

int VWcsLen(const unsigned short* s) {
  if (!s) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// The zero is copied before the loop test sees it, so dst needs room for VWcsLen(src) + 1 units.
// Neither pointer may be null.
unsigned short* VWcsCpy(unsigned short* dst, const unsigned short* src) {
  unsigned short* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

// dst must already end with a zero, since its length decides where src goes, and needs room for
// both texts and one terminator.
unsigned short* VWcsCat(unsigned short* dst, const unsigned short* src) {
  VWcsCpy(dst + VWcsLen(dst), src);
  return dst;
}

// With n of 3, "abc" fills all three units and gets no terminator, while "ab" gets one in the
// third. Units after the terminator stay as they were.
unsigned short* VWcsNCpy(unsigned short* dst, const unsigned short* src, int n) {
  int i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  if (i < n) dst[i] = 0;
  return dst;
}

int VWcsCmp(const unsigned short* a, const unsigned short* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int VWcsICmp(const unsigned short* a, const unsigned short* b) {
  for (;; ++a, ++b) {
    unsigned ca = *a, cb = *b;
    // Both texts ending together gives 0, and a text that is the start of the other sorts before
    // it.
    if (ca == 0) return 0 - static_cast<int>(cb);
    if (cb == 0) return static_cast<int>(ca);
    if (ca == cb || FoldLower(ca) == FoldLower(cb)) continue;
    // ca takes the case of cb, so 'B' against 'a' gives 98 - 97 = 1 instead of 66 - 97 = -31.
    if (IsUpper(ca) && IsLower(cb)) ca += 32;
    else if (IsLower(ca) && IsUpper(cb)) ca -= 32;
    return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

int VWcsNCmp(const unsigned short* a, const unsigned short* b, int n) {
  if (n <= 0) return 0;
  int i = 0;
  // Stopping at n - 1 leaves one pair for the subtraction, so no unit past the first n is read. A
  // shared terminator also stops the loop and gives 0.
  for (; i < n - 1 && a[i] && a[i] == b[i]; ++i) {
  }
  return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

const unsigned short* VWcsChr(const unsigned short* s, unsigned short unit) {
  for (;; ++s) {
    // Tested before the terminator, so a search for 0 finds the end of the text instead of giving
    // null.
    if (*s == unit) return s;
    if (*s == 0) return nullptr;
  }
}

const unsigned short* VWcsRChr(const unsigned short* s, unsigned short unit) {
  const unsigned short* found = nullptr;
  for (;; ++s) {
    if (*s == unit) found = s;
    if (*s == 0) return found;
  }
}

const unsigned short* VWcsStr(const unsigned short* s, const unsigned short* sub) {
  // This test comes first, so an empty s gives null even when sub is empty too.
  if (!s || !*s) return nullptr;
  if (!sub || !*sub) return s;
  for (; *s; ++s) {
    // If s ends first, its zero differs from the nonzero sub[i] and stops the match, so nothing
    // past the terminator is read.
    int i = 0;
    while (sub[i] && s[i] == sub[i]) ++i;
    if (!sub[i]) return s;
  }
  return nullptr;
}

const unsigned short* VWcsPBrk(const unsigned short* s, const unsigned short* set) {
  if (!s || !*s || !set || !*set) return nullptr;
  for (; *s; ++s) {
    for (const unsigned short* p = set; *p; ++p)
      if (*p == *s) return s;
  }
  return nullptr;
}

unsigned short* VWcsUpr(unsigned short* s) {
  for (unsigned short* p = s; *p; ++p)
    if (IsLower(*p)) *p -= 32;
  return s;
}

unsigned short* VWcsLwr(unsigned short* s) {
  for (unsigned short* p = s; *p; ++p)
    if (IsUpper(*p)) *p += 32;
  return s;
}

unsigned short* VWcsRev(unsigned short* s) {
  int n = VWcsLen(s);
  // An odd length leaves the middle unit in place; a length of 0 starts with j at -1 and swaps
  // nothing.
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    unsigned short t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  return s;
}

int VWcsToInt(const unsigned short* s) {
  if (!s) return 0;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  // Unsigned arithmetic makes a too large number wrap instead of overflowing a signed int:
  // "4294967297" gives 1. Spaces and a plus sign are not skipped, so either one in front gives 0.
  unsigned v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
  return static_cast<int>(neg ? 0u - v : v);
}

// Base 16 takes neither a sign nor a prefix: "1F" gives 1 * 16 + 15 = 31, but "0x1F" gives 0 with
// *end at the x. Base 10 accepts a leading minus. Without digits the result is 0.
long VWcsToL(const unsigned short* s, const unsigned short** end, int base) {
  if (base == 16) {
    unsigned long v = 0;
    for (;; ++s) {
      unsigned c = *s, d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      v = v * 16 + d;
    }
    if (end) *end = s;
    return static_cast<long>(v);
  }
  if (base == 10) {
    bool neg = false;
    if (*s == '-') {
      neg = true;
      ++s;
    }
    unsigned long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
    if (end) *end = s;
    return static_cast<long>(neg ? 0ul - v : v);
  }
  return 0;
}

bool VIsSpace(unsigned short unit) { return unit == 0x20; }

// The first conversion only measures, the second fills the block. The extra zeroed byte keeps the
// result terminated, so a null s or a measured size of 0 gives an empty text; null comes back only
// when the allocation fails.
char* VWcsToMbsDup(const unsigned short* s) {
  int n = s ? CVCMMap::WideCharToMultiByte(VCP_ACP, s, -1, nullptr, 0) : 0;
  char* out = static_cast<char*>(CVMem::Allocate(n + 1, __FILE__, __LINE__));
  if (!out) return nullptr;
  std::memset(out, 0, n + 1);
  if (n) CVCMMap::WideCharToMultiByte(VCP_ACP, s, -1, out, n);
  return out;
}

int VStrICmp(const char* a, const char* b) {
  auto* x = reinterpret_cast<const unsigned char*>(a);
  auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x) {
    unsigned ca = *x, cb = *y;
    bool match;
    int step = 1;
    if (IsLower(ca)) {
      match = cb == ca || cb + 32 == ca;
    } else if (IsLower(cb)) {
      match = ca == cb || ca + 32 == cb;
    } else if (ca & 0x80) {
      // A two-byte character matches only as a whole.
      match = ca == cb && x[1] == y[1];
      // Stepping over both bytes keeps a trail byte in the range of the ASCII letters from being
      // folded. If the trail is the terminator, the step stays 1 so that the loop sees it. With
      // equal lead bytes, the trail bytes decide the result.
      if (match && x[1]) step = 2;
      else if (!match && ca == cb) {
        ca = x[1];
        cb = y[1];
      }
    } else {
      match = ca == cb;
    }
    if (!match) return static_cast<signed char>(ca) - static_cast<signed char>(cb);
    x += step;
    y += step;
  }
  return 0;
}

int VStrNICmp(const char* a, const char* b, int n) {
  auto* x = reinterpret_cast<const unsigned char*>(a);
  auto* y = reinterpret_cast<const unsigned char*>(b);
  for (int i = 0; i < n; ++i) {
    int ca = static_cast<int>(FoldLower(x[i])), cb = static_cast<int>(FoldLower(y[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

char* VStrUpr(char* s) {
  for (char* p = s; *p; ++p)
    if (IsLower(static_cast<unsigned char>(*p))) *p -= 32;
  return s;
}

char* VStrLwr(char* s) {
  for (char* p = s; *p; ++p)
    if (IsUpper(static_cast<unsigned char>(*p))) *p += 32;
  return s;
}

// Fills a work block from its end, so bytes a, X, Y, b with X above 0x7F become b, X, Y, a. Only n
// bytes go back, which leaves the terminator of s alone. A failed allocation gives null with s
// unchanged.
char* VStrRev(char* s) {
  int n = static_cast<int>(std::strlen(s));
  char* work = static_cast<char*>(CVMem::Allocate(n + 1, __FILE__, __LINE__));
  if (!work) return nullptr;
  int out = n;
  for (int i = 0; i < n;) {
    // A byte with the high bit and its trail byte stay together, in order.
    int len = (static_cast<unsigned char>(s[i]) & 0x80) && i + 1 < n ? 2 : 1;
    out -= len;
    std::memcpy(work + out, s + i, len);
    i += len;
  }
  std::memcpy(s, work, n);
  CVMem::Deallocate(work);
  return s;
}

int VSPrintfS(char* out, const char* format, va_list args, int outSize) {
  if (!out || outSize <= 0) return 0;
  int len = 0;
  out[0] = 0;
  // Cuts each piece to the room left, keeping len at outSize - 1 or less so that the terminator
  // always fits.
  auto append = [&](const char* text, size_t n) {
    size_t room = static_cast<size_t>(outSize - 1 - len);
    if (n > room) n = room;
    std::memcpy(out + len, text, n);
    len += static_cast<int>(n);
    out[len] = 0;
  };
  const char* p = format;
  for (;;) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      append(p, std::strlen(p));
      break;
    }
    append(p, static_cast<size_t>(pct - p));
    char conv = pct[1];
    if (conv == 0) break;  // a lone "%" at the end
    // The character right after the percent sign is the whole conversion, so widths and flags do
    // not work: for "%5d" the '5' is dropped and the "d" is copied as text.
    char spec[3] = {'%', conv, 0};
    char num[128];
    switch (conv) {
      case '%':
        append("%", 1);
        break;
      case 'd': case 'i': case 'u': case 'x': {
        int v = va_arg(args, int);
        int n = std::snprintf(num, sizeof num, spec, v);
        if (n > 0) append(num, static_cast<size_t>(n));
        break;
      }
      case 'e': case 'f': case 'g': {
        double v = va_arg(args, double);
        int n = std::snprintf(num, sizeof num, spec, v);
        // snprintf returns the length the full text would need: 1e300 with %f needs 308
        // characters, but num holds only 127 and the terminator.
        if (n > 0) append(num, std::min<size_t>(static_cast<size_t>(n), sizeof num - 1));
        break;
      }
      case 's': {
        // The argument is taken even when it is null, so the ones after it stay in step.
        const unsigned short* v = va_arg(args, const unsigned short*);
        if (v) {
          char* mb = VWcsToMbsDup(v);
          if (mb) {
            append(mb, std::strlen(mb));
            CVMem::Deallocate(mb);
          }
        }
        break;
      }
      default:
        break;  // other conversions write nothing and take no argument
    }
    p = pct + 2;
  }
  return len;
}

int VWSPrintf(unsigned short* out, const unsigned short* format, va_list args) {
  if (!out || !format) return 0;
  int fmtBytes = CVCMMap::WideCharToMultiByte(VCP_ACP, format, -1, nullptr, 0);
  if (fmtBytes > kFormatBytes - 1) return 0;
  char fmt[kFormatBytes] = {};
  CVCMMap::WideCharToMultiByte(VCP_ACP, format, -1, fmt, kFormatBytes - 1);
  char work[kFormatBytes] = {};
  // vsnprintf would read a "%s" argument as bytes, but callers pass UTF-16, so such formats go to
  // VSPrintfS. A "%s" anywhere therefore also takes widths away from the other conversions: "%05d"
  // works alone but not in "%05d %s".
  if (std::strstr(fmt, "%s")) {
    VSPrintfS(work, fmt, args, kFormatBytes);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(work, kFormatBytes, fmt, args);
#pragma GCC diagnostic pop
  }
  // A two-byte character cut in half at the limit converts to nothing.
  int units = CVCMMap::MultiByteToWideChar(VCP_ACP, work, static_cast<int>(std::strlen(work)), out,
                                           kFormatBytes);
  // The length passed above leaves out the terminator, so it is added here.
  if (units <= kFormatBytes - 1) out[units] = 0;
  return units;
}

// Subtract two values as unsigned to get a span across the wrap: 5 - 4294967290 gives 11.
unsigned int VGetTickCount() { return static_cast<unsigned int>(plat::Clock::NowMs()); }

unsigned int VGetTimeSecond() { return static_cast<unsigned int>(plat::Clock::NowMs() / 1000); }

int VGetTimeOfDay(unsigned int out[2]) {
  int64_t ms = plat::Clock::NowMs();
  out[0] = static_cast<unsigned int>(ms / 1000);
  out[1] = static_cast<unsigned int>(ms % 1000);
  return 1;
}

int VGetDateSecond() { return static_cast<int>(plat::Clock::NowMs() / 1000); }

// tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 become
// January 2024. localtime_r fills the local tm, not a buffer shared between threads. nExtra and
// nPad are not written.
void VTimeFromSeconds(int64_t secs, tagVTime* time) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  time->nYear = static_cast<uint64_t>(tm.tm_year) + 1900;
  time->nMonth = static_cast<uint32_t>(tm.tm_mon + 1);
  time->nDay = static_cast<uint32_t>(tm.tm_mday);
  time->nHour = static_cast<uint32_t>(tm.tm_hour);
  time->nMinute = static_cast<uint32_t>(tm.tm_min);
  time->nSecond = static_cast<uint32_t>(tm.tm_sec);
}

int VGetLocalTime(tagVTime* time) {
  VTimeFromSeconds(plat::Clock::NowMs() / 1000, time);
  return 1;
}

}  // namespace _zenmo_vi
