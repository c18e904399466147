/*
 * Scrambles bytes by XOR with a table of 16-bit units derived from a key, the schedule, and can
 * add a checksum and write the result as hex text. Going out, data is sealed with the checksum,
 * scrambled and turned into digits; coming back, the steps run in reverse and a wrong checksum is
 * reported. fcrypt_encode and fcrypt_decode carry an id and a value this way, building a schedule
 * from the configured key for each call. The overloads without a schedule argument share
 * g_schedule, which fcrypt_init_global has to fill first.
 */
#include "mapkit/vi/com/util/uid/fcrypt.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "mapkit/vi/com/util/uid/VRandom.h"
#include "platform/settings/settings.h"

namespace _zenmo_vi {
namespace {

// Defaults of the scrambler's constants; each can be replaced by a setting.
// Every producer and reader of text ids must use the same values. Never logged.
constexpr char kDefaultKey[] = "zenmo.2016.08.15";
constexpr uint32_t kDefaultIdOffset = 0x541ec190u;
constexpr uint32_t kDefaultBaseTable[FCRYPT_SCHEDULE_WORDS] = {
    0x420251b3, 0x57cff561, 0x0bf12dc3, 0xdf5e647d, 0xd5a4d473, 0xe14775a0,
    0xc649710b, 0x56ba1720, 0x02abe74d, 0xa77bf7ce, 0xa683ce87, 0x2d126148,
    0x530a7e0f, 0x2eadc19a, 0xd22ef381, 0xaba457ff, 0x1859cad3, 0xb7562ce2,
    0x1d0fc25e, 0x3987e99c, 0xef0f2cca, 0x04b679b4, 0x4ddcbab8, 0x613edaac,
    0x9887b887, 0xe28dda7d, 0x5540d70a, 0xafcdae6d, 0xfc389070, 0x9d87e4c7,
    0x762383ec, 0xe7320a4b, 0xcceb6690, 0x4dff3900, 0x19cd4c5b, 0x62051b09,
    0xef851f71, 0xccabdd29, 0x6e6fdbc6, 0x141daf49, 0x432f747f, 0x8bbf81b8,
    0x0f4c1237, 0x7901a363, 0xa1dc21e1, 0x05a4418b, 0xc53fc9ee, 0x7e56e241,
    0x9382ceb3, 0xbb8a6ece, 0xa60cb624, 0x4ae8aab6, 0x7e7055fe, 0xcecbae69,
    0x5801f819, 0xe46bb599, 0x8785df25, 0x499ab222, 0x19705c47, 0x0902e684,
    0x3b2b68f6, 0xac35e250, 0xaafea415, 0x20895825, 0x58e203b4, 0x0acaac21,
    0x10658006, 0xcc722e7c, 0x54bf7076, 0x70e3b3ac, 0x34f1b659, 0xbe7f3a03,
    0x50895391, 0x51224890, 0x8640f0a4, 0x0cb2c886, 0x14b6b15f, 0xf809c503,
    0x0f775656, 0x7e2435e2, 0x01268b98, 0x0374ebf9, 0x0c0c0168, 0xee93b787,
    0x6fab68d5, 0x10617a24, 0x906a38fc, 0xe6cb0a94, 0x1b661784, 0x443e0c92,
    0x0ffa83d5, 0x84e168dc, 0xe8bdb477, 0x55bfb4e6, 0x3b00643f, 0x46c66d22,
    0x0815ee2f, 0x321f7820, 0xf57a6d7b, 0xf9a556d1, 0x7531f33c, 0xce006e5d,
    0xbba67ee4, 0x17dcc97b, 0xc5f5b777, 0x1f48ad88, 0xb754800d, 0xc2b90997,
    0x62575d0a, 0xf8e8aef9, 0xc8508da8, 0xf4efd5b2, 0xb915c28e, 0x6e114156,
    0xd6d2d73b, 0x912d1835, 0x67928d15, 0x3ca980f0, 0xdc7cdf92, 0x573fc068,
    0xdb02521c, 0x3860a03d, 0x9fdeccdd, 0x63e2f83f, 0x4d60818e, 0x05241df7,
    0xe8f1ca47, 0x4fc18a76, 0xd09f78a1, 0x6854840a, 0x2b0d9f76, 0xf5dad79a,
    0xae9537b4, 0xcd4c0ec5, 0x41777a59, 0xfd700862, 0xb9ae24de, 0x99e9a6fd,
    0xa40c46ce, 0xedb2e546, 0xd4738e65, 0x2f7d1a2f, 0x5b93da42, 0x99d6be4b,
    0x5f0ae5e5, 0xbb39544a, 0xe04a5158, 0x476d2be9, 0xa7f82c50, 0x00c6a4e7,};
constexpr uint64_t kIdModulus = 4294967295ull;
// Limit of the payload without its 4 check bytes, so the longest text has 2 * 1028 = 2056 digits.
constexpr int kMaxSealedBytes = 1024;
constexpr int kTextBufferSize = 512;

uint32_t* g_schedule = nullptr;  // process-wide; nothing in the kit uses it

// Takes the defaults when the setting reads as null. A bad entry is found while copying, so on
// false the table may be partly filled and must be dropped.
bool LoadBaseTable(uint32_t table[FCRYPT_SCHEDULE_WORDS]) {
  const nlohmann::json value = plat::settings::GetJson("mapkit.fcrypt_base_table");
  if (value.is_null()) {
    std::memcpy(table, kDefaultBaseTable, sizeof(kDefaultBaseTable));
    return true;
  }
  if (!value.is_array() || value.size() != FCRYPT_SCHEDULE_WORDS) return false;
  for (int i = 0; i < FCRYPT_SCHEDULE_WORDS; ++i) {
    const auto& w = value[i];
    if (!w.is_number_unsigned() || w.get<uint64_t>() > 0xffffffffull) return false;
    table[i] = static_cast<uint32_t>(w.get<uint64_t>());
  }
  return true;
}

std::string ConfiguredKey() { return plat::settings::GetString("mapkit.fcrypt_key", kDefaultKey); }

uint32_t ConfiguredIdOffset() {
  const int64_t v = plat::settings::GetInt("mapkit.fcrypt_id_offset", kDefaultIdOffset);
  // The cast keeps the low 32 bits, so a setting of -1 acts as 0xffffffff.
  return static_cast<uint32_t>(v);
}

// Sums little-endian 16-bit units; an odd last byte counts as a low byte. The bytes 01 02 03 give
// 0x0201 + 0x03 = 0x0204. It serves both as the seed made from a key and as the check value of
// sealed data, so a change here alters both.
uint64_t Checksum(const unsigned char* data, int n) {
  uint64_t sum = 0;
  int i = 0;
  for (; i + 1 < n; i += 2) sum += static_cast<uint64_t>(data[i] | data[i + 1] << 8);
  if (i < n) sum += data[i];
  return sum;
}

// Writes the upper half of the sum first, then the lower half, each little-endian: 0x0001fffe
// becomes 01 00 fe ff. The fast-changing lower half thus ends up in the last two bytes, from which
// Transform takes its start position.
void StoreCheck(uint64_t sum, unsigned char out[4]) {
  const uint32_t low = static_cast<uint32_t>(sum);
  const uint32_t swapped = (low << 16) | (low >> 16);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(swapped >> (8 * i));
}

// Unit i of the schedule read as little-endian 16-bit units.
inline uint16_t K(const void* schedule, int i) {
  // The mask makes the index wrap after 256 units, so words 0 to 127 are the ones read. Unit 5 is
  // the upper half of word 2, and unit 256 is unit 0 again.
  const uint32_t w = static_cast<const uint32_t*>(schedule)[(i & 0xff) / 2];
  return static_cast<uint16_t>((i & 1) ? w >> 16 : w);
}

inline uint16_t Unit(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void PutUnit(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Both directions of the scrambler; the length stays the same. The last two bytes are XORed with
// unit n, and their plain value then picks where the schedule starts for the bytes before them.
// Works in out after a memmove, so data and out may overlap. Returns n, or -1 for bad arguments.
int Transform(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap,
              bool inverse) {
  if (!schedule || n < 0 || cap < n || (n > 0 && (!data || !out))) return -1;
  if (n > 0) std::memmove(out, data, static_cast<size_t>(n));
  int start = n & 0xff;
  int body = n;
  if (n > 1) {
    const uint16_t stored = Unit(out + n - 2);
    const uint16_t mixed = static_cast<uint16_t>(stored ^ K(schedule, n));
    PutUnit(out + n - 2, mixed);
    // Both directions must start from the plain value: it is what was there before the XOR when
    // scrambling, and what comes out of it when unscrambling. With n = 12 and a plain value of
    // 0x0105, start is (12 + 261) & 0xff = 17.
    const uint16_t plain = inverse ? mixed : stored;
    start = (n + plain) & 0xff;
    body = n - 2;
  }
  const int units = body / 2;
  for (int j = 0; j < units; ++j) {
    PutUnit(out + 2 * j, static_cast<uint16_t>(Unit(out + 2 * j) ^ K(schedule, start + j)));
  }
  // An odd body leaves one byte over, which takes the low byte of the next unit. For n = 1 there
  // is no last unit to mix, so that single byte uses unit 1.
  if (body & 1) out[body - 1] ^= static_cast<unsigned char>(K(schedule, start + units));
  return n;
}

int CryptHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Adds one generator value to each base table word, modulo 2^32. The generator is seeded by the
// key's checksum, so the same key and base table give the same schedule again. The schedule must
// have room for FCRYPT_SCHEDULE_WORDS words; it is not written to when -1 is returned.
int __fcrypt_init(void* schedule, const char* key) {
  if (!schedule || !key || !*key) return -1;
  uint32_t table[FCRYPT_SCHEDULE_WORDS];
  if (!LoadBaseTable(table)) return -1;
  const size_t len = std::strlen(key);
  CVBsdRandom random(static_cast<uint32_t>(Checksum(reinterpret_cast<const unsigned char*>(key),
                                                    static_cast<int>(len))));
  auto* words = static_cast<uint32_t*>(schedule);
  for (int i = 0; i < FCRYPT_SCHEDULE_WORDS; ++i) words[i] = table[i] + static_cast<uint32_t>(random.Next());
  return 0;
}

int fcrypt_init_global(const char* key) {
  if (!key || !*key) return -1;
  // Allocated once and kept; a later call overwrites the same buffer with the new key's schedule.
  // There is no lock, so callers must not run this alongside the overloads that read g_schedule.
  if (!g_schedule) g_schedule = static_cast<uint32_t*>(std::malloc(FCRYPT_SCHEDULE_BYTES));
  if (!g_schedule) return -1;
  return __fcrypt_init(g_schedule, key);
}

// The caller owns the returned schedule and gives it back through fcrypt_free_key. Null means an
// empty key, a failed allocation or an unusable base table setting.
void* fcrypt_new_key(const char* key) {
  if (!key || !*key) return nullptr;
  void* schedule = std::malloc(FCRYPT_SCHEDULE_BYTES);
  if (!schedule) return nullptr;
  if (__fcrypt_init(schedule, key) != 0) {
    std::free(schedule);
    return nullptr;
  }
  return schedule;
}

int fcrypt_free_key(void* schedule) {
  if (!schedule) return -1;
  std::free(schedule);
  return 0;
}

int fcrypt_scramble(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap) {
  return Transform(schedule, data, n, out, cap, false);
}

int fcrypt_unscramble(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap) {
  return Transform(schedule, data, n, out, cap, true);
}

// Appends the 4 check bytes to the plain data and scrambles both together, so cap must be at least
// n + 4. The checksum has to be taken before scrambling, since fcrypt_open compares it after
// unscrambling. Returns n + 4.
int fcrypt_seal(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap) {
  if (!schedule || !out || n < 0 || (n > 0 && !data) || cap < n + 4) return -1;
  if (n > 0) std::memmove(out, data, static_cast<size_t>(n));
  StoreCheck(Checksum(out, n), out + n);
  return fcrypt_scramble(schedule, out, n + 4, out, cap);
}

// Unscrambles all n bytes into out, check bytes included, so cap must cover n and not just the n -
// 4 payload bytes returned. A result of 0 is a valid empty payload. On -2, a checksum mismatch,
// out has already been overwritten.
int fcrypt_open(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap) {
  if (!schedule || !data || !out || n <= 3 || cap < n) return -1;
  if (fcrypt_unscramble(schedule, data, n, out, cap) != n) return -1;
  unsigned char check[4];
  StoreCheck(Checksum(out, n - 4), check);
  if (std::memcmp(check, out + n - 4, 4) != 0) return -2;
  return n - 4;
}

int fcrypt_bytes_to_text(const void* schedule, const unsigned char* data, int n, char* text, int size) {
  if (!schedule || !data || !text || n < 0) return -1;
  const int digits = 2 * (n + 4);
  if (n > kMaxSealedBytes || size < digits) return -3;
  // The terminator needs one more char: 8 payload bytes make 2 * 12 = 24 digits and ask for a size
  // of at least 25.
  if (size == digits) return -1;
  unsigned char sealed[kMaxSealedBytes + 4];
  if (fcrypt_seal(schedule, data, n, sealed, sizeof(sealed)) != n + 4) return -2;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < n + 4; ++i) {
    text[2 * i] = kHex[sealed[i] >> 4];
    text[2 * i + 1] = kHex[sealed[i] & 15];
  }
  text[digits] = '\0';
  return digits;
}

// Reads hex digits of either case and opens the bytes. Returns the payload length, -3 for a text
// that is too long, -2 for a character that is not a hex digit or a failed checksum, and -1 for
// bad arguments or fewer than 4 whole bytes. As in fcrypt_open, cap has to hold the check bytes
// too.
int fcrypt_text_to_bytes(const void* schedule, const char* text, unsigned char* out, int cap) {
  if (!text) return -1;
  const size_t len = std::strlen(text);
  if (len > 2 * (kMaxSealedBytes + 4)) return -3;
  unsigned char bytes[kMaxSealedBytes + 4];
  int n = 0;
  for (size_t i = 0; i + 1 < len; i += 2) {
    const int hi = CryptHexValue(text[i]);
    const int lo = CryptHexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return -2;
    bytes[n++] = static_cast<unsigned char>(hi << 4 | lo);
  }
  // An odd last digit must still be a hex digit, but adds no byte.
  if ((len & 1) && CryptHexValue(text[len - 1]) < 0) return -2;
  return fcrypt_open(schedule, bytes, n, out, cap);
}

int fcrypt_pair_to_text(const void* schedule, uint32_t first, uint32_t second, char* text, int size) {
  unsigned char bytes[8];
  // Bytes are laid out little-endian by shifts, so the text does not depend on the machine's byte
  // order.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(first >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(second >> (8 * i));
  }
  return fcrypt_bytes_to_text(schedule, bytes, 8, text, size);
}

// Any payload length other than 8 counts as failure, and the different error codes become -1. The
// outputs that are given are written in either case, with 0 on failure.
int fcrypt_text_to_pair(const void* schedule, const char* text, uint32_t* first, uint32_t* second) {
  uint32_t a = 0, b = 0;
  unsigned char bytes[kMaxSealedBytes + 4];
  const int n = fcrypt_text_to_bytes(schedule, text, bytes, sizeof(bytes));
  const bool ok = n == 8;
  if (ok) {
    for (int i = 0; i < 4; ++i) {
      a |= static_cast<uint32_t>(bytes[i]) << (8 * i);
      b |= static_cast<uint32_t>(bytes[4 + i]) << (8 * i);
    }
  }
  if (first) *first = a;
  if (second) *second = b;
  return ok ? 8 : -1;
}

// From here on, the same functions over g_schedule. While it is null they return a negative code,
// as the null check of the function they forward to applies.
int fcrypt_scramble(const unsigned char* data, int n, unsigned char* out, int cap) {
  return fcrypt_scramble(g_schedule, data, n, out, cap);
}
int fcrypt_unscramble(const unsigned char* data, int n, unsigned char* out, int cap) {
  return fcrypt_unscramble(g_schedule, data, n, out, cap);
}
int fcrypt_seal(const unsigned char* data, int n, unsigned char* out, int cap) {
  return fcrypt_seal(g_schedule, data, n, out, cap);
}
int fcrypt_open(const unsigned char* data, int n, unsigned char* out, int cap) {
  return fcrypt_open(g_schedule, data, n, out, cap);
}
int fcrypt_bytes_to_text(const unsigned char* data, int n, char* text, int size) {
  return fcrypt_bytes_to_text(g_schedule, data, n, text, size);
}
int fcrypt_text_to_bytes(const char* text, unsigned char* out, int cap) {
  return fcrypt_text_to_bytes(g_schedule, text, out, cap);
}
int fcrypt_pair_to_text(uint32_t first, uint32_t second, char* text, int size) {
  return fcrypt_pair_to_text(g_schedule, first, second, text, size);
}
int fcrypt_text_to_pair(const char* text, uint32_t* first, uint32_t* second) {
  return fcrypt_text_to_pair(g_schedule, text, first, second);
}

// Makes the 24-digit text of an id and a value: (8 payload + 4 check bytes) * 2 digits. The value
// goes first and the shifted id second, an order fcrypt_decode relies on.
int fcrypt_encode(char* out, int size, uint32_t id, int32_t value) {
  if (!out || size < 24) return -1;
  void* schedule = fcrypt_new_key(ConfiguredKey().c_str());
  if (!schedule) return -1;
  char text[kTextBufferSize] = {0};
  // The sum is taken in 64 bits so it cannot wrap before the modulo. With an offset of 100, id
  // 4294967290 becomes 4294967390 % 4294967295 = 95. The modulus is 2^32 - 1, so id 4294967295
  // gives the same text as id 0.
  const uint32_t shifted = static_cast<uint32_t>((static_cast<uint64_t>(id) + ConfiguredIdOffset()) % kIdModulus);
  const int rc = fcrypt_pair_to_text(schedule, static_cast<uint32_t>(value), shifted, text, sizeof(text));
  fcrypt_free_key(schedule);
  if (rc != 24) return -1;
  // Copies up to 512 bytes, the zeros behind the digits included, so size must be the true size of
  // out.
  std::memcpy(out, text, static_cast<size_t>(size < kTextBufferSize ? size : kTextBufferSize));
  return 24;
}

// Returns 8, or -1 with id and value left untouched. Either output may be null. Key, base table
// and id offset must be the ones the text was made with.
int fcrypt_decode(const char* text, uint32_t* id, int32_t* value) {
  void* schedule = fcrypt_new_key(ConfiguredKey().c_str());
  if (!schedule) return -1;
  uint32_t first = 0, second = 0;
  const int rc = fcrypt_text_to_pair(schedule, text, &first, &second);
  fcrypt_free_key(schedule);
  if (rc == 8) {
    // Adding the complement undoes the offset without going below zero: with an offset of 100 it
    // is 4294967195, and 95 + 4294967195 gives back id 4294967290.
    const uint64_t complement = kIdModulus - ConfiguredIdOffset() % kIdModulus;
    if (id) *id = static_cast<uint32_t>((second + complement) % kIdModulus);
    if (value) *value = static_cast<int32_t>(first);
  }
  return rc;
}

}  // namespace _zenmo_vi
