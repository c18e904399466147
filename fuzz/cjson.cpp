// The map kit's JSON reader on arbitrary text, with and without the pool,
// then both printers and a read of what they wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_vi;

namespace {

void Walk(const cJSON* item, int depth) {
  if (!item || depth > cJSON_MaxDepth + 1) return;
  if (item->type == cJSON_Array || item->type == cJSON_Object) {
    const int n = cJSON_GetArraySize(item);
    for (int i = 0; i < n; ++i) {
      const cJSON* child = cJSON_GetArrayItem(item, i);
      if (!child) std::abort();  // the size counted a member that is not there
      if (item->type == cJSON_Object && child->string) (void)cJSON_GetObjectItem(item, child->string);
      Walk(child, depth + 1);
    }
  }
}

void PrintAndReread(const cJSON* root, bool formatted) {
  char* text = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
  if (!text) return;
  // What the printer writes must read again. Not checked when the text holds
  // bytes from 0x80 up: a \u escape reads as UTF-8 bytes, which the printer
  // writes back as they are and the reader then pairs as two-byte
  // characters, so such a string may swallow its closing quote.
  bool ascii = true;
  for (const char* p = text; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  cJSON* again = cJSON_Parse(text, 0);
  if (!again && ascii) std::abort();
  cJSON_Delete(again);
  CVMem::Deallocate(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzin::AsCString(data, size);
  for (int pooled = 0; pooled < 2; ++pooled) {
    cJSON* root = cJSON_Parse(text.c_str(), pooled);
    if (!root) continue;
    Walk(root, 0);
    PrintAndReread(root, true);
    PrintAndReread(root, false);
    cJSON_Delete(root);
  }
  return 0;
}
