// The rule every ".cfg" holder follows: read the file whole with a zero
// behind, convert UTF-8 to code page 0 where the file asks for it, parse with
// the base library's JSON reader, delete files of at most one byte; and the
// small readers of typed members that the holders share.
#pragma once

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;

enum CfgReadResult {
  kCfgParsed = 0,    // *root holds the parsed document
  kCfgMissing = 1,   // the file cannot be opened
  kCfgDamaged = 2,   // at most one byte long; deleted
  kCfgNoMemory = 3,  // no buffer for the text
  kCfgBadText = 4,   // conversion or parsing failed
};

// Owns a parsed document.
class CfgJson {
 public:
  CfgJson() = default;
  ~CfgJson();
  CfgJson(const CfgJson&) = delete;
  CfgJson& operator=(const CfgJson&) = delete;
  cJSON* get() const { return m_root; }
  void reset(cJSON* root);

 private:
  cJSON* m_root = nullptr;
};

// Reads path whole into text with one zero byte behind (the bytes as stored).
int CfgReadBytes(const CVString& path, std::string& text);
// The rule above; utf8 converts the bytes to code page 0 before parsing.
int CfgReadJson(const CVString& path, bool utf8, CfgJson& root);
// Parses bytes of a given length the same way (answers and fuzzing).
int CfgParseBytes(const char* data, int length, bool utf8, CfgJson& root);

// Typed members, keys without regard to case; null or false when missing or
// of another type. Numbers come as 32-bit integers.
const cJSON* CfgObject(const cJSON* obj, const char* key);
const cJSON* CfgArray(const cJSON* obj, const char* key);
bool CfgInt(const cJSON* obj, const char* key, int& out);
bool CfgText(const cJSON* obj, const char* key, CVString& out);
bool CfgIsObject(const cJSON* item);


// A CVMem data block a holder owns: taking a new one frees the one held; 0
// (nothing taken) for a null block or a length below 1.
int CfgTakeBlock(void*& held, int& length, int& flag, void* data, int dataLength);
void CfgReleaseBlock(void*& held, int& length, int& flag);
// The same under lock, keeping a shared copy of the held bytes in image for
// readers on other threads (reset when the block goes).
using CfgImage = std::shared_ptr<const std::vector<unsigned char>>;
int CfgTakeImageBlock(std::mutex& lock, CfgImage& image, void*& held, int& length, int& flag, void* data,
                      int dataLength);
void CfgReleaseImageBlock(std::mutex& lock, CfgImage& image, void*& held, int& length, int& flag);

// Code page 0 bytes to a CVString and back.
CVString CfgFromCp0(const char* bytes);
std::string CfgToCp0(const CVString& text);
CVString CfgDecimal(int value);
// Appends the first end bytes of a code page 0 text as the inside of a JSON
// string: '"', '\\' and control bytes escaped, a byte from 0x80 up taking its
// trail byte along unescaped (a trail byte may be '\\').
void CfgAppendJsonText(std::string& out, const std::string& cp0, size_t end);
// A folder, a name and an extension joined.
CVString CfgPath(const CVString& folder, const char* name, const char* extension);
bool CfgRemove(const CVString& path);
bool CfgExists(const CVString& path);
// Writes bytes to path + ".tmp" and moves that onto path; 0 on any failed
// write, close or move, with the old file intact.
int CfgWriteReplace(const CVString& path, const std::string& bytes);

}  // namespace _zenmo_framework
