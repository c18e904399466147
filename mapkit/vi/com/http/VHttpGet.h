/*
 * Declares the GET form of the shared request base, overriding only its length, reading and
 * cloning.
 */
#pragma once

#include "mapkit/vi/com/http/VHttpRequestBase.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpGet : public CVHttpRequestBase {
 public:
  CVHttpGet();
  int GetLength() override;
  int Read(char* buf, int offset, int size) override;
  CVHttpRequestBase* Clone() override;
};

}  // namespace vi_map
}  // namespace _zenmo_vi
