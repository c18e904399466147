// One HTTP/1.1 request as the bytes that go on the wire: the head, and for a
// POST the body, read slice by slice from any offset.
#pragma once

#include <string>

#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpRequestBase {
 public:
  CVHttpRequestBase();
  virtual ~CVHttpRequestBase();
  CVHttpRequestBase(const CVHttpRequestBase&) = delete;
  CVHttpRequestBase& operator=(const CVHttpRequestBase&) = delete;

  // Bytes of the whole request (head and body).
  virtual int GetLength() = 0;
  // Copies the slice [offset, offset + size) of the request; the count, 0 at
  // the end, -1 for bad arguments or an unreadable file part.
  virtual int Read(char* buf, int offset, int size) = 0;
  virtual CVHttpRequestBase* Clone() = 0;

  // False (target left empty) for a URL that cannot be parsed or whose path
  // holds CR, LF or other control characters.
  bool SetUrl(const CVString& url);
  // False, and nothing set, for an empty name, a name holding a colon, or a
  // name or value holding CR, LF or NUL: such text would split the head.
  bool SetHeader(const CVString& name, const CVString& value);
  bool GetHeader(const CVString& name, CVString& value) const;
  void RemoveHeader(const CVString& name);
  void RemoveAllHeaders();
  void BuildHead();

  void SetRangeInUrl(bool on) { m_bRangeInUrl = on; }
  bool GetRangeInUrl() const { return m_bRangeInUrl; }
  const CVString& GetHost() const { return m_strHost; }
  int GetPort() const { return m_nPort; }
  const CVString& GetPath() const { return m_strPath; }
  const CVString& GetMethod() const { return m_strMethod; }

  static bool ParseUrl(const CVString& url, CVString& scheme, CVString& host, CVString& path, int& port);
  static void GetHostOfAddress(const CVString& address, CVString& host);
  static int GetPortOfAddress(const CVString& address);
  // The text in the multibyte code page.
  static std::string ToWire(const CVString& text);
  // True when the wire text holds CR, LF or NUL. Checked on the bytes that go
  // out, as those are what the peer splits into lines.
  static bool HasBreak(const std::string& wire);

 protected:
  void CopyBaseTo(CVHttpRequestBase& other) const;
  // The head in wire bytes, built when the cache is empty.
  const std::string& HeadBytes();
  void Invalidate() { m_strHead.Empty(); m_headBytes.clear(); }

  CVString m_strHost;
  int m_nPort = 80;
  CVString m_strPath;
  CVString m_strMethod;
  CVMapStringToString m_headers{10};
  CVString m_strHead;
  std::string m_headBytes;
  bool m_bRangeInUrl = false;
};

}  // namespace vi_map
}  // namespace _zenmo_vi
