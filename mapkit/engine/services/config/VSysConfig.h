// The map engine's settings component: named settings of simple types kept
// in a sqlite-engine data storage, factory defaults, and a one-time import of
// the old configuration file (a 316-byte binary record or JSON). One shared
// instance per process; every operation answers 0 until Init succeeds.
#pragma once
#include <cstdint>
#include <string>
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/util/json/cJSON.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;

extern const char* const kSysConfigLibName;    // "zenmo_map_sysconfig_0"
extern const char* const kSysConfigInterface;  // "zenmo_map_sysconfig_engine"

class IVSysConfigInterface : public IVInterface {
 public:
  // Opens the storage; then imports (and deletes) the old configuration
  // file when a path is given.
  virtual int Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit, int fileLimit,
                   int option, const CVString& oldConfigPath) = 0;
  // A set replaces the key's value: the last set wins.
  virtual int SetInt(const CVString& key, int32_t value) = 0;
  virtual int SetUInt(const CVString& key, uint32_t value) = 0;
  virtual int SetString(const CVString& key, const CVString& value) = 0;
  virtual int SetShort(const CVString& key, int16_t value) = 0;
  virtual int SetFloat(const CVString& key, float value) = 0;
  virtual int SetDouble(const CVString& key, double value) = 0;
  virtual int SetData(const CVString& key, const void* data, int length) = 0;
  virtual int GetInt(const CVString& key, int32_t* out) = 0;
  virtual int GetUInt(const CVString& key, uint32_t* out) = 0;
  virtual int GetString(const CVString& key, CVString& out) = 0;
  virtual int GetShort(const CVString& key, int16_t* out) = 0;
  virtual int GetFloat(const CVString& key, float* out) = 0;
  virtual int GetDouble(const CVString& key, double* out) = 0;
  virtual int GetData(const CVString& key, void** out, int* length) = 0;
  virtual int LoadDefaults() = 0;
  virtual int Commit() = 0;
};

class CVSysConfig;

// The old configuration: the 252-byte binary body with its defaults, and,
// for a JSON file, the parsed document that the accessors read (names
// without regard to case) while they write through the owning CVSysConfig.
class CVSysConfigRecord {
 public:
  enum { kBodySize = 252, kFileSize = 316, kHeaderSize = 64, kVernoWidth = 20, kCityNameWidth = 100 };
  CVSysConfigRecord();
  ~CVSysConfigRecord();
  CVSysConfigRecord(const CVSysConfigRecord&) = delete;
  CVSysConfigRecord& operator=(const CVSysConfigRecord&) = delete;

  // Fills the fields from a binary body of kBodySize bytes.
  void ReadBinary(const unsigned char* body);
  // Takes over a parsed document (the old one is freed).
  void SetDocument(cJSON* document);
  cJSON* GetDocument() const { return m_pDocument; }

  // The document as compact JSON into the record's path; 1 when every byte
  // was written.
  int Save();
  // Empties the document, writes the old defaults as settings, saves.
  int WriteDefaultsAndSave();
  int GetExitStatus();
  int SetExitStatus(int value);
  // Bits 0-2 are the city flags; bits 3-6 have setters, 4-6 getters.
  int GetExitStatusBit(int bit);
  int SetExitStatusBit(int bit, bool on);
  int SetMapStatus(int x, int y, float level, float rotation, float overlook, int mapMode);
  int GetMapStatus(int* x, int* y, float* level, float* rotation, float* overlook, int* mapMode);
  int SetCity(int cityId, bool flag0, bool flag1, bool flag2, const CVString& name);
  // Name in code page 0 into name (size bytes). 1 when copied, the name's
  // length when it does not fit, 0 without a name.
  int GetCurrentCity(int* cityId, int* flag0, int* flag1, int* flag2, char* name, int size);
  // Document members by name; 0 when absent. The 64-bit getter gives the
  // bits of the number's double.
  uint32_t GetUIntValue(const char* name);
  int GetIntValue(const char* name);
  float GetFloatValue(const char* name);
  int16_t GetShortValue(const char* name);
  int GetStringValue(const char* name, CVString& out);
  int64_t GetInt64Value(const char* name);
  int SetIntValue(const char* name, int value);
  int SetUIntValue(const char* name, uint32_t value);
  int SetShortValue(const char* name, int16_t value);
  int SetFloatValue(const char* name, float value);
  int SetDoubleValue(const char* name, double value);
  int SetStringValue(const char* name, const CVString& value);
  // Named settings.
  int SetFlaxNoWifi(uint32_t v) { return SetUIntValue("flaxnowifi", v); }
  uint32_t GetFlaxNoWifi() { return DocUInt("flaxnowifi", 0); }
  int SetHotKeyOpen(int v) { return SetIntValue("hotkeyopen", v); }
  int GetHotKeyOpen() { return DocInt("hotkeyopen", 0); }
  int SetHotKeyPos(int pos, int closePos);
  void GetHotKeyPos(int* pos, int* closePos);
  int SetComVersion(int max, int mid, int min);
  void GetComVersion(int* max, int* mid, int* min);
  int SetTrafficOpen(int v) { return SetIntValue("trafficopen", v); }
  int GetTrafficOpen() { return DocInt("trafficopen", 0); }
  int SetFlsOpen(int v) { return SetIntValue("flsopen", v); }
  int GetFlsOpen() { return DocInt("flsopen", 1); }
  int SetFavOpen(int v) { return SetIntValue("favopen", v); }
  int GetFavOpen() { return DocInt("favopen", 1); }
  int SetAlBright(int v) { return SetIntValue("albright", v); }
  int GetAlBright() { return DocInt("albright", 0); }
  int SetCacheAutoUpdate(int v) { return SetIntValue("cacheautoupdate", v); }
  int GetCacheAutoUpdate() { return DocInt("cacheautoupdate", 0); }
  int SetFlax(uint32_t sent, uint32_t received);
  void GetFlax(uint32_t* sent, uint32_t* received);
  int SetFlaxSave(uint32_t v) { return SetUIntValue("flaxsave", v); }
  uint32_t GetFlaxSave() { return DocUInt("flaxsave", 0); }
  int SetLocationType(int v) { return SetIntValue("locationType", v); }
  int GetLocationType() { return DocInt("locationType", 2); }
  int SetComNum(int comNum, int bund);
  void GetComNum(int* comNum, int* bund);
  int SetCostAlert(int v) { return SetIntValue("costalert", v); }
  int SetCostAlert() { return SetIntValue("costalert", 1); }
  int SetSatefficOpen(int v) { return SetIntValue("satefficopen", v); }
  int GetSatefficOpen() { return DocInt("satefficopen", 0); }
  int SetLastDelSateTime(uint32_t v) { return SetUIntValue("lastdelsatetime", v); }
  uint32_t GetLastDelSateTime() { return DocUInt("lastdelsatetime", 0); }

  int locationType = 2, comNum = 1, bund = 4800, x = 0, y = 0, level = 0, rotation = 0, overlook = 0;
  int floataccuracy = 1000, mapmode = 0, cityid = 131;
  uint32_t flaxsend = 0, flaxrecv = 0, flaxsave = 0, flaxnowifi = 0, month = 0;
  int firststart = 0, appupdate = 0;
  char verno[kVernoWidth] = {};
  int comvermax = 5, comvermid = 3, comvermin = 0, trafficopen = 0, flsopen = 1, favopen = 1;
  int hotkeyopen = 0, hotkeypos = 0, hotkeyclspos = 0, albright = 0;
  int unused132 = 0, unused136 = 0, exitstatus = 0, unused144 = 1, unused148 = 0;
  char cityname[kCityNameWidth] = {};

  CVString m_strPath;
  CVSysConfig* m_pOwner = nullptr;

 private:
  int DocInt(const char* name, int fallback);
  uint32_t DocUInt(const char* name, uint32_t fallback);
  double DocNumber(const char* name, double fallback, bool* present = nullptr);
  cJSON* m_pDocument = nullptr;
};

class CVSysConfig : public CVSharedComponent<CVSysConfig, IVSysConfigInterface> {
 public:
  CVSysConfig();
  ~CVSysConfig() override;
  static const char* InterfaceName() { return kSysConfigInterface; }
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out) {
    return CreateFunc(interfaceName, out);
  }
  // The living instance, null when there is none.
  static CVSysConfig* GetInstance() { return CVSharedInstance<CVSysConfig>::Current(); }

  int Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit, int fileLimit,
           int option, const CVString& oldConfigPath) override;
  int SetInt(const CVString& key, int32_t value) override;
  int SetUInt(const CVString& key, uint32_t value) override;
  int SetString(const CVString& key, const CVString& value) override;
  int SetShort(const CVString& key, int16_t value) override;
  int SetFloat(const CVString& key, float value) override;
  int SetDouble(const CVString& key, double value) override;
  int SetData(const CVString& key, const void* data, int length) override;
  int GetInt(const CVString& key, int32_t* out) override;
  int GetUInt(const CVString& key, uint32_t* out) override;
  int GetString(const CVString& key, CVString& out) override;
  int GetShort(const CVString& key, int16_t* out) override;
  int GetFloat(const CVString& key, float* out) override;
  int GetDouble(const CVString& key, double* out) override;
  int GetData(const CVString& key, void** out, int* length) override;
  int LoadDefaults() override;
  int Commit() override;
  int SetInt64(const CVString& key, int64_t value);

  // The old configuration file: imported once, then deleted. 1 when it was
  // imported.
  int ImportFile(const CVString& path);
  void ImportRecord(const CVSysConfigRecord& record);
  void ImportJson(const cJSON* root);

 private:
  template <class Put>
  int Set(const CVString& key, Put&& put);
  IVDataStorageInterface* m_pStorage = nullptr;
  _zenmo_vi::CVMutex m_lock;
};

// Code page 0 text of at most width bytes (it may lack its zero byte).
CVString SysConfigTextFromCp0(const char* bytes, int width);
// JSON numbers toward zero, held within the type's range (NaN gives 0; a
// negative number read as unsigned wraps as its int does).
int SysConfigJsonInt(double v);
uint32_t SysConfigJsonUInt(double v);
// The text in code page 0, without a terminator.
std::string SysConfigTextToCp0(const CVString& text);

}  // namespace _zenmo_framework
