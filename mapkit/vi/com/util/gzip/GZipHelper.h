// Decodes gzip bodies held in memory (several members in a row, data that is
// not gzip passed through), and one-call wrappers over zlib's compress and
// uncompress.
#pragma once

#include <zlib.h>

#include <cstdint>

namespace _zenmo_vi {

class GZipHelper {
 public:
  GZipHelper();
  ~GZipHelper();
  GZipHelper(const GZipHelper&) = delete;
  GZipHelper& operator=(const GZipHelper&) = delete;

  // 1 with the decoded bytes handed over in *out (CVMem block, a zero byte
  // after the last one) and their count in *outLen. 0, with nothing handed
  // over, for null or empty arguments, a corrupt stream, a bad header, a CRC
  // mismatch, a truncated member, output beyond the configured cap
  // ("mapkit.gzip_max_decoded") or no memory.
  int Unzip(const unsigned char* src, unsigned int srcLen, unsigned char** out, unsigned int* outLen);
  // A lower cap of the caller's on the decoded bytes, checked as they are
  // decoded; 0 or less: the configured cap alone.
  void SetMaxDecoded(int64_t bytes) { m_nCallerMax = bytes; }
  // The last Unzip failed because the decoded bytes passed the cap.
  bool PassedMax() const { return m_bPassedMax; }
  // ... and that cap was the caller's (SetMaxDecoded at or below the
  // configured one), not the configured one alone.
  bool PassedCallerMax() const { return m_bPassedMax && m_bCallerMaxHeld; }

  // zlib uncompress / compress; 1 with *dstLen set, 0 on any zlib error.
  static int ZUncompress(unsigned char* dst, unsigned long* dstLen, const unsigned char* src, unsigned long srcLen);
  static int ZCompress(unsigned char* dst, unsigned long* dstLen, const unsigned char* src, unsigned long srcLen);

 private:
  enum Header { kMember, kPlain, kEnd, kBad };
  Header ReadHeader();
  bool InflateMember();
  bool Append(const unsigned char* data, unsigned int len);
  void Reset();

  unsigned char* m_pOut = nullptr;
  unsigned int m_nOutLen = 0;
  unsigned int m_nOutCapacity = 0;
  z_stream m_stream{};
  bool m_bStreamReady = false;
  int m_nStatus = Z_OK;
  unsigned long m_nCrc = 0;
  const unsigned char* m_pSrc = nullptr;
  unsigned int m_nSrcLen = 0;
  unsigned int m_nSrcPos = 0;
  unsigned int m_nMaxOut = 0;
  int64_t m_nCallerMax = 0;
  bool m_bPassedMax = false;
  bool m_bCallerMaxHeld = false;
};

}  // namespace _zenmo_vi
