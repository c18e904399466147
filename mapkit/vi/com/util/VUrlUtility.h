// Canonical query order and the "&sign=" signature of the kit's requests.
#pragma once

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

class CVUrlUtility {
 public:
  // Pairs sorted by key (stable exchange order), "rg_" keys dropped.
  static void CanonicalQuery(const CVString& query, CVString& out);
  // MD5 of the canonical query followed by key (the configured signing key
  // when key is empty). 1 with the 32 hex digits in out; 0 leaves out alone.
  static int GetSign(const CVString& query, CVString& out, const CVString& key);
  // With encode set, every string value becomes its URL-encoded form.
  static int EncodeBundleValues(CVBundle& bundle, int encode);
  // key=value pairs joined by "&" in the bundle's key order.
  static int BundleToQuery(CVBundle& bundle, CVString& out, int encode);
};

}  // namespace _zenmo_vi
