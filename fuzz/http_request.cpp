// Requests built from hostile text: a URL, header names and values and form
// fields, as a page or a server could hand them to the map kit. No CR, LF or
// NUL may reach the head except as its own line ends, and reading the request
// in slices must give the same bytes as reading it whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/http/VHttpGet.h"
#include "mapkit/vi/com/http/VHttpPost.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

// A field of the input: a length byte, then either UTF-16 units or bytes.
CVString Text(fuzzin::Cursor& in) {
  const uint8_t head = in.Byte();
  const size_t n = head & 0x3f;
  if (head & 0x40) {
    std::vector<unsigned short> wide;
    for (size_t i = 0; i < n && in.RestSize() > 0; ++i) {
      const unsigned short u = in.U16();
      if (u == 0) break;
      wide.push_back(u);
    }
    wide.push_back(0);
    return CVString(wide.data());
  }
  const std::string bytes = in.Take(n);
  return CVString(bytes.c_str());
}

std::string ReadAll(CVHttpRequestBase& req, int step) {
  const int total = req.GetLength();
  if (total < 0) __builtin_trap();
  std::string out;
  std::vector<char> buf(static_cast<size_t>(step));
  for (int offset = 0;;) {
    const int n = req.Read(buf.data(), offset, step);
    if (n < 0 || n > step) __builtin_trap();
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    offset += n;
  }
  if (static_cast<int>(out.size()) != total) __builtin_trap();
  return out;
}

// In [from, to) every CR is followed by LF, every LF follows a CR and no NUL
// appears.
void CheckLines(const std::string& wire, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const char c = wire[i];
    if (c == 0) __builtin_trap();
    if (c == '\r' && (i + 1 >= wire.size() || wire[i + 1] != '\n')) __builtin_trap();
    if (c == '\n' && (i == 0 || wire[i - 1] != '\r')) __builtin_trap();
  }
}

// The head ends at the first blank line.
void CheckHead(const std::string& wire) {
  const size_t end = wire.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  CheckLines(wire, 0, end + 4);
  // A header line always has a name and a colon.
  size_t line = wire.find("\r\n") + 2;
  while (line < end + 2) {
    const size_t next = wire.find("\r\n", line);
    const size_t colon = wire.find(':', line);
    if (colon == line || colon >= next) __builtin_trap();
    line = next + 2;
  }
}

// In a multipart body, a part's header lines are only the ones it builds.
void CheckParts(const std::string& wire) {
  const std::string dash = std::string("\r\n--") + CVHttpPost::Boundary();
  size_t at = wire.find(std::string("--") + CVHttpPost::Boundary(), wire.find("\r\n\r\n") + 4);
  while (at != std::string::npos) {
    const size_t line_end = wire.find("\r\n", at);
    if (line_end == std::string::npos) break;  // the closing delimiter
    const size_t blank = wire.find("\r\n\r\n", line_end);
    if (blank == std::string::npos) __builtin_trap();
    CheckLines(wire, at, blank + 4);
    // Content-Disposition, and for a file part Content-Type: at most two lines.
    size_t lines = 0;
    for (size_t p = line_end; p < blank; p = wire.find("\r\n", p + 2)) ++lines;
    if (lines < 1 || lines > 2) __builtin_trap();
    at = wire.find(dash, blank);
    if (at != std::string::npos) at += 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 1024) return 0;
  fuzzin::Cursor in(data, size);
  const uint8_t flags = in.Byte();
  const int step = 1 + in.Byte();
  std::unique_ptr<CVHttpRequestBase> req;
  CVHttpPost* post = nullptr;
  if (flags & 1) {
    post = new CVHttpPost();
    req.reset(post);
  } else {
    req.reset(new CVHttpGet());
  }
  req->SetRangeInUrl((flags & 2) != 0);
  (void)req->SetUrl(Text(in));
  const int headers = (flags >> 2) & 7;
  for (int i = 0; i < headers; ++i) {
    const CVString name = Text(in);
    const CVString value = Text(in);
    (void)req->SetHeader(name, value);
  }
  // Content that holds the boundary itself cuts the body where the peer would
  // too; the part heads are only checked when no content does.
  bool boundary_in_content = false;
  auto holds_boundary = [](const std::string& bytes) {
    return bytes.find(CVHttpPost::Boundary() + 2) != std::string::npos;
  };
  if (post != nullptr) {
    const int fields = (flags >> 5) & 3;
    for (int i = 0; i < fields; ++i) {
      const CVString name = Text(in);
      const CVString value = Text(in);
      boundary_in_content |= holds_boundary(CVHttpRequestBase::ToWire(value));
      post->AddFormField(name, value);
    }
    if (flags & 0x80) {
      const CVString name = Text(in);
      const std::string bytes = in.Take(in.Byte());
      boundary_in_content |= holds_boundary(bytes);
      post->AddDataPart(name, bytes.data(), static_cast<int>(bytes.size()));
    }
  }
  const std::string whole = ReadAll(*req, 1 << 16);
  CheckHead(whole);
  if (post != nullptr && !boundary_in_content && whole.find(std::string("--") + CVHttpPost::Boundary() + "\r\n") != std::string::npos)
    CheckParts(whole);
  if (ReadAll(*req, step) != whole) __builtin_trap();
  // A copy, and the head built again after a change, keep the same request line.
  const std::string line = whole.substr(0, whole.find("\r\n"));
  std::unique_ptr<CVHttpRequestBase> copy(req->Clone());
  if (copy == nullptr) __builtin_trap();
  const std::string copied = ReadAll(*copy, step);
  CheckHead(copied);
  if (copied.compare(0, line.size() + 2, line + "\r\n") != 0) __builtin_trap();
  if (!req->SetHeader("X-Again", "1")) __builtin_trap();
  const std::string again = ReadAll(*req, step);
  if (again.compare(0, line.size() + 2, line + "\r\n") != 0) __builtin_trap();
  return 0;
}
