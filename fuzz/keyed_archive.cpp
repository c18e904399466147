// Keyed archives: a node class that reads every kind under a few keys.
// Whatever unarchives is archived again, and that archive reads back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/archive/archive.h"

namespace {

using plat::archive::KeyedArchiver;
using plat::archive::KeyedUnarchiver;

// Checks that archiving is stable: input is unarchived into a tree of nodes, archived, unarchived
// and archived again, and the two archives must match. Decode leaves a member empty when its key
// yields no value, and EncodeWithCoder writes only the optionals that are set, so absent values
// stay absent across the round trip. Decode must be registered under the name ClassName returns
// before unarchiving starts.
struct Node : plat::archive::Codable {
  std::optional<std::string> text, bytes;
  std::optional<bool> flag;
  std::optional<int32_t> small;
  std::optional<int64_t> big;
  std::optional<double> real;
  std::optional<nlohmann::json> json;
  std::shared_ptr<Node> child, other;

  std::string ClassName() const override { return "FuzzNode"; }
  void EncodeWithCoder(KeyedArchiver& c) const override {
    if (text) c.EncodeString("t", *text);
    if (bytes) c.EncodeBytes("b", *bytes);
    if (flag) c.EncodeBool("f", *flag);
    if (small) c.EncodeInt32("i", *small);
    if (big) c.EncodeInt64("l", *big);
    // NaN is unequal to itself, so this test leaves it out of the archive.
    if (real && *real == *real) c.EncodeDouble("d", *real);
    if (json) c.EncodeJson("j", *json);
    c.EncodeObject("o", child);
    c.EncodeObject("p", other);
  }
  static plat::archive::CodablePtr Decode(KeyedUnarchiver& c) {
    auto n = std::make_shared<Node>();
    n->text = c.DecodeString("t");
    n->bytes = c.DecodeBytes("b");
    n->flag = c.DecodeBool("f");
    n->small = c.DecodeInt32("i");
    n->big = c.DecodeInt64("l");
    n->real = c.DecodeDouble("d");
    n->json = c.DecodeJson("j");
    // An object of another class casts to null, so it is dropped here.
    n->child = std::dynamic_pointer_cast<Node>(c.DecodeObject("o"));
    n->other = std::dynamic_pointer_cast<Node>(c.DecodeObject("p"));
    (void)c.ContainsValue("x");
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer registers the class once per process, on the first input.
  static bool registered = (plat::archive::RegisterClass("FuzzNode", Node::Decode), true);
  (void)registered;
  if (size > (1u << 20)) return 0;
  auto root = KeyedUnarchiver::UnarchiveObject(std::string(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  auto first = KeyedArchiver::ArchivedData(*root);
  if (!first) __builtin_trap();  // what was read has no cycle and fits the depth
  auto again = KeyedUnarchiver::UnarchiveObject(*first);
  if (!again) __builtin_trap();
  auto second = KeyedArchiver::ArchivedData(*again);
  // The comparison is between the two generated archives, not with the input, which may hold keys
  // that Node doesn't read.
  if (!second || *second != *first) __builtin_trap();
  return 0;
}
