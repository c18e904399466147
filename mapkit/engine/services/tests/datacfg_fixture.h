// Files, encodings and JSON texts of the data configuration tests. Fixtures
// are written by the tests as UTF-8 and converted to code page 0 where the
// file is stored so.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace cfgfix {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVString;

inline CVString W(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

// Three bytes per UTF-16 unit are enough for UTF-8, with one more for a terminator. "北京" has 2
// units, so the buffer is 7 bytes and 6 are kept. A result of 0 or less gives an empty string.
inline std::string U8(const CVString& s) {
  std::string buf(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = CVCMMap::UnicodeToUtf8(s, buf.data(), static_cast<int>(buf.size()));
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

inline std::string Cp0(const std::string& utf8) {
  const CVString w = W(utf8);
  // The first call has no output buffer and just returns the size needed; the second one fills a
  // string of exactly that size.
  const int n = CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, w.GetString(), w.GetLength(), nullptr, 0);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_ACP, w.GetString(), w.GetLength(), out.data(), n);
  return out;
}

// Low byte first, so 11 becomes 0b 00 00 00. The shift is done on an unsigned value, which keeps
// negative numbers well defined.
inline std::string Le32(int v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF);
  return s;
}

// A resource pack: version at 2, download marker at 6, the MD5 text at 14
// (the payload's unless given), payload from 46.
inline std::string Pack(int version, int marker, const std::string& payload, const std::string& md5 = "") {
  // The parts before the digest add up to 2 + 4 + 4 + 4 = 14 bytes, and 32 hex digits bring the
  // payload to 46. A digest passed in must also have 32 characters or the payload moves.
  return "RS" + Le32(version) + Le32(marker) + std::string(4, '\0') +
         (md5.empty() ? plat::foundation::Md5Hex(payload) : md5) + payload;
}

// Replaces any earlier content. The stream closes on return, so the code under test then finds the
// complete file. The folder has to exist already.
inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one; use Exists to tell them apart.
inline std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A city object of DVDirectory.cfg / DVHotcity.cfg with every required key;
// extra is appended inside the braces (",\"gs\":5" ...), drop names a key
// to leave out.
struct City {
  int id = 1;
  std::string name = "北京";
  std::string pinyin = "beijing";
  std::string head = "bj";
  int cls = 2;
  // Top is larger than bottom, since y grows upwards in these rectangles.
  int l = 0, t = 100, r = 100, b = 0;
  int its = 1;
  int dom = 0;
  std::string extra;
  std::string children;  // JSON array text, without the key
  std::string drop;

  std::string Json() const {
    std::string s = "{";
    // The comma depends on what has been written so far, not on the position of the key, so
    // dropping the first key "i" still gives valid JSON.
    auto add = [&](const std::string& key, const std::string& value) {
      if (key == drop) return;
      if (s.size() > 1) s += ",";
      s += "\"" + key + "\":" + value;
    };
    add("i", std::to_string(id));
    add("n", "\"" + name + "\"");
    add("p", "\"" + pinyin + "\"");
    add("h", "\"" + head + "\"");
    add("l", "12");
    // The centre follows from the bounds: 0 and 100 give 50.
    add("x", std::to_string((l + r) / 2));
    add("y", std::to_string((t + b) / 2));
    add("v", "3");
    add("s", "1000");
    add("bl", std::to_string(l));
    add("bt", std::to_string(t));
    add("br", std::to_string(r));
    add("bb", std::to_string(b));
    add("its", std::to_string(its));
    add("dom", std::to_string(dom));
    add("cl", std::to_string(cls));
    // An empty string leaves the key out, while "[]" writes a child list without elements. These
    // are two different inputs for the reader.
    if (!children.empty()) add("c", children);
    return s + extra + "}";
  }
};

// The bounds come in the order left, top, right, bottom.
inline City C(int id, const std::string& name, const std::string& pinyin, const std::string& head, int cls = 2,
              int l = 0, int t = 100, int r = 100, int b = 0) {
  City c;
  c.id = id;
  c.name = name;
  c.pinyin = pinyin;
  c.head = head;
  c.cls = cls;
  c.l = l;
  c.t = t;
  c.r = r;
  c.b = b;
  return c;
}

// The cities text goes in as it is, so the caller puts the commas between the objects.
inline std::string CityList(int fver, int dver, const std::string& cities) {
  return "{\"fver\":" + std::to_string(fver) + ",\"dver\":" + std::to_string(dver) + ",\"cities\":[" + cities + "]}";
}

class DataCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first, because W and the other conversions below depend on the tables.
    ASSERT_EQ(CVCMMap::InitTables(), 1);
    // The folder is named after the running test, and the trailing slash lets P and the tests
    // append file names directly.
    dir = testsupport::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    folder = W(dir);
    // Fixed hosts make the generated addresses comparable as plain text. The indoor test expects
    // its mission to start with the value of mapkit.host.vector.
    plat::settings::Set("mapkit.host.vector_cdn", "http://v.test");
    plat::settings::Set("mapkit.host.grid_vector", "http://g.test");
    plat::settings::Set("mapkit.host.vector", "http://i.test");
    plat::settings::Set("mapkit.client_endpoint_root", "http://c.test");
    plat::settings::Set("mapkit.host.offline_download", "http://od.test");
  }

  std::string P(const std::string& name) const { return dir + name; }

  std::string dir;
  CVString folder;
};

}  // namespace cfgfix
