#include "mapkit/vi/com/util/uid/VRandom.h"

namespace _zenmo_vi {

CVBsdRandom::CVBsdRandom(uint32_t seed) {
  if (seed == 0) seed = 1;
  m_state[0] = seed;
  // 16807 * word mod (2^31 - 1) by Schrage's method, on the word as a signed
  // 32-bit value, exactly as the C library does it.
  int32_t word = static_cast<int32_t>(seed);
  for (int i = 1; i < 31; ++i) {
    const int64_t hi = word / 127773;
    const int64_t lo = word % 127773;
    int64_t next = 16807 * lo - 2836 * hi;
    if (next < 0) next += 2147483647;
    word = static_cast<int32_t>(next);
    m_state[i] = static_cast<uint32_t>(word);
  }
  for (int i = 0; i < 310; ++i) Next();
}

int32_t CVBsdRandom::Next() {
  m_state[m_front] += m_state[m_rear];
  const int32_t result = static_cast<int32_t>(m_state[m_front] >> 1);
  if (++m_front == 31) m_front = 0;
  if (++m_rear == 31) m_rear = 0;
  return result;
}

}  // namespace _zenmo_vi
