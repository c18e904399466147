/*
 * Reads JSON text into a tree of linked items, builds and searches such trees, and writes them
 * back as text. Parsing recurses through ParseValue; each reader returns the position after what
 * it read, or null, which Skip passes on. A tree is either pooled, with its memory in a
 * cJSON_Pool, or made of separate blocks, and an item's pool pointer decides how cJSON_Delete and
 * the add functions treat it. Writer collects the output in one growing buffer. Bytes from 0x80 up
 * inside strings are taken in pairs when reading, comparing names and writing.
 */
#include "mapkit/vi/com/util/json/cJSON.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_vi {

// Items, names and texts of one pooled parse, carved from zeroed 16 KB blocks
// and freed together.
struct cJSON_Pool {
  static constexpr int kBlockBytes = 16384;
  // Each carving starts with its size; eight bytes keep what follows aligned
  // for the doubles and pointers of an item.
  static constexpr int kHeaderBytes = 8;

  CVArray<void*, void*> blocks;
  unsigned used = 0;
  unsigned size = 0;
  char* current = nullptr;

  ~cJSON_Pool() {
    for (int i = 0; i < blocks.GetSize(); ++i) CVMem::Deallocate(blocks[i]);
  }

  void* Carve(int n) {
    if (n <= 0) return nullptr;
    // Rounded up, with the size field, to a multiple of 8: 5 bytes take (5 + 8 + 7) & ~7 = 16, so
    // used stays aligned for the next carving.
    long long need = (static_cast<long long>(n) + kHeaderBytes + 7) & ~7LL;
    if (need > INT_MAX - kBlockBytes) return nullptr;
    if (current == nullptr || used + need > size) {
      // Whole multiples of the block size, so a long text still gets one contiguous run: 20008
      // bytes take 32768. What was left of the previous block stays unused.
      long long bytes = (need + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
      auto* block = static_cast<char*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
      if (block == nullptr) return nullptr;
      int count = blocks.GetSize();
      blocks.Add(block);
      // An unchanged count means the array could not take the block. The destructor would not find
      // it there, so it is freed here.
      if (blocks.GetSize() == count) {
        CVMem::Deallocate(block);
        return nullptr;
      }
      std::memset(block, 0, static_cast<size_t>(bytes));
      current = block;
      used = 0;
      size = static_cast<unsigned>(bytes);
    }
    char* at = current + used;
    uint32_t stored = static_cast<uint32_t>(n);
    std::memcpy(at, &stored, sizeof stored);
    used += static_cast<unsigned>(need);
    return at + kHeaderBytes;
  }
};

namespace {

// Zeroed memory for an item or a text: from the pool when there is one.
void* NewBytes(cJSON_Pool* pool, size_t n) {
  if (n > INT_MAX) return nullptr;
  if (pool != nullptr) return pool->Carve(static_cast<int>(n));
  void* p = CVMem::Allocate(static_cast<int>(n), __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

cJSON* NewItem(cJSON_Pool* pool) {
  auto* item = static_cast<cJSON*>(NewBytes(pool, sizeof(cJSON)));
  // This pointer marks who owns the item: cJSON_Delete and the add functions go by it.
  if (item != nullptr) item->pool = pool;
  return item;
}

char* CopyText(const char* text) {
  if (text == nullptr) text = "";
  size_t len = std::strlen(text);
  auto* copy = static_cast<char*>(NewBytes(nullptr, len + 1));
  if (copy != nullptr) std::memcpy(copy, text, len);
  return copy;
}

int JsonTruncateToInt(double d) {
  // NaN comes first because it would fail both comparisons and reach the cast, which is undefined
  // for values outside int. Fractions are cut toward zero: -2.9 gives -2.
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

// ---- reading ----

const char* Skip(const char* p) {
  while (p != nullptr && *p != 0 && (U(*p) <= 0x20 || U(*p) >= 0x80)) ++p;
  // Null comes back as null, so a failed read can be wrapped in Skip and tested once afterwards.
  // Bytes from 0x80 up count as blanks between tokens, so a leading UTF-8 byte order mark is
  // passed over.
  return p;
}

// Items a parse may still make; a text with more values fails.
struct ParseBudget {
  long long left;
};

cJSON* NewParsedItem(cJSON_Pool* pool, ParseBudget& budget) {
  // Counts array elements and object members at all levels; cJSON_Parse has already taken one off
  // for the root. With maxValues 3, [1,2] parses and [1,2,3] fails.
  if (budget.left <= 0) return nullptr;
  --budget.left;
  return NewItem(pool);
}

// Reads one value into item and returns the position after it, or null on failure. depth counts
// the arrays and objects already open around it.
const char* ParseValue(cJSON* item, const char* p, int depth, ParseBudget& budget);

const char* ParseNumber(cJSON* item, const char* p) {
  double n = 0, sign = 1;
  long long scale = 0;
  int expSign = 1;
  long long exponent = 0;
  if (*p == '-') {
    sign = -1;
    ++p;
  }
  if (*p == '0') ++p;
  if (*p >= '1' && *p <= '9') {
    do n = n * 10.0 + (*p++ - '0');
    while (*p >= '0' && *p <= '9');
  }
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
    ++p;
    do {
      n = n * 10.0 + (*p++ - '0');
      --scale;
    } while (*p >= '0' && *p <= '9');
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') {
      ++p;
    } else if (*p == '-') {
      expSign = -1;
      ++p;
    }
    // Held short of overflow; beyond this the power is 0 or infinite anyway.
    while (*p >= '0' && *p <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
  }
  // A zero stays zero whatever the exponent (0 x infinity would be NaN).
  double value = n == 0 ? sign * 0.0 : sign * n * std::pow(10.0, static_cast<double>(scale + exponent * expSign));
  item->valuedouble = value;
  item->valueint = JsonTruncateToInt(value);
  item->type = cJSON_Number;
  return p;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned JsonHexDigit(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Reads a quoted string into item->valuestring. Two-byte characters travel
// whole, so a trail byte equal to the quote or the backslash is text.
const char* ParseString(cJSON* item, const char* str) {
  if (*str != '"') return nullptr;
  const char* p = str + 1;
  // First pass: finds the closing quote and an upper bound for the decoded length. A four-digit
  // code escape is counted as its six source characters, though it yields at most three bytes.
  size_t len = 0;
  while (*p != '"') {
    if (*p == 0) return nullptr;
    if (U(*p) >= 0x80) {
      if (p[1] == 0) return nullptr;  // a lead byte with no trail before the end
      p += 2;
      len += 2;
    } else if (*p == '\\' && p[1] != 0 && std::strchr("\"/\\bfnrt", p[1]) != nullptr) {
      // The test of p[1] against zero matters because strchr also finds the terminator of its
      // list; this step would then jump over the end of the text.
      p += 2;
      ++len;
    } else {
      ++p;
      ++len;
    }
  }
  auto* out = static_cast<char*>(NewBytes(item->pool, len + 1));
  if (out == nullptr) return nullptr;
  // Attached before decoding starts, so that cJSON_Delete also frees it when a bad escape ends the
  // parse.
  item->valuestring = out;
  // Writes in the second pass are checked against this bound. The byte at end stays zero from
  // NewBytes and closes the text.
  const char* end = out + len;

  p = str + 1;
  while (*p != '"') {
    if (U(*p) >= 0x80) {
      if (out + 2 > end) return nullptr;
      *out++ = p[0];
      *out++ = p[1];
      p += 2;
      continue;
    }
    if (*p != '\\') {
      if (out + 1 > end) return nullptr;
      *out++ = *p++;
      continue;
    }
    char e = p[1];
    char plain = 0;
    switch (e) {
      case '"': case '/': case '\\': plain = e; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      default: break;
    }
    if (plain != 0) {
      if (out + 1 > end) return nullptr;
      *out++ = plain;
      p += 2;
    } else if (e == 'u') {
      // Exactly four hexadecimal digits; anything shorter would lead the
      // reader over the closing quote or the end of the text.
      unsigned code = 0;
      for (int i = 2; i < 6; ++i) {
        if (!IsHex(p[i])) return nullptr;
        code = code * 16 + JsonHexDigit(p[i]);
      }
      // Length in UTF-8. Code 0xE9 takes two bytes, C3 A9; code 0x20AC takes three, E2 82 AC.
      int bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
      if (out + bytes > end) return nullptr;
      if (bytes == 1) {
        *out++ = static_cast<char>(code);
      } else if (bytes == 2) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
      } else {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
      }
      p += 6;
    } else {
      // An unknown escape keeps its backslash; the next byte is read as text.
      if (out + 1 > end) return nullptr;
      *out++ = '\\';
      ++p;
    }
  }
  item->type = cJSON_String;
  return p + 1;
}

const char* ParseArray(cJSON* item, const char* p, int depth, ParseBudget& budget) {
  // Bounds the recursion here, and with it how deep cJSON_Delete and Writer::Value have to recurse
  // into a parsed tree.
  if (depth > cJSON_MaxDepth) return nullptr;
  item->type = cJSON_Array;
  p = Skip(p + 1);
  if (*p == ']') return p + 1;
  cJSON* child = NewParsedItem(item->pool, budget);
  if (child == nullptr) return nullptr;
  // Linked before it is parsed, so a failure further down still frees it with the root.
  item->child = child;
  p = Skip(ParseValue(child, Skip(p), depth, budget));
  if (p == nullptr) return nullptr;
  while (*p == ',') {
    cJSON* next = NewParsedItem(item->pool, budget);
    if (next == nullptr) return nullptr;
    child->next = next;
    next->prev = child;
    child = next;
    // After a comma a value must follow: [1,] fails because ParseValue finds none at the bracket.
    p = Skip(ParseValue(child, Skip(p + 1), depth, budget));
    if (p == nullptr) return nullptr;
  }
  return *p == ']' ? p + 1 : nullptr;
}

const char* ParseMember(cJSON* child, const char* p, int depth, ParseBudget& budget) {
  p = Skip(ParseString(child, Skip(p)));
  if (p == nullptr) return nullptr;
  // ParseString writes to valuestring only, so the name is moved over and the field cleared before
  // the value, which may be a string too, is read into the same item.
  child->string = child->valuestring;
  child->valuestring = nullptr;
  if (*p != ':') return nullptr;
  return Skip(ParseValue(child, Skip(p + 1), depth, budget));
}

const char* ParseObject(cJSON* item, const char* p, int depth, ParseBudget& budget) {
  if (depth > cJSON_MaxDepth) return nullptr;
  item->type = cJSON_Object;
  p = Skip(p + 1);
  if (*p == '}') return p + 1;
  cJSON* child = NewParsedItem(item->pool, budget);
  if (child == nullptr) return nullptr;
  item->child = child;
  p = ParseMember(child, p, depth, budget);
  if (p == nullptr) return nullptr;
  while (*p == ',') {
    cJSON* next = NewParsedItem(item->pool, budget);
    if (next == nullptr) return nullptr;
    child->next = next;
    next->prev = child;
    child = next;
    p = ParseMember(child, p + 1, depth, budget);
    if (p == nullptr) return nullptr;
  }
  return *p == '}' ? p + 1 : nullptr;
}

const char* ParseValue(cJSON* item, const char* p, int depth, ParseBudget& budget) {
  if (p == nullptr) return nullptr;
  if (std::strncmp(p, "null", 4) == 0) {
    item->type = cJSON_NULL;
    return p + 4;
  }
  if (std::strncmp(p, "false", 5) == 0) {
    item->type = cJSON_False;
    return p + 5;
  }
  if (std::strncmp(p, "true", 4) == 0) {
    item->type = cJSON_True;
    item->valueint = 1;
    return p + 4;
  }
  if (*p == '"') return ParseString(item, p);
  if (*p == '-' || (*p >= '0' && *p <= '9')) return ParseNumber(item, p);
  if (*p == '[') return ParseArray(item, p, depth + 1, budget);
  if (*p == '{') return ParseObject(item, p, depth + 1, budget);
  return nullptr;
}

// ---- writing ----

class Writer {
 public:
  ~Writer() { CVMem::Deallocate(m_buf); }

  void Put(const char* s, size_t n) {
    if (m_failed || n == 0) return;
    // The extra byte is kept free for the zero that Take writes. With 250 bytes held and 10 more
    // to come, 261 do not fit in 256, so the block grows to 512.
    if (m_len + n + 1 > m_cap) {
      size_t cap = m_cap < 256 ? 256 : m_cap;
      while (cap < m_len + n + 1) cap *= 2;
      // Capacities are powers of two from 256 up, so the largest one accepted is 2^30, which fits
      // the int passed to Allocate.
      if (cap > UINT32_MAX / 2) {
        // The failure sticks: later Puts do nothing and Take returns null, so the writing methods
        // need not check each step.
        m_failed = true;
        return;
      }
      void* grown = m_buf == nullptr ? CVMem::Allocate(static_cast<int>(cap), __FILE__, __LINE__)
                                     : CVMem::Reallocate(m_buf, static_cast<unsigned>(cap));
      if (grown == nullptr) {
        m_failed = true;
        return;
      }
      m_buf = static_cast<char*>(grown);
      m_cap = cap;
    }
    std::memcpy(m_buf + m_len, s, n);
    m_len += n;
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  void Put(char c) { Put(&c, 1); }

  // The finished text, handed over to the caller; null after a failure.
  char* Take() {
    if (m_failed || m_buf == nullptr) return nullptr;
    m_buf[m_len] = 0;
    char* out = m_buf;
    m_buf = nullptr;
    return out;
  }

  void Number(const cJSON* item) {
    char text[64];
    double d = item->valuedouble;
    if (!std::isfinite(d)) {
      // JSON has no infinity or NaN; "inf" or "nan" would not read back.
      Put("null");
      return;
    }
    // Whole numbers in int range print without decimals: 3 gives 3, while 2.5 gives 2.500000. 5e9
    // differs from its clamped valueint and gives 5000000000.000000; 1e13 gives 1.000000e+13.
    if (std::fabs(static_cast<double>(item->valueint) - d) <= DBL_EPSILON) {
      std::snprintf(text, sizeof text, "%d", item->valueint);
    } else if (std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e12) {
      std::snprintf(text, sizeof text, "%e", d);
    } else {
      std::snprintf(text, sizeof text, "%f", d);
    }
    Put(text);
  }

  void String(const char* s) {
    Put('"');
    if (s != nullptr) {
      const char* run = s;  // bytes copied as they are, written in one go
      const char* p = s;
      while (*p != 0) {
        const char* escape = nullptr;
        switch (*p) {
          case '"': escape = "\\\""; break;
          case '\\': escape = "\\\\"; break;
          case '\b': escape = "\\b"; break;
          case '\t': escape = "\\t"; break;
          case '\n': escape = "\\n"; break;
          case '\f': escape = "\\f"; break;
          case '\r': escape = "\\r"; break;
          default: break;
        }
        if (escape != nullptr) {
          Put(run, static_cast<size_t>(p - run));
          Put(escape);
          run = ++p;
        } else if (U(*p) >= 0x80 && p[1] != 0) {
          // Steps over a two-byte character whole, as ParseString does; a trail byte equal to the
          // quote or the backslash must not gain an escape.
          p += 2;
        } else {
          ++p;
        }
      }
      Put(run, static_cast<size_t>(p - run));
    }
    Put('"');
  }

  void Value(const cJSON* item) {
    switch (item->type) {
      case cJSON_False: Put("false"); break;
      case cJSON_True: Put("true"); break;
      case cJSON_Number: Number(item); break;
      case cJSON_String: String(item->valuestring); break;
      case cJSON_Array:
        Put('[');
        for (const cJSON* c = item->child; c != nullptr; c = c->next) {
          if (c != item->child) Put(',');
          Value(c);
        }
        Put(']');
        break;
      case cJSON_Object:
        Put('{');
        for (const cJSON* c = item->child; c != nullptr; c = c->next) {
          if (c != item->child) Put(',');
          String(c->string);
          Put(':');
          Value(c);
        }
        Put('}');
        break;
      default: Put("null"); break;
    }
  }

 private:
  char* m_buf = nullptr;
  size_t m_len = 0;
  size_t m_cap = 0;
  bool m_failed = false;
};

bool NamesEqualNoCase(const char* a, const char* b) {
  while (*a != 0 && *b != 0) {
    if (U(*a) >= 0x80) {
      // A two-byte character matches only itself.
      if (a[0] != b[0] || a[1] != b[1]) return false;
      // Both strings ended inside the character; stepping on by two bytes would pass the
      // terminator.
      if (a[1] == 0) return true;
      a += 2;
      b += 2;
      continue;
    }
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
    ++a;
    ++b;
  }
  // At least one string has ended here, and they match only if both have: ab against abc compares
  // zero with c.
  return *a == *b;
}

cJSON* NewUnpooled(int type) {
  cJSON* item = NewItem(nullptr);
  if (item != nullptr) item->type = type;
  return item;
}

// A new array of count items made by make(i); null when any cannot be made.
template <class MAKE>
cJSON* BuildArray(int count, MAKE make) {
  cJSON* array = cJSON_CreateArray();
  if (array == nullptr) return nullptr;
  cJSON* last = nullptr;
  for (int i = 0; i < count; ++i) {
    cJSON* item = make(i);
    if (item == nullptr) {
      cJSON_Delete(array);
      return nullptr;
    }
    if (last == nullptr) {
      array->child = item;
    } else {
      last->next = item;
      item->prev = last;
    }
    last = item;
  }
  return array;
}

template <class T>
cJSON* NumberArray(const T* numbers, int count) {
  // A null array counts as empty, so the lambda is not called and does not read through it.
  if (numbers == nullptr) count = 0;
  return BuildArray(count, [numbers](int i) { return cJSON_CreateNumber(static_cast<double>(numbers[i])); });
}

}  // namespace

cJSON* cJSON_Parse(const char* value, int usePool, int maxValues) {
  if (value == nullptr || maxValues < 1) return nullptr;
  ParseBudget budget{maxValues - 1};
  cJSON_Pool* pool = nullptr;
  if (usePool != 0) {
    pool = VNew<cJSON_Pool>(1, __FILE__, __LINE__);
    if (pool == nullptr) return nullptr;
  }
  cJSON* root = NewItem(pool);
  if (root == nullptr) {
    VDelete(pool);
    return nullptr;
  }
  // Reads one value; text behind it is not looked at. On failure the half-built tree goes through
  // cJSON_Delete, pooled or not.
  if (ParseValue(root, Skip(value), 0, budget) == nullptr) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

// A pooled item takes its whole parse with it, whichever item is passed, and every pointer into
// that tree becomes invalid. An unpooled item is freed with its children and the siblings after
// it, so one that is still linked into a list must not be passed by itself.
void cJSON_Delete(cJSON* item) {
  if (item == nullptr) return;
  if (item->pool != nullptr) {
    VDelete(item->pool);
    return;
  }
  while (item != nullptr) {
    cJSON* next = item->next;
    if (item->child != nullptr) cJSON_Delete(item->child);
    CVMem::Deallocate(item->valuestring);
    CVMem::Deallocate(item->string);
    CVMem::Deallocate(item);
    item = next;
  }
}

int cJSON_GetArraySize(const cJSON* array) {
  if (array == nullptr) return 0;
  int n = 0;
  for (const cJSON* c = array->child; c != nullptr; c = c->next) ++n;
  return n;
}

// Walks the list from the first child, so a loop over indexes takes quadratic time; following next
// is cheaper. A negative index or one past the end gives null.
cJSON* cJSON_GetArrayItem(const cJSON* array, int index) {
  if (array == nullptr || index < 0) return nullptr;
  cJSON* c = array->child;
  while (c != nullptr && index > 0) {
    c = c->next;
    --index;
  }
  return c;
}

// The first match wins, so a later member with the same name cannot be reached by name. Items
// without a name are passed over.
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* name) {
  if (object == nullptr || name == nullptr) return nullptr;
  for (cJSON* c = object->child; c != nullptr; c = c->next) {
    if (c->string != nullptr && NamesEqualNoCase(c->string, name)) return c;
  }
  return nullptr;
}

// A successful add makes the item part of the tree, to be freed with it. Each call walks to the
// end of the list.
void cJSON_AddItemToArray(cJSON* array, cJSON* item) {
  if (array == nullptr || item == nullptr) return;
  if (array->pool != nullptr) {
    // A pooled tree takes no further items.
    cJSON_Delete(item);
    return;
  }
  // A pooled item belongs to its own parse and is freed with it.
  if (item->pool != nullptr) return;
  cJSON* c = array->child;
  if (c == nullptr) {
    array->child = item;
    item->prev = nullptr;
    return;
  }
  while (c->next != nullptr) c = c->next;
  c->next = item;
  item->prev = c;
}

void cJSON_AddItemToObject(cJSON* object, const char* name, cJSON* item) {
  if (object == nullptr || name == nullptr || item == nullptr) return;
  if (object->pool != nullptr) {
    cJSON_Delete(item);
    return;
  }
  // Checked before the name is touched: a pooled item's string lies inside a pool block and must
  // not be given to Deallocate.
  if (item->pool != nullptr) return;
  // Copied before the old name is freed, so name may be the item's own string. Names already
  // present in the object are not looked for.
  char* copy = CopyText(name);
  if (copy == nullptr) return;
  CVMem::Deallocate(item->string);
  item->string = copy;
  cJSON_AddItemToArray(object, item);
}

cJSON* cJSON_CreateNull() { return NewUnpooled(cJSON_NULL); }

cJSON* cJSON_CreateTrue() {
  cJSON* item = NewUnpooled(cJSON_True);
  if (item != nullptr) item->valueint = 1;
  return item;
}

cJSON* cJSON_CreateFalse() { return NewUnpooled(cJSON_False); }

cJSON* cJSON_CreateNumber(double num) {
  cJSON* item = NewUnpooled(cJSON_Number);
  if (item != nullptr) {
    item->valuedouble = num;
    item->valueint = JsonTruncateToInt(num);
  }
  return item;
}

cJSON* cJSON_CreateString(const char* string) {
  cJSON* item = NewUnpooled(cJSON_String);
  if (item == nullptr) return nullptr;
  item->valuestring = CopyText(string);
  if (item->valuestring == nullptr) {
    cJSON_Delete(item);
    return nullptr;
  }
  return item;
}

cJSON* cJSON_CreateArray() { return NewUnpooled(cJSON_Array); }
cJSON* cJSON_CreateObject() { return NewUnpooled(cJSON_Object); }

cJSON* cJSON_CreateIntArray(const int* numbers, int count) { return NumberArray(numbers, count); }
cJSON* cJSON_CreateFloatArray(const float* numbers, int count) { return NumberArray(numbers, count); }
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count) { return NumberArray(numbers, count); }

cJSON* cJSON_CreateStringArray(const char* const* strings, int count) {
  if (strings == nullptr) count = 0;
  return BuildArray(count, [strings](int i) { return cJSON_CreateString(strings[i]); });
}

// The text is a CVMem block that belongs to the caller; null when memory ran out.
char* cJSON_PrintUnformatted(const cJSON* item) {
  if (item == nullptr) return nullptr;
  Writer w;
  w.Value(item);
  return w.Take();
}

// Only the members of a top-level object get a line and a tab each; nested values stay compact,
// and an item of another type is printed without any layout. An empty object gives two lines, one
// brace on each.
char* cJSON_Print(const cJSON* item) {
  if (item == nullptr) return nullptr;
  if (item->type != cJSON_Object) return cJSON_PrintUnformatted(item);
  Writer w;
  w.Put("{\n");
  for (const cJSON* c = item->child; c != nullptr; c = c->next) {
    w.Put('\t');
    w.String(c->string);
    w.Put(":\t");
    w.Value(c);
    if (c->next != nullptr) w.Put(',');
    w.Put('\n');
  }
  w.Put('}');
  return w.Take();
}

}  // namespace _zenmo_vi
