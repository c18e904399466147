// Geometry from outside: the compact geometry string, and the number-array
// form (the input's bytes read as doubles). Whatever reads is written back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_vi;

// Drives CComplexPt from two independent readings of the same input, first as geometry text and
// then as raw doubles. Each reading that succeeds is converted to both output forms, and the text
// form is parsed once more. InitTables runs once, before any string is converted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = CVCMMap::InitTables();
  (void)tables;
  if (size > (1u << 20)) return 0;
  const std::string text = fuzzin::AsCString(data, size);
  {
    CComplexPt g;
    if (g.FromGeoString(text.c_str()) == 1) {
      CVString out;
      if (g.ToGeoString(&out) > 0) {
        CComplexPt back;
        (void)back.FromGeoString(out);
      }
      CVArray<double> values;
      (void)g.ToDoubleArray(&values);
    }
  }
  {
    CVArray<double> values;
    // Trailing bytes short of a full double are dropped, so 20 bytes give two values. The copy
    // avoids a misaligned read.
    for (size_t i = 0; i + sizeof(double) <= size; i += sizeof(double)) {
      double d;
      std::memcpy(&d, data + i, sizeof d);
      values.Add(d);
    }
    CComplexPt g;
    if (g.FromDoubleArray(&values) == 1) {
      CVArray<double> out;
      (void)g.ToDoubleArray(&out);
      CVString geo;
      (void)g.ToGeoString(&geo);
    }
  }
  return 0;
}
