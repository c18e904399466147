/*
 * Holds a string of 16-bit units in one counted, zero-terminated block, with a null m_pData for
 * the empty text. AllocBuffer and FreeBuffer manage that block, and AssignUnits replaces it,
 * freeing the old one before it copies. Edits such as appending, trimming and inserting therefore
 * build their result in a separate temporary and hand it to AssignUnits last. The length comes
 * from the stored count, while searches and rebuilds measured with VWcsLen stop at the first zero
 * unit. Byte texts are converted to UTF-16 and then follow the same paths.
 */
#include "mapkit/vi/vos/vbase/VString.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {
namespace {

// The unit count lives in the 4 bytes before the first unit.
inline int32_t& CountOf(unsigned short* data) { return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(data) - 4); }

// A zero-filled temporary of n units plus the terminator; free with Free16.
unsigned short* Temp16(int n) {
  if (n < 0) return nullptr;
  auto* p = static_cast<unsigned short*>(CVMem::Allocate((n + 1) * 2, __FILE__, __LINE__));
  if (p) std::memset(p, 0, static_cast<size_t>(n + 1) * 2);
  return p;
}
inline void Free16(unsigned short* p) { CVMem::Deallocate(p); }

// Code page 0 text as a zero-terminated UTF-16 temporary (null for an empty
// text or a failed allocation); *units gets its length.
unsigned short* FromMultiByte(const char* text, int* units) {
  *units = 0;
  if (!text || !*text) return nullptr;
  const int bytes = static_cast<int>(std::strlen(text));
  // One unit is reserved per input byte, and the extra zero unit from Temp16 terminates the
  // result.
  unsigned short* tmp = Temp16(bytes);
  if (!tmp) return nullptr;
  *units = CVCMMap::MultiByteToWideChar(VCP_ACP, text, bytes, tmp, bytes);
  return tmp;
}

inline bool IsEmptyText(const unsigned short* s) { return !s || !*s; }

// The set's own terminator ends the scan, so a zero unit is never a member. The set must not be
// null; the trims check that first.
inline bool InSet(const unsigned short* set, unsigned short u) {
  for (; *set; ++set)
    if (*set == u) return true;
  return false;
}

}  // namespace

// Overwrites m_pData without freeing it, so FreeBuffer has to come first. On failure m_pData is
// left as it was.
bool CVString::AllocBuffer(int n) {
  if (n <= 0) return false;
  // 4 bytes of count, 2 per unit and 2 for the terminator: 12 bytes for n = 3. The zero fill below
  // supplies the terminator.
  auto* block = static_cast<char*>(CVMem::Allocate(2 * n + 6, __FILE__, __LINE__));
  if (!block) return false;
  std::memset(block, 0, static_cast<size_t>(2 * n + 6));
  m_pData = reinterpret_cast<unsigned short*>(block + 4);
  CountOf(m_pData) = n;
  return true;
}

void CVString::FreeBuffer() {
  // The allocation starts at the count, 4 bytes before the first unit, and that address must be
  // given back.
  if (m_pData) CVMem::Deallocate(reinterpret_cast<char*>(m_pData) - 4);
  m_pData = nullptr;
}

// The old buffer goes first, so text must not point into this string; callers with such a text
// copy it beforehand. Empty or null input leaves an empty string and counts as success. False
// means the allocation failed, and the string is then empty too.
bool CVString::AssignUnits(const unsigned short* text, int n) {
  FreeBuffer();
  if (n <= 0 || !text) return true;
  if (!AllocBuffer(n)) return false;
  std::memcpy(m_pData, text, static_cast<size_t>(n) * 2);
  return true;
}

CVString::CVString(const CVString& other) {
  // Copies by stored count, so units behind an embedded zero are kept.
  if (other.m_pData) AssignUnits(other.m_pData, other.GetLength());
}

CVString::CVString(const char* text) {
  int n = 0;
  unsigned short* tmp = FromMultiByte(text, &n);
  if (tmp) AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
}

CVString::CVString(const unsigned short* text) {
  if (!IsEmptyText(text)) AssignUnits(text, VWcsLen(text));
}

CVString::~CVString() { FreeBuffer(); }

CVString& CVString::operator=(const CVString& other) {
  // Without the self test, AssignUnits would free the very buffer it is about to copy.
  if (this != &other) AssignUnits(other.m_pData, other.GetLength());
  return *this;
}

CVString& CVString::operator=(const char* text) {
  CVString tmp(text);
  return *this = tmp;
}

CVString& CVString::operator=(const unsigned short* text) {
  // The copy is taken before the old buffer is freed, so text may point into this string.
  CVString tmp(text);
  return *this = tmp;
}

void CVString::Empty() { FreeBuffer(); }

int CVString::GetLength() const { return m_pData ? CountOf(m_pData) : 0; }

bool CVString::IsEmpty() const { return !m_pData || CountOf(m_pData) == 0; }

unsigned short CVString::GetAt(int index) const {
  if (!m_pData || index < 0 || index >= GetLength()) return 0;
  return m_pData[index];
}

// Writes in place and ignores an index out of range. The stored count stays the same even when a
// zero unit is written, so GetLength does not shrink.
void CVString::SetAt(int index, unsigned short unit) {
  if (m_pData && index >= 0 && index < GetLength()) m_pData[index] = unit;
}

// Does not check the index against the length: the caller keeps it within 0 to GetLength(), where
// the last position reads the terminator. GetAt does the checking.
unsigned short CVString::operator[](int index) const { return m_pData ? m_pData[index] : 0; }

// The pointer refers to the string's own buffer and is dead once an edit replaces that buffer.
unsigned short* CVString::GetBuffer(int index) const { return m_pData ? m_pData + index : nullptr; }

// Resizes to exactly len units, keeping the common prefix and zero-filling the rest. "abcd" with
// len 2 becomes "ab"; with len 6 it is followed by two zero units and GetLength reports 6. A len
// of zero or less empties the string and returns null.
unsigned short* CVString::GetBufferSetLength(int len) {
  if (len <= 0) {
    FreeBuffer();
    return nullptr;
  }
  const int n = GetLength();
  const int keep = n < len ? n : len;
  unsigned short* old = nullptr;
  if (keep > 0) {
    // The prefix is saved aside because FreeBuffer runs before the new block is allocated. If this
    // copy cannot be made, the text is still untouched.
    old = Temp16(keep);
    if (!old) return nullptr;
    std::memcpy(old, m_pData, static_cast<size_t>(keep) * 2);
  }
  FreeBuffer();
  if (AllocBuffer(len) && keep > 0) std::memcpy(m_pData, old, static_cast<size_t>(keep) * 2);
  Free16(old);
  return m_pData;
}

namespace {

using UnitCompare = int (*)(const unsigned short*, const unsigned short*);

// The empty-text rules shared by Compare and CompareNoCase.
int CompareStrings(const CVString& a, const CVString& b, UnitCompare cmp) {
  // Two empty texts are equal, and an empty one sorts before any other; cmp sees only non-empty
  // texts.
  const bool ea = a.IsEmpty(), eb = b.IsEmpty();
  if (ea && eb) return 0;
  if (ea) return -1;
  if (eb) return 1;
  return cmp(a.GetString(), b.GetString());
}

int CompareUnits(const CVString& a, const unsigned short* text, UnitCompare cmp) {
  const bool ea = a.IsEmpty(), eb = IsEmptyText(text);
  if (ea && eb) return 0;
  // One empty side gives 1 whichever side it is, so here the result tells unequal, not which text
  // sorts first.
  if (ea || eb) return 1;
  return cmp(a.GetString(), text);
}

int CompareMultiByte(const CVString& a, const char* text, UnitCompare cmp) {
  if (!text || !*text) return a.IsEmpty() ? 0 : 1;
  if (a.IsEmpty()) return 1;
  int n = 0;
  unsigned short* tmp = FromMultiByte(text, &n);
  // A conversion that yields no text counts as unequal, since both sides were found non-empty
  // above.
  int r = IsEmptyText(tmp) ? 1 : cmp(a.GetString(), tmp);
  Free16(tmp);
  return r;
}

}  // namespace

int CVString::Compare(const CVString& other) const { return CompareStrings(*this, other, VWcsCmp); }
int CVString::Compare(const unsigned short* text) const { return CompareUnits(*this, text, VWcsCmp); }
int CVString::Compare(const char* text) const { return CompareMultiByte(*this, text, VWcsCmp); }
int CVString::CompareNoCase(const CVString& other) const { return CompareStrings(*this, other, VWcsICmp); }
int CVString::CompareNoCase(const unsigned short* text) const { return CompareUnits(*this, text, VWcsICmp); }
int CVString::CompareNoCase(const char* text) const { return CompareMultiByte(*this, text, VWcsICmp); }

// A negative start becomes 0 without shortening count: Mid(-2, 3) of "abcdef" is "abc". A start at
// or past the end gives an empty string.
CVString CVString::Mid(int start, int count) const {
  CVString r;
  const int n = GetLength();
  if (start < 0) start = 0;
  if (IsEmpty() || count <= 0 || start >= n) return r;
  // Comparing with n - start avoids the sum start + count, which could overflow for a huge count.
  if (count > n - start) count = n - start;
  r.AssignUnits(m_pData + start, count);
  return r;
}

CVString CVString::Mid(int start) const {
  // Clamped before the subtraction below, so a very negative start cannot overflow it. A start
  // past the end gives a negative count, which the other Mid turns into an empty string.
  if (start < 0) start = 0;
  return Mid(start, GetLength() - start);
}

CVString CVString::Left(int count) const { return Mid(0, count); }

CVString CVString::Right(int count) const {
  const int n = GetLength();
  if (count <= 0 || IsEmpty()) return CVString();
  if (count >= n) return *this;
  // For "abcdef" and count 2 this is Mid(4, 2), "ef".
  return Mid(n - count, count);
}

CVString& CVString::operator+=(const CVString& other) {
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) return *this = other;
  const int a = GetLength(), b = other.GetLength();
  // Both parts are gathered here before AssignUnits frees the old buffer. If the temporary cannot
  // be had, the string stays as it was.
  unsigned short* tmp = Temp16(a + b);
  if (!tmp) return *this;
  std::memcpy(tmp, m_pData, static_cast<size_t>(a) * 2);
  std::memcpy(tmp + a, other.m_pData, static_cast<size_t>(b) * 2);  // other may be *this
  AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
  return *this;
}

CVString& CVString::operator+=(const char* text) {
  if (!text || !*text) return *this;
  CVString other(text);
  return *this += other;
}

CVString& CVString::operator+=(const unsigned short* text) {
  if (IsEmptyText(text)) return *this;
  // Copying first also lets text point into this string.
  CVString other(text);
  return *this += other;
}

CVString& CVString::operator+=(unsigned short unit) {
  const int n = GetLength();
  unsigned short* tmp = Temp16(n + 1);
  if (!tmp) return *this;
  if (n) std::memcpy(tmp, m_pData, static_cast<size_t>(n) * 2);
  tmp[n] = unit;
  // The length is measured again, so appending a zero unit adds nothing.
  AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
  return *this;
}

CVString CVString::operator+(const CVString& other) const {
  // Works on a copy, so neither operand changes.
  CVString r(*this);
  r += other;
  return r;
}

CVString CVString::operator+(const char* text) const {
  CVString r(*this);
  r += text;
  return r;
}

CVString CVString::operator+(const unsigned short* text) const {
  CVString r(*this);
  r += text;
  return r;
}

CVString operator+(const char* left, const CVString& right) {
  CVString r(left);
  r += right;
  return r;
}

CVString operator+(const unsigned short* left, const CVString& right) {
  CVString r(left);
  r += right;
  return r;
}

void CVString::MakeUpper() {
  // Converts in place; the stored count is not touched.
  if (m_pData) VWcsUpr(m_pData);
}

void CVString::MakeLower() {
  if (m_pData) VWcsLwr(m_pData);
}

void CVString::MakeReverse() {
  const int n = GetLength();
  // The two indexes meet in the middle, so an odd middle unit stays put, and lengths 0 and 1 never
  // reach m_pData.
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    unsigned short t = m_pData[i];
    m_pData[i] = m_pData[j];
    m_pData[j] = t;
  }
}

// Trims share one shape: find the kept run [from, to) and rebuild from it.
#define VSTRING_TRIM_LEFT(match)                               \
  do {                                                         \
    const int n = GetLength();                                 \
    int i = 0;                                                 \
    while (i < n && (match)) ++i;                              \
    if (i == 0) return;                                        \
    if (i == n) {                                              \
      FreeBuffer();                                            \
      return;                                                  \
    }                                                          \
    unsigned short* tmp = Temp16(n - i);                       \
    if (!tmp) return;                                          \
    std::memcpy(tmp, m_pData + i, static_cast<size_t>(n - i) * 2); \
    AssignUnits(tmp, VWcsLen(tmp));                            \
    Free16(tmp);                                               \
  } while (0)

// match is an expression over i, evaluated anew at each step, where i is one past the last kept
// unit; hence the callers test m_pData[i - 1]. The i > 0 test comes first, so an empty string with
// its null m_pData is not read. "ab" followed by two spaces goes from i = 4 to i = 2. The returns
// leave the calling method, so the macro fits only methods returning void.
#define VSTRING_TRIM_RIGHT(match)                              \
  do {                                                         \
    const int n = GetLength();                                 \
    int i = n;                                                 \
    while (i > 0 && (match)) --i;                              \
    if (i == n) return;                                        \
    if (i == 0) {                                              \
      FreeBuffer();                                            \
      return;                                                  \
    }                                                          \
    unsigned short* tmp = Temp16(i);                           \
    if (!tmp) {                                                \
      FreeBuffer();                                            \
      return;                                                  \
    }                                                          \
    std::memcpy(tmp, m_pData, static_cast<size_t>(i) * 2);     \
    AssignUnits(tmp, VWcsLen(tmp));                            \
    Free16(tmp);                                               \
  } while (0)

// Strips the space unit 0x20 alone; tabs and line ends stay unless a set with them is passed.
void CVString::TrimLeft() { VSTRING_TRIM_LEFT(m_pData[i] == 0x20); }
void CVString::TrimLeft(unsigned short unit) { VSTRING_TRIM_LEFT(m_pData[i] == unit); }
void CVString::TrimLeft(const unsigned short* set) {
  // An empty or null set trims nothing, and InSet could not take a null one.
  if (IsEmptyText(set)) return;
  VSTRING_TRIM_LEFT(InSet(set, m_pData[i]));
}
void CVString::TrimRight() { VSTRING_TRIM_RIGHT(m_pData[i - 1] == 0x20); }
void CVString::TrimRight(unsigned short unit) { VSTRING_TRIM_RIGHT(m_pData[i - 1] == unit); }
void CVString::TrimRight(const unsigned short* set) {
  if (IsEmptyText(set)) return;
  VSTRING_TRIM_RIGHT(InSet(set, m_pData[i - 1]));
}

int CVString::Find(unsigned short unit, int start) const {
  const int n = GetLength();
  // A start at or past the end finds nothing, while a negative one searches from the beginning.
  if (IsEmpty() || start >= n) return -1;
  if (start < 0) start = 0;
  for (int i = start; i < n; ++i)
    if (m_pData[i] == unit) return i;
  return -1;
}

int CVString::Find(const unsigned short* sub, int start) const {
  const int n = GetLength();
  if (IsEmpty() || !sub || start > n) return -1;
  if (start < 0) start = 0;
  // An empty sub is found at start itself, as long as a unit exists there.
  if (!*sub) return start < n ? start : -1;
  const unsigned short* p = VWcsStr(m_pData + start, sub);
  // The index counts from the beginning of the text, not from start: "bc" in "abcabc" from 2 gives
  // 4.
  return p ? static_cast<int>(p - m_pData) : -1;
}

int CVString::Find(const char* sub, int start) const {
  if (!sub) return -1;
  int n = 0;
  unsigned short* tmp = FromMultiByte(sub, &n);
  static const unsigned short kEmpty[1] = {0};
  // FromMultiByte returns null for an empty sub; kEmpty takes it to the empty-text rule of the
  // other Find, which answers -1 to a null.
  int r = Find(tmp ? tmp : kEmpty, start);
  Free16(tmp);
  return r;
}

int CVString::ReverseFind(unsigned short unit) const {
  // Walks back from the last unit, so the first hit is the last occurrence. An empty string starts
  // at -1 and skips the loop.
  for (int i = GetLength() - 1; i >= 0; --i)
    if (m_pData[i] == unit) return i;
  return -1;
}

int CVString::FindOneOf(const unsigned short* set) const {
  if (IsEmpty()) return -1;
  const unsigned short* p = VWcsPBrk(m_pData, set);
  return p ? static_cast<int>(p - m_pData) : -1;
}

// Swaps unit for unit in place, so neither the buffer nor the length changes. Returns the number
// of units replaced, and 0 when both units are the same.
int CVString::Replace(unsigned short oldUnit, unsigned short newUnit) {
  if (IsEmpty() || oldUnit == newUnit) return 0;
  int count = 0;
  const int n = GetLength();
  for (int i = 0; i < n; ++i) {
    if (m_pData[i] == oldUnit) {
      m_pData[i] = newUnit;
      ++count;
    }
  }
  return count;
}

int CVString::Replace(const unsigned short* oldText, const unsigned short* newText) {
  // An empty oldText must be refused: a match of length 0 would not move p forward and the loops
  // below would not end.
  if (!oldText || !newText || IsEmpty() || !*oldText) return 0;
  const int n = GetLength();
  const int oldLen = VWcsLen(oldText), newLen = VWcsLen(newText);
  // First pass: count non-overlapping matches; a zero unit inside the text
  // ends a search, which then goes on after it.
  int count = 0;
  for (const unsigned short *p = m_pData, *end = m_pData + n; p < end;) {
    const unsigned short* hit = VWcsStr(p, oldText);
    if (hit) {
      ++count;
      p = hit + oldLen;
    } else {
      // Steps over the rest of this run and the zero unit that ends it.
      p += VWcsLen(p) + 1;
    }
  }
  if (count == 0) return 0;
  // Computed in 64 bits because count times the length difference can exceed an int. "a-b-c" with
  // "-" replaced by "::" gives 5 + 2 * (2 - 1) = 7.
  const int64_t total = static_cast<int64_t>(n) + static_cast<int64_t>(count) * (newLen - oldLen);
  // An oversized result is refused with 0 and the text is left alone.
  if (total > 0x3fffffff) return 0;
  unsigned short* tmp = Temp16(static_cast<int>(total));
  if (!tmp) return 0;
  unsigned short* out = tmp;
  const unsigned short* end = m_pData + n;
  // The second pass must step exactly as the first one did, since tmp was sized from that count.
  for (const unsigned short* p = m_pData; p < end;) {
    const unsigned short* hit = VWcsStr(p, oldText);
    if (hit) {
      std::memcpy(out, p, static_cast<size_t>(hit - p) * 2);
      out += hit - p;
      std::memcpy(out, newText, static_cast<size_t>(newLen) * 2);
      out += newLen;
      p = hit + oldLen;
    } else {
      const int run = VWcsLen(p);
      // A zero inside the text is copied along with its run; the terminator at end is not, as tmp
      // has its own.
      const int take = p + run < end ? run + 1 : run;
      std::memcpy(out, p, static_cast<size_t>(take) * 2);
      out += take;
      p += run + 1;
    }
  }
  AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
  return count;
}

int CVString::ReplaceAll(const unsigned short* oldText, const unsigned short* newText) {
  static const unsigned short kEmpty[1] = {0};
  // A null newText removes the matches here, whereas Replace takes it as nothing to do.
  return Replace(oldText, newText ? newText : kEmpty);
}

// Returns the length after the call, which is the old one when nothing was removed, or -1 when the
// temporary cannot be allocated. A negative index is taken as 0 with count unchanged.
int CVString::Delete(int index, int count) {
  if (IsEmpty()) return 0;
  const int n = GetLength();
  if (count <= 0 || index >= n) return n;
  if (index < 0) {
    index = 0;
    if (count > n) {
      FreeBuffer();
      return 0;
    }
  }
  // Cuts count to what follows index: Delete(4, 10) on "abcdef" removes 2 units. This also keeps
  // index + count below within the text.
  if (count > n - index) count = n - index;
  const int left = n - count;
  if (left == 0) {
    FreeBuffer();
    return 0;
  }
  unsigned short* tmp = Temp16(left);
  if (!tmp) return -1;
  std::memcpy(tmp, m_pData, static_cast<size_t>(index) * 2);
  // Closes the gap: Delete(1, 2) on "abcdef" joins "a" and "def".
  std::memcpy(tmp + index, m_pData + index + count, static_cast<size_t>(n - index - count) * 2);
  AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
  return GetLength();
}

int CVString::Insert(int index, unsigned short unit) {
  const unsigned short one[2] = {unit, 0};
  // With no text to insert into, the unit becomes the whole string and index is ignored.
  if (IsEmpty()) {
    if (!AssignUnits(one, VWcsLen(one))) return -1;
    return 0;
  }
  const int n = GetLength();
  if (index < 0) index = 0;
  // An index past the end appends, and a negative one puts the unit in front.
  if (index > n) index = n;
  unsigned short* tmp = Temp16(n + 1);
  if (!tmp) return -1;
  std::memcpy(tmp, m_pData, static_cast<size_t>(index) * 2);
  tmp[index] = unit;
  std::memcpy(tmp + index + 1, m_pData + index, static_cast<size_t>(n - index) * 2);
  AssignUnits(tmp, VWcsLen(tmp));  // a zero unit ends the text there
  Free16(tmp);
  return n + 2;
}

int CVString::Insert(int index, const unsigned short* text) {
  if (!text) return -1;
  if (IsEmpty()) {
    if (!AssignUnits(text, VWcsLen(text))) return -1;
    return 0;
  }
  const int add = VWcsLen(text);
  // Inserting an empty text into a non-empty string is reported as -1 and changes nothing.
  if (add == 0) return -1;
  const int n = GetLength();
  if (index < 0) index = 0;
  if (index > n) index = n;
  unsigned short* tmp = Temp16(n + add);
  if (!tmp) return -1;
  std::memcpy(tmp, m_pData, static_cast<size_t>(index) * 2);
  // text is read while the old buffer still exists, so it may be part of this string.
  std::memcpy(tmp + index, text, static_cast<size_t>(add) * 2);
  std::memcpy(tmp + index + add, m_pData + index, static_cast<size_t>(n - index) * 2);
  AssignUnits(tmp, VWcsLen(tmp));
  Free16(tmp);
  return GetLength() + 1;
}

void CVString::Format(const unsigned short* format, ...) {
  // The result is built in a block of its own, 512 units long, and the old text is replaced only
  // afterwards, so an argument may be this string's own text. If the block cannot be had, the
  // string keeps its text.
  auto* block = static_cast<unsigned short*>(CVMem::Allocate(1024, __FILE__, __LINE__));
  if (!block) return;
  std::memset(block, 0, 1024);
  va_list args;
  va_start(args, format);
  VWSPrintf(block, format, args);
  va_end(args);
  block[511] = 0;
  AssignUnits(block, VWcsLen(block));
  CVMem::Deallocate(block);
}

}  // namespace _zenmo_vi
