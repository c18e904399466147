// The body shared by the search answer targets: the input converted from
// UTF-8 and parsed as the search control does, read in both decode modes,
// and the result bundle written and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace fuzzsearch {

using Reader = int (*)(const _zenmo_vi::cJSON*, _zenmo_vi::CVBundle&, _zenmo_framework::SearchTextDecode);

inline void WriteAndReadBack(const _zenmo_vi::CVBundle& bundle) {
  _zenmo_vi::CVString text;
  bundle.SerializeToString(text);
  if (text.IsEmpty()) return;
  _zenmo_vi::CVBundle again;
  // What the bundle writes is a JSON object and must read again.
  if (again.InitWithString(text) != 1) std::abort();
  _zenmo_vi::CVString second;
  again.SerializeToString(second);
  _zenmo_vi::CVBundle third;
  if (third.InitWithString(second) != 1) std::abort();
}

inline int Run(Reader reader, const uint8_t* data, size_t size) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string text = fuzzin::AsCString(data, size);
  unsigned n = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(text.c_str(), static_cast<int>(text.size()), &n);
  if (mb == nullptr) return 0;
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0);
  _zenmo_vi::VDelete(mb);
  if (root == nullptr) return 0;
  for (auto mode : {_zenmo_framework::SearchTextDecode::kCodePage, _zenmo_framework::SearchTextDecode::kUtf8}) {
    _zenmo_vi::CVBundle bundle;
    bundle.SetInt("result_type", 0);
    reader(root, bundle, mode);
    WriteAndReadBack(bundle);
  }
  _zenmo_vi::cJSON_Delete(root);
  return 0;
}

}  // namespace fuzzsearch
