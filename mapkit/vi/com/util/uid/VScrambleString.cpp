/*
 * Turns a text into base64 and replaces each base64 character by another one of a 67-character
 * alphabet. The shift adds the salt's index to one character code of the MD5 hex of key plus salt,
 * so it varies along the text. The salt goes out as the last unit, which lets a reader with the
 * same key and alphabet rebuild both terms and subtract them.
 */
#include "mapkit/vi/com/util/uid/VScrambleString.h"

#include <cstring>
#include <string>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/uid/VRandom.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/settings/settings.h"

namespace _zenmo_vi {
namespace {

constexpr int kAlphabetSize = 67;
// Default of the setting "mapkit.cache_scramble_alphabet". Never logged.
constexpr char kDefaultAlphabet[] = "4Z2VgKDXpoEBs-v3_q0TY1axhn8m+N5zed=kRtuCMyl9I7HQJiFAO/j6PGUbwSfWcrL";

// Distinct characters keep the substitution reversible, and covering base64 and "=" means the
// find() on an encoded character has a hit. kNeeded holds 65 characters, so two of the 67 are free
// to choose.
bool ValidAlphabet(const std::string& a) {
  if (a.size() != kAlphabetSize) return false;
  bool seen[256] = {false};
  for (unsigned char c : a) {
    if (seen[c]) return false;
    seen[c] = true;
  }
  static const char kNeeded[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (const char* p = kNeeded; *p; ++p) {
    if (!seen[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

}  // namespace

bool ScrambleCacheString(const CVString& input, CVString& output, const CVString& key) {
  if (input.IsEmpty()) return false;
  const std::string alphabet = plat::settings::GetString("mapkit.cache_scramble_alphabet", kDefaultAlphabet);
  if (!ValidAlphabet(alphabet)) return false;

  // The salt follows the clock's second, as srand(time)/rand() would pick it.
  CVBsdRandom random(VGetTimeSecond());
  const int a = random.Next() % kAlphabetSize;
  const char salt = alphabet[a];

  CVString salted = key;
  salted += static_cast<unsigned short>(static_cast<unsigned char>(salt));
  char* keyBytes = VWcsToMbsDup(salted.GetString());
  if (!keyBytes) return false;
  char hex[33] = {0};
  MD5 md5;
  md5.GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(keyBytes), static_cast<unsigned>(std::strlen(keyBytes)));
  CVMem::Deallocate(keyBytes);
  if (std::strlen(hex) != 32) return false;

  char* bytes = VWcsToMbsDup(input.GetString());
  if (!bytes) return false;
  const size_t len = std::strlen(bytes);
  // The upper bound keeps encodedSize within int: 0x3fffffff bytes need 4 * 357913941 + 1 =
  // 1431655765.
  if (len == 0 || len > 0x3fffffff) {
    CVMem::Deallocate(bytes);
    return false;
  }
  const int encodedSize = static_cast<int>(4 * ((len + 2) / 3) + 1);
  char* encoded = static_cast<char*>(CVMem::Allocate(encodedSize, __FILE__, __LINE__));
  if (!encoded) {
    CVMem::Deallocate(bytes);
    return false;
  }
  base64_encode(encoded, reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(len));
  CVMem::Deallocate(bytes);

  const int n = static_cast<int>(std::strlen(encoded));
  CVString result;
  unsigned short* units = result.GetBufferSetLength(n + 1);
  if (!units) {
    CVMem::Deallocate(encoded);
    return false;
  }
  for (int j = 0; j < n; ++j) {
    const int p = static_cast<int>(alphabet.find(encoded[j]));
    // The 32 hex characters repeat along the text. With a = 10 and p = 3, the character '0' (48)
    // gives index 61, and 'f' (102) gives 115 % 67 = 48.
    const int code = static_cast<unsigned char>(hex[j % 32]);
    units[j] = static_cast<unsigned char>(alphabet[(a + p + code) % kAlphabetSize]);
  }
  units[n] = static_cast<unsigned char>(salt);
  CVMem::Deallocate(encoded);
  // Assigned only after all steps have succeeded, so a false return leaves output as it was.
  output = result;
  return true;
}

}  // namespace _zenmo_vi
