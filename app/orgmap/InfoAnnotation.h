// A point annotation carrying an organisation's info: {"snippet", "oid",
// "tag_id"}.
#pragma once

#include <nlohmann/json.hpp>

#include "mapkit/view/ZMKPointAnnotation.h"

namespace hejudao {

class InfoAnnotation : public _zenmo_framework::ZMKPointAnnotation {
 public:
  using ZMKPointAnnotation::ZMKPointAnnotation;
  nlohmann::json info;
};

}  // namespace hejudao
