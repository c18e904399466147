// Kind tests and member access on parsed answers, shared by the readers.
#pragma once

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {
namespace search_json {

using _zenmo_vi::cJSON;

inline bool IsKind(const cJSON* item, int kind) { return item != nullptr && (item->type & 0xFF) == kind; }
inline bool IsObject(const cJSON* item) { return IsKind(item, _zenmo_vi::cJSON_Object); }
inline bool IsArray(const cJSON* item) { return IsKind(item, _zenmo_vi::cJSON_Array); }
inline bool IsNumber(const cJSON* item) { return IsKind(item, _zenmo_vi::cJSON_Number); }
inline bool IsString(const cJSON* item) {
  return IsKind(item, _zenmo_vi::cJSON_String) && item->valuestring != nullptr;
}

// A member of an object (names compare case-insensitively); null for
// anything that is not an object.
inline const cJSON* Member(const cJSON* item, const char* name) {
  return IsObject(item) ? _zenmo_vi::cJSON_GetObjectItem(item, name) : nullptr;
}

// The items of an array in order.
template <class F>
void ForEach(const cJSON* array, F f) {
  if (!IsArray(array)) return;
  for (const cJSON* c = array->child; c != nullptr; c = c->next) f(c);
}

inline int Count(const cJSON* array) {
  int n = 0;
  ForEach(array, [&](const cJSON*) { ++n; });
  return n;
}

// Item i of an array; null past its end or for anything else.
inline const cJSON* ItemAt(const cJSON* array, int i) {
  if (!IsArray(array) || i < 0) return nullptr;
  const cJSON* c = array->child;
  for (; c != nullptr && i > 0; c = c->next) --i;
  return c;
}

// Growth step for an array about to get one element per item of an answer's
// array that passes keep (at least as many as will be added): one Add at a
// time, an array past 8,192 elements grows by 1,024 and copies itself at each
// step. Nothing is allocated here; the step counts only items really there.
template <class T, class Keep>
void ReserveItems(_zenmo_vi::CVArray<T>& to, const cJSON* array, Keep keep) {
  int n = 0;
  ForEach(array, [&](const cJSON* c) { n += keep(c) ? 1 : 0; });
  if (n > 0) to.SetSize(to.GetSize(), n);
}

}  // namespace search_json

using search_json::Count;
using search_json::ForEach;
using search_json::IsArray;
using search_json::IsKind;
using search_json::IsNumber;
using search_json::IsObject;
using search_json::IsString;
using search_json::ItemAt;
using search_json::Member;
using search_json::ReserveItems;

}  // namespace _zenmo_framework
