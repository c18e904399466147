// Framed answers of the map data service through the protocol adapter: the
// first byte picks the input as a frame as it is (even) or a head and a body
// framed with the body's true MD5 put first in the head (odd), so that
// mutations reach the entries. Both operations run; a framed output must be
// 4 + S + the gathered bytes long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/protocol/VProtocol.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_framework;

namespace {

std::string Frame(fuzzin::Cursor& in) {
  const size_t headLen = in.U16();
  std::string head = in.Take(headLen);
  const std::string body(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(body.data()),
                             static_cast<unsigned>(body.size()));
  head = std::string("\x0a\x20", 2) + std::string(hex, 32) + head;
  const uint32_t n = static_cast<uint32_t>(head.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + head + body;
}

IVProtocolInterface* Protocol() {
  static IVProtocolInterface* p = [] {
    IVInterface* out = nullptr;
    CVProtocol::CreateInstance("zenmo_map_protocol_engine", &out);
    return static_cast<IVProtocolInterface*>(out);
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Cursor in(data, size);
  const uint8_t mode = in.Byte();
  std::string frame = (mode & 1) ? Frame(in) : std::string(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  IVProtocolInterface* p = Protocol();
  if (p == nullptr) abort();
  const int n = static_cast<int>(frame.size());
  _zenmo_vi::CVBundle result;
  p->ParseResult(frame.data(), n, result, 1);

  char* plain = nullptr;
  int plainLength = 0;
  const int gathered = p->ParseMessages(frame.data(), n, &plain, &plainLength, 1, 0);
  char* framed = nullptr;
  int framedLength = 0;
  const int withHead = p->ParseMessages(frame.data(), n, &framed, &framedLength, 1, 1);
  if (gathered != withHead) abort();
  if (withHead) {
    if (framedLength < 4) abort();
    const auto* b = reinterpret_cast<const unsigned char*>(framed);
    const int64_t s = (int64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    if (framedLength != 4 + s + plainLength) abort();
    if (std::memcmp(framed + 4 + s, plain, static_cast<size_t>(plainLength)) != 0) abort();
    _zenmo_vi::CVMem::Deallocate(framed);
    _zenmo_vi::CVMem::Deallocate(plain);
  }
  return 0;
}
