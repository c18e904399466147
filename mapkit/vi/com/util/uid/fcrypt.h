// Keyed id scrambler: two 32-bit values to a 24-digit text id and back, with
// a check that rejects damaged or foreign texts. A key schedule is 150 words
// (600 bytes). Every operation that takes a schedule also exists without it,
// working on the process-wide schedule of fcrypt_init_global.
#pragma once

#include <cstdint>

namespace _zenmo_vi {

enum { FCRYPT_SCHEDULE_WORDS = 150, FCRYPT_SCHEDULE_BYTES = 600 };

// Builds a schedule from a non-empty key; 0, or -1 when the key is empty or
// the configured base table is malformed.
int __fcrypt_init(void* schedule, const char* key);
int fcrypt_init_global(const char* key);
void* fcrypt_new_key(const char* key);
int fcrypt_free_key(void* schedule);

int fcrypt_scramble(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_unscramble(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_seal(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_open(const void* schedule, const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_bytes_to_text(const void* schedule, const unsigned char* data, int n, char* text, int size);
int fcrypt_text_to_bytes(const void* schedule, const char* text, unsigned char* out, int cap);
int fcrypt_pair_to_text(const void* schedule, uint32_t first, uint32_t second, char* text, int size);
int fcrypt_text_to_pair(const void* schedule, const char* text, uint32_t* first, uint32_t* second);

int fcrypt_scramble(const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_unscramble(const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_seal(const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_open(const unsigned char* data, int n, unsigned char* out, int cap);
int fcrypt_bytes_to_text(const unsigned char* data, int n, char* text, int size);
int fcrypt_text_to_bytes(const char* text, unsigned char* out, int cap);
int fcrypt_pair_to_text(uint32_t first, uint32_t second, char* text, int size);
int fcrypt_text_to_pair(const char* text, uint32_t* first, uint32_t* second);

// Text id of (id, value) under the configured key; 24, or -1.
int fcrypt_encode(char* out, int size, uint32_t id, int32_t value);
int fcrypt_decode(const char* text, uint32_t* id, int32_t* value);

}  // namespace _zenmo_vi
