/*
 * Holds what requests share whatever their method: splitting a URL into host, port and path,
 * keeping the header table, and rendering these into the request head. HeadBytes builds the head
 * on demand and keeps it, so code here that changes its inputs calls Invalidate. Subclasses serve
 * those bytes and pass this state to their clones through CopyBaseTo.
 */
#include "mapkit/vi/com/http/VHttpRequestBase.h"

#include <cstring>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VNetText.h"

namespace _zenmo_vi {
namespace vi_map {

namespace {


// The colon counts as a host character so that a port stays in the same run as its host; ParseUrl
// splits them afterwards.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':';
}

}  // namespace

CVHttpRequestBase::CVHttpRequestBase() = default;
CVHttpRequestBase::~CVHttpRequestBase() = default;

std::string CVHttpRequestBase::ToWire(const CVString& text) { return VToMultiByte(text); }

bool CVHttpRequestBase::HasBreak(const std::string& wire) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would stop before it.
  return wire.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// After "http:", the text "//h:81/a" gives the run "h:81", so host "h", port 81 and path "/a".
// Without a port the result is 80.
bool CVHttpRequestBase::ParseUrl(const CVString& url, CVString& scheme, CVString& host, CVString& path, int& port) {
  port = 80;
  if (url.IsEmpty()) return false;
  std::string text = ToWire(url);
  if (text.empty()) return false;
  for (char c : text) {
    // Control characters in the target would end the request line early.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  size_t pos = 0;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    scheme = text.substr(0, colon).c_str();
    scheme.MakeUpper();
    pos = colon + 1;
  } else {
    scheme = "HTTP";
  }
  // When the colon is the last character, pos equals the text's size, which compare still accepts
  // as an empty range.
  if (text.compare(pos, 2, "//") == 0) pos += 2;
  size_t end = pos;
  while (end < text.size() && IsHostChar(text[end])) ++end;
  std::string run = text.substr(pos, end - pos);
  size_t pc = run.find(':');
  if (pc != std::string::npos) {
    CVString digits(run.substr(pc + 1).c_str());
    port = VWcsToInt(digits.GetString());
    run.resize(pc);
  }
  host = run.c_str();
  std::string rest = text.substr(end);
  // The request target has to begin with a slash: an empty rest becomes "/", and "?q=1" becomes
  // "/?q=1".
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  path = rest.c_str();
  return true;
}

void CVHttpRequestBase::GetHostOfAddress(const CVString& address, CVString& host) {
  int colon = address.Find(static_cast<unsigned short>(':'));
  host = colon < 0 ? address : address.Left(colon);
}

int CVHttpRequestBase::GetPortOfAddress(const CVString& address) {
  int colon = address.Find(static_cast<unsigned short>(':'));
  if (colon < 0) return 80;
  CVString rest = address.Mid(colon + 1);
  return VWcsToInt(rest.GetString());
}

bool CVHttpRequestBase::SetUrl(const CVString& url) {
  m_nPort = 80;
  CVString scheme, host, path;
  int port = 80;
  // Parsing goes into locals, so the members take new values only on success; a failure empties
  // host and path and leaves the port at 80.
  if (!ParseUrl(url, scheme, host, path, port)) {
    m_strHost.Empty();
    m_strPath.Empty();
    Invalidate();
    return false;
  }
  m_strHost = host;
  m_strPath = path;
  m_nPort = port;
  CVString hostHeader = host;
  if (port != 80) {
    char buf[16];
    // The longest int takes 11 characters, so with the colon and the terminator 13 of the 16 bytes
    // are used.
    snprintf(buf, sizeof buf, ":%d", port);
    hostHeader += buf;
  }
  SetHeader("Host", hostHeader);
  SetHeader("User-Agent", "DavadeZad");
  return true;
}

bool CVHttpRequestBase::SetHeader(const CVString& name, const CVString& value) {
  // A name of characters the code page cannot carry would go out empty; a
  // colon in it would move where the peer reads the name's end.
  const std::string wire_name = ToWire(name);
  // A refused header leaves the table and the built head as they were. Line breaks are barred
  // because they would start a new header line.
  if (wire_name.empty() || wire_name.find(':') != std::string::npos || HasBreak(wire_name) || HasBreak(ToWire(value)))
    return false;
  m_headers.SetAt(name.GetString(), value);
  Invalidate();
  return true;
}

bool CVHttpRequestBase::GetHeader(const CVString& name, CVString& value) const {
  if (name.IsEmpty()) return false;
  return m_headers.Lookup(name.GetString(), value);
}

void CVHttpRequestBase::RemoveHeader(const CVString& name) {
  if (!name.IsEmpty()) m_headers.RemoveKey(name.GetString());
  Invalidate();
}

void CVHttpRequestBase::RemoveAllHeaders() {
  m_headers.RemoveAll();
  Invalidate();
}

void CVHttpRequestBase::BuildHead() {
  // The range goes into this head's target only: the head is built again
  // after every change and for every copy.
  CVString target = m_strPath;
  CVString range;
  if (m_bRangeInUrl && m_headers.Lookup(VStr16(u"Range"), range)) {
    target += target.Find("&") < 0 ? "?" : "&";
    target += "Range=";
    target += CVCMMap::UrlEncode(range);
  }
  CVString head = m_strMethod + " " + target + " HTTP/1.1\r\n";
  POSITION pos = m_headers.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    CVString value;
    m_headers.GetNextAssoc(pos, key, value);
    head += key;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  // The blank line ends the head; a POST body follows directly after it.
  head += "\r\n";
  // Never empty once built, which lets HeadBytes take an empty string as the sign that a build is
  // due.
  m_strHead = head;
  m_headBytes = ToWire(m_strHead);
}

// The reference points at a member that the next build overwrites, so it should not be held across
// header changes.
const std::string& CVHttpRequestBase::HeadBytes() {
  if (m_strHead.IsEmpty()) BuildHead();
  return m_headBytes;
}

void CVHttpRequestBase::CopyBaseTo(CVHttpRequestBase& other) const {
  other.m_strHost = m_strHost;
  other.m_nPort = m_nPort;
  other.m_strPath = m_strPath;
  other.m_strMethod = m_strMethod;
  other.m_bRangeInUrl = m_bRangeInUrl;
  // Clears what the target held, so that it ends up with exactly this request's headers.
  other.m_headers.RemoveAll();
  POSITION pos = m_headers.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    CVString value;
    m_headers.GetNextAssoc(pos, key, value);
    other.m_headers.SetAt(key, value);
  }
  other.Invalidate();
}

}  // namespace vi_map
}  // namespace _zenmo_vi
