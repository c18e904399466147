// Small helpers that the contents and objects share for their JSON and
// archive forms: optional texts are written only when set.
#pragma once

#include <optional>
#include <string>

#include "platform/archive/archive.h"

namespace tlcoding {

template <class Json>
void PutText(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

inline void EncodeText(plat::archive::KeyedArchiver& coder, const char* key,
                       const std::optional<std::string>& value) {
  if (value) coder.EncodeString(key, *value);
}

}  // namespace tlcoding
