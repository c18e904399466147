// What the fuzz targets of the HTTP answer paths share: a count of engine
// messages, and one input turned into the HTTP client's events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace fuzzin {

struct MessageCounter : _zenmo_vi::vi_map::CVMsgObserver {
  int Update(void*, unsigned, int, long) override {
    ++count;
    return 0;
  }
  int count = 0;
};

// After two flag bytes the input is the answer's body: handed over whole
// with the finished event (bit 0 of the first byte), or cut into data
// events of 1 + second byte * scale bytes and then finished. False when the
// input is too short to be read.
inline bool FeedAnswer(_zenmo_vi::vi_map::CVHttpEventObserver& observer, _zenmo_vi::vi_map::CVHttpClient* client,
                       void* extra, const uint8_t* data, size_t size, size_t scale) {
  if (size < 2) return false;
  const bool whole = (data[0] & 1) != 0;
  const size_t chunk = 1 + data[1] * scale;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (whole) {
    observer.Update(client, 1003, const_cast<char*>(body.data()), static_cast<int>(body.size()), extra);
    return true;
  }
  for (size_t at = 0; at < body.size(); at += chunk) {
    const size_t n = std::min(chunk, body.size() - at);
    observer.Update(client, 1002, const_cast<char*>(body.data() + at), static_cast<int>(n), extra);
  }
  observer.Update(client, 1003, nullptr, 0, extra);
  return true;
}

}  // namespace fuzzin
