// The map kit's key/value record: string keys mapped to typed values, deep
// copied, convertible to and from JSON.
#pragma once

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

class CVBundle;

// One stored value: a kind code and the one value object it owns.
class CVBundleValue {
 public:
  enum Kind {
    kNone = 0,
    kBool = 1,
    kNumber = 2,
    kString = 3,
    kBundle = 4,
    kDoubleArray = 5,
    kStringArray = 6,
    kBundleArray = 7,
  };

  CVBundleValue() = default;
  CVBundleValue(const CVBundleValue&) = delete;
  CVBundleValue& operator=(const CVBundleValue&) = delete;
  virtual ~CVBundleValue();

  // Factories: a new value holding a copy of the argument, null when memory
  // runs out. Release with Destroy.
  static CVBundleValue* CreateBool(int value);
  static CVBundleValue* CreateInt(int value);
  static CVBundleValue* CreateDouble(double value);
  static CVBundleValue* CreateFloat(float value);
  // Keeps the pointer's bits in the double's place (no conversion).
  static CVBundleValue* CreatePointer(void* value);
  static CVBundleValue* CreateString(const CVString& value);
  static CVBundleValue* CreateBundle(const CVBundle& value);
  static CVBundleValue* CreateDoubleArray(const CVArray<double>& value);
  static CVBundleValue* CreateStringArray(const CVArray<CVString>& value);
  static CVBundleValue* CreateBundleArray(const CVArray<CVBundle>& value);
  static void Destroy(CVBundleValue* value);

  // A new value of the same kind holding a copy of the value object.
  CVBundleValue* Copy() const;

  // Readers of the value object; 0 or null without one.
  int AsInt() const;
  double AsDouble() const;
  float AsFloat() const;
  int AsTruncatedInt() const;
  void* AsPointer() const;

  int m_nKind = kNone;
  void* m_pValue = nullptr;
};

class CVBundle {
 public:
  CVBundle();
  CVBundle(const CVBundle& other);
  CVBundle& operator=(const CVBundle& other);
  ~CVBundle();

  void Clear();
  void Remove(const CVString& key);
  bool ContainsKey(const CVString& key) const;
  // Appends every key in the map's iteration order.
  void GetKeys(CVArray<CVString>& keys) const;
  // Kind code 1 to 7; 0 when the key is absent.
  int GetType(const CVString& key) const;

  // 1 when the text is JSON whose root is an object. Text that does not parse,
  // or that holds more than maxValues values, leaves the bundle unchanged;
  // any other root leaves it empty.
  int InitWithString(const CVString& json, int maxValues = cJSON_MaxValues);
  // Adds the members of an object item; 0 for null or a non-object.
  int InitWithJsonItem(const cJSON* item);
  // Compact JSON; the output is unchanged when it cannot be built.
  void SerializeToString(CVString& out) const;

  // Getters give their default when the key is absent or holds another kind.
  int GetBool(const CVString& key) const;
  int GetInt(const CVString& key) const;
  float GetFloat(const CVString& key) const;
  double GetDouble(const CVString& key) const;
  void* GetHandle(const CVString& key) const;
  // Pointers into the bundle, valid until the key is set or removed or the
  // bundle is cleared, assigned or destroyed.
  CVString* GetString(const CVString& key) const;
  CVBundle* GetBundle(const CVString& key) const;
  CVArray<double>* GetDoubleArray(const CVString& key) const;
  CVArray<CVString>* GetStringArray(const CVString& key) const;
  CVArray<CVBundle>* GetBundleArray(const CVString& key) const;

  // Setters replace whatever the key held with a copy of the argument; when
  // memory runs out the key is left absent.
  void SetBool(const CVString& key, int value);
  void SetInt(const CVString& key, int value);
  void SetFloat(const CVString& key, float value);
  void SetDouble(const CVString& key, double value);
  void SetHandle(const CVString& key, const void* value);
  void SetString(const CVString& key, const CVString& value);
  void SetBundle(const CVString& key, const CVBundle& value);
  void SetDoubleArray(const CVString& key, const CVArray<double>& value);
  void SetStringArray(const CVString& key, const CVArray<CVString>& value);
  void SetBundleArray(const CVString& key, const CVArray<CVBundle>& value);

 private:
  // The bundle's map, with room for a known number of entries made in one
  // node block (a one-key bundle read from JSON needs one node, not ten).
  class Map : public CVMapStringToPtr {
   public:
    Map() : CVMapStringToPtr(10) {}
    void ReserveNodes(int n);
  };
  // Past this many keys, lookups go through an index beside the map: the
  // map's 17 chains would make each one walk a seventeenth of the keys (all
  // of them for keys an answer picked to share a bucket).
  static constexpr int kIndexFrom = 64;
  struct KeyIndex;

  bool LookupValue(const CVString& key, void*& value) const;
  CVBundleValue* Find(const CVString& key, int kind) const;
  void Store(const CVString& key, CVBundleValue* value);
  // Adds a key known to be absent where SetAt would put it.
  void StoreAbsent(const unsigned short* key, CVBundleValue* value);
  void BuildIndex();
  void DropIndex();
  void CopyFrom(const CVBundle& other);
  // InitWithJsonItem for objects of many members: built without walking the
  // map's chains.
  int FillFromJsonMembers(const cJSON* item);
  static constexpr int kFewMembers = 32;
  cJSON* ToJson() const;
  static cJSON* ValueToJson(const CVBundleValue* value);

  Map m_map;
  // Mirrors the map's keys once it has held kIndexFrom of them; null before.
  KeyIndex* m_pIndex = nullptr;
};

}  // namespace _zenmo_vi
