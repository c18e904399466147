// MD5 digest as hexadecimal text, and base64 with the standard alphabet.
#pragma once

namespace _zenmo_vi {

class MD5 {
 public:
  MD5() {}
  virtual ~MD5() {}

  // Writes 32 lower-case hexadecimal digits and a NUL into out (33 bytes at
  // least). Nothing is written for a null output or data or a length of 0.
  void GetMD5Hex(char* out, const unsigned char* data, unsigned int len);
  // The 16 digest bytes (no argument checks beyond a null data with len 0).
  static void Digest(const unsigned char* data, unsigned int len, unsigned char out[16]);
};

// Writes the encoding and a NUL; len <= 0 takes the input up to its first NUL.
void base64_encode(char* out, const unsigned char* in, int len);
// Bytes written; -1 for a null output, -2 for a null input.
int base64_decode(unsigned char* out, const char* in);

// The standard base64 alphabet, and the value of one of its digits (-1 for
// any other character).
extern const char kBase64Digits[];
int Base64DigitValue(char c);

}  // namespace _zenmo_vi
