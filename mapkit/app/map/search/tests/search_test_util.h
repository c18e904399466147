// Conversions shared by the search tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/support/test_support.h"

namespace searchtest {

// Some cases release the code tables, and the readers' helpers load them once
// per process: run whole or repeated, every case starts with them loaded.
inline void LoadCodeTables() { _zenmo_vi::CVCMMap::InitTables(); }
inline const bool kCodeTablesEachCase = (testsupport::ResetBeforeEachTest(&LoadCodeTables), true);

inline std::string U8(const _zenmo_vi::CVString& s) {
  const int n = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  const int w = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

inline _zenmo_vi::CVString W(const std::string& s) {
  return _zenmo_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size()));
}

// The bundle as the search bridge writes it, parsed back. The bundle's JSON
// goes through the code page, so its tables must be loaded.
inline nlohmann::json Json(const _zenmo_vi::CVBundle& b) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  _zenmo_vi::CVString text;
  b.SerializeToString(text);
  return nlohmann::json::parse(U8(text));
}

// The values of a JSON tree as the JSON reader counts them: every item (the
// root, each member, each array entry).
inline long long TreeValues(const _zenmo_vi::cJSON* item) {
  long long n = 0;
  for (; item != nullptr; item = item->next) n += 1 + TreeValues(item->child);
  return n;
}

// The values of the bundle's text as the search bridge writes it and the
// public search objects read it again; -1 when the text does not parse.
inline long long TextValues(const _zenmo_vi::CVBundle& b) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  _zenmo_vi::CVString text;
  b.SerializeToString(text);
  const std::string utf8 = U8(text);
  unsigned n = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
  if (mb == nullptr) return -1;
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 1, 1 << 30);
  _zenmo_vi::VDelete(mb);
  const long long values = root != nullptr ? TreeValues(root) : -1;
  _zenmo_vi::cJSON_Delete(root);
  return values;
}

// An answer as the search control turns it into a tree: UTF-8 to the code
// page (whose tables the caller loads), then parsed. root is null when it
// does not parse.
struct AnswerTree {
  explicit AnswerTree(const std::string& text) {
    unsigned n = 0;
    char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
    if (mb != nullptr) {
      root = _zenmo_vi::cJSON_Parse(mb, 0);
      _zenmo_vi::VDelete(mb);
    }
  }
  explicit AnswerTree(const char* text) : AnswerTree(std::string(text)) {}
  explicit AnswerTree(const nlohmann::json& answer) : AnswerTree(answer.dump()) {}
  ~AnswerTree() {
    if (root) _zenmo_vi::cJSON_Delete(root);
  }
  AnswerTree(const AnswerTree&) = delete;
  AnswerTree& operator=(const AnswerTree&) = delete;
  _zenmo_vi::cJSON* root = nullptr;
};

}  // namespace searchtest
