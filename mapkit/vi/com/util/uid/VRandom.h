// The additive feedback generator of BSD random() (type 3: 31 words,
// separation 3) with srandom() seeding; for a seed it gives the sequence the
// C library's srand()/rand() give, without touching their shared state.
#pragma once

#include <cstdint>

namespace _zenmo_vi {

class CVBsdRandom {
 public:
  explicit CVBsdRandom(uint32_t seed);
  // Next value in 0 .. 2^31 - 1.
  int32_t Next();

 private:
  uint32_t m_state[31];
  int m_front = 3;
  int m_rear = 0;
};

}  // namespace _zenmo_vi
