// Property lists: what parses is written in both forms and parsed again to
// the same value (dates to the whole second in the XML form, which keeps no
// fractions).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/plist/plist.h"

namespace {

nlohmann::json WholeSeconds(const nlohmann::json& v) {
  if (plat::plist::IsDate(v)) return plat::plist::Date(std::floor(v["$date"].get<double>()));
  if (v.is_array() || v.is_object()) {
    nlohmann::json out = v;
    for (auto& item : out) item = WholeSeconds(item);
    return out;
  }
  return v;
}

void CheckRoundTrip(const nlohmann::json& value, plat::plist::Format format) {
  auto bytes = plat::plist::Write(value, format);
  if (!bytes) return;  // a value the writer refuses (a text holding a NUL byte, a date out of range)
  auto again = plat::plist::Parse(*bytes);
  if (!again) __builtin_trap();
  bool xml = format == plat::plist::Format::kXml;
  // Dumps compare NaN reals equal; the types of numbers must match too.
  if ((xml ? WholeSeconds(*again) : *again).dump() != (xml ? WholeSeconds(value) : value).dump()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto value = plat::plist::Parse(bytes);
  if (!value) return 0;
  CheckRoundTrip(*value, plat::plist::Format::kBinary);
  CheckRoundTrip(*value, plat::plist::Format::kXml);
  return 0;
}
