// Media cache helpers of the client; here: whether the discovery cache must
// be asked again before connecting.
#pragma once

#include <string>

class TLFileUtility {
 public:
  // NO only when the cache names a "cmp" server and was saved for this key
  // and token at most 7200 s ago.
  static bool needRequestNavi(const std::string& appKey, const std::string& token);
};
