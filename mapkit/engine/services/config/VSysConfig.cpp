/*
 * Stores named settings of several types in a storage component obtained through the registry, and
 * takes over an older settings file into it. The constructor gets the storage, Init opens it and
 * may run ImportFile, and the destructor commits before it releases. ImportFile tells a binary
 * record from a JSON text and passes the values to ImportRecord or ImportJson, which write through
 * the typed setters. Those lock m_lock again while ImportFile holds it, so the mutex has to be
 * recursive.
 */
#include "mapkit/engine/services/config/VSysConfig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVMem;
using _zenmo_vi::cJSON_AddItemToObject;
using _zenmo_vi::cJSON_CreateNumber;
using _zenmo_vi::cJSON_CreateObject;
using _zenmo_vi::cJSON_Delete;
using _zenmo_vi::cJSON_GetObjectItem;
using _zenmo_vi::cJSON_Number;
using _zenmo_vi::cJSON_Object;
using _zenmo_vi::cJSON_Parse;
using _zenmo_vi::cJSON_PrintUnformatted;
using _zenmo_vi::cJSON_String;
using _zenmo_vi::CVMutexGuard;

const char* const kSysConfigLibName = "zenmo_map_sysconfig_0";
const char* const kSysConfigInterface = "zenmo_map_sysconfig_engine";

namespace {

const char kSysConfigBeijingCp0[] = "\xB1\xB1\xBE\xA9";

// Builds the value byte by byte, so host byte order and alignment do not matter: F2 03 00 00 gives
// 1010.
uint32_t SysLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Null for a null root, an absent name and a value of another type, so a number written as a JSON
// string counts as absent.
const cJSON* SysConfigNumberItem(const cJSON* root, const char* name) {
  const cJSON* item = root ? cJSON_GetObjectItem(root, name) : nullptr;
  return item && item->type == cJSON_Number ? item : nullptr;
}
const cJSON* SysConfigStringItem(const cJSON* root, const char* name) {
  const cJSON* item = root ? cJSON_GetObjectItem(root, name) : nullptr;
  return item && item->type == cJSON_String && item->valuestring ? item : nullptr;
}

}  // namespace

// Truncates towards zero and clamps, since casting NaN or an out-of-range double to int is
// undefined: 4000.9 gives 4000, 3e9 gives 2147483647.
int SysConfigJsonInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Negative values pass through the signed conversion and wrap: -1 gives 4294967295, and -5e9 is
// first clamped and gives 2147483648. Positive values use the whole unsigned range, so 3e9 is
// kept.
uint32_t SysConfigJsonUInt(double v) {
  if (std::isnan(v)) return 0;
  if (v < 0) return static_cast<uint32_t>(SysConfigJsonInt(v));
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Reads a field of width bytes that may lack a terminator. The whole width is converted, zero
// bytes included, but the text made from units ends at the first zero: with width 4, "ab" and two
// zero bytes give "ab".
CVString SysConfigTextFromCp0(const char* bytes, int width) {
  std::vector<char> text(static_cast<size_t>(width) + 1, 0);
  if (bytes && width > 0) std::memcpy(text.data(), bytes, static_cast<size_t>(width));
  if (width <= 0 || text[0] == 0) return CVString();
  const int n = CVCMMap::MultiByteToWideChar(0, text.data(), width, nullptr, 0);
  std::vector<unsigned short> units(static_cast<size_t>(n) + 1, 0);
  CVCMMap::MultiByteToWideChar(0, text.data(), width, units.data(), n);
  return CVString(units.data());
}

std::string SysConfigTextToCp0(const CVString& text) {
  if (text.IsEmpty()) return std::string();
  const int n = CVCMMap::WideCharToMultiByte(0, text.GetString(), text.GetLength(), nullptr, 0);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  CVCMMap::WideCharToMultiByte(0, text.GetString(), text.GetLength(), out.data(), n);
  return out;
}

// ---- the component ----

CVSysConfig::CVSysConfig() {
  m_lock.Create();
  // The result is ignored because a second CVSysConfig finds the name already registered, which
  // does as well. If CreateInstance fails, for example because the registry has no table,
  // m_pStorage is not set here; the methods test it for null and then answer 0.
  CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kDataStorageSqliteLibName, kDataStorageSqliteInterface, &out) == VI_S_OK && out) {
    m_pStorage = static_cast<IVDataStorageInterface*>(out);
  }
}

CVSysConfig::~CVSysConfig() {
  // Must precede Release: once m_pStorage is null, Commit does nothing.
  Commit();
  CVMutexGuard g(m_lock);
  if (m_pStorage) m_pStorage->Release();
  m_pStorage = nullptr;
}

int CVSysConfig::Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit,
                      int fileLimit, int option, const CVString& oldConfigPath) {
  CVMutexGuard g(m_lock);
  if (folder.IsEmpty() || !m_pStorage) return 0;
  if (!m_pStorage->Open(folder, name, mode, memoryLimit, fileLimit, option)) return 0;
  // Runs after Open because the import writes through the storage. Its result is dropped: Init
  // answers 1 even when there is no old file.
  if (!oldConfigPath.IsEmpty()) ImportFile(oldConfigPath);
  return 1;
}

template <class Put>
int CVSysConfig::Set(const CVString& key, Put&& put) {
  CVMutexGuard g(m_lock);
  if (!m_pStorage) return 0;
  // Removes an existing entry first, whichever setter wrote it. The lock spans both steps, so the
  // getters do not see the key missing in between; if put fails, the old value is already gone.
  if (m_pStorage->Exists(key)) m_pStorage->Remove(key);
  return put(m_pStorage) ? 1 : 0;
}

int CVSysConfig::SetInt(const CVString& key, int32_t v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutInt(key, v); });
}
int CVSysConfig::SetUInt(const CVString& key, uint32_t v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutUInt(key, v); });
}
int CVSysConfig::SetString(const CVString& key, const CVString& v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutString(key, v); });
}
int CVSysConfig::SetShort(const CVString& key, int16_t v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutShort(key, v); });
}
int CVSysConfig::SetFloat(const CVString& key, float v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutFloat(key, v); });
}
int CVSysConfig::SetDouble(const CVString& key, double v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutDouble(key, v); });
}
int CVSysConfig::SetData(const CVString& key, const void* data, int length) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->Put(key, data, length); });
}
int CVSysConfig::SetInt64(const CVString& key, int64_t v) {
  return Set(key, [&](IVDataStorageInterface* s) { return s->PutInt64(key, v); });
}

int CVSysConfig::GetInt(const CVString& key, int32_t* out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetInt(key, out) : 0;
}
int CVSysConfig::GetUInt(const CVString& key, uint32_t* out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetUInt(key, out) : 0;
}
int CVSysConfig::GetString(const CVString& key, CVString& out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetString(key, out) : 0;
}
int CVSysConfig::GetShort(const CVString& key, int16_t* out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetShort(key, out) : 0;
}
int CVSysConfig::GetFloat(const CVString& key, float* out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetFloat(key, out) : 0;
}
int CVSysConfig::GetDouble(const CVString& key, double* out) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->GetDouble(key, out) : 0;
}
int CVSysConfig::GetData(const CVString& key, void** out, int* length) {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->Get(key, out, length) : 0;
}

int CVSysConfig::Commit() {
  CVMutexGuard g(m_lock);
  return m_pStorage ? m_pStorage->Commit() : 0;
}

// Overwrites stored values rather than filling gaps, and answers 1 whenever there is a storage,
// whatever the single setters answer. Keys without a default here, such as "x", "y" and "level",
// keep their values.
int CVSysConfig::LoadDefaults() {
  if (!m_pStorage) return 0;
  SetInt("locationType", 2);
  SetInt("comNum", 1);
  SetInt("bund", 4800);
  SetInt("cityid", 131);
  SetInt("flaxsend", 0);
  SetInt("flaxrecv", 0);
  SetInt("flaxsave", 0);
  SetInt("flaxnowifi", 0);
  _zenmo_vi::tagVTime now{};
  _zenmo_vi::VGetLocalTime(&now);
  SetInt64("month", now.nMonth);
  // The imports store 0 instead, so this 1 stands for settings that were not taken over from an
  // older file.
  SetInt("firststart", 1);
  SetInt("appupdate", 0);
  SetInt("drivestytle", 3);
  SetInt("trafficopen", 0);
  SetInt("flsopen", 1);
  SetInt("favopen", 1);
  SetInt("hotkeyopen", 0);
  SetInt("hotkeypos", 0);
  SetInt("hotkeyclspos", 0);
  SetInt("olmapsdcard", 1);
  SetInt("albright", 0);
  SetInt("netiapid", -1);
  SetString("cityname", SysConfigTextFromCp0(kSysConfigBeijingCp0, 4));
  return 1;
}

// Takes over an older settings file once: after a successful open, each way out removes the file,
// even when its content is unusable. Answers 1 only if the values were handed on.
int CVSysConfig::ImportFile(const CVString& path) {
  CVMutexGuard g(m_lock);
  CVFile file;
  if (!file.Open(path, CVFile::kRead)) return 0;
  const int length = file.GetLength();
  unsigned char header[CVSysConfigRecord::kHeaderSize];
  // A binary file must pass three tests: a whole header, 1010 at offset 8 and the exact record
  // length. The read comes first because SysLe32 needs the filled header. Anything else is tried
  // as JSON.
  if (file.Read(header, sizeof header) == sizeof header && SysLe32(header + 8) == 1010 &&
      length == CVSysConfigRecord::kFileSize) {
    unsigned char body[CVSysConfigRecord::kBodySize];
    const bool whole = file.Read(body, sizeof body) == sizeof body;
    file.Close();
    CVFile::Remove(path);
    if (!whole) return 0;
    CVSysConfigRecord record;
    record.m_strPath = path;
    record.m_pOwner = this;
    record.ReadBinary(body);
    ImportRecord(record);
    // Has to follow ImportRecord, which stores the record's own firststart; this 0 replaces it.
    SetInt("firststart", 0);
    return 1;
  }
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, 0);
  // The header test has moved the read position, so the JSON text is read again from the start.
  file.SeekToBegin();
  const unsigned got = length > 0 ? file.Read(text.data(), static_cast<unsigned>(length)) : 0;
  // Ends the text after the bytes really read, which may be fewer than length.
  text[got] = 0;
  cJSON* root = cJSON_Parse(text.data(), 1);
  if (!root) {
    file.Close();
    CVFile::Remove(path);
    return 0;
  }
  CVSysConfigRecord record;
  record.m_strPath = path;
  record.m_pOwner = this;
  record.SetDocument(root);
  ImportJson(root);
  SetInt("firststart", 0);
  file.Close();
  CVFile::Remove(path);
  return 1;
}

void CVSysConfig::ImportRecord(const CVSysConfigRecord& r) {
  SetInt("locationType", r.locationType);
  SetInt("comNum", r.comNum);
  SetInt("bund", r.bund);
  SetInt("x", r.x);
  SetInt("y", r.y);
  SetInt("level", r.level);
  SetInt("cityid", r.cityid);
  SetUInt("flaxsend", r.flaxsend);
  SetUInt("flaxrecv", r.flaxrecv);
  SetUInt("flaxsave", r.flaxsave);
  SetUInt("flaxnowifi", r.flaxnowifi);
  SetUInt("month", r.month);
  SetInt("firststart", r.firststart);
  SetInt("appupdate", r.appupdate);
  SetString("verno", SysConfigTextFromCp0(r.verno, CVSysConfigRecord::kVernoWidth));
  SetInt("comvermax", r.comvermax);
  SetInt("comvermid", r.comvermid);
  SetInt("comvermin", r.comvermin);
  SetInt("trafficopen", r.trafficopen);
  SetInt("flsopen", r.flsopen);
  SetInt("favopen", r.favopen);
  SetInt("hotkeyopen", r.hotkeyopen);
  SetInt("hotkeypos", r.hotkeypos);
  SetInt("hotkeyclspos", r.hotkeyclspos);
  SetInt("albright", r.albright);
  SetInt("exitstatus", r.exitstatus);
  SetString("cityname", SysConfigTextFromCp0(r.cityname, CVSysConfigRecord::kCityNameWidth));
  SetInt("level", r.level);
  SetInt("rotation", r.rotation);
  SetInt("overlook", r.overlook);
  SetInt("mapmode", r.mapmode);
}

void CVSysConfig::ImportJson(const cJSON* root) {
  // present tells an absent key from one whose value equals the fallback.
  auto num = [&](const char* name, double fallback, bool* present = nullptr) {
    const cJSON* item = SysConfigNumberItem(root, name);
    if (present) *present = item != nullptr;
    return item ? item->valuedouble : fallback;
  };
  // setInt and setUInt write the key even when the file lacks it, with the fallback; the IfPresent
  // forms leave the stored value alone. Moving a key from one to the other changes what survives
  // an import.
  auto setInt = [&](const char* name, int fallback) { SetInt(name, SysConfigJsonInt(num(name, fallback))); };
  auto setUInt = [&](const char* name) { SetUInt(name, SysConfigJsonUInt(num(name, 0))); };
  auto setIntIfPresent = [&](const char* name) {
    if (const cJSON* item = SysConfigNumberItem(root, name)) SetInt(name, SysConfigJsonInt(item->valuedouble));
  };
  auto setUIntIfPresent = [&](const char* name) {
    if (const cJSON* item = SysConfigNumberItem(root, name)) SetUInt(name, SysConfigJsonUInt(item->valuedouble));
  };
  auto setStringIfPresent = [&](const char* name) {
    if (const cJSON* item = SysConfigStringItem(root, name)) {
      SetString(name, SysConfigTextFromCp0(item->valuestring, static_cast<int>(std::strlen(item->valuestring))));
    }
  };
  setInt("locationType", 2);
  setInt("comNum", 1);
  setInt("bund", 4800);
  const cJSON* center = cJSON_GetObjectItem(root, "center");
  if (center && center->type == cJSON_Object) {
    if (const cJSON* x = SysConfigNumberItem(center, "x")) SetInt("x", SysConfigJsonInt(x->valuedouble));
    if (const cJSON* y = SysConfigNumberItem(center, "y")) SetInt("y", SysConfigJsonInt(y->valuedouble));
  }
  // The file holds "level", "rotation" and "overlook" multiplied by this divisor: with 1000, a
  // level of 12500 is stored as 12.5, and an absent level as 4000 / 1000 = 4. They become floats
  // here, while ImportRecord stores ints under the same names.
  const int accuracy = SysConfigJsonInt(num("floataccuracy", 1000));
  SetInt("floataccuracy", accuracy);
  const float a = static_cast<float>(accuracy);
  SetFloat("level", static_cast<float>(num("level", 4000)) / a);
  // Truncated to an int before the division, unlike "level": 1500.7 becomes 1500 and then 1.5.
  SetFloat("rotation", static_cast<float>(SysConfigJsonInt(num("rotation", 0))) / a);
  SetFloat("overlook", static_cast<float>(SysConfigJsonInt(num("overlook", 0))) / a);
  setInt("mapmode", 0);
  setInt("cityid", 131);
  for (const char* name : {"flaxsend", "flaxrecv", "flaxsave", "flaxnowifi"}) setUInt(name);
  setInt("month", 0);
  SetInt("firststart", 0);
  setInt("appupdate", 0);
  setStringIfPresent("verno");
  setInt("comvermax", 5);
  setInt("comvermid", 3);
  setInt("comvermin", 0);
  setInt("trafficopen", 0);
  setInt("satefficopen", 0);
  setInt("favopen", 1);
  for (const char* name : {"hotkeyopen", "hotkeypos", "hotkeyclspos", "albright", "exitstatus"}) setInt(name, 0);
  setStringIfPresent("cityname");
  setStringIfPresent("versioncheck");
  for (const char* name : {"tutorial", "guidepage", "automatic3d"}) setIntIfPresent(name);
  bool hasAutomatic = false;
  const double automatic = num("automatic3d", 0, &hasAutomatic);
  // A number for "hand3d" in the file wins. Otherwise it is 1 when "automatic3d" is present and
  // not 1, and 0 when that is 1 or absent; hasAutomatic is needed because an absent key also reads
  // as 0.
  setInt("hand3d", hasAutomatic && SysConfigJsonInt(automatic) != 1 ? 1 : 0);
  setIntIfPresent("costalert");
  setUIntIfPresent("lastdelsatetime");
  setIntIfPresent("deleteoldofflinedata");
  setUIntIfPresent("offlineVersionTime");
  setUIntIfPresent("lastOfflineTipTime");
  setIntIfPresent("ResPackVersion");
  setStringIfPresent("accountname");
  setStringIfPresent("accountqzuss");
  setIntIfPresent("placetemplate");
  setIntIfPresent("tipClickLoactionButton");
  setInt("mapitsroute", 1);
  // Set to 1 whatever the file says; "mapitsroute" above uses 1 merely as the fallback.
  SetInt("salepush", 1);
}

}  // namespace _zenmo_framework
