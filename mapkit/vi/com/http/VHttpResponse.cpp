/*
 * Turns the bytes of one HTTP answer, handed over in blocks of whatever size, into a status, a set
 * of headers and a readable body. Feed gives bytes to the head parser until the blank line, then
 * passes on the rest, which is stored as it comes or stripped of its chunk framing first. The
 * parse position lives in members, so a block may end anywhere. The body buffer is shared with
 * ReadBody under m_bodyLock. Reset must run before another answer is fed.
 */
#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "mapkit/vi/com/http/VHttpResponse.h"

#include <cstdint>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {
namespace vi_map {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int ReadInt(const CVString& text, int from) {
  if (from < 0 || from > text.GetLength()) return -1;
  return VWcsToInt(text.GetString() + from);
}

// A view that owns nothing: it is valid only while name lives and keeps its text.
std::u16string_view IndexKey(const CVString& name) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(name.GetString()), static_cast<size_t>(name.GetLength()));
}

constexpr int kMalformed = -5;
constexpr int kPastCap = -7;


}  // namespace

CVHttpResponse::CVHttpResponse() { m_bodyLock.Create(); }

CVHttpResponse::~CVHttpResponse() {
  if (m_pHead != nullptr) CVMem::Deallocate(m_pHead);
  if (m_pBody != nullptr) CVMem::Deallocate(m_pBody);
}

// Keeps both buffers for the next answer and only sets the counts back. The lengths become -1,
// which means not announced, as 0 is a real length.
void CVHttpResponse::Reset() {
  CVMutexGuard g(m_bodyLock);
  m_bStatusLineDone = m_bHeadDone = m_bChunked = m_bGzip = false;
  m_nStatus = 0;
  m_headers.RemoveAll();
  m_headerIndex.clear();
  m_headerLines.clear();
  m_nHeadLength = 0;
  if (m_pHead != nullptr) m_pHead[0] = 0;
  m_nContentLength = m_nRangeFirst = m_nRangeLast = m_nRangeTotal = -1;
  m_nUnread = m_nReceived = m_nReadOffset = 0;
  m_nChunkState = 1;
  m_nDigitCount = 0;
  m_nChunkRemaining = 0;
  m_bTrailerLineStart = true;
  m_bPeerClosed = false;
  m_bChunkDone = false;
}

int CVHttpResponse::Feed(const char* data, int len) {
  if (len <= 0 || data == nullptr) return -6;
  if (m_bHeadDone) return FeedBody(data, len);
  for (int i = 0; i < len; ++i) {
    int r = FeedHeadByte(data[i]);
    if (r != 0) return r;
    // The block may also hold the start of the body: with the head ending at byte 200 of 500, the
    // last 300 go on to FeedBody.
    if (m_bHeadDone) return i + 1 < len ? FeedBody(data + i + 1, len - i - 1) : 0;
  }
  return 0;
}

int CVHttpResponse::FeedHeadByte(char c) {
  if (m_pHead == nullptr) {
    m_pHead = static_cast<char*>(CVMem::Allocate(512, __FILE__, __LINE__));
    if (m_pHead == nullptr) return -1;
    memset(m_pHead, 0, 512);
    m_nHeadCapacity = 512;
  }
  // The byte and its closing zero must fit within the cap.
  if (m_nHeadLength >= kMaxHeadBytes) return kMalformed;
  // Grows one byte early to keep room for the closing zero: at length 511 of 512 the buffer
  // doubles to 1024. The last step is cut to kMaxHeadBytes + 1, enough for a head of the full cap
  // and its zero.
  if (m_nHeadLength + 1 >= m_nHeadCapacity) {
    int cap = m_nHeadCapacity * 2;
    if (cap > kMaxHeadBytes + 1) cap = kMaxHeadBytes + 1;
    char* grown = static_cast<char*>(CVMem::Allocate(cap, __FILE__, __LINE__));
    if (grown == nullptr) {
      CVMem::Deallocate(m_pHead);
      m_pHead = nullptr;
      m_nHeadCapacity = m_nHeadLength = 0;
      return -1;
    }
    memset(grown, 0, static_cast<size_t>(cap));
    memcpy(grown, m_pHead, static_cast<size_t>(m_nHeadLength));
    CVMem::Deallocate(m_pHead);
    m_pHead = grown;
    m_nHeadCapacity = cap;
  }
  m_pHead[m_nHeadLength++] = c;
  m_pHead[m_nHeadLength] = 0;
  if (!m_bStatusLineDone && c == '\n' && m_nHeadLength - 1 >= 2 && m_pHead[m_nHeadLength - 2] == '\r') {
    ParseStatusLine();
    m_bStatusLineDone = true;
  }
  if (m_nHeadLength > 4 && memcmp(m_pHead + m_nHeadLength - 4, "\r\n\r\n", 4) == 0) {
    ParseHeaders();
    m_bHeadDone = true;
    // A body announced past the cap is refused before any of it comes.
    if (m_nContentLength > 0 && !BodyFits(m_nContentLength)) return kPastCap;
  }
  return 0;
}

int64_t CVHttpResponse::WireCap(int64_t cap, bool gzip) {
  if (!gzip) return cap;
  // Deflate's stored blocks add 5 bytes per 64 KB, the gzip member head and
  // trailer a few more: a decoded body of the cap always fits.
  int64_t wire = cap + cap / 1024 + 65536;
  return wire > kNoBodyCap ? kNoBodyCap : wire;
}

// A body of exactly the cap still fits. The sum is made in 64 bits, so a count near the int limit
// does not wrap.
bool CVHttpResponse::BodyFits(int64_t more) const {
  return static_cast<int64_t>(m_nReceived) + more <= WireCap(m_nMaxBody, m_bGzip);
}

// Takes the text between the first two blanks: in "HTTP/1.1 200 OK" that is the 3 characters from
// index 9. The 404 stands if either blank is missing, or if the text between is empty or longer
// than 14 characters.
void CVHttpResponse::ParseStatusLine() {
  m_nStatus = 404;
  const char* first = strchr(m_pHead, ' ');
  if (first == nullptr || first[1] == 0) return;
  const char* second = strchr(first + 1, ' ');
  if (second == nullptr) return;
  int n = static_cast<int>(second - first - 1);
  if (n < 1 || n > 14) return;
  char digits[16] = {};
  memcpy(digits, first + 1, static_cast<size_t>(n));
  CVString text(digits);
  m_nStatus = VWcsToInt(text.GetString());
}

void CVHttpResponse::ParseHeaders() {
  const char* p = strchr(m_pHead, '\n');
  p = p == nullptr ? m_pHead + m_nHeadLength : p + 1;
  const char* end = m_pHead + m_nHeadLength;
  while (p < end) {
    const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
    // No colon, or one right at the start, means no name: skip to the next line. The closing blank
    // line ends the walk this way.
    if (colon == nullptr || colon == p) {
      const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) break;
      p = nl + 1;
      continue;
    }
    std::string name(p, colon);
    const char* v = colon + 1;
    // Optional blanks after the colon are not part of the value.
    while (v < end && (*v == ' ' || *v == '\t')) ++v;
    const char* cr = static_cast<const char*>(memchr(v, '\r', static_cast<size_t>(end - v)));
    if (cr == nullptr) cr = end;
    std::string value(v, cr);
    CVString key(name.c_str());
    key.MakeLower();
    // A later line of a name replaces the value of the first.
    auto at = m_headerIndex.lower_bound(IndexKey(key));
    if (at != m_headerIndex.end() && at->first == IndexKey(key)) {
      m_headerLines[at->second].value = value.c_str();
    } else {
      HeaderLine& line = m_headerLines.emplace_back();
      line.name = key;
      line.value = value.c_str();
      // The index must view the stored name; the local key is gone after this pass of the loop.
      m_headerIndex.emplace_hint(at, IndexKey(line.name), m_headerLines.size() - 1);
    }
    p = cr + 2;
  }
  // The walking map takes each name once, in the order the names came: the
  // names are known distinct, so no chain is searched, whatever their hashes.
  for (const HeaderLine& line : m_headerLines) {
    m_headers.SetAtAbsent(line.name.GetString(), line.value);
    // Only looked up by name: spread over more chains as the head brings
    // more names.
    m_headers.GrowToFit();
  }
  CVString value;
  if (GetHeader("transfer-encoding", value)) m_bChunked = value.Find("chunked") >= 0;
  if (GetHeader("content-encoding", value)) m_bGzip = value.Find("gzip") >= 0;
  if (GetHeader("content-length", value) && !value.IsEmpty()) m_nContentLength = VWcsToInt(value.GetString());
  // Each number is read from just past its mark: in "bytes 200-999/5000" the reads start after the
  // blank, the dash and the slash, at 200, 999 and 5000. A missing mark leaves its field at -1.
  if (GetHeader("content-range", value) && !value.IsEmpty()) {
    int blank = value.Find(static_cast<unsigned short>(' '));
    if (blank >= 0) m_nRangeFirst = ReadInt(value, blank + 1);
    int dash = value.Find(static_cast<unsigned short>('-'));
    if (dash >= 0) m_nRangeLast = ReadInt(value, dash + 1);
    int slash = value.Find(static_cast<unsigned short>('/'));
    if (slash >= 0) m_nRangeTotal = ReadInt(value, slash + 1);
  }
}

bool CVHttpResponse::GetHeader(CVString& name, CVString& value) const {
  name.MakeLower();
  if (name.IsEmpty()) return false;
  auto it = m_headerIndex.find(IndexKey(name));
  if (it == m_headerIndex.end()) return false;
  value = m_headerLines[it->second].value;
  return true;
}

bool CVHttpResponse::GetHeader(const char* name, CVString& value) const {
  CVString key(name);
  return GetHeader(key, value);
}

int CVHttpResponse::FeedBody(const char* data, int len) {
  CVMutexGuard g(m_bodyLock);
  if (m_pBody == nullptr) {
    m_pBody = static_cast<char*>(CVMem::Allocate(10240, __FILE__, __LINE__));
    if (m_pBody == nullptr) return -1;
    m_nBodyCapacity = 10240;
  }
  if (m_bChunked) return FeedChunked(data, len);
  return AppendBody(data, len);
}

// Adds bytes after the unread ones. Bytes already read are not moved out, so the room needed
// counts m_nReadOffset too.
int CVHttpResponse::AppendBody(const char* data, int len) {
  if (!BodyFits(len)) return kPastCap;
  int64_t need = static_cast<int64_t>(m_nReadOffset) + m_nUnread + len;
  if (need > m_nBodyCapacity) {
    // Doubling keeps reallocations few, but one large block may need more: 10000 bytes held and
    // 21504 coming need 31504, which is over 20480, so 31504 is taken.
    int64_t cap = static_cast<int64_t>(m_nBodyCapacity) * 2;
    if (cap < need) cap = need;
    char* grown = cap > 0x7fffffff ? nullptr : static_cast<char*>(CVMem::Reallocate(m_pBody, static_cast<unsigned>(cap)));
    if (grown == nullptr) {
      // The counts go to zero with the buffer, so that ReadBody finds nothing unread and does not
      // copy from a null pointer.
      CVMem::Deallocate(m_pBody);
      m_pBody = nullptr;
      m_nBodyCapacity = m_nReadOffset = m_nUnread = 0;
      return -1;
    }
    m_pBody = grown;
    m_nBodyCapacity = static_cast<int>(cap);
  }
  memcpy(m_pBody + m_nReadOffset + m_nUnread, data, static_cast<size_t>(len));
  m_nUnread += len;
  m_nReceived += len;
  return 0;
}

// States: 1 size digits, 2 the rest of the size line, 3 its LF, 4 chunk data, 5 and 6 the CR LF
// after the data, 9 and 10 a trailer line, 11 the start of the line after it, 8 the final LF. Some
// steps change the state without taking the byte, so that the next state judges it. A closing "0",
// CR, LF, CR, LF runs through 1, 2, 3, 9, 11 and 8.
int CVHttpResponse::FeedChunked(const char* data, int len) {
  int i = 0;
  while (i < len) {
    char c = data[i];
    switch (m_nChunkState) {
      case 1:
        if (HexValue(c) >= 0) {
          if (m_nDigitCount >= 16) return -5;
          m_digits[m_nDigitCount++] = c;
          ++i;
        } else {
          if (m_nDigitCount == 0) return -5;
          uint64_t size = 0;
          // The digits "1a" give 1 * 16 + 10 = 26.
          for (int k = 0; k < m_nDigitCount; ++k) {
            size = size * 16 + static_cast<uint64_t>(HexValue(m_digits[k]));
            // A chunk this large cannot be held; refuse it rather than wrap.
            if (size > 0x7fffffffu) return -5;
          }
          // A chunk that cannot fit is refused before its bytes come.
          if (!BodyFits(static_cast<int64_t>(size))) return kPastCap;
          m_nChunkRemaining = static_cast<int>(size);
          m_nChunkState = 2;
        }
        break;
      case 2:
        if (c == '\r') m_nChunkState = 3;
        ++i;
        break;
      case 3:
        if (c == '\n') {
          // A size of 0 marks the last chunk: only trailer lines and the blank line follow.
          m_nChunkState = m_nChunkRemaining > 0 ? 4 : 9;
          m_bTrailerLineStart = true;
        }
        ++i;
        break;
      case 4: {
        // Takes what the block holds of this chunk: with 26 bytes due and 10 here, 10 are stored
        // and 16 are left for the next Feed, still in state 4.
        int n = len - i < m_nChunkRemaining ? len - i : m_nChunkRemaining;
        int r = AppendBody(data + i, n);
        if (r != 0) return r;
        m_nChunkRemaining -= n;
        i += n;
        if (m_nChunkRemaining == 0) m_nChunkState = 5;
        break;
      }
      case 5:
        if (c != '\r') return -5;
        m_nChunkState = 6;
        ++i;
        break;
      case 6:
        if (c != '\n') return -5;
        m_nChunkState = 1;
        m_nDigitCount = 0;
        ++i;
        break;
      case 9:
        if (c == '\r') {
          // A CR at the start of a line belongs to the blank line that ends the body; it is left
          // for state 11 to take.
          if (m_bTrailerLineStart) {
            m_nChunkState = 11;
          } else {
            m_nChunkState = 10;
            ++i;
          }
        } else {
          m_bTrailerLineStart = false;
          ++i;
        }
        break;
      case 10:
        if (c != '\n') return -5;
        m_nChunkState = 11;
        ++i;
        break;
      case 11:
        if (c == '\r') {
          m_nChunkState = 8;
          ++i;
        } else {
          m_nChunkState = 9;
          m_bTrailerLineStart = true;
        }
        break;
      case 8:
        if (m_bChunkDone) return 0;
        if (c != '\n') return -5;
        m_bChunkDone = true;
        return 0;
      default:
        return -5;
    }
  }
  return 0;
}

void CVHttpResponse::OnPeerClosed() { m_bPeerClosed = true; }

bool CVHttpResponse::EndsAtClose() const {
  if (!m_bHeadDone || m_bChunked || m_nContentLength != -1) return false;
  // Answers that never carry a body.
  return !(m_nStatus == 204 || m_nStatus == 304 || (m_nStatus >= 100 && m_nStatus < 200));
}

bool CVHttpResponse::IsComplete() const {
  if (!m_bHeadDone) return false;
  if (m_bChunked) return m_nChunkState == 8;
  if (EndsAtClose()) return m_bPeerClosed;
  // A length of -1 gets here only for a status that carries no body, so such an answer is complete
  // as soon as its head is.
  return m_nContentLength <= 0 || m_nReceived == m_nContentLength;
}

// Hands out unread bytes in order: with 100 unread and room for 40, calls give 40, 40, 20, then 0.
// A 0 means that nothing is waiting now, not that the body has ended; IsComplete tells that.
int CVHttpResponse::ReadBody(char* dst, int len) {
  if (dst == nullptr || len <= 0) return -1;
  CVMutexGuard g(m_bodyLock);
  int n = len < m_nUnread ? len : m_nUnread;
  if (n <= 0) return 0;
  memcpy(dst, m_pBody + m_nReadOffset, static_cast<size_t>(n));
  m_nReadOffset += n;
  m_nUnread -= n;
  return n;
}

}  // namespace vi_map
}  // namespace _zenmo_vi
