/*
 * Checks GZipHelper on input built in memory. Member writes one gzip member byte by byte, Cat
 * joins members and plain bytes, and Pseudo makes repeatable payloads. Unzip passes the result to
 * a fresh helper and copies what comes back, so the tests compare plain values and own no buffer.
 * The tests of the size cap change a shared setting and clear it again when done.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/gzip/GZipHelper.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/settings/settings.h"

using namespace _zenmo_vi;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

enum : unsigned char { kHcrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10 };

// One gzip member written field by field, so the tests control every flag.
Bytes Member(const Bytes& payload, unsigned char flags = 0, uint32_t crcDelta = 0) {
  // Ten fixed header bytes: two magic bytes, method 8 (deflate), the flags, four time bytes, extra
  // flags and system. Tests index into them, so out[2] is the method and out[3] the flags.
  Bytes out = {0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3};
  // The gzip format fixes the order of the optional fields: extra, name, comment, header crc. The
  // extra field starts with its length, low byte first, so {5, 0} announces five bytes.
  if (flags & kExtra) out.insert(out.end(), {5, 0, 'x', 'x', 'x', 'x', 'x'});
  if (flags & kName) {
    const std::string name = "file.txt";
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
  }
  if (flags & kComment) {
    const std::string comment = "a comment";
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0);
  }
  // These two bytes are fixed, not computed from the header, so the case that sets kHcrc and
  // expects success needs a helper that skips them.
  if (flags & kHcrc) out.insert(out.end(), {0xAB, 0xCD});

  z_stream zs{};
  // Negative window bits give raw deflate data without a zlib wrapper, since the header and
  // trailer are written by hand here.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes body(deflateBound(&zs, payload.size()) + 16);
  zs.next_in = const_cast<unsigned char*>(payload.data());
  zs.avail_in = static_cast<unsigned>(payload.size());
  zs.next_out = body.data();
  zs.avail_out = static_cast<unsigned>(body.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  body.resize(zs.total_out);
  deflateEnd(&zs);
  out.insert(out.end(), body.begin(), body.end());

  // Unsigned addition wraps, so a nonzero crcDelta gives a wrong checksum whatever the payload is.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, payload.data(), static_cast<unsigned>(payload.size()))) + crcDelta;
  const uint32_t size = static_cast<uint32_t>(payload.size());
  // Checksum and size go out low byte first: a size of 5000 (0x1388) becomes 88 13 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The same n and seed give the same bytes, so a case can call it once for input and again for the
// expected result. Compressible output uses only the letters a to f.
Bytes Pseudo(size_t n, uint32_t seed, bool compressible) {
  Bytes out(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = compressible ? static_cast<unsigned char>('a' + (x >> 16) % 6) : static_cast<unsigned char>(x >> 16);
  }
  return out;
}

struct Unzipped {
  int rc;
  Bytes bytes;
  bool terminated;  // a zero byte follows the decoded ones
};

Unzipped Unzip(const Bytes& in) {
  GZipHelper helper;
  // Deliberately meaningless start values: a helper that returned 1 without setting both outputs
  // would not go unnoticed.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  unsigned int len = 12345;
  Unzipped r{helper.Unzip(in.data(), static_cast<unsigned>(in.size()), &out, &len), {}, false};
  // On success the caller owns the buffer, so it is copied before it is released. Reading out[len]
  // relies on the helper allocating one byte more than it reports.
  if (r.rc == 1) {
    r.bytes.assign(out, out + len);
    r.terminated = out[len] == 0;
    CVMem::Deallocate(out);
  }
  return r;
}

TEST(GZipHelperTest, DecodesMembersAndPassesPlainDataThrough) {
  const Bytes text = B("The quick brown fox jumps over the lazy dog. ");
  const Bytes big = Pseudo(1 << 20, 7, true);
  const struct {
    const char* what;
    Bytes input;
    Bytes expect;
  } cases[] = {
      {"plain text", B("hello, not gzip"), B("hello, not gzip")},
      {"one byte 0x1f", Bytes{0x1F}, Bytes{0x1F}},
      {"wrong second magic byte", Bytes{0x1F, 0x8C, 8, 0}, Bytes{0x1F, 0x8C, 8, 0}},
      {"one member", Member(text), text},
      {"empty member", Member({}), {}},
      {"name, comment, extra and header crc", Member(text, kName | kComment | kExtra | kHcrc), text},
      {"two members", Cat({Member(text), Member(B("second"))}), Cat({text, B("second")})},
      {"member then plain bytes", Cat({Member(text), B("tail")}), Cat({text, B("tail")})},
      {"3000 bytes", Member(Pseudo(3000, 3, false)), Pseudo(3000, 3, false)},
      {"1 MiB", Member(big), big},
  };
  for (const auto& c : cases) {
    const Unzipped r = Unzip(c.input);
    ASSERT_EQ(r.rc, 1) << c.what;
    EXPECT_EQ(r.bytes, c.expect) << c.what;
    EXPECT_TRUE(r.terminated) << c.what;
  }
}

TEST(GZipHelperTest, DamagedStreamsFail) {
  const Bytes text = Pseudo(5000, 11, false);
  const Bytes good = Member(text);
  const Bytes named = Member(text, kName);
  Bytes badMethod = good;
  badMethod[2] = 7;
  Bytes reserved = good;
  reserved[3] = 0x20;
  Bytes flipped = good;
  // With no optional fields the body starts at offset 10, so this damages its eleventh byte.
  flipped[20] ^= 0x55;
  // The cuts follow the layout: 6 is inside the ten fixed bytes, 13 leaves "fil" of the name, and
  // dropping 3 leaves five of the eight trailer bytes.
  const struct {
    const char* what;
    Bytes input;
  } cases[] = {
      {"crc mismatch", Member(text, 0, 1)},
      {"crc mismatch in the second member", Cat({Member(text), Member(B("abc"), 0, 1)})},
      {"bad method", badMethod},
      {"reserved flag bits", reserved},
      {"corrupt deflate data", flipped},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 6)},
      {"cut inside the name", Bytes(named.begin(), named.begin() + 13)},
      {"cut inside the body", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"cut inside the trailer", Bytes(good.begin(), good.end() - 3)},
  };
  for (const auto& c : cases) {
    const Unzipped r = Unzip(c.input);
    EXPECT_EQ(r.rc, 0) << c.what;
  }
}

TEST(GZipHelperTest, DecodedSizeIsCapped) {
  const Bytes text = Pseudo(10000, 5, true);
  // The cap is inclusive: 10000 decoded bytes pass at 10000 and fail at 9999.
  plat::settings::Set("mapkit.gzip_max_decoded", 10000);
  EXPECT_EQ(Unzip(Member(text)).rc, 1);
  plat::settings::Set("mapkit.gzip_max_decoded", 9999);
  EXPECT_EQ(Unzip(Member(text)).rc, 0);
  // Plain data counts as well.
  EXPECT_EQ(Unzip(text).rc, 0);
  plat::settings::Set("mapkit.gzip_max_decoded", nullptr);
  // A highly compressed body stops at the cap instead of filling memory.
  plat::settings::Set("mapkit.gzip_max_decoded", 1 << 20);
  const Bytes zeros(4u << 20, 0);
  const Bytes bomb = Member(zeros);
  EXPECT_LT(bomb.size(), 8000u);
  EXPECT_EQ(Unzip(bomb).rc, 0);
  // Left set, the cap would reach later tests in the same process. The checks above are EXPECT, so
  // a failure still gets here.
  plat::settings::Set("mapkit.gzip_max_decoded", nullptr);
}

TEST(GZipHelperTest, ArgumentChecks) {
  GZipHelper helper;
  unsigned char* out = nullptr;
  unsigned int len = 0;
  const unsigned char data[] = {1, 2, 3};
  EXPECT_EQ(helper.Unzip(nullptr, 3, &out, &len), 0);
  EXPECT_EQ(helper.Unzip(data, 0, &out, &len), 0);
  EXPECT_EQ(helper.Unzip(data, 3, nullptr, &len), 0);
  EXPECT_EQ(helper.Unzip(data, 3, &out, nullptr), 0);
  // The helper can be used again after a call.
  ASSERT_EQ(helper.Unzip(data, 3, &out, &len), 1);
  EXPECT_EQ(len, 3u);
  CVMem::Deallocate(out);
}

TEST(GZipHelperTest, WholeBufferWrappers) {
  const Bytes text = Pseudo(20000, 9, true);
  Bytes packed(compressBound(text.size()));
  // The length is the buffer's capacity going in and the bytes used coming out, so it is set anew
  // before each call.
  unsigned long packedLen = packed.size();
  ASSERT_EQ(GZipHelper::ZCompress(packed.data(), &packedLen, text.data(), text.size()), 1);
  EXPECT_LT(packedLen, text.size());

  Bytes back(text.size());
  unsigned long backLen = back.size();
  ASSERT_EQ(GZipHelper::ZUncompress(back.data(), &backLen, packed.data(), packedLen), 1);
  EXPECT_EQ(backLen, text.size());
  EXPECT_EQ(back, text);

  backLen = text.size() - 1;  // too small
  EXPECT_EQ(GZipHelper::ZUncompress(back.data(), &backLen, packed.data(), packedLen), 0);
  packed[packedLen / 2] ^= 0xFF;
  backLen = back.size();
  EXPECT_EQ(GZipHelper::ZUncompress(back.data(), &backLen, packed.data(), packedLen), 0);
  unsigned long tiny = 4;
  EXPECT_EQ(GZipHelper::ZCompress(packed.data(), &tiny, text.data(), text.size()), 0);
}

}  // namespace
