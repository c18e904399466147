/*
 * Converts text between UTF-16, UTF-8 and code page 0, with percent-encoding built on top. UTF-8
 * is computed bit by bit, while non-ASCII code page 0 text goes through two range tables held in
 * file-level state. InitTables or LoadTable fills those tables, FindRange searches them, and
 * ReleaseTables empties them. The helpers that return new text run a conversion twice, first with
 * a null dst to measure and then into a block of that size. Nothing here locks the tables, so
 * loading or releasing them must not overlap with a code page 0 conversion.
 */
#include "mapkit/vi/vos/vbase/VCMMap.h"

#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {

extern const unsigned char kCp0DecodeTable[];
extern const unsigned char kCp0EncodeTable[];

namespace {

// A run of consecutive codes: the value for code is values[code - first]. A run with a count of 0
// keeps values null.
struct Range {
  unsigned short first;
  unsigned short count;
  unsigned short* values;
};

// The ranges must be in ascending order of first and must not overlap, because FindRange bisects
// them; LoadTable keeps the order of the data and does not sort.
struct Table {
  Range* ranges = nullptr;
  int count = 0;
};

Table g_tables[2];  // decode, encode

Table* TableOf(int kind) {
  if (kind == CVCMMap::kDecodeTable) return &g_tables[0];
  if (kind == CVCMMap::kEncodeTable) return &g_tables[1];
  return nullptr;
}

// The value arrays go first, since they are reachable only through ranges. The reset leaves an
// empty table, for which FindRange gives -1, and makes a second call harmless.
void FreeTable(Table* t) {
  if (t->ranges) {
    for (int i = 0; i < t->count; ++i) CVMem::Deallocate(t->ranges[i].values);
    CVMem::Deallocate(t->ranges);
  }
  t->ranges = nullptr;
  t->count = 0;
}

inline unsigned Read16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// The table value for code, or 0xFFFF when it has none.
unsigned Lookup(unsigned code, int kind) {
  int i = CVCMMap::FindRange(code, kind);
  if (i < 0) return 0xFFFF;
  const Range& r = TableOf(kind)->ranges[i];
  if (!r.values) return 0xFFFF;
  return r.values[code - r.first];
}

// Bytes of the UTF-8 sequence that starts with lead.
inline int Utf8Length(unsigned lead) {
  // A stray continuation byte (0x80 to 0xBF) also counts as a sequence of one, so the decoder
  // still moves forward over malformed text.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

inline int Utf8Size(unsigned unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

}  // namespace

int CVCMMap::InitTables() {
  ReleaseTables();
  LoadTable(kCp0DecodeTable, kDecodeTable);
  LoadTable(kCp0EncodeTable, kEncodeTable);
  return 1;
}

int CVCMMap::LoadTable(const unsigned char* data, int kind) {
  Table* t = TableOf(kind);
  if (!t) return 1;
  // The old table goes before the new data is looked at, so a failed load leaves the table empty
  // and does not bring back the earlier one.
  FreeTable(t);
  if (!data) return 0;
  const int n = static_cast<int>(Read16(data + 4));
  if (n == 0) return 1;
  auto* ranges = static_cast<Range*>(CVMem::Allocate(n * static_cast<int>(sizeof(Range)), __FILE__, __LINE__));
  if (!ranges) return 0;
  std::memset(ranges, 0, n * sizeof(Range));
  // The count is at offset 4, the 4-byte range headers start at offset 8, and the values of all
  // ranges follow in range order. With n = 2 the headers are at 8 and 12 and the values start at
  // 16.
  const unsigned char* values = data + 8 + 4 * n;
  for (int i = 0; i < n; ++i) {
    ranges[i].first = static_cast<unsigned short>(Read16(data + 8 + 4 * i));
    ranges[i].count = static_cast<unsigned short>(Read16(data + 10 + 4 * i));
  }
  for (int i = 0; i < n; ++i) {
    const int count = ranges[i].count;
    if (count == 0) continue;
    auto* v = static_cast<unsigned short*>(CVMem::Allocate(count * 2, __FILE__, __LINE__));
    if (!v) {
      for (int j = 0; j < i; ++j) CVMem::Deallocate(ranges[j].values);
      CVMem::Deallocate(ranges);
      return 0;
    }
    for (int k = 0; k < count; ++k) v[k] = static_cast<unsigned short>(Read16(values + 2 * k));
    values += 2 * count;
    ranges[i].values = v;
  }
  // The table is published only once every range is complete; the failure path above frees its
  // partial work without touching t.
  t->ranges = ranges;
  t->count = n;
  return 1;
}

void CVCMMap::ReleaseTables() {
  FreeTable(&g_tables[0]);
  FreeTable(&g_tables[1]);
}

int CVCMMap::FindRange(unsigned int code, int kind) {
  const Table* t = TableOf(kind);
  if (!t || !t->ranges || t->count <= 0) return -1;
  const Range* r = t->ranges;
  const int n = t->count;
  if (code < r[0].first) return -1;
  if (code > static_cast<unsigned>(r[n - 1].first) + r[n - 1].count) return -1;
  if (code < static_cast<unsigned>(r[0].first) + r[0].count) return 0;
  // A code just past the last range gets this far. With ranges 100 to 102 and 200 to 204, code 205
  // passes the upper check above and becomes -1 here.
  if (code >= r[n - 1].first) return code < static_cast<unsigned>(r[n - 1].first) + r[n - 1].count ? n - 1 : -1;
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    // A code in a gap ends with lo above hi. With the same kind of table, 103 is past the range at
    // 100, so lo moves up, then below the one at 200, so hi moves down and the loop ends.
    if (code >= r[mid].first) {
      if (code < static_cast<unsigned>(r[mid].first) + r[mid].count) return mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

int CVCMMap::WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int srcLen, char* dst,
                                 int dstLen) {
  if (!src) return 0;
  if (srcLen < 0) srcLen = VWcsLen(src);
  if (srcLen == 0) return 0;
  int out = 0;
  // With a null dst there is always room, so the same loop serves as the measuring pass and dstLen
  // is ignored.
  auto room = [&](int need) { return !dst || dstLen - out >= need; };
  for (int i = 0; i < srcLen && src[i]; ++i) {
    const unsigned u = src[i];
    if (codePage != VCP_ACP) {
      const int size = Utf8Size(u);
      // Stopping before the whole sequence fits keeps a partial character out of dst.
      if (!room(size)) break;
      if (dst) {
        if (size == 1) {
          dst[out] = static_cast<char>(u);
        } else if (size == 2) {
          dst[out] = static_cast<char>(0xC0 | (u >> 6));
          dst[out + 1] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
          // The 16 bits are split 4, 6 and 6: 0x4E2D becomes E4 B8 AD.
          dst[out] = static_cast<char>(0xE0 | (u >> 12));
          dst[out + 1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          dst[out + 2] = static_cast<char>(0x80 | (u & 0x3F));
        }
      }
      out += size;
      continue;
    }
    if (u < 0x80) {
      if (!room(1)) break;
      if (dst) dst[out] = static_cast<char>(u);
      ++out;
      continue;
    }
    const unsigned v = Lookup(u, kEncodeTable);
    if (v == 0xFFFF || v <= 0xFF) continue;  // no double-byte code: dropped
    if (!room(2)) break;
    // Encode values hold the lead byte in the low half: 0xB0C4 is written as C4 B0. The decode
    // table is keyed the other way round, with the lead byte high.
    if (dst) {
      dst[out] = static_cast<char>(v & 0xFF);
      dst[out + 1] = static_cast<char>(v >> 8);
    }
    out += 2;
  }
  return out;
}

int CVCMMap::MultiByteToWideChar(unsigned int codePage, const char* src, int srcLen, unsigned short* dst,
                                 int dstLen) {
  if (!src || srcLen <= 0) return 0;
  auto* s = reinterpret_cast<const unsigned char*>(src);
  int out = 0;
  auto room = [&]() { return !dst || out < dstLen; };
  if (codePage != VCP_ACP) {
    int pos = 0;
    while (pos < srcLen && room() && s[pos]) {
      const unsigned lead = s[pos];
      const int n = Utf8Length(lead);
      if (pos + n > srcLen) break;  // cut off by the end of the input
      bool cut = false;
      // A zero byte ends the text even inside a sequence. The length check above comes first, so
      // these reads stay within srcLen.
      for (int k = 1; k < n; ++k) cut = cut || s[pos + k] == 0;
      if (cut) break;
      unsigned unit;
      if (n == 1) {
        unit = lead;
      } else if (n == 2) {
        unit = (lead & 0x1F) << 6 | (s[pos + 1] & 0x3F);
      } else {
        const unsigned char* t = s + pos + n - 3;
        unit = (t[0] & 0x0F) << 12 | (t[1] & 0x3F) << 6 | (t[2] & 0x3F);
      }
      if (dst) dst[out] = static_cast<unsigned short>(unit);
      ++out;
      pos += n;
    }
    return out;
  }
  // Code page 0: srcLen counts characters; the text ends at its zero byte.
  int pos = 0;
  // Each pass consumes one character of one or two bytes, including those that yield no unit, so
  // pos can pass srcLen. The text therefore needs its zero byte or srcLen full characters.
  for (int chars = 0; chars < srcLen && room() && s[pos]; ++chars) {
    const unsigned b = s[pos];
    if (b <= 0x80) {
      if (dst) dst[out] = static_cast<unsigned short>(b == 0x80 ? 0x20AC : b);
      ++out;
      ++pos;
    } else if (b == 0xFF) {
      ++pos;
    } else {
      const unsigned trail = s[pos + 1];
      if (trail == 0) break;  // a lead byte at the end of the text
      pos += 2;
      // Measuring counts each pair without a lookup, while writing skips pairs that have no value,
      // so the measured count is an upper bound.
      if (dst) {
        const unsigned v = Lookup(b << 8 | trail, kDecodeTable);
        if (v == 0xFFFF) continue;
        dst[out] = static_cast<unsigned short>(v);
      }
      ++out;
    }
  }
  return out;
}

int CVCMMap::Utf8ToUnicodeBuffer(const char* utf8, int len, unsigned short* dst, int dstCount) {
  if (!utf8 || !*utf8 || len == 0) return 0;
  if (!dst || dstCount <= 0) return MultiByteToWideChar(VCP_UTF8, utf8, len, nullptr, 0);
  std::memset(dst, 0, static_cast<size_t>(dstCount) * 2);
  // The last unit is held back, so the zero fill leaves a terminator: a dstCount of 8 takes at
  // most 7 units of text.
  return MultiByteToWideChar(VCP_UTF8, utf8, len, dst, dstCount - 1);
}

int CVCMMap::UnicodeToUtf8(const unsigned short* src, int srcLen, char* buf, int bufLen) {
  if (!src || srcLen == 0 || src[0] == 0) return 0;
  const int need = WideCharToMultiByte(VCP_UTF8, src, srcLen, nullptr, 0);
  if (!buf || bufLen <= 0) return need;
  // The result is all or nothing. A buffer of exactly need bytes is accepted and then has no
  // terminator.
  if (bufLen < need) return 0;
  std::memset(buf, 0, need);
  return WideCharToMultiByte(VCP_UTF8, src, srcLen, buf, need);
}

// Goes through UTF-16, as no table maps UTF-8 directly to code page 0. On failure it returns null
// and leaves *outLen unset.
char* CVCMMap::Utf8ToMultiByte(const char* utf8, int len, unsigned* outLen) {
  if (!utf8 || len <= 0) return nullptr;
  const int units = MultiByteToWideChar(VCP_UTF8, utf8, len, nullptr, 0);
  auto* wide = VNew<unsigned short>(units + 1, __FILE__, __LINE__);
  if (!wide) return nullptr;
  std::memset(wide, 0, (units + 1) * 2);
  MultiByteToWideChar(VCP_UTF8, utf8, len, wide, units);
  const int bytes = WideCharToMultiByte(VCP_ACP, wide, units, nullptr, 0);
  char* out = VNew<char>(bytes + 1, __FILE__, __LINE__);
  if (out) {
    std::memset(out, 0, bytes + 1);
    WideCharToMultiByte(VCP_ACP, wide, units, out, bytes);
    if (outLen) *outLen = static_cast<unsigned>(bytes + 1);
  }
  VDelete(wide);
  return out;
}

CVString CVCMMap::UrlEncode(const CVString& text) {
  CVString result;
  if (text.IsEmpty()) return result;
  const int bytes = WideCharToMultiByte(VCP_UTF8, text.GetString(), text.GetLength(), nullptr, 0);
  char* utf8 = static_cast<char*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (!utf8) return result;
  WideCharToMultiByte(VCP_UTF8, text.GetString(), text.GetLength(), utf8, bytes);
  // Build the whole text at once: every byte becomes at most three units.
  auto* out = static_cast<unsigned short*>(CVMem::Allocate((bytes * 3 + 1) * 2, __FILE__, __LINE__));
  if (out) {
    static const char kHex[] = "0123456789ABCDEF";
    int n = 0;
    for (int i = 0; i < bytes; ++i) {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        out[n++] = c;
      } else {
        out[n++] = '%';
        out[n++] = static_cast<unsigned short>(kHex[c >> 4]);
        out[n++] = static_cast<unsigned short>(kHex[c & 0x0F]);
      }
    }
    out[n] = 0;
    result = out;
    CVMem::Deallocate(out);
  }
  CVMem::Deallocate(utf8);
  return result;
}

CVString CVCMMap::Utf8ToUnicode(const char* utf8, int len) {
  const int units = MultiByteToWideChar(VCP_UTF8, utf8, len, nullptr, 0);
  auto* wide = VNew<unsigned short>(units + 1, __FILE__, __LINE__);
  if (!wide) return CVString();
  // The zero fill supplies the terminator, which matters because the string below is built from
  // the pointer alone. Null or empty input gives 0 units and so an empty text.
  std::memset(wide, 0, (units + 1) * 2);
  MultiByteToWideChar(VCP_UTF8, utf8, len, wide, units);
  CVString result(wide);
  VDelete(wide);
  return result;
}

int CVCMMap::UnicodeToUtf8(const CVString& text, char* buf, int bufLen) {
  return UnicodeToUtf8(text.GetString(), text.GetLength(), buf, bufLen);
}

}  // namespace _zenmo_vi
