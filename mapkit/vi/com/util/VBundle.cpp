/*
 * Stores typed values under string keys, copying them on the way in, and turns whole records into
 * JSON text and back. Each map entry points to a CVBundleValue whose kind code decides how its
 * untyped pointer is read, copied and deleted; the bundle owns these records and destroys them on
 * removal, replacement or clearing. Setters finish the new record before Store removes the old
 * one, and typed getters go through Find, which checks the kind. A large map also gets a hash
 * index of views into the map's own key texts, so a change to the map has to update, drop or
 * rebuild that index. JSON import and export recurse through nested bundles.
 */
#include "mapkit/vi/com/util/VBundle.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VSeededHash.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {

namespace {

// The map ignores a null key text, which is what an empty CVString gives.
const unsigned short kEmptyText[1] = {0};

// Map calls take this and index calls take View. Both turn a null text into the empty key, so the
// map and the index agree on which entry a key names.
const unsigned short* KeyText(const CVString& key) {
  const unsigned short* text = key.GetString();
  return text != nullptr ? text : kEmptyText;
}

// A key text as the index and the member sets hold it (null: the empty key).
std::u16string_view View(const unsigned short* text) {
  // The view owns nothing: it is good only while the text it was made from stays in place.
  return text != nullptr ? std::u16string_view(reinterpret_cast<const char16_t*>(text)) : std::u16string_view();
}

typedef std::unordered_set<std::u16string_view, VSeededU16Hash> KeySet;

// A value record around a freshly made value object (a counted block of one).
template <class T>
CVBundleValue* MakeValue(int kind, T*& object) {
  // The record gets its kind and pointer only after both allocations have worked. The Destroy on
  // the failure path therefore meets a null pointer and frees just the record, and callers see
  // object as null on either failure.
  object = nullptr;
  void* mem = CVMem::Allocate(sizeof(CVBundleValue), __FILE__, __LINE__);
  if (mem == nullptr) return nullptr;
  auto* value = new (mem) CVBundleValue();
  object = VNew<T>(1, __FILE__, __LINE__);
  if (object == nullptr) {
    CVBundleValue::Destroy(value);
    return nullptr;
  }
  value->m_nKind = kind;
  value->m_pValue = object;
  return value;
}

// T sets the heap type that the destructor and the readers later cast back to: int for kBool,
// double for kNumber. A caller passing another type under these kinds would make those casts
// wrong.
template <class T>
CVBundleValue* MakeScalar(int kind, T v) {
  T* object;
  CVBundleValue* value = MakeValue(kind, object);
  if (value != nullptr) *object = v;
  return value;
}

// An array's Copy reports failure, so the record is destroyed when it fails: callers get a
// complete array or null, not a partial one.
template <class A>
CVBundleValue* MakeArray(int kind, const A& src) {
  A* object;
  CVBundleValue* value = MakeValue(kind, object);
  if (value != nullptr && !object->Copy(src)) {
    CVBundleValue::Destroy(value);
    return nullptr;
  }
  return value;
}

// Converting a double outside the int range is undefined in C++, so NaN and the limits are settled
// before the cast. 3.9 gives 3, -3.9 gives -3, 1e10 gives 2147483647 and NaN gives 0.
int TruncateToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
  // have a wider type.
  if (d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(d);
}

// Code page 0 bytes of a text, from CVMem; null when memory runs out.
char* ToBytes(const CVString& text) { return VWcsToMbsDup(text.GetString()); }

// The bytes are freed as soon as the item exists, which relies on cJSON_CreateString keeping its
// own copy.
cJSON* StringItem(const CVString& text) {
  char* bytes = ToBytes(text);
  if (bytes == nullptr) return nullptr;
  cJSON* item = cJSON_CreateString(bytes);
  CVMem::Deallocate(bytes);
  return item;
}

// Links item after *last under array (appending without walking the list).
void AppendChild(cJSON* array, cJSON*& last, cJSON* item) {
  // The caller starts last at null and keeps it across all appends to one parent. The first item
  // becomes the parent's child, later ones are linked both ways. It serves objects as well as
  // arrays, since cJSON keeps both as child lists.
  if (last == nullptr) {
    array->child = item;
  } else {
    last->next = item;
    item->prev = last;
  }
  last = item;
}

}  // namespace

// ---- CVBundleValue ----

CVBundleValue::~CVBundleValue() {
  if (m_pValue == nullptr) return;
  // Each case has to name the type its factory allocated, because the pointer itself carries none.
  // The two bundle kinds recurse: deleting a bundle clears it and so destroys the records below
  // it. A new kind needs a case here, in Copy and in ValueToJson.
  switch (m_nKind) {
    case kBool: VDelete(static_cast<int*>(m_pValue)); break;
    case kNumber: VDelete(static_cast<double*>(m_pValue)); break;
    case kString: VDelete(static_cast<CVString*>(m_pValue)); break;
    case kBundle: VDelete(static_cast<CVBundle*>(m_pValue)); break;
    case kDoubleArray: VDelete(static_cast<CVArray<double>*>(m_pValue)); break;
    case kStringArray: VDelete(static_cast<CVArray<CVString>*>(m_pValue)); break;
    case kBundleArray: VDelete(static_cast<CVArray<CVBundle>*>(m_pValue)); break;
    default: break;
  }
  m_pValue = nullptr;
}

// Counterpart of the placement new in MakeValue and Copy. The memory comes from CVMem, so the
// destructor is run by hand and a plain delete must not be used on a record.
void CVBundleValue::Destroy(CVBundleValue* value) {
  if (value == nullptr) return;
  value->~CVBundleValue();
  CVMem::Deallocate(value);
}

// The int is kept as given: 5 reads back as 5, although ValueToJson writes any nonzero value as
// true.
CVBundleValue* CVBundleValue::CreateBool(int value) { return MakeScalar(kBool, value); }
// A double holds every 32-bit int exactly, so sharing kNumber with the other numeric factories
// loses nothing and GetInt returns the same value.
CVBundleValue* CVBundleValue::CreateInt(int value) { return MakeScalar(kNumber, static_cast<double>(value)); }
CVBundleValue* CVBundleValue::CreateDouble(double value) { return MakeScalar(kNumber, value); }
CVBundleValue* CVBundleValue::CreateFloat(float value) { return MakeScalar(kNumber, static_cast<double>(value)); }

CVBundleValue* CVBundleValue::CreatePointer(void* value) {
  double* object;
  CVBundleValue* v = MakeValue(kNumber, object);
  // The pointer's bytes are copied, not converted, so only AsPointer reads them back. AsDouble
  // would give an unrelated number, and SetHandle with GetHandle use another encoding, by numeric
  // conversion.
  if (v != nullptr) std::memcpy(object, &value, sizeof value);
  return v;
}

CVBundleValue* CVBundleValue::CreateString(const CVString& value) {
  CVString* object;
  CVBundleValue* v = MakeValue(kString, object);
  if (v != nullptr) *object = value;
  return v;
}

CVBundleValue* CVBundleValue::CreateBundle(const CVBundle& value) {
  CVBundle* object;
  CVBundleValue* v = MakeValue(kBundle, object);
  // Assignment runs CopyFrom, which calls Copy on each entry and so comes back here for nested
  // bundles. The result shares no value record with its source.
  if (v != nullptr) *object = value;
  return v;
}

CVBundleValue* CVBundleValue::CreateDoubleArray(const CVArray<double>& value) {
  return MakeArray(kDoubleArray, value);
}
CVBundleValue* CVBundleValue::CreateStringArray(const CVArray<CVString>& value) {
  return MakeArray(kStringArray, value);
}
CVBundleValue* CVBundleValue::CreateBundleArray(const CVArray<CVBundle>& value) {
  return MakeArray(kBundleArray, value);
}

CVBundleValue* CVBundleValue::Copy() const {
  // A record without a value object has nothing for the factories to copy, so only its kind is
  // carried over.
  if (m_pValue == nullptr) {
    void* mem = CVMem::Allocate(sizeof(CVBundleValue), __FILE__, __LINE__);
    if (mem == nullptr) return nullptr;
    auto* v = new (mem) CVBundleValue();
    v->m_nKind = m_nKind;
    return v;
  }
  switch (m_nKind) {
    case kBool: return MakeScalar(kBool, *static_cast<const int*>(m_pValue));
    case kNumber: return MakeScalar(kNumber, *static_cast<const double*>(m_pValue));
    case kString: return CreateString(*static_cast<const CVString*>(m_pValue));
    case kBundle: return CreateBundle(*static_cast<const CVBundle*>(m_pValue));
    case kDoubleArray: return CreateDoubleArray(*static_cast<const CVArray<double>*>(m_pValue));
    case kStringArray: return CreateStringArray(*static_cast<const CVArray<CVString>*>(m_pValue));
    case kBundleArray: return CreateBundleArray(*static_cast<const CVArray<CVBundle>*>(m_pValue));
    // The type behind an unknown kind is not known, so it cannot be copied; CopyFrom skips the
    // entry on null.
    default: return nullptr;
  }
}

// Reads bools as well as numbers, whereas AsTruncatedInt goes through AsDouble and gives 0 for a
// bool.
int CVBundleValue::AsInt() const {
  if (m_pValue == nullptr) return 0;
  if (m_nKind == kBool) return *static_cast<const int*>(m_pValue);
  return m_nKind == kNumber ? TruncateToInt(*static_cast<const double*>(m_pValue)) : 0;
}

double CVBundleValue::AsDouble() const {
  if (m_pValue == nullptr || m_nKind != kNumber) return 0;
  return *static_cast<const double*>(m_pValue);
}

float CVBundleValue::AsFloat() const { return static_cast<float>(AsDouble()); }

int CVBundleValue::AsTruncatedInt() const { return TruncateToInt(AsDouble()); }

// Reverses the byte copy of CreatePointer. Records made by CreateDouble have the same kind and
// pass the check too, so the caller must know which factory was used.
void* CVBundleValue::AsPointer() const {
  if (m_pValue == nullptr || m_nKind != kNumber) return nullptr;
  void* p;
  std::memcpy(&p, m_pValue, sizeof p);
  return p;
}

// ---- CVBundle ----

// Views into the map's own key texts, which stay where they are while their
// nodes live.
struct CVBundle::KeyIndex {
  // The pointers are borrowed: the map's entries own the records, and deleting the index frees
  // none of them.
  std::unordered_map<std::u16string_view, CVBundleValue*, VSeededU16Hash> values;
};

void CVBundle::Map::ReserveNodes(int n) {
  // The reservation is only a hint. With nodes still free, or nothing to reserve, it does nothing
  // and later inserts get their nodes by the map's usual route.
  if (n <= 0 || m_pFreeList != nullptr) return;
  CVPlex* block = CVPlex::Create(m_pBlocks, n, sizeof(CAssoc));
  // Without the block the map takes its nodes as usual.
  if (block != nullptr) m_pFreeList = VThreadFreeNodes(block, n, m_pFreeList);
}

CVBundle::CVBundle() = default;

CVBundle::CVBundle(const CVBundle& other) { CopyFrom(other); }

CVBundle& CVBundle::operator=(const CVBundle& other) {
  // Without this check Clear would empty the source before it could be copied.
  if (&other != this) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

CVBundle::~CVBundle() { Clear(); }

void CVBundle::CopyFrom(const CVBundle& other) {
  // The source's keys are distinct: into an empty map each goes in without
  // a chain walk, in the source's order, so the copy's chains are the same.
  const bool fresh = m_map.IsEmpty();
  if (fresh) m_map.ReserveNodes(other.m_map.GetCount());
  POSITION pos = other.m_map.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    other.m_map.GetNextAssoc(pos, key, value);
    CVBundleValue* copy = static_cast<const CVBundleValue*>(value)->Copy();
    // A value that cannot be copied is left out and the rest still goes in, so after a memory
    // shortage the copy can hold fewer keys than its source.
    if (copy == nullptr) continue;
    if (!fresh) {
      // Store replaces a key that both bundles hold and keeps an existing index in step, which the
      // direct insert below does not do.
      Store(CVString(key), copy);
    } else if (!m_map.SetAtAbsent(key != nullptr ? key : kEmptyText, copy)) {
      CVBundleValue::Destroy(copy);
    }
  }
  // The direct inserts went past the index, so it is built once here, when the map holds 64 keys
  // or more.
  if (fresh && m_map.GetCount() >= kIndexFrom) BuildIndex();
}

void CVBundle::BuildIndex() {
  DropIndex();
  // Held here until every key is in, so that a throw partway frees it and m_pIndex stays null. A
  // partial index must not be published: LookupValue would report the keys it lacks as absent.
  std::unique_ptr<KeyIndex> index;
  try {
    index = std::make_unique<KeyIndex>();
    index->values.reserve(static_cast<size_t>(m_map.GetCount()));
    POSITION pos = m_map.GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      void* value = nullptr;
      m_map.GetNextAssoc(pos, key, value);
      index->values.emplace(View(key), static_cast<CVBundleValue*>(value));
    }
  } catch (const std::bad_alloc&) {
    return;  // lookups walk the map's chains, as without an index
  }
  m_pIndex = index.release();
}

// Also works without an index, as deleting null does nothing. The entries stay, and lookups fall
// back to the map's chains.
void CVBundle::DropIndex() {
  delete m_pIndex;
  m_pIndex = nullptr;
}

// The map holds plain void pointers and cannot free what they point to, so each record is
// destroyed by hand before RemoveAll forgets it.
void CVBundle::Clear() {
  DropIndex();
  POSITION pos = m_map.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_map.GetNextAssoc(pos, key, value);
    CVBundleValue::Destroy(static_cast<CVBundleValue*>(value));
  }
  m_map.RemoveAll();
}

bool CVBundle::LookupValue(const CVString& key, void*& value) const {
  // Once an index exists its answer is final and the map is not asked. Any code that adds or
  // removes a key must therefore keep both in step or drop the index.
  if (m_pIndex == nullptr) return m_map.Lookup(KeyText(key), value);
  const auto it = m_pIndex->values.find(View(key.GetString()));
  if (it == m_pIndex->values.end()) return false;
  value = it->second;
  return true;
}

void CVBundle::Remove(const CVString& key) {
  void* value = nullptr;
  if (!LookupValue(key, value)) return;
  // Out of the index first: its entry views the node's key text.
  if (m_pIndex != nullptr) m_pIndex->values.erase(View(key.GetString()));
  m_map.RemoveKey(KeyText(key));
  CVBundleValue::Destroy(static_cast<CVBundleValue*>(value));
  // An index outlives a fall below 64 keys and goes only when the map is empty, so a bundle moving
  // between 63 and 64 keys does not rebuild it each time.
  if (m_map.IsEmpty()) DropIndex();
}

bool CVBundle::ContainsKey(const CVString& key) const {
  void* value = nullptr;
  return LookupValue(key, value);
}

void CVBundle::GetKeys(CVArray<CVString>& keys) const {
  // Sized once: one Add per key grows the array by at most 1,024 at a time.
  const int first = keys.GetSize();
  const int count = m_map.GetCount();
  // The limit is tested by subtraction because first + count could itself overflow. With 3 strings
  // already in the array and 5 keys, it grows to 8 and slots 3 to 7 are filled; if it cannot be
  // sized, the keys are added one by one.
  const bool sized = count > 0 && count <= INT_MAX - first && keys.SetSize(first + count);
  int at = first;
  POSITION pos = m_map.GetStartPosition();
  while (pos != nullptr) {
    CVString key;
    void* value = nullptr;
    m_map.GetNextAssoc(pos, key, value);
    if (sized) {
      keys[at++] = key;
    } else {
      keys.Add(key);
    }
  }
}

int CVBundle::GetType(const CVString& key) const {
  void* value = nullptr;
  if (!LookupValue(key, value)) return 0;
  return static_cast<const CVBundleValue*>(value)->m_nKind;
}

// The typed getters come through here, which is why they cast m_pValue without a check of their
// own. Ints, floats, doubles and handles share kNumber and can be read as one another; a bool is a
// separate kind, so GetInt gives 0 for it.
CVBundleValue* CVBundle::Find(const CVString& key, int kind) const {
  void* value = nullptr;
  if (!LookupValue(key, value)) return nullptr;
  auto* v = static_cast<CVBundleValue*>(value);
  // A value of another kind is not read as this one: the caller gets the
  // getter's default instead of a misread object.
  return v->m_nKind == kind && v->m_pValue != nullptr ? v : nullptr;
}

// Takes ownership of value. The old entry goes first, even when value is null, so a factory that
// ran out of memory leaves the key absent, and StoreAbsent can count on the key not being there.
void CVBundle::Store(const CVString& key, CVBundleValue* value) {
  Remove(key);
  if (value != nullptr) StoreAbsent(KeyText(key), value);
}

void CVBundle::StoreAbsent(const unsigned short* key, CVBundleValue* value) {
  if (!m_map.SetAtAbsent(key, value)) {
    // Nothing else owns the record once the insert has failed, and the callers do not learn of the
    // failure.
    CVBundleValue::Destroy(value);
    return;
  }
  if (m_pIndex == nullptr) {
    // Keys arrive one at a time here, so equality catches the crossing: the insert that makes 63
    // keys does nothing, the one that makes 64 builds the index with the new key already in it.
    if (m_map.GetCount() == kIndexFrom) BuildIndex();
    return;
  }
  // The new node heads its chain: finding its key text takes one compare.
  const unsigned short* stored = nullptr;
  // The index must view the text held by the map's node, not the caller's key, which may be gone
  // after this call.
  m_map.LookupKey(key, stored);
  try {
    m_pIndex->values.emplace(View(stored), value);
  } catch (const std::bad_alloc&) {
    // An index lacking this key would hide it from LookupValue, so the whole index goes and the
    // map answers instead.
    DropIndex();
  }
}

int CVBundle::GetBool(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kBool);
  return v != nullptr ? *static_cast<int*>(v->m_pValue) : 0;
}

int CVBundle::GetInt(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kNumber);
  // Fractions are cut and large values clamped: 12.9 reads as 12 and 3e9 as 2147483647.
  return v != nullptr ? v->AsTruncatedInt() : 0;
}

float CVBundle::GetFloat(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kNumber);
  return v != nullptr ? v->AsFloat() : 0.0f;
}

double CVBundle::GetDouble(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kNumber);
  return v != nullptr ? v->AsDouble() : 0.0;
}

void* CVBundle::GetHandle(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kNumber);
  if (v == nullptr) return nullptr;
  double d = v->AsDouble();
  // Only what SetHandle can have stored converts back.
  if (!(d >= 0.0 && d < 18446744073709551616.0)) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned long long>(d)));
}

CVString* CVBundle::GetString(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kString);
  return v != nullptr ? static_cast<CVString*>(v->m_pValue) : nullptr;
}

CVBundle* CVBundle::GetBundle(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kBundle);
  return v != nullptr ? static_cast<CVBundle*>(v->m_pValue) : nullptr;
}

CVArray<double>* CVBundle::GetDoubleArray(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kDoubleArray);
  return v != nullptr ? static_cast<CVArray<double>*>(v->m_pValue) : nullptr;
}

CVArray<CVString>* CVBundle::GetStringArray(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kStringArray);
  return v != nullptr ? static_cast<CVArray<CVString>*>(v->m_pValue) : nullptr;
}

CVArray<CVBundle>* CVBundle::GetBundleArray(const CVString& key) const {
  CVBundleValue* v = Find(key, CVBundleValue::kBundleArray);
  return v != nullptr ? static_cast<CVArray<CVBundle>*>(v->m_pValue) : nullptr;
}

void CVBundle::SetBool(const CVString& key, int value) { Store(key, CVBundleValue::CreateBool(value)); }
void CVBundle::SetInt(const CVString& key, int value) { Store(key, CVBundleValue::CreateInt(value)); }
void CVBundle::SetFloat(const CVString& key, float value) { Store(key, CVBundleValue::CreateFloat(value)); }
void CVBundle::SetDouble(const CVString& key, double value) { Store(key, CVBundleValue::CreateDouble(value)); }

void CVBundle::SetHandle(const CVString& key, const void* value) {
  auto bits = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value));
  // The address is stored as a number. A double holds whole numbers exactly up to 2 to the 53rd,
  // so addresses in that range come back from GetHandle unchanged.
  Store(key, CVBundleValue::CreateDouble(static_cast<double>(bits)));
}

void CVBundle::SetString(const CVString& key, const CVString& value) {
  // The argument is evaluated before Store runs, so the copy is complete before the old entry is
  // destroyed. The value passed in may thus be the very string this key holds; the array setters
  // work the same way.
  Store(key, CVBundleValue::CreateString(value));
}

void CVBundle::SetBundle(const CVString& key, const CVBundle& value) {
  // The argument may live inside this bundle, under this very key.
  CVBundleValue* copy = CVBundleValue::CreateBundle(value);
  Store(key, copy);
}

void CVBundle::SetDoubleArray(const CVString& key, const CVArray<double>& value) {
  Store(key, CVBundleValue::CreateDoubleArray(value));
}

void CVBundle::SetStringArray(const CVString& key, const CVArray<CVString>& value) {
  Store(key, CVBundleValue::CreateStringArray(value));
}

void CVBundle::SetBundleArray(const CVString& key, const CVArray<CVBundle>& value) {
  Store(key, CVBundleValue::CreateBundleArray(value));
}

// ---- JSON ----

namespace {

CVBundleValue* ValueFromJson(const cJSON* item);

// The first pass counts the children and checks their types, so a mixed array such as one number
// followed by a string is refused before anything is allocated. The second pass fills slots that
// already exist.
template <class T>
CVBundleValue* ArrayFromJson(int kind, const cJSON* item, int childType) {
  int count = 0;
  for (const cJSON* c = item->child; c != nullptr; c = c->next) {
    if (c->type != childType) return nullptr;
    ++count;
  }
  CVArray<T>* array;
  CVBundleValue* value = MakeValue(kind, array);
  if (value == nullptr) return nullptr;
  if (!array->SetSize(count)) {
    CVBundleValue::Destroy(value);
    return nullptr;
  }
  int i = 0;
  for (const cJSON* c = item->child; c != nullptr; c = c->next, ++i) {
    T& slot = (*array)[i];
    // Chosen at compile time, because each assignment compiles only for its own element type.
    if constexpr (std::is_same_v<T, double>) {
      slot = c->valuedouble;
    } else if constexpr (std::is_same_v<T, CVString>) {
      slot = c->valuestring;
    } else {
      // The type check above has already shown the child to be an object, so the result needs no
      // test. This call leads back to ValueFromJson for the members.
      slot.InitWithJsonItem(c);
    }
  }
  return value;
}

// Null means that the member gives no value: a JSON null, an empty or mixed array, an array of
// bools or of arrays, or memory running out. The callers skip such a member, so whatever its key
// already held stays.
CVBundleValue* ValueFromJson(const cJSON* item) {
  switch (item->type) {
    case cJSON_False: return CVBundleValue::CreateBool(0);
    case cJSON_True: return CVBundleValue::CreateBool(1);
    case cJSON_Number: return CVBundleValue::CreateDouble(item->valuedouble);
    case cJSON_String: return CVBundleValue::CreateString(CVString(item->valuestring));
    case cJSON_Object: {
      CVBundle* bundle;
      CVBundleValue* value = MakeValue(CVBundleValue::kBundle, bundle);
      if (value != nullptr) bundle->InitWithJsonItem(item);
      return value;
    }
    case cJSON_Array:
      // The first element decides the kind of the whole array, so an empty one has no kind to be
      // stored under.
      if (item->child == nullptr) return nullptr;
      switch (item->child->type) {
        case cJSON_Object: return ArrayFromJson<CVBundle>(CVBundleValue::kBundleArray, item, cJSON_Object);
        case cJSON_String: return ArrayFromJson<CVString>(CVBundleValue::kStringArray, item, cJSON_String);
        case cJSON_Number: return ArrayFromJson<double>(CVBundleValue::kDoubleArray, item, cJSON_Number);
        default: return nullptr;
      }
    default: return nullptr;
  }
}

}  // namespace

namespace {

// Whether a member can give a value (ValueFromJson short of memory), so that
// a new bundle's nodes are made in one block of the right size.
bool GivesValue(const cJSON* c) {
  // These tests have to follow the choices of ValueFromJson. A wrong count does not change the
  // result, since it only sizes a node block.
  if (c->string == nullptr || c->string[0] == 0) return false;
  // The range test relies on cJSON numbering its types from cJSON_False up to cJSON_Object.
  if (c->type != cJSON_Array) return c->type != cJSON_NULL && c->type >= cJSON_False && c->type <= cJSON_Object;
  if (c->child == nullptr) return false;
  const int kind = c->child->type;
  if (kind != cJSON_Object && kind != cJSON_String && kind != cJSON_Number) return false;
  for (const cJSON* e = c->child; e != nullptr; e = e->next) {
    if (e->type != kind) return false;
  }
  return true;
}

}  // namespace

int CVBundle::InitWithJsonItem(const cJSON* item) {
  if (item == nullptr || item->type != cJSON_Object) return 0;
  int members = 0;
  // Counting stops at 33, which is enough to choose: 32 members are handled below, 33 go to
  // FillFromJsonMembers.
  for (const cJSON* c = item->child; c != nullptr && members <= kFewMembers; c = c->next) ++members;
  if (members > kFewMembers) return FillFromJsonMembers(item);
  if (m_map.IsEmpty()) {
    int values = 0;
    // A repeated name is counted each time, so the block may get more nodes than there will be
    // keys.
    for (const cJSON* c = item->child; c != nullptr; c = c->next) values += GivesValue(c) ? 1 : 0;
    m_map.ReserveNodes(values);
  }
  for (const cJSON* c = item->child; c != nullptr; c = c->next) {
    if (c->string == nullptr || c->string[0] == 0) continue;
    CVBundleValue* value = ValueFromJson(c);
    if (value == nullptr) continue;
    CVString key(c->string);
    if (key.IsEmpty()) {
      // The name holds nothing the code page maps.
      CVBundleValue::Destroy(value);
      continue;
    }
    // Store replaces, so the last member of a repeated name wins, and keys the object does not
    // name are kept.
    Store(key, value);
  }
  return 1;
}

int CVBundle::FillFromJsonMembers(const cJSON* item) {
  // What the member loop of InitWithJsonItem leaves: each key's last member
  // that gives a value, the keys pushed onto the fronts of their chains in
  // the order of those members, ahead of the keys the object does not name,
  // which keep their order. Read from the back, a key seen once is settled,
  // so no chain is walked.
  std::vector<const cJSON*> members;
  for (const cJSON* c = item->child; c != nullptr; c = c->next) members.push_back(c);
  struct Kept {
    CVString key;
    CVBundleValue* value = nullptr;
  };
  std::vector<Kept> kept;
  kept.reserve(members.size());  // the views below point into these keys
  KeySet settled;
  settled.reserve(members.size());
  // With members a=1, b=2, a=3 this keeps a=3, then b=2, and skips a=1. The final insert loop also
  // runs backwards, so b goes in before a, just as repeated calls of Store would leave them.
  for (size_t i = members.size(); i-- > 0;) {
    const cJSON* c = members[i];
    if (c->string == nullptr || c->string[0] == 0) continue;
    kept.emplace_back();
    Kept& k = kept.back();
    k.key = c->string;
    const std::u16string_view text = View(k.key.GetString());
    // An empty key: the name holds nothing the code page maps.
    if (text.empty() || settled.count(text) != 0) {
      kept.pop_back();
      continue;
    }
    k.value = ValueFromJson(c);
    if (k.value == nullptr) {
      kept.pop_back();
      continue;
    }
    // Entered only once a value exists. With a=1 followed by a=null, the null leaves the key open
    // and the earlier 1 is kept.
    settled.insert(text);
  }
  // No member gave a value, so the map and its index stay as they are; the item was still an
  // object, hence 1.
  if (kept.empty()) return 1;
  DropIndex();
  if (!m_map.IsEmpty()) {
    // The keys the object does not name, in the map's order; the values of
    // those it names are replaced.
    std::vector<std::pair<CVString, void*>> others;
    others.reserve(static_cast<size_t>(m_map.GetCount()));
    POSITION pos = m_map.GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      void* value = nullptr;
      m_map.GetNextAssoc(pos, key, value);
      // The set views the texts in kept, not those of the map, so it stays usable through
      // RemoveAll.
      if (settled.count(View(key)) != 0) {
        CVBundleValue::Destroy(static_cast<CVBundleValue*>(value));
      } else {
        // The key is copied because RemoveAll discards the node that holds its text. Until it is
        // inserted again, the value is reachable only through this list.
        others.emplace_back(CVString(key), value);
      }
    }
    m_map.RemoveAll();
    m_map.ReserveNodes(static_cast<int>(others.size() + kept.size()));
    // Back to front, so that each chain comes out in its old order.
    for (size_t i = others.size(); i-- > 0;) {
      if (!m_map.SetAtAbsent(KeyText(others[i].first), others[i].second))
        CVBundleValue::Destroy(static_cast<CVBundleValue*>(others[i].second));
    }
  } else {
    m_map.ReserveNodes(static_cast<int>(kept.size()));
  }
  // The kept keys are distinct and any old entries under them are gone, so they can be inserted
  // without a lookup. Kept has only a raw pointer, so a failed insert must destroy the record
  // here.
  for (size_t i = kept.size(); i-- > 0;) {
    if (!m_map.SetAtAbsent(kept[i].key.GetString(), kept[i].value)) CVBundleValue::Destroy(kept[i].value);
  }
  // The working copies go before the index is built, so that they do not
  // add to the peak (the set views the kept keys: it goes first).
  KeySet().swap(settled);
  std::vector<Kept>().swap(kept);
  std::vector<const cJSON*>().swap(members);
  if (m_map.GetCount() >= kIndexFrom) BuildIndex();
  return 1;
}

int CVBundle::InitWithString(const CVString& json, int maxValues) {
  char* bytes = ToBytes(json);
  if (bytes == nullptr) return 0;
  cJSON* root = cJSON_Parse(bytes, 1, maxValues);
  CVMem::Deallocate(bytes);
  if (root == nullptr) return 0;
  // Comes after the parse, so that text which does not parse leaves the old content alone. A root
  // such as [1] does parse: the bundle is emptied and the result is 0.
  Clear();
  int result = InitWithJsonItem(root);
  // The values were copied into records of their own, so nothing in the bundle points into the
  // tree.
  cJSON_Delete(root);
  return result;
}

// Null makes ToJson leave the key out. That happens for empty arrays, so their keys are missing
// from the text and do not come back when it is read again.
cJSON* CVBundle::ValueToJson(const CVBundleValue* value) {
  const void* object = value->m_pValue;
  switch (value->m_nKind) {
    case CVBundleValue::kBool:
      return value->AsInt() != 0 ? cJSON_CreateTrue() : cJSON_CreateFalse();
    case CVBundleValue::kNumber:
      return cJSON_CreateNumber(value->AsDouble());
    case CVBundleValue::kString:
      return object != nullptr ? StringItem(*static_cast<const CVString*>(object)) : nullptr;
    case CVBundleValue::kBundle:
      return object != nullptr ? static_cast<const CVBundle*>(object)->ToJson() : nullptr;
    case CVBundleValue::kDoubleArray: {
      const auto* a = static_cast<const CVArray<double>*>(object);
      if (a == nullptr || a->GetSize() == 0) return nullptr;
      return cJSON_CreateDoubleArray(a->GetData(), a->GetSize());
    }
    case CVBundleValue::kStringArray:
    case CVBundleValue::kBundleArray:
      break;
    default:
      return nullptr;
  }
  // String and bundle arrays differ only in the cast and in how an element is made, so they share
  // the loop below.
  const bool strings = value->m_nKind == CVBundleValue::kStringArray;
  int size = object == nullptr ? 0
             : strings         ? static_cast<const CVArray<CVString>*>(object)->GetSize()
                               : static_cast<const CVArray<CVBundle>*>(object)->GetSize();
  if (size == 0) return nullptr;
  cJSON* array = cJSON_CreateArray();
  if (array == nullptr) return nullptr;
  cJSON* last = nullptr;
  for (int i = 0; i < size; ++i) {
    cJSON* item = strings ? StringItem((*static_cast<const CVArray<CVString>*>(object))[i])
                          : (*static_cast<const CVArray<CVBundle>*>(object))[i].ToJson();
    // One element that cannot be made gives up the whole array, since skipping it would shift the
    // positions of those after it.
    if (item == nullptr) {
      cJSON_Delete(array);
      return nullptr;
    }
    AppendChild(array, last, item);
  }
  return array;
}

// Members come out in the map's iteration order, which need not be the order in which the keys
// were set. An entry that cannot be converted is dropped and the rest still goes out.
cJSON* CVBundle::ToJson() const {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  cJSON* last = nullptr;
  POSITION pos = m_map.GetStartPosition();
  while (pos != nullptr) {
    CVString key;
    void* v = nullptr;
    m_map.GetNextAssoc(pos, key, v);
    const auto* value = static_cast<const CVBundleValue*>(v);
    cJSON* item = ValueToJson(value);
    if (item == nullptr) continue;
    char* name = ToBytes(key);
    if (name == nullptr) {
      cJSON_Delete(item);
      continue;
    }
    item->string = name;  // from CVMem, as the tree's own names are
    AppendChild(object, last, item);
  }
  return object;
}

void CVBundle::SerializeToString(CVString& out) const {
  cJSON* object = ToJson();
  if (object == nullptr) return;
  char* text = cJSON_PrintUnformatted(object);
  // Freed before the text is checked, so the tree is released whether or not printing worked.
  cJSON_Delete(object);
  if (text == nullptr) return;
  out = text;
  CVMem::Deallocate(text);
}

}  // namespace _zenmo_vi
