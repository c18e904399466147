// MD5 digest as hexadecimal text, and base64 with the standard alphabet.
#pragma once

#include <cstdint>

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

// An MD5 fed in pieces: the digest of all that was fed so far can be read at
// any point, so a body that arrives in chunks is hashed once, not again per
// chunk.
class MD5Stream {
 public:
  MD5Stream() { Reset(); }
  void Reset();
  void Update(const unsigned char* data, unsigned int len);
  // The digest of everything fed so far, as MD5::GetMD5Hex writes it
  // (32 lower-case digits and a NUL); the stream goes on.
  void Hex(char out[33]) const;

 private:
  uint32_t m_state[4];
  uint32_t m_count[2];
  unsigned char m_buffer[64];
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
