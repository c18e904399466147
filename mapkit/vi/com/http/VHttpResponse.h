// Incremental parser of one HTTP/1.1 response: the head byte by byte, then
// the body, decoding the chunked transfer coding. A gzip body is kept as
// received.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string_view>

#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpResponse {
 public:
  CVHttpResponse();
  ~CVHttpResponse();
  CVHttpResponse(const CVHttpResponse&) = delete;
  CVHttpResponse& operator=(const CVHttpResponse&) = delete;

  // The longest head read, its closing blank line included: a longer one
  // is refused as malformed (-5).
  static constexpr int kMaxHeadBytes = 256 * 1024;
  // No body is longer than the counts allow.
  static constexpr int64_t kNoBodyCap = 0x7fffffff;

  void Reset();
  // 0 consumed, -1 out of memory, -5 malformed chunked body or a head past
  // its cap, -6 len <= 0, -7 a body past its cap (refused as data the
  // record will not take).
  int Feed(const char* data, int len);
  // The most body bytes a response may bring; bytes past it are refused
  // before they are stored. A gzip body is held to the cap once decoded
  // (by the client); its received bytes may pass it by deflate's overhead.
  // Kept across Reset.
  void SetMaxBody(int64_t bytes) { m_nMaxBody = bytes < 0 ? 0 : bytes > kNoBodyCap ? kNoBodyCap : bytes; }
  int64_t GetMaxBody() const { return m_nMaxBody; }
  // The received bytes a body of at most cap decoded bytes can take.
  static int64_t WireCap(int64_t cap, bool gzip);
  // The peer closed the connection: a body that runs to the close ends here.
  void OnPeerClosed();
  // True when the body's length is given by the peer's close.
  bool EndsAtClose() const;
  bool IsComplete() const;
  int ReadBody(char* dst, int len);
  // Lower-cases name in place.
  bool GetHeader(CVString& name, CVString& value) const;
  bool GetHeader(const char* name, CVString& value) const;
  const CVMapStringToString& GetHeaders() const { return m_headers; }

  bool m_bStatusLineDone = false;
  bool m_bHeadDone = false;
  int m_nStatus = 0;
  bool m_bChunked = false;
  bool m_bGzip = false;
  int m_nContentLength = -1;
  int m_nRangeFirst = -1;
  int m_nRangeLast = -1;
  int m_nRangeTotal = -1;
  int m_nUnread = 0;
  int m_nReceived = 0;
  int m_nChunkState = 1;

 private:
  int FeedHeadByte(char c);
  void ParseStatusLine();
  void ParseHeaders();
  int FeedBody(const char* data, int len);
  int AppendBody(const char* data, int len);
  int FeedChunked(const char* data, int len);
  // False once received + more passes what the body may take.
  bool BodyFits(int64_t more) const;

  CVMapStringToString m_headers{10};
  // Looked up here, in name order, so that no choice of names makes a long
  // chain; the map above holds the same entries for walking them. Each name once, in the order the names came
  // (a deque: the texts the index views stay put).
  struct HeaderLine {
    CVString name;
    CVString value;
  };
  std::deque<HeaderLine> m_headerLines;
  std::map<std::u16string_view, size_t> m_headerIndex;
  std::atomic<int64_t> m_nMaxBody{kNoBodyCap};
  char* m_pHead = nullptr;
  int m_nHeadLength = 0;
  int m_nHeadCapacity = 0;
  char* m_pBody = nullptr;
  int m_nBodyCapacity = 0;
  int m_nReadOffset = 0;
  mutable CVMutex m_bodyLock;
  char m_digits[17] = {};
  int m_nDigitCount = 0;
  int m_nChunkRemaining = 0;
  bool m_bTrailerLineStart = true;
  bool m_bPeerClosed = false;
  bool m_bChunkDone = false;  // the final line end was seen; later bytes are ignored
};

}  // namespace vi_map
}  // namespace _zenmo_vi
