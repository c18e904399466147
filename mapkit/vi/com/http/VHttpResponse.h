// Incremental parser of one HTTP/1.1 response: the head byte by byte, then
// the body, decoding the chunked transfer coding. A gzip body is kept as
// received.
#pragma once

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

  void Reset();
  // 0 consumed, -1 out of memory, -5 malformed chunked body, -6 len <= 0.
  int Feed(const char* data, int len);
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

  CVMapStringToString m_headers{10};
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
