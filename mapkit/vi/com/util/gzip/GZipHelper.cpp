/*
 * Decodes a gzip body from memory into one growing CVMem block and wraps zlib's one-call
 * functions. Unzip alternates between ReadHeader, which classifies what stands at the read
 * position, and InflateMember, which inflates one member through a stack window and checks its
 * CRC. Both kinds of output, decoded and plain, go through Append, which enforces the cap and
 * grows the block. Read position, output block and z_stream live in the object, so an instance
 * serves one call at a time.
 */
#include "mapkit/vi/com/util/gzip/GZipHelper.h"

#include <cstring>
#include <initializer_list>

#include "mapkit/vi/vos/VMem.h"
#include "platform/settings/settings.h"

namespace _zenmo_vi {
namespace {

constexpr unsigned int kGrowStep = 1024;
constexpr unsigned int kWindow = 4096;
constexpr int64_t kDefaultMaxDecoded = 64 << 20;

enum : unsigned char { kHeadCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xE0 };

}  // namespace

GZipHelper::GZipHelper() = default;

GZipHelper::~GZipHelper() { Reset(); }

void GZipHelper::Reset() {
  // inflateEnd may only follow a successful inflateInit2, which m_bStreamReady records.
  // m_bPassedMax is left alone here, so that it can still be asked after a failed Unzip.
  if (m_bStreamReady) inflateEnd(&m_stream);
  m_bStreamReady = false;
  CVMem::Deallocate(m_pOut);
  m_pOut = nullptr;
  m_nOutLen = m_nOutCapacity = 0;
}

bool GZipHelper::Append(const unsigned char* data, unsigned int len) {
  if (len == 0) return true;
  const uint64_t needed = static_cast<uint64_t>(m_nOutLen) + len;
  if (needed > m_nMaxOut) {
    m_bPassedMax = true;
    return false;
  }
  if (needed > m_nOutCapacity) {
    // Grows by doubling while decoding; Unzip trims the block to whole steps.
    uint64_t capacity = kGrowStep * (needed / kGrowStep + 1);
    if (capacity < 2ull * m_nOutCapacity) capacity = 2ull * m_nOutCapacity;
    // When doubling would pass the cap, only the next whole step is taken: 5000 needed bytes give
    // 1024 * (4 + 1) = 5120, which may lie slightly above the cap.
    if (capacity > m_nMaxOut) capacity = kGrowStep * (needed / kGrowStep + 1);
    auto* grown = static_cast<unsigned char*>(CVMem::Reallocate(m_pOut, static_cast<unsigned>(capacity + 1)));
    if (!grown) return false;
    // The block is one byte longer than the capacity, for the closing zero, so clearing starts
    // right after the old block's last byte.
    std::memset(grown + m_nOutCapacity + 1, 0, static_cast<size_t>(capacity - m_nOutCapacity));
    m_pOut = grown;
    m_nOutCapacity = static_cast<unsigned>(capacity);
  }
  std::memcpy(m_pOut + m_nOutLen, data, len);
  m_nOutLen += len;
  m_pOut[m_nOutLen] = 0;
  return true;
}

GZipHelper::Header GZipHelper::ReadHeader() {
  const unsigned char* p = m_pSrc + m_nSrcPos;
  const unsigned int left = m_nSrcLen - m_nSrcPos;
  if (left == 0) return kEnd;
  // Bytes without the gzip mark are plain, also after a member: Unzip then copies the rest of the
  // input as it is.
  if (left < 2 || p[0] != 0x1F || p[1] != 0x8B) return kPlain;
  unsigned int i = 2;
  auto need = [&](unsigned int n) { return left - i >= n; };
  if (!need(2)) return kBad;
  const unsigned char method = p[i++];
  const unsigned char flags = p[i++];
  if (method != Z_DEFLATED || (flags & kReserved)) return kBad;
  if (!need(6)) return kBad;
  i += 6;  // time, extra flags, operating system
  if (flags & kExtra) {
    if (!need(2)) return kBad;
    const unsigned int extra = p[i] | p[i + 1] << 8;
    i += 2;
    if (!need(extra)) return kBad;
    i += extra;
  }
  for (unsigned char flag : {kName, kComment}) {
    if (!(flags & flag)) continue;
    while (i < left && p[i] != 0) ++i;
    if (i == left) return kBad;
    ++i;
  }
  if (flags & kHeadCrc) {
    if (!need(2)) return kBad;
    i += 2;
  }
  m_nSrcPos += i;
  return kMember;
}

bool GZipHelper::InflateMember() {
  m_nCrc = crc32(0L, Z_NULL, 0);
  unsigned char chunk[kWindow];
  for (;;) {
    const unsigned int left = m_nSrcLen - m_nSrcPos;
    m_stream.next_in = const_cast<Bytef*>(m_pSrc + m_nSrcPos);
    m_stream.avail_in = left < kWindow ? left : kWindow;
    m_stream.next_out = chunk;
    m_stream.avail_out = kWindow;
    const unsigned int before = m_stream.avail_in;
    m_nStatus = inflate(&m_stream, Z_NO_FLUSH);
    // Only consumed bytes count, so at the end of the deflate data the position stands on the
    // trailer, even when the input window reached beyond it.
    m_nSrcPos += before - m_stream.avail_in;
    const unsigned int produced = kWindow - m_stream.avail_out;
    m_nCrc = crc32(m_nCrc, chunk, produced);
    // Comes before the status check because the call that returns Z_STREAM_END may also deliver
    // the last bytes.
    if (!Append(chunk, produced)) {
      m_nStatus = Z_MEM_ERROR;
      return false;
    }
    if (m_nStatus == Z_STREAM_END) break;
    // Z_BUF_ERROR here means the input ended inside the member.
    if (m_nStatus != Z_OK) return false;
  }
  if (m_nSrcLen - m_nSrcPos < 8) {
    m_nStatus = Z_DATA_ERROR;
    return false;
  }
  const unsigned char* t = m_pSrc + m_nSrcPos;
  // Little-endian CRC. The cast before the last shift keeps a top byte of 0x80 or more out of an
  // int's sign bit, which would spread through a 64-bit unsigned long.
  const unsigned long stored = t[0] | t[1] << 8 | t[2] << 16 | static_cast<unsigned long>(t[3]) << 24;
  m_nSrcPos += 8;  // the length field is read but not compared
  if (stored != m_nCrc) {
    m_nStatus = Z_DATA_ERROR;
    return false;
  }
  inflateReset(&m_stream);
  return true;
}

int GZipHelper::Unzip(const unsigned char* src, unsigned int srcLen, unsigned char** out, unsigned int* outLen) {
  if (!src || srcLen == 0 || !out || !outLen) return 0;
  Reset();
  m_bPassedMax = false;
  m_pSrc = src;
  m_nSrcLen = srcLen;
  m_nSrcPos = 0;
  int64_t cap = plat::settings::GetInt("mapkit.gzip_max_decoded", kDefaultMaxDecoded);
  m_bCallerMaxHeld = m_nCallerMax > 0 && m_nCallerMax <= cap;
  if (m_bCallerMaxHeld) cap = m_nCallerMax;
  // The upper limit leaves room for rounding up to a step: 0x7ffffffe becomes at most 0x80000000,
  // which still fits 32 bits with the zero byte added. A configured cap of 0 or less refuses any
  // output.
  m_nMaxOut = cap <= 0 ? 0u : cap > 0x7ffffffe ? 0x7ffffffeu : static_cast<unsigned>(cap);

  m_pOut = static_cast<unsigned char*>(CVMem::Allocate(kGrowStep + 1, __FILE__, __LINE__));
  if (!m_pOut) return 0;
  std::memset(m_pOut, 0, kGrowStep + 1);
  m_nOutCapacity = kGrowStep;
  std::memset(&m_stream, 0, sizeof(m_stream));
  // Negative window bits mean raw deflate: the gzip header and trailer are read by this class, not
  // by zlib.
  if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
    Reset();
    return 0;
  }
  m_bStreamReady = true;

  bool ok = true;
  for (bool more = true; more && ok;) {
    switch (ReadHeader()) {
      case kEnd:
        more = false;
        break;
      case kPlain:
        ok = Append(m_pSrc + m_nSrcPos, m_nSrcLen - m_nSrcPos);
        m_nSrcPos = m_nSrcLen;
        more = false;
        break;
      case kBad:
        m_nStatus = Z_DATA_ERROR;
        ok = false;
        break;
      case kMember:
        ok = InflateMember();
        break;
    }
  }
  if (!ok) {
    Reset();
    return 0;
  }
  // The handed-over block holds whole growth steps above the length, plus the
  // zero byte.
  const unsigned trimmed = kGrowStep * (m_nOutLen / kGrowStep + 1);
  if (trimmed < m_nOutCapacity) {
    // Length 2500 keeps 3072 + 1 bytes. If shrinking fails, the larger block is handed over.
    if (auto* block = static_cast<unsigned char*>(CVMem::Reallocate(m_pOut, trimmed + 1))) m_pOut = block;
  }
  *out = m_pOut;
  *outLen = m_nOutLen;
  // Let go before Reset, which would otherwise free the block just handed over.
  m_pOut = nullptr;
  m_nOutLen = m_nOutCapacity = 0;
  Reset();
  return 1;
}

int GZipHelper::ZUncompress(unsigned char* dst, unsigned long* dstLen, const unsigned char* src,
                            unsigned long srcLen) {
  if (!dst || !dstLen || !src) return 0;
  uLongf len = *dstLen;
  // Works on a copy of the length, so *dstLen keeps its value on failure.
  if (uncompress(dst, &len, src, srcLen) != Z_OK) return 0;
  *dstLen = len;
  return 1;
}

int GZipHelper::ZCompress(unsigned char* dst, unsigned long* dstLen, const unsigned char* src, unsigned long srcLen) {
  if (!dst || !dstLen || !src) return 0;
  uLongf len = *dstLen;
  if (compress(dst, &len, src, srcLen) != Z_OK) return 0;
  *dstLen = len;
  return 1;
}

}  // namespace _zenmo_vi
