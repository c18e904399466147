// Small helpers the map data peer's tests share: reading little-endian words
// of an answer and a plain libcurl GET over loopback.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace peer_mapdata_test {

// The little-endian 32-bit word at byte `at` of `s`.
inline int32_t I32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
  return static_cast<int32_t>(v);
}

inline size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A plain libcurl GET: the status (0 when no answer came) and the body.
inline long Get(const std::string& url, std::string* body) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

}  // namespace peer_mapdata_test
