// Conversions between UTF-16 and the byte encodings of the map kit: UTF-8
// (any non-zero code page; callers pass 65001) and code page 0, the multibyte
// page (Windows code page 936).
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

class CVCMMap {
 public:
  enum { kDecodeTable = 1, kEncodeTable = 2 };

  // Loads both code page 0 tables from the library's constant data (engine
  // start). Until then non-ASCII code page 0 text converts to nothing.
  static int InitTables();
  // Builds one table from data in the packed little-endian layout; 1 on
  // success, 0 when an allocation fails (the table is left empty).
  static int LoadTable(const unsigned char* data, int kind);
  static void ReleaseTables();
  // Index of the range that holds code, or -1.
  static int FindRange(unsigned int code, int kind);

  // UTF-16 to UTF-8 or code page 0. A negative srcLen runs to the zero unit.
  // Returns bytes written, or needed with a null dst. No terminator added.
  static int WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int srcLen, char* dst,
                                 int dstLen);
  // UTF-8 (srcLen in bytes) or code page 0 (srcLen in characters) to UTF-16.
  // Stops at a zero byte and at the end of the input. Returns units written,
  // or counted with a null dst. No terminator added.
  static int MultiByteToWideChar(unsigned int codePage, const char* src, int srcLen, unsigned short* dst,
                                 int dstLen);
  // UTF-8 into dst, zero-filled, at most dstCount - 1 units; returns units.
  static int Utf8ToUnicodeBuffer(const char* utf8, int len, unsigned short* dst, int dstCount);
  // Raw UTF-16 to UTF-8; 0 when bufLen is too small, the count with no buf.
  static int UnicodeToUtf8(const unsigned short* src, int srcLen, char* buf, int bufLen);
  // UTF-8 to code page 0 in a new counted block (release with VDelete);
  // *outLen gets the byte count plus one for the terminator.
  static char* Utf8ToMultiByte(const char* utf8, int len, unsigned* outLen);

  // The text's UTF-8 bytes, percent-encoded except letters, digits and -._~
  static CVString UrlEncode(const CVString& text);
  static CVString Utf8ToUnicode(const char* utf8, int len);
  static int UnicodeToUtf8(const CVString& text, char* buf, int bufLen);
};

enum { VCP_ACP = 0, VCP_UTF8 = 65001 };

}  // namespace _zenmo_vi
