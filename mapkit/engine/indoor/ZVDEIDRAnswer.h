// The multi-part answer of the indoor downloaders: a part count, one 8-byte
// entry per part (size, an unread word), then the bytes of the parts with a
// positive size. Sizes of 0 or below are codes (-1 no data, -2 unchanged).
// The same form nests: each item of a unit answer holds its sub-items.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

constexpr int kIDRAnswerMaxParts = 500;
// The codes of a part's size.
constexpr int32_t kIDRPartNoData = -1;
constexpr int32_t kIDRPartUnchanged = -2;

class AnswerRecord {
 public:
  // Empties the requested identifiers and zeroes every count.
  void Reset();
  // Updates the part count, offsets, sizes and complete count from the bytes
  // received so far; returns length. The answer form refuses a count above
  // the requested count; both forms refuse a negative count or one above
  // kIDRAnswerMaxParts (IsRefused() then holds until Reset).
  int64_t Parse(const unsigned char* bytes, int64_t length, bool itemForm);
  // Clears what Parse learnt, keeping the requested identifiers and count
  // (the answer starts again from its first byte).
  void RestartParse();

  int HasNewParts() const;
  // Among the requested identifiers of a request still open.
  int IsRequested(const CZVDBID& id) const;
  // Among the first complete-count requested identifiers.
  int IsAnswered(const CZVDBID& id) const;
  int HasEmptyPart() const;
  bool IsRefused() const { return m_bRefused; }
  // The count word was read and is 0: the answer holds nothing.
  bool IsEmptyAnswer() const { return m_bCountRead && m_nParts == 0; }
  bool IsComplete() const { return m_bCountRead && m_nParts > 0 && m_nComplete == m_nParts; }

  CZVDBIDArray m_arrRequested;
  int m_nRequested = 0;
  int m_nParts = 0;
  int m_nComplete = 0;
  int m_nHandled = 0;
  // Offsets from the first byte of the answer: the buffer may move as it
  // grows.
  int64_t m_nOffset[kIDRAnswerMaxParts] = {};
  int32_t m_nSize[kIDRAnswerMaxParts] = {};

 private:
  bool m_bCountRead = false;
  bool m_bPlaced = false;
  bool m_bRefused = false;
};

}  // namespace _zenmo_framework
