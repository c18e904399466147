/*
 * Hashes bytes with MD5 and converts between bytes and base64 text. Init, Update and Final run the
 * digest over an Md5Context: Update gathers input into 64-byte blocks for Transform, and Final
 * pads the message and writes out the state. MD5 does all this in one call, while MD5Stream keeps
 * the context's fields as members and copies them into a local context whenever it feeds or reads
 * the digest. The base64 functions stand apart from the digest code.
 */
#include "mapkit/vi/com/util/VDigest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace _zenmo_vi {
namespace {

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // bit count, low word first
  unsigned char buffer[64];
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 is undefined; the kShift values run from 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Building each word from single bytes, low byte first, gives the same result on any host byte
    // order and needs no aligned input.
    m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    // The four words change places at each step. a is assigned last because the sum for the new b
    // still reads the old a.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Init(Md5Context& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.count[0] = ctx.count[1] = 0;
}

void Update(Md5Context& ctx, const unsigned char* data, unsigned int len) {
  unsigned int index = (ctx.count[0] >> 3) & 0x3f;
  // The shift drops the top three bits of len, which are added to the high word below. For len
  // 0x20000000, bits is 0 and len >> 29 adds 1 to count[1].
  const uint32_t bits = len << 3;
  ctx.count[0] += bits;
  // An unsigned sum smaller than one of its addends has wrapped, so a carry goes into the high
  // word.
  if (ctx.count[0] < bits) ++ctx.count[1];
  ctx.count[1] += len >> 29;
  unsigned int i = 0;
  const unsigned int part = 64 - index;
  if (len >= part) {
    std::memcpy(ctx.buffer + index, data, part);
    Transform(ctx.state, ctx.buffer);
    for (i = part; i + 63 < len; i += 64) Transform(ctx.state, data + i);
    index = 0;
  }
  if (len > i) std::memcpy(ctx.buffer + index, data + i, len - i);
}

void Final(Md5Context& ctx, unsigned char out[16]) {
  // The length is saved before padding, because Update counts the padding bytes as well.
  unsigned char bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<unsigned char>(ctx.count[0] >> (8 * i));
    bits[4 + i] = static_cast<unsigned char>(ctx.count[1] >> (8 * i));
  }
  static const unsigned char kPadding[64] = {0x80};
  const unsigned int index = (ctx.count[0] >> 3) & 0x3f;
  // Padding stops at offset 56 of a block so that the 8 length bytes complete it. With 3 bytes
  // buffered 53 are added; with 60 buffered there is no room, so 60 are added and the length ends
  // the next block.
  Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
  Update(ctx, bits, 8);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(ctx.state[i / 4] >> (8 * (i % 4)));
}

}  // namespace

// The extern declaration in the header gives this const array external linkage; without it the
// array would be local to this source.
const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void MD5::Digest(const unsigned char* data, unsigned int len, unsigned char out[16]) {
  Md5Context ctx;
  Init(ctx);
  // Null data or a zero length skips the update and yields the digest of an empty message.
  if (data && len) Update(ctx, data, len);
  Final(ctx, out);
}

namespace {

void WriteHex(char* out, const unsigned char digest[16]) {
  // Each call also writes a NUL, which the next pair overwrites; the last one lands in out[32], so
  // out needs 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(out + i * 2, 3, "%02X", digest[i]);
  for (int i = 0; i < 32; ++i) {
    if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

}  // namespace

void MD5::GetMD5Hex(char* out, const unsigned char* data, unsigned int len) {
  if (!out || !data || len == 0) return;
  unsigned char digest[16];
  Digest(data, len, digest);
  WriteHex(out, digest);
}

void MD5Stream::Reset() {
  Md5Context ctx;
  Init(ctx);
  std::memcpy(m_state, ctx.state, sizeof m_state);
  std::memcpy(m_count, ctx.count, sizeof m_count);
  std::memset(m_buffer, 0, sizeof m_buffer);
}

void MD5Stream::Update(const unsigned char* data, unsigned int len) {
  if (!data || len == 0) return;
  Md5Context ctx;
  std::memcpy(ctx.state, m_state, sizeof m_state);
  std::memcpy(ctx.count, m_count, sizeof m_count);
  std::memcpy(ctx.buffer, m_buffer, sizeof m_buffer);
  ::_zenmo_vi::Update(ctx, data, len);
  std::memcpy(m_state, ctx.state, sizeof m_state);
  std::memcpy(m_count, ctx.count, sizeof m_count);
  std::memcpy(m_buffer, ctx.buffer, sizeof m_buffer);
}

void MD5Stream::Hex(char out[33]) const {
  // Final pads and alters its context, so it works on a copy and the stream can be fed further.
  Md5Context ctx;
  std::memcpy(ctx.state, m_state, sizeof m_state);
  std::memcpy(ctx.count, m_count, sizeof m_count);
  std::memcpy(ctx.buffer, m_buffer, sizeof m_buffer);
  unsigned char digest[16];
  Final(ctx, digest);
  WriteHex(out, digest);
}

void base64_encode(char* out, const unsigned char* in, int len) {
  if (!out || !in) return;
  // A length of zero or less makes the input a C string, so it must then end in a NUL.
  if (len <= 0) len = static_cast<int>(std::strlen(reinterpret_cast<const char*>(in)));
  char* p = out;
  int i = 0;
  for (; i + 2 < len; i += 3) {
    const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *p++ = kBase64Digits[(v >> 18) & 63];
    *p++ = kBase64Digits[(v >> 12) & 63];
    *p++ = kBase64Digits[(v >> 6) & 63];
    *p++ = kBase64Digits[v & 63];
  }
  // One or two bytes left over are filled up with zero bits and "=": "Ma" becomes "TWE=".
  if (i < len) {
    const bool two = i + 1 < len;
    const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
    *p++ = kBase64Digits[(v >> 18) & 63];
    *p++ = kBase64Digits[(v >> 12) & 63];
    *p++ = two ? kBase64Digits[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  *p = '\0';
}

int base64_decode(unsigned char* out, const char* in) {
  if (!out) return -1;
  if (!in) return -2;
  int written = 0;
  uint32_t group = 0;
  int have = 0;
  for (const char* p = in; *p; ++p) {
    const int v = Base64DigitValue(*p);
    if (v < 0) break;  // "=", a line break or any other foreign character ends the input
    group = group << 6 | static_cast<uint32_t>(v);
    if (++have == 4) {
      out[written++] = static_cast<unsigned char>(group >> 16);
      out[written++] = static_cast<unsigned char>(group >> 8);
      out[written++] = static_cast<unsigned char>(group);
      group = 0;
      have = 0;
    }
  }
  // Two or three leftover digits hold one or two whole bytes, and a single one holds none and is
  // dropped. For "TQ" the group is 0x4D0; shifted left by 12 it is 0x4D0000, which gives the byte
  // 0x4D. No NUL is appended.
  if (have >= 2) {
    group <<= 6 * (4 - have);
    out[written++] = static_cast<unsigned char>(group >> 16);
    if (have == 3) out[written++] = static_cast<unsigned char>(group >> 8);
  }
  return written;
}

}  // namespace _zenmo_vi
