#include "platform/plist/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/settings/sandbox.h"

namespace plat::plist {
namespace {

struct Node {
  plist_t p = nullptr;
  explicit Node(plist_t n = nullptr) : p(n) {}
  ~Node() {
    if (p) plist_free(p);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  plist_t release() {
    plist_t n = p;
    p = nullptr;
    return n;
  }
};

void SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
}

// libplist keeps the sign of an integer beside its value; its XML writer
// shows it, so an ambiguous value is told apart by writing it out.
bool IsNegative(plist_t node) {
  Node copy(plist_copy(node));
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(copy.p, &xml, &len);
  if (!xml) return false;
  bool negative = std::string(xml, len).find("<integer>-") != std::string::npos;
  plist_to_xml_free(xml);
  return negative;
}

// Texts are UTF-8: the binary form keeps non-ASCII text as UTF-16 and can
// hold nothing else, so a value with other bytes in a text or a key is
// neither written nor taken from a list (it could not be written back).
bool TextsAreUtf8(const nlohmann::json& value) {
  try {
    (void)value.dump();  // checks every text and key
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

constexpr const char* kNotUtf8 = "a text or key that is not UTF-8 has no property-list form";
constexpr const char* kDateLikeDict =
    "a dictionary whose only key is \"$date\" with a number cannot be told from a date";

// Dates are kept to the microsecond, the finest step libplist takes, and
// counted in whole microseconds since 2001 so that the writer finds in a date
// read back the very count it wrote.
constexpr int64_t kMicros = 1000000;
// Between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr int64_t kEpochShiftMicros = 978307200 * kMicros;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Microseconds since 2001 of seconds counted from shift_micros before 2001,
// when their whole seconds fit libplist's 32-bit count.
std::optional<int64_t> MicrosSince2001(double seconds, int64_t shift_micros) {
  // The bound keeps the product exact to well within half a microsecond.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 4e9) return std::nullopt;
  const int64_t us = std::llround(seconds * 1e6) - shift_micros;
  const int64_t whole = FloorDiv(us, kMicros);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return us;
}

nlohmann::json DateOfMicros(int64_t since2001) {
  return Date(static_cast<double>(since2001 + kEpochShiftMicros) / 1e6);
}

// A date as libplist gives it. Its binary reader truncates the fraction to
// microseconds and drops its sign (the whole seconds keep theirs, but not
// between -1 and 0); binary dates are therefore read from the bytes (see
// TakeBinaryDates) and this serves the XML form's whole seconds and lists
// whose dates could not be read so.
nlohmann::json DateOf(int32_t sec, int32_t usec) {
  const int64_t fraction = std::llabs(static_cast<int64_t>(usec));
  return DateOfMicros(static_cast<int64_t>(sec) * kMicros + (sec < 0 ? -fraction : fraction));
}

uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The dates of a binary list taken from its bytes: libplist's own reading
// truncates them to the microsecond and drops the sign of a fraction before
// 2001. The copy given to libplist holds, in place of date i, the whole
// seconds base + i, which libplist reads exactly.
struct BinaryDates {
  std::vector<int64_t> micros;  // microseconds since 2001, by index
  int64_t base = 0;
  // The date libplist read as (sec, usec): a date taken from the bytes, or
  // one left to libplist (its seconds lie outside the indices).
  nlohmann::json Of(int32_t sec, int32_t usec) const;
};

// The dates of a binary list read from its bytes. Every object reached from
// the top one through arrays, sets and dictionaries, as libplist reads them,
// is visited once (by its offset); each date reached has its value taken,
// except a date whose bytes overlap another object reached (a write there
// would change that one too): libplist reads that date alone. Offsets and
// references are of any size from 1 to 8 bytes. Nothing is taken (false,
// libplist reads the list as it is) without dates, when an object reached is
// of a kind or size not known here, a date is reached as a key or out of
// range, or containers reached overlap one another so far that their
// references outgrow the list (reading them would cost more than the list).
// Only bytes of the dates taken are written.
bool TakeBinaryDates(const std::string& bytes, std::string* patched, BinaryDates* out) {
  constexpr size_t kTrailer = 32;
  constexpr unsigned char kDate = 0x33;  // a date object: its marker, then an 8-byte real
  out->micros.clear();
  out->base = 0;
  if (bytes.size() < 8 + kTrailer || bytes.compare(0, 8, "bplist00") != 0) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* trailer = data + bytes.size() - kTrailer;
  const size_t offset_size = trailer[6];
  const size_t ref_size = trailer[7];
  const uint64_t count = BigEndian(trailer + 8, 8);
  const uint64_t top = BigEndian(trailer + 16, 8);
  const uint64_t table = BigEndian(trailer + 24, 8);
  const uint64_t end = bytes.size() - kTrailer;
  if (offset_size == 0 || offset_size > 8 || ref_size == 0 || ref_size > 8 || count == 0 || top >= count ||
      table < 8 || table >= end || count > (end - table) / offset_size)
    return false;
  // The objects libplist can read lie before the table (Parse bounds the
  // size to 32 bits, so an offset there fits 32 bits).
  const auto offset_at = [&](uint64_t i) { return BigEndian(data + table + i * offset_size, offset_size); };
  // A list without dates is left to libplist without a walk or a copy.
  bool any = false;
  for (uint64_t i = 0; i < count && !any; ++i) {
    const uint64_t at = offset_at(i);
    any = at < table && data[at] == kDate;
  }
  if (!any) return false;

  // A count: the marker's low nibble, or the integer object at *at when that
  // is 0xF (*at then moves past it).
  const auto read_count = [&](unsigned low, uint64_t* at, uint64_t* n) {
    if (low != 0x0F) {
      *n = low;
      return true;
    }
    if (*at >= table || (data[*at] & 0xF0) != 0x10) return false;
    const uint64_t width = uint64_t{1} << (data[*at] & 0x0F);
    if (width > 8 || table - *at - 1 < width) return false;
    *n = BigEndian(data + *at + 1, width);
    *at += 1 + width;
    return true;
  };
  // Each object reached, once: its span, whether it is a date, and for a
  // container where its references start and how many of them are keys.
  struct Object {
    uint32_t start, stop, refs, keys;
    bool date;
  };
  std::vector<Object> reached;
  // Reached already, by index and (several indices may name one) by offset.
  std::vector<bool> named(count), seen(table);
  std::vector<size_t> containers;  // reached, references not yet followed
  // Containers that share no byte hold at most the bytes before the table.
  uint64_t container_bytes = 0;
  // Reaches the object a reference names; false for one not read here.
  const auto reach = [&](uint64_t index, bool as_key) {
    if (index >= count) return false;
    const uint64_t start = offset_at(index);
    if (start < 8 || start >= table) return false;
    if (as_key && data[start] == kDate) return false;
    if (named[index]) return true;
    named[index] = true;
    if (seen[start]) return true;
    seen[start] = true;
    const unsigned char marker = data[start];
    const unsigned kind = marker >> 4, low = marker & 0x0F;
    uint64_t at = start + 1, n = 0;
    uint64_t refs = 0, keys = 0;
    switch (kind) {
      case 0x0:  // null, false, true, fill
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) return false;
        break;
      case 0x1:  // an integer of 1 to 16 bytes, a real of 4 or 8
      case 0x2:
        if (low > (kind == 0x1 ? 4u : 3u) || table - at < (uint64_t{1} << low)) return false;
        at += uint64_t{1} << low;
        break;
      case 0x3:
        if (marker != kDate || table - at < 8) return false;
        at += 8;
        break;
      case 0x8:  // a UID of 1 to 16 bytes
        if (table - at < low + 1u) return false;
        at += low + 1;
        break;
      case 0x4:  // data, ASCII text, UTF-16 text: n bytes or units
      case 0x5:
      case 0x6: {
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        if (!read_count(low, &at, &n) || n > (table - at) / unit) return false;
        at += n * unit;
        break;
      }
      case 0xA:  // an array or a set of n references, a dictionary of n keys and n values
      case 0xC:
      case 0xD:
        if (!read_count(low, &at, &n) || n > (table - at) / ref_size / (kind == 0xD ? 2 : 1)) return false;
        refs = at;
        keys = kind == 0xD ? n : 0;
        at += (kind == 0xD ? 2 * n : n) * ref_size;
        container_bytes += at - start;
        if (container_bytes > table - 8) return false;
        containers.push_back(reached.size());
        break;
      default:  // a kind not known here
        return false;
    }
    reached.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(at), static_cast<uint32_t>(refs),
                       static_cast<uint32_t>(keys), marker == kDate});
    return true;
  };
  if (!reach(top, false)) return false;
  while (!containers.empty()) {
    const Object o = reached[containers.back()];
    containers.pop_back();
    for (uint64_t r = 0, at = o.refs; at < o.stop; ++r, at += ref_size) {
      const uint64_t index = BigEndian(data + at, ref_size);
      if (r >= o.keys && index < count && named[index]) continue;  // most references, in a crafted list
      if (!reach(index, r < o.keys)) return false;
    }
  }
  named = seen = std::vector<bool>();

  // A date is taken unless an object before it ends past its start or the
  // next one starts before its end (starts differ: objects are by offset).
  std::sort(reached.begin(), reached.end(), [](const Object& a, const Object& b) { return a.start < b.start; });
  std::vector<int64_t> micros, left;  // the dates taken and those libplist reads
  std::vector<uint32_t> taken;        // the starts of the dates taken
  uint32_t furthest = 0;
  for (size_t i = 0; i < reached.size(); ++i) {
    const Object& o = reached[i];
    const bool shared = furthest > o.start || (i + 1 < reached.size() && reached[i + 1].start < o.stop);
    furthest = std::max(furthest, o.stop);
    if (!o.date) continue;
    const uint64_t raw = BigEndian(data + o.start + 1, 8);
    double value = 0;
    std::memcpy(&value, &raw, sizeof value);
    const auto us = MicrosSince2001(value, 0);
    if (!us) return false;
    if (shared) {
      left.push_back(*us);
    } else {
      taken.push_back(o.start);
      micros.push_back(*us);
    }
  }
  if (taken.empty()) return false;
  // The indices start at the first whole second from 0 on where as many in a
  // row are no whole second that libplist could make of a date left to it.
  std::vector<int64_t> near;
  for (int64_t us : left)
    for (int64_t s = FloorDiv(us, kMicros) - 1; s <= FloorDiv(us, kMicros) + 2; ++s) near.push_back(s);
  std::sort(near.begin(), near.end());
  const auto n = static_cast<int64_t>(taken.size());
  int64_t base = 0;
  for (int64_t s : near) {
    if (s < base) continue;
    if (s >= base + n) break;
    base = s + 1;
  }
  if (base + n - 1 > std::numeric_limits<int32_t>::max()) return false;
  out->micros = std::move(micros);
  out->base = base;
  *patched = bytes;
  for (size_t i = 0; i < taken.size(); ++i) {
    const double index = static_cast<double>(base + static_cast<int64_t>(i));
    uint64_t index_bits = 0;
    std::memcpy(&index_bits, &index, sizeof index);
    for (int b = 0; b < 8; ++b) (*patched)[taken[i] + 1 + b] = static_cast<char>(index_bits >> (56 - 8 * b));
  }
  return true;
}

nlohmann::json BinaryDates::Of(int32_t sec, int32_t usec) const {
  const int64_t i = static_cast<int64_t>(sec) - base;
  if (usec == 0 && i >= 0 && i < static_cast<int64_t>(micros.size())) return DateOfMicros(micros[static_cast<size_t>(i)]);
  return DateOf(sec, usec);
}

// Calls visit with each item of an array in order until it answers false;
// false then. libplist finds an item by index from the start of a list it
// read from the binary form, so the items are walked with its iterator.
template <class Visit>
bool EachArrayItem(plist_t array, Visit visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (!it) {  // no memory for the iterator: by index
    for (uint32_t i = 0, n = plist_array_get_size(array); i < n; ++i)
      if (!visit(plist_array_get_item(array, i))) return false;
    return true;
  }
  bool ok = true;
  for (plist_t item = nullptr; ok;) {
    plist_array_next_item(array, it, &item);
    if (!item) break;
    ok = visit(item);
  }
  free(it);
  return ok;
}

// Whether the tree nests no deeper than kMaxDepth (keys are not read).
bool WithinDepth(plist_t node, int depth) {
  if (depth > kMaxDepth) return false;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    return EachArrayItem(node, [depth](plist_t item) { return WithinDepth(item, depth + 1); });
  } else if (plist_get_node_type(node) == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    bool within = true;
    for (plist_t val = nullptr; it != nullptr && within;) {
      plist_dict_next_item(node, it, nullptr, &val);
      if (!val) break;
      within = WithinDepth(val, depth + 1);
    }
    free(it);
    return within;
  }
  return true;
}

// Whether a text or key of the tree holds a NUL. libplist aborts on reading
// a key that does (a UTF-16 key of the binary form can); its XML writer
// shows every such byte, so the tree is looked at in that form first.
bool HoldsNul(plist_t root) {
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  if (!xml) return false;
  const bool nul = std::memchr(xml, '\0', len) != nullptr;
  plist_to_xml_free(xml);
  return nul;
}

plist_t NewUnsignedAboveSigned(uint64_t v) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" + std::to_string(v) +
                    "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &node);
  return node;
}

// dates: the binary list's dates taken from its bytes (TakeBinaryDates), or
// none.
bool ToJson(plist_t node, int depth, const BinaryDates& dates, nlohmann::json* out, std::string* error) {
  if (depth > kMaxDepth) {
    SetError(error, "property list nested too deeply");
    return false;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      *out = b != 0;
      return true;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        *out = static_cast<int64_t>(v);
      } else if (IsNegative(node)) {
        *out = static_cast<int64_t>(v);
      } else {
        *out = v;
      }
      return true;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      *out = d == 0 ? 0.0 : d;  // the XML form keeps no sign of a zero
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(node, &len);
      *out = s ? std::string(s, len) : std::string();
      return true;
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* d = plist_get_data_ptr(node, &len);
      std::vector<uint8_t> bytes;
      if (d) bytes.assign(d, d + len);
      *out = nlohmann::json::binary(std::move(bytes));
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      *out = dates.Of(sec, usec);
      return true;
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      *out = v;
      return true;
    }
    case PLIST_ARRAY: {
      *out = nlohmann::json::array();
      return EachArrayItem(node, [&](plist_t child) {
        nlohmann::json item;
        if (!ToJson(child, depth + 1, dates, &item, error)) return false;
        out->push_back(std::move(item));
        return true;
      });
    }
    case PLIST_DICT: {
      *out = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return true;
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
          free(key);
          break;
        }
        nlohmann::json item;
        bool ok = key && ToJson(val, depth + 1, dates, &item, error);
        if (ok) (*out)[key] = std::move(item);
        free(key);
        if (!ok) {
          free(it);
          if (error && error->empty()) *error = "property list key unreadable";
          return false;
        }
      }
      free(it);
      // It would read as a date and so be written back as one.
      if (IsDate(*out)) {
        SetError(error, kDateLikeDict);
        return false;
      }
      return true;
    }
    default:
      SetError(error, "property list holds an unknown kind of value");
      return false;
  }
}

// format: the form written; libplist's XML writer cuts a date towards 2001,
// so that form gets the whole seconds before the date.
plist_t FromJson(const nlohmann::json& v, Format format, int depth, std::string* error) {
  if (depth > kMaxDepth) {
    SetError(error, "value nested too deeply for a property list");
    return nullptr;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      return plist_new_bool(v.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
      return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return plist_new_uint(u);
      return NewUnsignedAboveSigned(u);
    }
    case nlohmann::json::value_t::number_float:
      return plist_new_real(v.get<double>());
    case nlohmann::json::value_t::string: {
      const std::string& text = v.get_ref<const std::string&>();
      // libplist takes texts up to their first NUL: refuse rather than cut.
      if (text.find('\0') != std::string::npos) {
        SetError(error, "a text holding a NUL character has no property-list form");
        return nullptr;
      }
      return plist_new_string(text.c_str());
    }
    case nlohmann::json::value_t::binary: {
      const auto& b = v.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case nlohmann::json::value_t::array: {
      Node arr(plist_new_array());
      for (const auto& item : v) {
        plist_t child = FromJson(item, format, depth + 1, error);
        if (!child) return nullptr;
        plist_array_append_item(arr.p, child);
      }
      return arr.release();
    }
    case nlohmann::json::value_t::object: {
      if (IsDate(v)) {
        const auto us = MicrosSince2001(v["$date"].get<double>(), kEpochShiftMicros);
        if (!us) {
          SetError(error, "date out of the property-list range");
          return nullptr;
        }
        const int64_t whole = FloorDiv(*us, kMicros);
        const int64_t fraction = format == Format::kXml ? 0 : *us - whole * kMicros;
        return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(fraction));
      }
      Node dict(plist_new_dict());
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().find('\0') != std::string::npos) {
          SetError(error, "a key holding a NUL character has no property-list form");
          return nullptr;
        }
        plist_t child = FromJson(it.value(), format, depth + 1, error);
        if (!child) return nullptr;
        plist_dict_set_item(dict.p, it.key().c_str(), child);
      }
      return dict.release();
    }
    default:
      SetError(error, "null has no property-list form");
      return nullptr;
  }
}

}  // namespace

nlohmann::json Date(double unix_seconds) { return nlohmann::json{{"$date", unix_seconds}}; }

bool IsDate(const nlohmann::json& value) {
  return value.is_object() && value.size() == 1 && value.contains("$date") && value["$date"].is_number();
}

std::optional<nlohmann::json> Parse(const std::string& bytes, std::string* error) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    SetError(error, bytes.empty() ? "empty property list" : "property list too large");
    return std::nullopt;
  }
  std::string patched;
  BinaryDates dates;
  const std::string& read = TakeBinaryDates(bytes, &patched, &dates) ? patched : bytes;
  Node root;
  plist_from_memory(read.data(), static_cast<uint32_t>(read.size()), &root.p);
  if (!root.p) {
    SetError(error, "not a property list");
    return std::nullopt;
  }
  // Depth first: the XML form of a deep tree grows with the square of it.
  if (!WithinDepth(root.p, 0)) {
    SetError(error, "property list nested too deeply");
    return std::nullopt;
  }
  if (HoldsNul(root.p)) {
    SetError(error, "a text holding a NUL character has no property-list form");
    return std::nullopt;
  }
  nlohmann::json out;
  if (!ToJson(root.p, 0, dates, &out, error)) return std::nullopt;
  if (!TextsAreUtf8(out)) {
    SetError(error, kNotUtf8);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Write(const nlohmann::json& value, Format format, std::string* error) {
  Node root(FromJson(value, format, 0, error));
  if (!root.p) return std::nullopt;
  // After FromJson, which bounds the nesting the check walks.
  if (!TextsAreUtf8(value)) {
    SetError(error, kNotUtf8);
    return std::nullopt;
  }
  char* buf = nullptr;
  uint32_t len = 0;
  if (format == Format::kXml) {
    plist_to_xml(root.p, &buf, &len);
  } else {
    plist_to_bin(root.p, &buf, &len);
  }
  if (!buf) {
    SetError(error, "property list could not be written");
    return std::nullopt;
  }
  std::string out(buf, len);
  if (format == Format::kXml) {
    plist_to_xml_free(buf);
  } else {
    plist_to_bin_free(buf);
  }
  return out;
}

std::optional<nlohmann::json> ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), error);
}

bool WriteFile(const std::string& path, const nlohmann::json& value, Format format, std::string* error) {
  auto bytes = Write(value, format, error);
  return bytes && sandbox::WriteFileAtomically(path, *bytes, error);
}

}  // namespace plat::plist
