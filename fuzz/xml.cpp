// The XML reader on file bytes (with its encoding detection) and on raw
// UTF-16 text; every tree built is walked and freed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapkit/vi/com/util/VXmlParser.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_vi;

namespace {

void Walk(const CVXmlNode* node, int depth) {
  for (; node; node = node->next) {
    (void)CVXmlParser::IsNonElement(node);
    (void)CVXmlParser::GetText(node);
    (void)node->text.GetLength();
    if (depth < 10000) Walk(node->child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = CVCMMap::InitTables();
  (void)tables;
  if (size > (1u << 20)) return 0;
  CVXmlNode* root = CVXmlParser::ParseBytes(data, static_cast<int>(size));
  Walk(root, 0);
  if (root) (void)CVXmlParser::GetAttribute(root->child, VStr16(u"name"));
  CVXmlParser::FreeNodes(root);

  std::vector<unsigned short> units(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
  root = CVXmlParser::ParseString(CVString(units.data()));
  Walk(root, 0);
  CVXmlParser::FreeNodes(root);
  return 0;
}
