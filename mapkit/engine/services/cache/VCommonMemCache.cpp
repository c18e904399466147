/*
 * Keeps request parameters in one bundle behind a mutex and turns them into texts on demand. The
 * setters write through Change, which marks the URL texts stale; BuildUrlParams then has
 * RebuildLocked make them anew from the bundle, and otherwise serves the stored ones with the
 * current time appended. GetParamBundle and BuildPhoneInfo bypass those texts and read the bundle
 * on each call. EncryptString touches no member and takes no lock, so RebuildLocked can call it
 * with the lock held.
 */
#include "mapkit/engine/services/cache/VCommonMemCache.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/uid/VScrambleString.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVMutexGuard;

const char* const kCommonMemCacheLibName = "zenmo_base_commonmemcache_0";
const char* const kCommonMemCacheInterface = "zenmo_base_commonmemcache_interface";

namespace {

// Defaults of the settings "mapkit.phoneinfo_cipher_key" and
// "mapkit.phoneinfo_digit_table"; the services that read the values know
// them. Never logged.
constexpr char kDefaultCipherKey[] = "5f3c8e1a9b7d42c6e0a4f19d83b2c7e5";
constexpr char kDefaultDigitTable[] = "7302849165";

// Accepts exactly 32 lowercase hex digits, so a key with A to F in capitals is refused. A bad
// configured key makes EncryptString fail; it does not fall back to the default.
bool ValidCipherKey(const std::string& key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Ten distinct digits are necessarily a permutation of 0 to 9, which keeps the digit replacement
// in BuildPhoneInfo one to one and so reversible.
bool ValidDigitTable(const std::string& table) {
  if (table.size() != 10) return false;
  bool seen[10] = {false};
  for (char c : table) {
    if (c < '0' || c > '9' || seen[c - '0']) return false;
    seen[c - '0'] = true;
  }
  return true;
}

CVString Text(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(key);
  return s ? *s : CVString();
}

CVString Pair(int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d,%d)", a, b);
  return CVString(buf);
}

// The time in seconds with the milliseconds as fraction.
CVString TimeText() {
  unsigned int now[2] = {0, 0};
  _zenmo_vi::VGetTimeOfDay(now);
  char buf[64];
  // 1700000000 seconds and 250 milliseconds give "1700000000.250000", as %f prints six decimals.
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(now[0]) + static_cast<double>(now[1]) / 1000.0);
  return CVString(buf);
}

void AddPair(CVString& plain, CVString& encoded, const char* name, const CVString& value) {
  plain += name;
  plain += value;
  encoded += name;
  encoded += CVCMMap::UrlEncode(value);
}

}  // namespace

CVCommonMemCacheEngine::CVCommonMemCacheEngine() { m_lock.Create(); }

CVCommonMemCacheEngine::~CVCommonMemCacheEngine() = default;

void CVCommonMemCacheEngine::Init(const CVBundle& params) {
  CVMutexGuard g(m_lock);
  m_params = params;
  if (!m_params.ContainsKey("os")) {
    CVString version;
    if (_zenmo_vi::CVDeviceAPI::GetSystemVersion(version)) m_params.SetString("os", version);
  }
  if (!m_params.ContainsKey("im")) m_params.SetString("im", CVString());
  // One missing or non-positive side replaces both, so that width and height come from the same
  // source: a width of 750 without a height is overwritten too. If the device call fails, the
  // values stay as they were.
  if (m_params.GetInt("screen_x") <= 0 || m_params.GetInt("screen_y") <= 0) {
    int w = 0, h = 0;
    if (_zenmo_vi::CVDeviceAPI::GetScreenSize(&w, &h)) {
      m_params.SetInt("screen_x", w);
      m_params.SetInt("screen_y", h);
    }
  }
  if (m_params.GetInt("dpi_x") <= 0 || m_params.GetInt("dpi_y") <= 0) {
    float scale = 1;
    if (_zenmo_vi::CVDeviceAPI::GetScreenScale(&scale)) m_params.SetInt("dpi_x", static_cast<int>(scale));
  }
  m_bDirty = 1;
}

template <class Store>
void CVCommonMemCacheEngine::Change(const CVString& key, Store&& store) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_lock);
  store();
  // Marks the texts stale even if the value is the same or the URL texts do not use the key.
  // Several changes before the next BuildUrlParams cost one rebuild.
  m_bDirty = 1;
}

void CVCommonMemCacheEngine::SetInt(const CVString& key, int value) {
  Change(key, [&] { m_params.SetInt(key, value); });
}

void CVCommonMemCacheEngine::SetUInt(const CVString& key, int value) { SetInt(key, value); }

void CVCommonMemCacheEngine::SetLong(const CVString& key, int value) { SetInt(key, value); }

void CVCommonMemCacheEngine::SetString(const CVString& key, const CVString& value) {
  // Tested before Change, so that an ignored value does not force a rebuild.
  if (value.IsEmpty()) return;
  Change(key, [&] { m_params.SetString(key, value); });
}

void CVCommonMemCacheEngine::SetFloat(const CVString& key, float value) {
  Change(key, [&] { m_params.SetFloat(key, value); });
}

void CVCommonMemCacheEngine::SetDouble(const CVString& key, double value) {
  Change(key, [&] { m_params.SetDouble(key, value); });
}

void CVCommonMemCacheEngine::SetBundle(const CVString& key, const CVBundle& value) {
  Change(key, [&] { m_params.SetBundle(key, value); });
}

void CVCommonMemCacheEngine::GetString(const CVString& key, CVString& out) {
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_lock);
  if (const CVString* s = m_params.GetString(key)) out = *s;
}

int CVCommonMemCacheEngine::GetInt(const CVString& key, int& out) {
  CVMutexGuard g(m_lock);
  out = m_params.GetInt(key);
  return 0;
}

int CVCommonMemCacheEngine::GetBundle(const CVString& key, CVBundle& out) {
  CVMutexGuard g(m_lock);
  if (const CVBundle* b = m_params.GetBundle(key)) out = *b;
  return 0;
}

int CVCommonMemCacheEngine::RebuildCount() {
  CVMutexGuard g(m_lock);
  return m_nRebuilds;
}

// Called with m_lock held. The texts are built in locals and stored at the end, so when the cipher
// fails the earlier texts and the stale flag remain and the next call tries again.
bool CVCommonMemCacheEngine::RebuildLocked() {
  const CVBundle b = m_params;
  CVString q;
  const CVString qzuid = Text(b, "qzuid");
  // An empty qzuid skips the cipher and gives "&qzuid=" without a value, so the key does not
  // matter then.
  if (!qzuid.IsEmpty() && !EncryptString(qzuid, q)) return false;

  const int w = b.GetInt("screen_x"), h = b.GetInt("screen_y");
  const int x = b.GetInt("dpi_x"), y = b.GetInt("dpi_y");
  CVString plain, encoded;
  // A null key marks the place of the enciphered qzuid, which comes from q and not from the
  // bundle.
  static const char* const kHead[][2] = {{"&mb=", "mb"},         {"&os=", "os"},       {"&sv=", "sv"},
                                         {"&net=", "net"},       {"&resid=", "resid"}, {"&cuid=", "cuid"},
                                         {"&qzuid=", nullptr},   {"&channel=", "channel"}, {"&oem=", "oem"}};
  // The short forms are the full head without "mb".
  CVString shortPlain, shortEncoded;
  for (const auto& pair : kHead) {
    const CVString value = pair[1] ? Text(b, pair[1]) : q;
    AddPair(plain, encoded, pair[0], value);
    if (pair[1] == nullptr || std::strcmp(pair[1], "mb") != 0) AddPair(shortPlain, shortEncoded, pair[0], value);
  }
  shortPlain += "&ver=1";
  shortEncoded += "&ver=1";

  char dims[96];
  std::snprintf(dims, sizeof dims, "&screen=(%d,%d)&dpi=(%d,%d)", w, h, x, y);
  plain += "&ver=1";
  plain += dims;
  // The encoded text has "&ver=1" after the dimensions, the plain one before them, so the one is
  // not simply the other encoded.
  encoded += "&screen=";
  encoded += CVCMMap::UrlEncode(Pair(w, h));
  encoded += "&dpi=";
  encoded += CVCMMap::UrlEncode(Pair(x, y));
  encoded += "&ver=1";
  static const char* const kTail[][2] = {{"&pcn=", "pcn"}, {"&appid=", "appid"}, {"&duid=", "duid"}};
  // Unlike the head, whose names appear even with empty values, these are written just when the
  // bundle has the key.
  for (const auto& pair : kTail) {
    if (b.ContainsKey(pair[1])) AddPair(plain, encoded, pair[0], Text(b, pair[1]));
  }

  m_strFullPlain = plain;
  m_strFullEncoded = encoded;
  m_strShortPlain = shortPlain;
  m_strShortEncoded = shortEncoded;
  if (b.ContainsKey("token")) m_strToken = CVString("&token=") + CVCMMap::UrlEncode(Text(b, "token"));
  m_bDirty = 0;
  ++m_nRebuilds;
  return true;
}

bool CVCommonMemCacheEngine::BuildUrlParams(CVString& out, bool encoded, bool shortForm, bool withToken) {
  {
    CVMutexGuard g(m_lock);
    // m_bDirty starts at 0, so the empty text is what triggers the first build; a built text is
    // not empty, as it holds the names.
    if ((m_strFullPlain.IsEmpty() || m_bDirty) && !RebuildLocked()) return false;
    if (shortForm) {
      out = encoded ? m_strShortEncoded : m_strShortPlain;
    } else {
      out = encoded ? m_strFullEncoded : m_strFullPlain;
      // The token is in encoded form in the plain text too, and the short texts go without it
      // whatever withToken says.
      if (withToken) out += m_strToken;
    }
  }
  // The time is added to the caller's copy, so it is current on each call without a rebuild.
  out += "&ctm=";
  out += TimeText();
  return true;
}

int CVCommonMemCacheEngine::GetParamBundle(CVBundle& out, bool encoded, bool shortForm) {
  CVBundle b;
  {
    CVMutexGuard g(m_lock);
    b = m_params;
  }
  // A missing key still yields an entry, with an empty text. Here qzuid is the bundle's own text,
  // not the enciphered one of the URL texts.
  auto put = [&](const char* key) {
    const CVString value = Text(b, key);
    out.SetString(key, encoded ? CVCMMap::UrlEncode(value) : value);
  };
  if (shortForm) {
    out.SetString("ver", "1");
    for (const char* key : {"os", "sv", "net", "resid", "channel", "oem", "cuid", "qzuid"}) put(key);
  } else {
    const CVString screen = Pair(b.GetInt("screen_x"), b.GetInt("screen_y"));
    const CVString dpi = Pair(b.GetInt("dpi_x"), b.GetInt("dpi_y"));
    out.SetString("screen", encoded ? CVCMMap::UrlEncode(screen) : screen);
    out.SetString("dpi", encoded ? CVCMMap::UrlEncode(dpi) : dpi);
    out.SetString("ver", "1");
    for (const char* key : {"mb", "os", "sv", "net", "cpu", "glr", "glv", "resid", "channel", "oem", "cuid", "qzuid"}) {
      put(key);
    }
  }
  out.SetString("ctm", TimeText());
  return 1;
}

// Joins the fields into one text, converts it to bytes, appends ten characters of their MD5 hex
// digest to their Base64 form and then substitutes letters and digits.
bool CVCommonMemCacheEngine::BuildPhoneInfo(CVString& out, bool withLocation, int x, int y) {
  const std::string table = plat::settings::GetString("mapkit.phoneinfo_digit_table", kDefaultDigitTable);
  if (!ValidDigitTable(table)) return false;

  CVString text;
  {
    CVMutexGuard g(m_lock);
    text += "mb:";
    text += CVCMMap::UrlEncode(Text(m_params, "mb"));
    text += "|os:";
    text += CVCMMap::UrlEncode(Text(m_params, "os"));
    text += "|sv:";
    text += CVCMMap::UrlEncode(Text(m_params, "sv"));
    text += "|cuid:";
    text += CVCMMap::UrlEncode(Text(m_params, "cuid"));
  }
  if (withLocation) {
    text += "|loc=";
    text += CVCMMap::UrlEncode(Pair(x, y));
  }

  const int n = CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, text.GetString(), text.GetLength(), nullptr, 0);
  if (n <= 0) return false;
  std::vector<char> bytes(static_cast<size_t>(n) + 1, 0);
  if (CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, text.GetString(), text.GetLength(), bytes.data(), n) != n) {
    return false;
  }
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(n));
  // Also guarantees that the ten characters from index 5 exist.
  if (std::strlen(hex) != 32) return false;
  // Base64 makes 4 characters of each group of up to 3 bytes: 10 bytes need 16 characters, with
  // the terminator 17.
  std::vector<char> b64(4 * ((static_cast<size_t>(n) + 2) / 3) + 1, 0);
  _zenmo_vi::base64_encode(b64.data(), reinterpret_cast<const unsigned char*>(bytes.data()), n);
  std::string token = std::string(b64.data()) + std::string(hex + 5, 10);

  // Swaps the case of letters and replaces a digit by the table entry at its value; "+", "/" and
  // "=" stay. With a table that maps 4 to 9, "aB4=" becomes "Ab9=".
  for (char& c : token) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c >= '0' && c <= '9') c = table[static_cast<size_t>(c - '0')];
  }
  out = token.c_str();
  return true;
}

bool CVCommonMemCacheEngine::EncryptString(const CVString& text, CVString& out) {
  // The key is read on each call, but URL texts already built keep the cipher text of the earlier
  // key until they are rebuilt.
  const std::string key = plat::settings::GetString("mapkit.phoneinfo_cipher_key", kDefaultCipherKey);
  if (!ValidCipherKey(key)) return false;
  return _zenmo_vi::ScrambleCacheString(text, out, CVString(key.c_str()));
}

}  // namespace _zenmo_framework
