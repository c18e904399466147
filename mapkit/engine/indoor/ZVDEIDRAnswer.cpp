/*
 * Follows a multi-part answer while its bytes arrive and tells which requested identifiers are
 * served. Parse is given all the bytes so far each time, keeps the count and part positions it has
 * already read, and moves m_nComplete forward. HasNewParts compares that with m_nHandled, so the
 * new parts run from m_nHandled up to m_nComplete. Part i answers requested identifier i.
 */
#include "mapkit/engine/indoor/ZVDEIDRAnswer.h"

#include "mapkit/engine/vdata/ZVDBBytes.h"

namespace _zenmo_framework {

void AnswerRecord::Reset() {
  m_arrRequested.RemoveAll();
  m_nRequested = 0;
  RestartParse();
}

void AnswerRecord::RestartParse() {
  m_nParts = 0;
  m_nComplete = 0;
  m_nHandled = 0;
  m_bCountRead = false;
  m_bPlaced = false;
  m_bRefused = false;
  for (int i = 0; i < kIDRAnswerMaxParts; ++i) {
    m_nOffset[i] = 0;
    m_nSize[i] = 0;
  }
}

int64_t AnswerRecord::Parse(const unsigned char* bytes, int64_t length, bool itemForm) {
  if (!bytes || length < 5 || m_bRefused) return length;
  if (!itemForm && m_nRequested < 1) return length;
  // Only parts completed by this call are new.
  m_nHandled = m_nComplete;
  if (!m_bCountRead) {
    const int32_t n = static_cast<int32_t>(ZVDBReadU32(bytes));
    if (n < 0 || n > kIDRAnswerMaxParts || (!itemForm && n > m_nRequested)) {
      m_bRefused = true;
      return length;
    }
    m_nParts = n;
    m_bCountRead = true;
  }
  const int64_t head = 4 + 8 * static_cast<int64_t>(m_nParts);
  if (length < head) return length;
  if (!m_bPlaced) {
    // Offsets may point past the bytes received so far. Sizes 10, -1 and 6 give a head of 28 and
    // offsets 28, 38 and 38, since only a positive size takes up room.
    int64_t at = head;
    for (int i = 0; i < m_nParts; ++i) {
      m_nOffset[i] = at;
      m_nSize[i] = static_cast<int32_t>(ZVDBReadU32(bytes + 4 + 8 * i));
      if (m_nSize[i] > 0) at += m_nSize[i];
    }
    m_bPlaced = true;
  }
  int done = m_nComplete;
  while (done < m_nParts) {
    // Parts complete strictly in order: one that is still short stops the count, while a size
    // below 1 has no bytes to wait for.
    if (m_nSize[done] > 0 && m_nOffset[done] + m_nSize[done] > length) break;
    ++done;
  }
  m_nComplete = done;
  return length;
}

int AnswerRecord::HasNewParts() const {
  return m_nRequested > 0 && m_nParts > 0 && m_nComplete > m_nHandled ? 1 : 0;
}

int AnswerRecord::IsRequested(const CZVDBID& id) const {
  const int n = m_nRequested < m_arrRequested.GetSize() ? m_nRequested : m_arrRequested.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrRequested[i].IsSameIDRUnit(&id)) return 1;
  return 0;
}

int AnswerRecord::IsAnswered(const CZVDBID& id) const {
  if (m_nRequested == 0) return 0;
  const int n = m_nComplete < m_arrRequested.GetSize() ? m_nComplete : m_arrRequested.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrRequested[i].IsSameIDRUnit(&id)) return 1;
  return 0;
}

int AnswerRecord::HasEmptyPart() const {
  for (int i = 0; i < m_nComplete; ++i)
    if (m_nSize[i] < 1) return 1;
  return 0;
}

}  // namespace _zenmo_framework
