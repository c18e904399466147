// Bytes an HTTP server sends back: the response parser takes them in one piece
// and again cut at points the input chooses, maybe followed by the peer's
// close; both runs must agree on what the parser exposes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/http/VHttpResponse.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

struct Seen {
  int status = 0;
  bool head_done = false;
  bool chunked = false;
  bool gzip = false;
  int content_length = -1;
  bool complete = false;
  bool failed = false;
  std::string body;
};

void Drain(CVHttpResponse& r, std::string& body, int step) {
  std::vector<char> buf(static_cast<size_t>(step));
  for (;;) {
    const int n = r.ReadBody(buf.data(), step);
    if (n < 0 || n > step) __builtin_trap();
    if (n == 0) break;
    body.append(buf.data(), static_cast<size_t>(n));
  }
}

Seen Run(const std::string& bytes, const std::vector<size_t>& cuts, bool close, int read_step) {
  CVHttpResponse r;
  Seen s;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    if (end <= from || end > bytes.size()) continue;
    const int rc = r.Feed(bytes.data() + from, static_cast<int>(end - from));
    from = end;
    if (rc != 0) {
      if (rc != -5) __builtin_trap();  // only malformed chunking is refused
      s.failed = true;
      break;
    }
    // Reading between pieces must not disturb what comes later.
    Drain(r, s.body, read_step);
  }
  if (close) r.OnPeerClosed();
  Drain(r, s.body, read_step);
  s.status = r.m_nStatus;
  s.head_done = r.m_bHeadDone;
  s.chunked = r.m_bChunked;
  s.gzip = r.m_bGzip;
  s.content_length = r.m_nContentLength;
  s.complete = r.IsComplete();
  (void)r.EndsAtClose();
  CVString value;
  (void)r.GetHeader("content-type", value);
  (void)r.GetHeader("location", value);
  CVString name("X-Odd");
  (void)r.GetHeader(name, value);
  POSITION pos = r.GetHeaders().GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    CVString v;
    r.GetHeaders().GetNextAssoc(pos, key, v);
    if (key == nullptr) __builtin_trap();
  }
  // Reset, then the same parser must take a fresh answer.
  r.Reset();
  if (r.m_bHeadDone || r.IsComplete()) __builtin_trap();
  static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  if (r.Feed(kOk, sizeof kOk - 1) != 0 || !r.IsComplete() || r.m_nStatus != 200) __builtin_trap();
  char two[4] = {};
  if (r.ReadBody(two, 4) != 2 || two[0] != 'o' || two[1] != 'k') __builtin_trap();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzzin::Cursor in(data, size);
  const uint8_t flags = in.Byte();
  const int read_step = 1 + in.Byte();
  std::vector<size_t> cuts;
  for (int i = 0, n = flags & 7; i < n; ++i) cuts.push_back(in.U16());
  const std::string bytes = in.Take(in.RestSize());
  std::vector<size_t> sorted = cuts;
  std::sort(sorted.begin(), sorted.end());
  const bool close = (flags & 8) != 0;
  const Seen whole = Run(bytes, {}, close, read_step);
  const Seen split = Run(bytes, sorted, close, read_step);
  // Cutting the same bytes differently must not change the outcome.
  if (!whole.failed && !split.failed) {
    if (whole.status != split.status || whole.head_done != split.head_done || whole.chunked != split.chunked ||
        whole.gzip != split.gzip || whole.content_length != split.content_length ||
        whole.complete != split.complete || whole.body != split.body)
      __builtin_trap();
  }
  return 0;
}
