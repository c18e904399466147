// Kind tests and member access on parsed answers, shared by the readers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/util/json/cJSON.h"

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

// The fewest characters a JSON text of the number can take: its significant
// digits, written out or with an exponent, whichever is shorter.
inline long long NumberTextSize(double v) {
  if (!std::isfinite(v)) return 1;
  const auto digits = [](unsigned long long m) {
    long long d = 1;
    for (; m >= 10; m /= 10) ++d;
    return d;
  };
  const long long sign = v < 0 ? 1 : 0;
  const double a = std::fabs(v);
  long long p = 0;  // significant digits
  long long e = 0;  // decimal exponent of the first of them
  if (a == 0) return 1;
  if (a < 1e15 && a == std::floor(a)) {
    unsigned long long m = static_cast<unsigned long long>(a);
    e = digits(m) - 1;
    while (m % 10 == 0) m /= 10;
    p = digits(m);
  } else {
    // The shortest form that reads back as the same double.
    char buf[40];
    for (p = 1; p <= 17; ++p) {
      std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(p - 1), a);
      if (std::strtod(buf, nullptr) == a) break;
    }
    const char* x = std::strchr(buf, 'e');
    e = x != nullptr ? std::strtol(x + 1, nullptr, 10) : 0;
  }
  const long long exponentForm = p + (p > 1 ? 1 : 0) + 1 + (e < 0 ? 1 : 0) + digits(static_cast<unsigned long long>(e < 0 ? -e : e));
  const long long plainForm = e >= 0 ? std::max(p, e + 1) + (p > e + 1 ? 1 : 0) : 2 + (-e - 1) + p;
  return sign + std::min(exponentForm, plainForm);
}

// A lower bound of the length of a tree's JSON text: a member name takes
// its bytes, quotes and colon, a string its bytes and quotes, a number its
// digits, a container its brackets and a comma between two entries.
inline long long TextSize(const cJSON* item) {
  long long n = 0;
  std::vector<const cJSON*> pending;
  if (item != nullptr) pending.push_back(item);
  while (!pending.empty()) {
    const cJSON* c = pending.back();
    pending.pop_back();
    if (c->child != nullptr) n -= 1;
    if (c->string != nullptr) n += static_cast<long long>(std::strlen(c->string)) + 3;
    switch (c->type & 0xFF) {
      case _zenmo_vi::cJSON_Number:
        n += NumberTextSize(c->valuedouble);
        break;
      case _zenmo_vi::cJSON_String:
        n += (c->valuestring != nullptr ? static_cast<long long>(std::strlen(c->valuestring)) : 0) + 2;
        break;
      case _zenmo_vi::cJSON_False:
        n += 5;
        break;
      case _zenmo_vi::cJSON_True:
      case _zenmo_vi::cJSON_NULL:
        n += 4;
        break;
      default:
        n += 2;
        break;
    }
    for (const cJSON* k = c->child; k != nullptr; k = k->next) {
      n += 1;
      pending.push_back(k);
    }
  }
  return n;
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
using search_json::NumberTextSize;
using search_json::TextSize;

}  // namespace _zenmo_framework
