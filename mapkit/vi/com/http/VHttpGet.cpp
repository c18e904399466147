/*
 * Serves a request with no body, so the length and every read come from the head bytes alone.
 * Reading by growing offset ends with 0 once the head is used up.
 */
#include "mapkit/vi/com/http/VHttpGet.h"

#include <cstring>
#include <new>

namespace _zenmo_vi {
namespace vi_map {

CVHttpGet::CVHttpGet() { m_strMethod = "GET"; }

int CVHttpGet::GetLength() { return static_cast<int>(HeadBytes().size()); }

int CVHttpGet::Read(char* buf, int offset, int size) {
  if (buf == nullptr || offset < 0 || size <= 0) return -1;
  const std::string& head = HeadBytes();
  int len = static_cast<int>(head.size());
  if (offset >= len) return 0;
  // With a 10-byte head, offset 8 and size 5, only 2 bytes are copied.
  int n = size < len - offset ? size : len - offset;
  memcpy(buf, head.data() + offset, static_cast<size_t>(n));
  return n;
}

CVHttpRequestBase* CVHttpGet::Clone() {
  CVHttpGet* copy = new (std::nothrow) CVHttpGet();
  if (copy != nullptr) CopyBaseTo(*copy);
  return copy;
}

}  // namespace vi_map
}  // namespace _zenmo_vi
