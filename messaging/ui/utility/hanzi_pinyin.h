// The initial letter of the Mandarin pinyin reading of a Chinese character,
// for the A-to-Z sections of the public-service list.
#pragma once

#include <cstdint>

// One byte per code point from U+4E00 to U+9FA6 (0 for U+9FA6).
extern const char kTLHanziPinyinInitials[20903];

// The table's letter for U+4E00 to U+9FA6; any other value's low 8 bits read
// as a signed character (an ASCII letter, digit or sign comes back as it is).
int hanziPinyinInitial(uint32_t code);
