#include "messaging/ui/utility/hanzi_pinyin.h"

int hanziPinyinInitial(uint32_t code) {
  // Unsigned: values below U+4E00 wrap above the last index too.
  const uint32_t index = code - 0x4E00u;
  if (index <= 0x51A6u) return static_cast<signed char>(kTLHanziPinyinInitials[index]);
  return static_cast<signed char>(static_cast<uint8_t>(code & 0xFFu));
}
