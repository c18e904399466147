/*
 * Reads zero-ended text fields and data blocks whose payload is stored raw or as a zlib stream.
 * IDRReadDataBlock checks the head, then that the stored bytes lie within length, and only then
 * uses them. A raw payload points into the caller's input and an inflated one into scratch, so it
 * lasts only while that buffer is left unchanged.
 */
#include "mapkit/engine/indoor/ZVDEIDRBlock.h"

#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/com/util/gzip/GZipHelper.h"

namespace _zenmo_framework {

CVString IDRTextField(const unsigned char* bytes, int maxLength) {
  CVString text;
  if (!bytes || maxLength <= 0) return text;
  int n = 0;
  while (n < maxLength && bytes[n]) ++n;
  if (n == 0) return text;
  unsigned short* units = text.GetBufferSetLength(n);
  if (!units) return text;
  for (int i = 0; i < n; ++i) units[i] = bytes[i];
  return text;
}

int IDRInflateExact(const unsigned char* stored, uint32_t storedSize, uint32_t rawSize, CVBuffer* scratch) {
  if (!stored || !scratch || storedSize == 0 || rawSize == 0 || rawSize > kIDRMaxInflatedSize) return 0;
  if (!scratch->AllocBuffer(static_cast<int>(rawSize))) return 0;
  unsigned long got = rawSize;
  // The size that comes back in got is compared too, so a stream that inflates without error but
  // to fewer bytes is still refused.
  if (!_zenmo_vi::GZipHelper::ZUncompress(scratch->GetData(), &got, stored, storedSize) || got != rawSize) {
    scratch->m_nLength = 0;
    return 0;
  }
  scratch->m_nLength = rawSize;
  return 1;
}

int IDRReadBlockHead(const unsigned char* bytes, uint64_t length, tagIDRBlockHead* head) {
  if (!bytes || !head || length < static_cast<uint64_t>(kIDRBlockHeadSize)) return 0;
  head->format = static_cast<int32_t>(ZVDBReadU32(bytes + 4));
  head->rawSize = ZVDBReadU32(bytes + 32);
  head->storedSize = ZVDBReadU32(bytes + 36);
  if (head->rawSize == 0 || head->rawSize > kIDRMaxInflatedSize) return 0;
  // A stored size of 0 marks a raw payload; a compressed one must be smaller than the raw size.
  // With 100 raw bytes, stored 60 makes a block of 100 bytes and stored 0 one of 140.
  if (head->storedSize != 0 && head->storedSize >= head->rawSize) return 0;
  return 1;
}

uint64_t IDRBlockSize(const tagIDRBlockHead& head) {
  return kIDRBlockHeadSize + static_cast<uint64_t>(head.storedSize ? head.storedSize : head.rawSize);
}

uint64_t IDRReadDataBlock(const unsigned char* bytes, uint64_t length, tagIDRBlockHead* head, CVBuffer* scratch,
                          const unsigned char** payload) {
  if (!payload || !IDRReadBlockHead(bytes, length, head)) return 0;
  const uint64_t size = IDRBlockSize(*head);
  if (size > length) return 0;
  if (head->storedSize == 0) {
    *payload = bytes + kIDRBlockHeadSize;
    return size;
  }
  if (!IDRInflateExact(bytes + kIDRBlockHeadSize, head->storedSize, head->rawSize, scratch)) return 0;
  *payload = scratch->GetData();
  return size;
}

}  // namespace _zenmo_framework
