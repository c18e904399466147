/*
 * Turns request parameters into query text and derives an MD5 signature from it. Signing runs over
 * the sorted and filtered query with the key appended, so the order of distinct keys in the input
 * does not change the digest. Bundle conversion is a separate path that keeps the bundle's own key
 * order. No state is kept between calls.
 */
#include "mapkit/vi/com/util/VUrlUtility.h"

#include <string>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/settings/settings.h"

namespace _zenmo_vi {
namespace {

// The services that check signatures hold the same value. Never logged.
constexpr char kDefaultSignKey[] = "5f0a3c9e81b24d67a9e0c3f1d8b27a46";

struct QueryPair {
  CVString key;
  CVString value;
};

}  // namespace

void CVUrlUtility::CanonicalQuery(const CVString& query, CVString& out) {
  CVArray<QueryPair*> pairs;
  CVString rest = query;
  for (;;) {
    const int eq = rest.Find(u'=');
    // Parsing ends at the first remainder without '=', so in "a=1&flag" the last piece adds no
    // pair.
    if (eq < 0) break;
    CVString key = rest.Left(eq);
    const int amp = rest.Find(u'&', eq + 1);
    CVString value = amp < 0 ? rest.Mid(eq + 1) : rest.Mid(eq + 1, amp - eq - 1);
    const bool dropped = key.GetLength() >= 3 && key[0] == u'r' && key[1] == u'g' && key[2] == u'_';
    if (!dropped) {
      auto* pair = new QueryPair{key, value};
      pairs.Add(pair);
    }
    if (amp < 0) break;
    rest = rest.Mid(amp + 1);
  }

  // Pointers are swapped, not strings: "c=3&a=1" comes out as "a=1&c=3". The pairs are owned here
  // until the output loop deletes them, so a return in between would leak them.
  const int n = pairs.GetSize();
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (pairs[j]->key.Compare(pairs[i]->key) < 0) {
        QueryPair* t = pairs[i];
        pairs[i] = pairs[j];
        pairs[j] = t;
      }
    }
  }

  out.Empty();
  for (int i = 0; i < n; ++i) {
    if (i) out += "&";
    out += pairs[i]->key;
    out += "=";
    out += pairs[i]->value;
    delete pairs[i];
  }
}

int CVUrlUtility::GetSign(const CVString& query, CVString& out, const CVString& key) {
  CVString text;
  CanonicalQuery(query, text);
  if (key.IsEmpty()) {
    const std::string builtIn = plat::settings::GetString("mapkit.url_sign_key", kDefaultSignKey);
    text += CVCMMap::Utf8ToUnicode(builtIn.c_str(), static_cast<int>(builtIn.size()));
  } else {
    text += key;
  }

  char* bytes = VWcsToMbsDup(text.GetString());
  if (!bytes) return 0;
  // Room for 32 digits and the terminator. Starting from zeros lets the length check below catch a
  // digest that was not written, before out is touched.
  char hex[33] = {0};
  MD5 md5;
  md5.GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(bytes),
                static_cast<unsigned>(std::char_traits<char>::length(bytes)));
  CVMem::Deallocate(bytes);
  if (std::char_traits<char>::length(hex) != 32) return 0;
  out = hex;
  return 1;
}

int CVUrlUtility::EncodeBundleValues(CVBundle& bundle, int encode) {
  if (!encode) return 1;
  CVArray<CVString> keys;
  bundle.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    if (CVString* value = bundle.GetString(keys[i])) bundle.SetString(keys[i], CVCMMap::UrlEncode(*value));
  }
  return 1;
}

int CVUrlUtility::BundleToQuery(CVBundle& bundle, CVString& out, int encode) {
  out.Empty();
  // This rewrites the caller's bundle in place, so a second call with encode set encodes the
  // encoded values again.
  EncodeBundleValues(bundle, encode);
  CVArray<CVString> keys;
  bundle.GetKeys(keys);
  // The separator depends on pairs written, not on i, because keys without a string value are
  // skipped.
  bool first = true;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString* value = bundle.GetString(keys[i]);
    if (!value) continue;
    if (!first) out += "&";
    first = false;
    out += keys[i];
    out += "=";
    out += *value;
  }
  return 1;
}

}  // namespace _zenmo_vi
