#include "platform/plist/plist.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings/build_tree.h"
#include "testing/support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLIST_HEAP_PEAK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLIST_HEAP_PEAK 1
#endif
#ifdef PLIST_HEAP_PEAK
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using plat::plist::Format;
using nlohmann::json;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json EveryKind() {
  return json{
      {"yes", true},
      {"no", false},
      {"zero", 0},
      {"min", std::numeric_limits<int64_t>::min()},
      {"minus one", -1},
      {"max signed", std::numeric_limits<int64_t>::max()},
      {"above signed", static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1},
      {"max unsigned", std::numeric_limits<uint64_t>::max()},
      {"real", -2.5e-7},
      {"text", "plain"},
      {"中文", "你好，世界 😀"},
      {"empty", ""},
      {"data", json::binary({0, 1, 2, 0xff, 0x80})},
      {"no data", json::binary({})},
      {"date", plat::plist::Date(1700000000)},
      {"before 2001", plat::plist::Date(86400)},
      {"list", json::array({1, "two", json::array({3.5, json::object()}), json{{"deep", json::array()}}})},
      {"dict", json{{"a", json{{"b", json{{"c", "d"}}}}}}},
  };
}

void ExpectSameKinds(const json& a, const json& b) {
  ASSERT_EQ(a.type(), b.type()) << a.dump() << " vs " << b.dump();
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      ASSERT_TRUE(b.contains(it.key())) << it.key();
      ExpectSameKinds(it.value(), b[it.key()]);
    }
  } else if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) ExpectSameKinds(a[i], b[i]);
  }
}

TEST(Plist, EveryKindRoundTripsInBothFormsAndAcross) {
  json value = EveryKind();
  for (Format first : {Format::kXml, Format::kBinary}) {
    for (Format second : {Format::kXml, Format::kBinary}) {
      auto a = plat::plist::Write(value, first);
      ASSERT_TRUE(a);
      auto back = plat::plist::Parse(*a);
      ASSERT_TRUE(back);
      auto b = plat::plist::Write(*back, second);
      ASSERT_TRUE(b);
      auto again = plat::plist::Parse(*b);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, value) << again->dump();
      // Signed and unsigned stay apart: -1 is not 2^64-1.
      ExpectSameKinds(*again, value);
      EXPECT_EQ((*again)["max unsigned"].type(), json::value_t::number_unsigned);
      EXPECT_EQ((*again)["minus one"].get<int64_t>(), -1);
    }
  }
}

TEST(Plist, FormIsToldByContent) {
  json v = {{"k", 1}};
  std::string xml = *plat::plist::Write(v, Format::kXml);
  std::string bin = *plat::plist::Write(v, Format::kBinary);
  EXPECT_NE(xml.find("<plist"), std::string::npos);
  EXPECT_EQ(bin.compare(0, 6, "bplist"), 0);
  EXPECT_EQ(*plat::plist::Parse(xml), v);
  EXPECT_EQ(*plat::plist::Parse(bin), v);
}

TEST(Plist, BinaryKeepsFractionsOfDates) {
  json v = json::array({plat::plist::Date(1700000000.25)});
  auto back = plat::plist::Parse(*plat::plist::Write(v, Format::kBinary));
  ASSERT_TRUE(back);
  ASSERT_TRUE(plat::plist::IsDate((*back)[0]));
  EXPECT_NEAR((*back)[0]["$date"].get<double>(), 1700000000.25, 1e-6);
}

// Dates deep in arrays and dicts, one value held twice (the binary writer
// may keep it once for both), each read back to its own value.
TEST(Plist, NestedAndRepeatedBinaryDatesReadBackEach) {
  const json v = {{"a", json::array({plat::plist::Date(900000000.5), {{"b", plat::plist::Date(1700000000.25)}}})},
                  {"c", {{"d", json::array({plat::plist::Date(1700000000.25), plat::plist::Date(978307199.75)})}}}};
  auto back = plat::plist::Parse(*plat::plist::Write(v, Format::kBinary));
  ASSERT_TRUE(back);
  const struct {
    const char* path;
    double date;
  } kCases[] = {{"/a/0", 900000000.5}, {"/a/1/b", 1700000000.25}, {"/c/d/0", 1700000000.25}, {"/c/d/1", 978307199.75}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const json& d = back->at(json::json_pointer(c.path));
    ASSERT_TRUE(plat::plist::IsDate(d));
    EXPECT_NEAR(d["$date"].get<double>(), c.date, 1e-6);
  }
}

// Binary dates read back within a microsecond, before 2001 too (libplist's
// reader alone truncates the fraction and drops its sign there), and what
// reads back writes and reads again unchanged. The XML form keeps the whole
// second before the date (libplist's XML writer alone cuts towards 2001).
TEST(Plist, BinaryDatesReadBackAsWritten) {
  constexpr double k2001 = 978307200.0;
  const double kWritten[] = {
      k2001 + 135344.467041,  // a fuzzer's date
      k2001 + 135344.0000025,
      k2001 + 135344.9999996,
      k2001 + 700000000.003,
      1700000000.000001,
      900000000.7,
      k2001 - 0.5,
      k2001 - 0.000001,
      k2001 - 100000.999,
      86400,
      0,
      -1e9 + 0.25,
      k2001 + 2147483647.5,
      k2001 - 2147483648.0,
  };
  for (double written : kWritten) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << written);
    auto once = plat::plist::Parse(*plat::plist::Write(json::array({plat::plist::Date(written)}), Format::kBinary));
    ASSERT_TRUE(once);
    ASSERT_TRUE(plat::plist::IsDate((*once)[0]));
    EXPECT_NEAR((*once)[0]["$date"].get<double>(), written, 1e-6);
    auto twice = plat::plist::Parse(*plat::plist::Write(*once, Format::kBinary));
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, *once);
    auto xml = plat::plist::Parse(*plat::plist::Write(*once, Format::kXml));
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, json::array({plat::plist::Date(std::floor((*once)[0]["$date"].get<double>()))}));
  }
}

// A binary list of the objects given (the first is the top one), offsets
// and references one byte each, with one more offset-table entry for each
// stray: into the object at the index given, that many bytes in. A stray is
// an object no other refers to.
struct Stray {
  size_t object, at;
};
std::string BinaryList(const std::vector<std::string>& objects, const std::vector<Stray>& strays = {}) {
  std::string out = "bplist00";
  std::vector<size_t> starts;
  for (const std::string& o : objects) {
    starts.push_back(out.size());
    out += o;
  }
  const size_t table = out.size();
  for (size_t at : starts) out += static_cast<char>(at);
  for (const Stray& s : strays) out += static_cast<char>(starts[s.object] + s.at);
  std::string trailer(32, '\0');
  trailer[6] = trailer[7] = 1;
  trailer[15] = static_cast<char>(objects.size() + strays.size());
  trailer[31] = static_cast<char>(table);
  return out + trailer;
}

// An object of a marker and an 8-byte real: a date (0x33) or a real (0x23).
std::string EightByteObject(char marker, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out(1, marker);
  for (int b = 7; b >= 0; --b) out += static_cast<char>(bits >> (8 * b));
  return out;
}
std::string DateObject(double since2001) { return EightByteObject('\x33', since2001); }

// Equal, dates within a microsecond.
void ExpectSameDatesNear(const json& got, const json& want) {
  if (plat::plist::IsDate(want)) {
    ASSERT_TRUE(plat::plist::IsDate(got)) << got.dump();
    EXPECT_NEAR(got["$date"].get<double>(), want["$date"].get<double>(), 1e-6);
  } else if (want.is_structured()) {
    ASSERT_EQ(got.type(), want.type()) << got.dump();
    ASSERT_EQ(got.size(), want.size()) << got.dump();
    for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g) {
      if (want.is_object()) {
        ASSERT_EQ(g.key(), w.key());
      }
      ExpectSameDatesNear(*g, *w);
    }
  } else {
    EXPECT_EQ(got, want);
  }
}

// The binary list Write makes of a value (libplist's writer); nullopt when
// its trailer gives other offset and reference sizes than those given.
std::optional<std::string> WrittenWithSizes(const json& value, int offset_size, int ref_size) {
  auto bytes = plat::plist::Write(value, Format::kBinary);
  if (!bytes || (*bytes)[bytes->size() - 26] != offset_size || (*bytes)[bytes->size() - 25] != ref_size)
    return std::nullopt;
  return bytes;
}

// Binary dates are read from the bytes of every date object reached from the
// top one, through arrays, sets and dictionaries, with offsets and references
// of any size; an object only an offset-table entry names is never read (a
// stray into data or a text at a 0x33 byte, a date's marker). A date whose
// bytes another object reached holds is left to libplist alone (exact here:
// whole and half seconds from 2001 on; no byte of another object is
// changed), and the other dates of its list keep their microseconds, before
// 2001 too.
TEST(Plist, BinaryDatesAreReadFromEveryDateObjectReached) {
  constexpr double k2001 = 978307200.0;
  const std::string data("\x01\x02\x33\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 14);
  const json data_value = json::binary(std::vector<uint8_t>(data.begin(), data.end()));
  const std::string text = "v3 of the list";  // '3' is 0x33
  const std::string date = DateObject(135344.467041), before2001 = DateObject(-0.25);
  const json date_value = plat::plist::Date(k2001 + 135344.467041), before2001_value = plat::plist::Date(k2001 - 0.25);
  // Data whose bytes 2 to 10 are a date object, one of 2001-01-01 itself.
  const auto holding = [](double since2001) { return "\x4f\x10\x0c" "ab" + DateObject(since2001) + "c"; };
  const auto holder_value = [](const std::string& holder) {
    return json::binary(std::vector<uint8_t>(holder.begin() + 3, holder.end()));
  };
  const std::string holder = holding(135344.5), holder_of_2001 = holding(0);
  // A text whose fourth byte is the marker of a text of two ('R' is 0x52),
  // as a writer sharing the bytes of texts may leave.
  const std::string sharing = "\x56" "abRxy.";
  // A list of more than 64 KiB and 65,536 objects: 3-byte offsets and
  // references (a dictionary: libplist finds an array's items one by one
  // from its first).
  json many = json::object();
  for (int64_t i = 0; i < 33000; ++i) many["k" + std::to_string(i)] = i * 1000;
  json large = json::array({many});
  large.push_back(plat::plist::Date(k2001 - 0.5));
  large.push_back(json{{"when", plat::plist::Date(1700000000.25)}, {"before", plat::plist::Date(k2001 - 0.000001)}});
  const auto large_list = WrittenWithSizes(large, 3, 3);
  ASSERT_TRUE(large_list);
  const std::string corpus_list = Slurp(plat::build_tree::SourcePath("fuzz/corpus/plist/date-before-2001.bin"));
  ASSERT_FALSE(corpus_list.empty());
  json corpus_value = *plat::plist::Parse(corpus_list);
  corpus_value["date"] = plat::plist::Date(k2001 - 0.111412);

  const struct {
    const char* name;
    std::string list;
    json expected;
  } kCases[] = {
      {"stray into data", BinaryList({"\xa3\x01\x02\x03", "\x4e" + data, date, before2001}, {{1, 3}}),
       json::array({data_value, date_value, before2001_value})},
      {"stray into text", BinaryList({"\xa3\x01\x02\x03", date, "\x5e" + text, before2001}, {{2, 2}}),
       json::array({date_value, text, before2001_value})},
      {"strays into data and text beside a date in a dictionary",
       BinaryList({"\xa3\x01\x02\x03", "\x4e" + data, "\x5e" + text, "\xd1\x04\x05", "\x54when", before2001},
                  {{1, 3}, {2, 2}}),
       json::array({data_value, text, {{"when", before2001_value}}})},
      {"date inside data", BinaryList({"\xa2\x01\x02", holder}, {{1, 5}}),
       json::array({holder_value(holder), plat::plist::Date(k2001 + 135344.5)})},
      {"two texts sharing bytes beside a date", BinaryList({"\xa3\x01\x03\x02", sharing, DateObject(-0.5)}, {{1, 3}}),
       json::array({"abRxy.", "xy", plat::plist::Date(978307199.5)})},
      {"a set holding a date, a date beside it",
       BinaryList({"\xa2\x01\x02", "\xc1\x03", before2001, DateObject(-0.75)}),
       json::array({json::array({plat::plist::Date(k2001 - 0.75)}), before2001_value})},
      {"the fuzz corpus's date before 2001 beside texts sharing bytes", corpus_list, corpus_value},
      {"3-byte offsets and references", *large_list, large},
      {"a date inside data left to libplist, the date beside it exact",
       BinaryList({"\xa3\x01\x03\x02", holder, before2001}, {{1, 5}}),
       json::array({holder_value(holder), plat::plist::Date(k2001 + 135344.5), before2001_value})},
      {"a date left to libplist at the whole second of a date taken",
       BinaryList({"\xa4\x01\x04\x02\x03", holder_of_2001, before2001, DateObject(1)}, {{1, 5}}),
       json::array({holder_value(holder_of_2001), plat::plist::Date(k2001), before2001_value,
                    plat::plist::Date(k2001 + 1)})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto back = plat::plist::Parse(c.list, &error);
    EXPECT_TRUE(back) << error;
    if (back) ExpectSameDatesNear(*back, c.expected);
  }
}

#ifdef PLIST_HEAP_PEAK
std::atomic<bool> heap_metering{false};
std::atomic<long long> heap_live{0}, heap_peak{0};
void OnHeapAlloc(const volatile void*, size_t size) {
  if (!heap_metering.load(std::memory_order_relaxed)) return;
  const long long live = heap_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = heap_peak.load();
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
  }
}
void OnHeapFree(const volatile void* p) {
  if (!heap_metering.load(std::memory_order_relaxed)) return;
  heap_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}
#endif

// A list of one array of one-byte references: to itself first when `self`
// (libplist refuses that), then to false, the last to a date before 2001.
std::string ManyReferences(uint32_t refs, bool self) {
  std::string list = "bplist00\xaf\x12";
  for (int b = 3; b >= 0; --b) list += static_cast<char>(refs >> (8 * b));
  list += self ? '\x00' : '\x02';
  list.append(refs - 2, '\x02');
  list += '\x01';
  const size_t date_at = list.size();
  list += DateObject(-0.5) + '\x08';
  const size_t table = list.size();
  for (size_t at : {size_t{8}, date_at, date_at + 9})
    for (int b = 3; b >= 0; --b) list += static_cast<char>(at >> (8 * b));
  std::string trailer(32, '\0');
  trailer[6] = 4;
  trailer[7] = 1;
  trailer[15] = 3;
  for (int b = 0; b < 4; ++b) trailer[31 - b] = static_cast<char>(table >> (8 * b));
  return list + trailer;
}

// Many references to few objects: each object is walked once, so reading a
// crafted list of 8 Mi references costs about the list once more (its copy
// for libplist, made once the date named last is found), not a record of
// each reference. The heap is measured where AddressSanitizer tells it.
// Lists of tens of thousands of items, nested, as generated: each reads back
// as the value it was written from, in both forms, and an empty list as one.
TEST(Plist, LongGeneratedListsReadBackItemForItem) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    json value = json::array();
    const size_t items = 10000 + rng() % 30000;
    for (size_t i = 0; i < items; ++i) {
      switch (rng() % 5) {
        case 0: value.push_back(rng() % 2 == 0); break;
        case 1: value.push_back(static_cast<int64_t>(rng() % 1000) - 500); break;
        case 2: value.push_back("t" + std::to_string(rng() % 100)); break;
        case 3: value.push_back(json::array({static_cast<int64_t>(i), json::array()})); break;
        default: value.push_back(json{{"i", static_cast<int64_t>(i)}, {"list", json::array({true, false})}}); break;
      }
    }
    for (Format form : {Format::kXml, Format::kBinary}) {
      const auto bytes = plat::plist::Write(value, form);
      ASSERT_TRUE(bytes);
      const auto back = plat::plist::Parse(*bytes);
      ASSERT_TRUE(back) << "seed " << seed;
      EXPECT_EQ(*back, value) << "seed " << seed;
    }
  }
  for (Format form : {Format::kXml, Format::kBinary}) {
    const auto empty = plat::plist::Parse(*plat::plist::Write(json{{"list", json::array()}}, form));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (json{{"list", json::array()}}));
  }
}

TEST(Plist, ManyReferencesToFewObjectsAreWalkedOnce) {
  const std::string small = ManyReferences(4096, false);
  const auto fine = plat::plist::Parse(small);
  ASSERT_TRUE(fine);
  ASSERT_EQ(fine->size(), 4096u);
  EXPECT_EQ((*fine)[0], false);
  EXPECT_EQ(fine->back(), plat::plist::Date(978307199.5));

  const std::string list = ManyReferences(8u << 20, true);
#ifdef PLIST_HEAP_PEAK
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnHeapAlloc, OnHeapFree) != 0;
  ASSERT_TRUE(hooked);
  heap_live = 0;
  heap_peak = 0;
  heap_metering = true;
#endif
  std::string error;
  const auto back = plat::plist::Parse(list, &error);
#ifdef PLIST_HEAP_PEAK
  heap_metering = false;
  const auto size = static_cast<long long>(list.size());
  EXPECT_GE(heap_peak.load(), size) << "no copy: the date was not found";
  EXPECT_LT(heap_peak.load(), size + size / 2);
#endif
  EXPECT_FALSE(back);
  EXPECT_EQ(error, "not a property list");
}

// A dictionary whose only key is "$date" with a number would read as a date
// and be written back as one: a list holding one is refused, in both forms.
// With another key beside it, or a value that is no number, it stays a
// dictionary.
TEST(Plist, ADictionaryThatWouldReadAsADateIsRefused) {
  const struct {
    const char* name;
    std::string xml;
    std::vector<std::string> objects;
  } kRefused[] = {
      {"integer, nested", "<dict><key>Voice</key><dict><key>$date</key><integer>8000</integer></dict></dict>",
       {"\xd1\x01\x02", "\x55Voice", "\xd1\x03\x04", "\x55$date", "\x11\x1f\x40"}},
      {"real, at the top", "<dict><key>$date</key><real>8000.5</real></dict>",
       {"\xd1\x01\x02", "\x55$date", EightByteObject('\x23', 8000.5)}},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + c.xml + "</plist>";
    for (const std::string& bytes : {xml, BinaryList(c.objects)}) {
      std::string error;
      EXPECT_FALSE(plat::plist::Parse(bytes, &error)) << plat::plist::Parse(bytes)->dump();
      EXPECT_NE(error.find("\"$date\""), std::string::npos) << error;
    }
  }
  const json kKept[] = {{{"$date", 8000}, {"and", 1}}, {{"$date", "8000"}}, {{"Voice", {{"$date", true}}}}};
  for (const json& kept : kKept) {
    for (Format f : {Format::kXml, Format::kBinary}) {
      auto back = plat::plist::Parse(*plat::plist::Write(kept, f));
      ASSERT_TRUE(back) << kept.dump();
      EXPECT_EQ(*back, kept);
    }
  }
}

// The XML form writes -0.0 as 0: a zero reads without its sign in both forms.
TEST(Plist, ARealZeroReadsWithoutSign) {
  for (Format f : {Format::kXml, Format::kBinary}) {
    auto back = plat::plist::Parse(*plat::plist::Write(json::array({-0.0}), f));
    ASSERT_TRUE(back);
    EXPECT_FALSE(std::signbit((*back)[0].get<double>()));
  }
}

TEST(Plist, CutAndGarbageAreErrors) {
  std::string xml = *plat::plist::Write(EveryKind(), Format::kXml);
  std::string bin = *plat::plist::Write(EveryKind(), Format::kBinary);
  for (const std::string& bad : {std::string(), std::string("garbage"), xml.substr(0, xml.size() / 2),
                                 bin.substr(0, bin.size() - 10), bin.substr(0, 20), std::string("bplist00") + "xxxx",
                                 std::string("<plist><dict><key>a</key></plist>")}) {
    std::string error;
    EXPECT_FALSE(plat::plist::Parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Plist, ValuesWithoutAFormAreRefused) {
  std::string error;
  EXPECT_FALSE(plat::plist::Write(json{{"a", nullptr}}, Format::kXml, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(plat::plist::Write(json::array({plat::plist::Date(1e12)}), Format::kBinary, &error));
  EXPECT_FALSE(plat::plist::Write(json::array({std::string("a\0b", 3)}), Format::kBinary, &error));
  EXPECT_NE(error.find("NUL"), std::string::npos);
}

// Texts and keys are UTF-8 both ways: the binary form stores other text as
// UTF-16 and has no form for bytes that are no UTF-8, so the writer refuses
// them and the reader, which could not write them back, refuses a list that
// holds them.
TEST(Plist, TextsThatAreNotUtf8AreRefusedBothWays) {
  const std::string kBad[] = {"\xb6\x0b", "\xc0\xaf", "\xed\xa0\x80", "a\xff"};
  for (const std::string& bad : kBad) {
    SCOPED_TRACE(testing::PrintToString(bad));
    for (Format f : {Format::kXml, Format::kBinary}) {
      std::string error;
      EXPECT_FALSE(plat::plist::Write(json{{"k", bad}}, f, &error));
      EXPECT_NE(error.find("UTF-8"), std::string::npos);
      EXPECT_FALSE(plat::plist::Write(json{{bad, "v"}}, f));
      EXPECT_FALSE(plat::plist::Write(json::array({json::array({bad})}), f));
    }
    // An XML list holds such bytes as they are.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + bad +
                            "</key><string>1.7</string><key>k</key><string>" + bad + "</string></dict></plist>";
    EXPECT_FALSE(plat::plist::Parse(xml));
  }
  // A binary list a fuzzer found: an ASCII text of 14 bytes whose first two
  // are no UTF-8 and third is a NUL, as a key.
  const std::string found("bplist00\xd1\x01\x02\x5e\xb6\x0b\x00\x00" "ackversionX1.700000\x08\x0b\x1a"
                          "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03"
                          "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x23",
                          70);
  std::string error;
  EXPECT_FALSE(plat::plist::Parse(found, &error));
  EXPECT_NE(error.find("UTF-8"), std::string::npos);
  // A binary key in UTF-16 holding U+0000 (libplist aborts on reading it).
  const std::string nulKey("bplist00\xd1\x01\x02\x62\x00\x61\x00\x00\x51\x76\x08\x0b\x10"
                           "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03"
                           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12",
                           53);
  EXPECT_FALSE(plat::plist::Parse(nulKey, &error));
  EXPECT_NE(error.find("NUL"), std::string::npos);

  // What is UTF-8 still reads and writes, every character included.
  const json fine = json{{"\xe2\x82\xac", "\xf0\x9f\x98\x80 \x01\x0b\r\n"}};
  for (Format f : {Format::kXml, Format::kBinary}) {
    auto bytes = plat::plist::Write(fine, f);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(plat::plist::Parse(*bytes), fine);
  }
}

TEST(Plist, FilesAreReplacedWhole) {
  std::string dir = testsupport::FreshDir("plist");
  std::string path = dir + "/config.plist";
  ASSERT_TRUE(plat::plist::WriteFile(path, json{{"v", 1}}, Format::kXml));
  ASSERT_TRUE(plat::plist::WriteFile(path, json{{"v", 2}}, Format::kBinary));
  EXPECT_EQ(*plat::plist::ReadFile(path), (json{{"v", 2}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary file left behind";
  std::string error;
  EXPECT_FALSE(plat::plist::ReadFile(dir + "/missing.plist", &error));
  EXPECT_NE(error.find("missing.plist"), std::string::npos);
}

TEST(Plist, AFailedWriteKeepsTheOldFile) {
  std::string dir = testsupport::FreshDir("plist");
  std::string path = dir + "/config.plist";
  ASSERT_TRUE(plat::plist::WriteFile(path, json{{"v", "old"}}, Format::kXml));
  std::string old = Slurp(path);

  // A value that cannot be written.
  std::string error;
  EXPECT_FALSE(plat::plist::WriteFile(path, json{{"v", nullptr}}, Format::kXml, &error));
  EXPECT_EQ(Slurp(path), old);

  // A write that the file system refuses half way (file size limit).
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  error.clear();
  bool ok = plat::plist::WriteFile(path, json{{"v", std::string(64 * 1024, 'x')}}, Format::kXml, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(Slurp(path), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary file left behind";

  // A destination that cannot be replaced (a folder).
  std::filesystem::create_directory(dir + "/folder.plist");
  EXPECT_FALSE(plat::plist::WriteFile(dir + "/folder.plist", json{{"v", 1}}, Format::kXml, &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.plist"));
}

TEST(Plist, DeepNestingIsRefusedNotOverflowed) {
  std::string doc = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 400; ++i) doc += "<array>";
  for (int i = 0; i < 400; ++i) doc += "</array>";
  doc += "</plist>";
  std::string error;
  EXPECT_FALSE(plat::plist::Parse(doc, &error));
}

}  // namespace
