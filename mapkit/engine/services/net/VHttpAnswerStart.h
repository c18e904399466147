// Where an owner that gathers a plain-mode answer starts it afresh.
//
// A plain-mode request whose connection drops inside its retry window is
// asked again by the client itself, under the same id, and the retry's answer
// is handed on from its first byte (1000, 1001, then its 1002 pieces). What
// the cut attempt handed on is none of that answer, and the retry's answer
// may differ from it (a dynamic answer, one without a length), so an owner
// drops it when the retry begins rather than splicing the two. In range mode
// 1000 and 1001 come for every part and no byte is handed on twice: a part's
// start drops nothing.
#pragma once

#include "mapkit/vi/com/http/VHttpClient.h"

namespace _zenmo_framework {

// True for the events that begin an attempt at a plain-mode answer. The
// first attempt's come before any of its bytes, so an owner may drop what it
// gathered on each of them.
inline bool StartsAnswerAfresh(const _zenmo_vi::vi_map::CVHttpClient* client, int eventId) {
  namespace vm = _zenmo_vi::vi_map;
  return client != nullptr && (eventId == vm::kHttpConnected || eventId == vm::kHttpStatusLine) &&
         !client->IsRangeMode();
}

}  // namespace _zenmo_framework
