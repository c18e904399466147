/*
 * Reads and writes the settings of an old configuration, held either as plain fields filled from a
 * binary body or as a parsed JSON document. Reads and writes take different paths: getters look in
 * the document and fall back to a default, while setters pass the value to the owning CVSysConfig
 * and leave the document alone. Only the exit status and the map centre are also changed in the
 * document, so a value set through another setter is not seen by its getter here. The record needs
 * m_pOwner for its setters to work, and a document and m_strPath for saving.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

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

namespace {

// Assembles the number byte by byte, so neither the host's byte order nor the alignment of p
// matters. Each byte is widened to unsigned first, which keeps the shift by 24 from overflowing a
// signed int. Bytes C0 12 00 00 give 0x12C0, which is 4800.
int32_t RecordLe32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
// Four bytes of text plus the terminator, five in all; the copies below take either 4 or 5 of them
// depending on whether the target is already zeroed.
const char kRecordDefaultCityName[] = "\xB1\xB1\xBE\xA9";  // 北京 in code page 0
constexpr int kRecordDefaultCenterX = 11754962;
constexpr int kRecordDefaultCenterY = 4638515;

}  // namespace

// Copies the text without its terminator, because the member initialiser has already zeroed the
// rest of cityname.
CVSysConfigRecord::CVSysConfigRecord() { std::memcpy(cityname, kRecordDefaultCityName, 4); }

// The record owns its document, which is why copying is deleted in the class: two records would
// free the same tree.
CVSysConfigRecord::~CVSysConfigRecord() { cJSON_Delete(m_pDocument); }

void CVSysConfigRecord::SetDocument(cJSON* document) {
  // Without this check, setting the current document again would free the tree and then keep a
  // dangling pointer to it.
  if (document == m_pDocument) return;
  cJSON_Delete(m_pDocument);
  m_pDocument = document;
}

// The order of the pointers in these tables is the file layout, so reordering them changes what is
// read. The offsets run 0-43 for eleven ints, 44-63 for five unsigned values, 64 and 68 for two
// ints, 72-91 for verno, 92-151 for fifteen ints and 152-251 for cityname, which adds up to
// kBodySize. The length is not checked here, so the caller must supply all 252 bytes. The document
// is not touched.
void CVSysConfigRecord::ReadBinary(const unsigned char* b) {
  int* ints[] = {&locationType, &comNum, &bund, &x, &y, &level, &rotation, &overlook, &floataccuracy, &mapmode, &cityid};
  for (int i = 0; i < 11; ++i) *ints[i] = RecordLe32(b + 4 * i);
  uint32_t* uints[] = {&flaxsend, &flaxrecv, &flaxsave, &flaxnowifi, &month};
  for (int i = 0; i < 5; ++i) *uints[i] = static_cast<uint32_t>(RecordLe32(b + 44 + 4 * i));
  firststart = RecordLe32(b + 64);
  appupdate = RecordLe32(b + 68);
  // The full width is copied, so a text of 20 bytes leaves verno without a terminator; read it
  // with its width as the bound. The same holds for cityname and its 100 bytes.
  std::memcpy(verno, b + 72, kVernoWidth);
  int* rest[] = {&comvermax, &comvermid, &comvermin, &trafficopen, &flsopen,  &favopen,  &hotkeyopen,
                 &hotkeypos, &hotkeyclspos, &albright, &unused132,  &unused136, &exitstatus, &unused144, &unused148};
  for (int i = 0; i < 15; ++i) *rest[i] = RecordLe32(b + 92 + 4 * i);
  std::memcpy(cityname, b + 152, kCityNameWidth);
}

// Only a member of number type counts: a missing document, a missing member or a text such as "5"
// all give the fallback. The present flag tells a stored value from a fallback that happens to be
// equal.
double CVSysConfigRecord::DocNumber(const char* name, double fallback, bool* present) {
  const cJSON* item = m_pDocument ? cJSON_GetObjectItem(m_pDocument, name) : nullptr;
  const bool ok = item && item->type == cJSON_Number;
  if (present) *present = ok;
  return ok ? item->valuedouble : fallback;
}
// The fallback travels as a double, which holds every 32-bit integer exactly, so it comes back
// unchanged.
int CVSysConfigRecord::DocInt(const char* name, int fallback) { return SysConfigJsonInt(DocNumber(name, fallback)); }
uint32_t CVSysConfigRecord::DocUInt(const char* name, uint32_t fallback) {
  return SysConfigJsonUInt(DocNumber(name, fallback));
}

int CVSysConfigRecord::Save() {
  if (!m_pDocument) return 0;
  char* text = cJSON_PrintUnformatted(m_pDocument);
  if (!text) return 0;
  // The terminator is not counted, so the file holds the bare JSON text.
  const unsigned n = static_cast<unsigned>(std::strlen(text));
  CVFile file;
  int ok = 0;
  if (file.Open(m_strPath, CVFile::kReadWrite | CVFile::kCreate)) ok = file.Write(text, n) == n ? 1 : 0;
  file.Close();
  // The printed text belongs to this method and is released on success and on failure alike.
  CVMem::Deallocate(text);
  return ok;
}

// The defaults go to the owner's storage, not into the new document, so Save writes an empty
// object and later getters answer with their own fallbacks. The result is that of Save alone; a
// default that could not be stored does not show in it.
int CVSysConfigRecord::WriteDefaultsAndSave() {
  cJSON* empty = cJSON_CreateObject();
  if (!empty) return 0;
  // From here the record owns the new object, and the previous document has been freed, so
  // pointers into it are no longer valid.
  SetDocument(empty);
  SetIntValue("locationType", 2);
  SetIntValue("comNum", 1);
  SetIntValue("bund", 4800);
  SetIntValue("cityid", 131);
  for (const char* name : {"flaxsend", "flaxrecv", "flaxsave", "flaxnowifi"}) SetIntValue(name, 0);
  SetIntValue("firststart", 1);
  SetIntValue("appupdate", 0);
  char version[32];
  std::snprintf(version, sizeof version, "%d.%d.%d", 5, 3, 0);
  SetStringValue("verno", CVString(version));
  SetIntValue("comvermax", 5);
  SetIntValue("comvermid", 3);
  SetIntValue("comvermin", 0);
  SetIntValue("trafficopen", 0);
  SetIntValue("flsopen", 1);
  SetIntValue("favopen", 1);
  SetIntValue("hotkeyopen", 0);
  SetIntValue("hotkeypos", 0);
  SetIntValue("hotkeyclspos", 0);
  SetIntValue("olmapsdcard", 1);
  SetIntValue("albright", 0);
  // 88 is 64 + 16 + 8: bits 3, 4 and 6 are set and the city flags in bits 0-2 are clear.
  SetIntValue("exitstatus", 88);
  SetStringValue("cityname", SysConfigTextFromCp0(kRecordDefaultCityName, 4));
  SetIntValue("rotation", 0);
  SetIntValue("overlook", 0);
  return Save();
}

int CVSysConfigRecord::GetExitStatus() { return DocInt("exitstatus", 0); }
// Writes the value twice, to the document and to the owner's storage. A member that exists but is
// not a number is left as it is, and then only the storage changes. The result reports the storage
// write.
int CVSysConfigRecord::SetExitStatus(int value) {
  // The document follows, so that bits set one after another add up.
  if (m_pDocument) {
    cJSON* item = cJSON_GetObjectItem(m_pDocument, "exitstatus");
    if (item && item->type == cJSON_Number) {
      // Both number fields are kept in step; the getters of this class read valuedouble.
      item->valuedouble = value;
      item->valueint = value;
    } else if (!item) {
      if (cJSON* n = cJSON_CreateNumber(value)) cJSON_AddItemToObject(m_pDocument, "exitstatus", n);
    }
  }
  return SetIntValue("exitstatus", value);
}

int CVSysConfigRecord::GetExitStatusBit(int bit) {
  // Bit 3 can be set but reads as 0 here, even with a status of 88, where it is set.
  if (bit < 0 || bit > 6 || bit == 3) return 0;
  return (GetExitStatus() >> bit) & 1;
}

// Reads the whole status, changes one bit and writes it back: from 88, switching bit 0 on gives 89
// and switching bit 3 off gives 80. A bit that already has the wanted state counts as success
// without a write. Successive changes add up only through the document, since without one the
// status reads as 0 each time.
int CVSysConfigRecord::SetExitStatusBit(int bit, bool on) {
  if (bit < 0 || bit > 6) return 0;
  const int value = GetExitStatus();
  const bool now = ((value >> bit) & 1) != 0;
  if (now == on) return 1;
  return SetExitStatus(on ? (value | (1 << bit)) : (value & ~(1 << bit)));
}

// The centre is stored only in the document, as a nested object, and reaches the file with the
// next Save; the other values go to the owner's storage. Without a document nothing is written.
int CVSysConfigRecord::SetMapStatus(int cx, int cy, float lvl, float rot, float look, int mode) {
  if (!m_pDocument) return 0;
  cJSON* center = cJSON_GetObjectItem(m_pDocument, "center");
  if (!center || center->type != cJSON_Object) {
    center = cJSON_CreateObject();
    if (!center) return 0;
    // The document takes ownership of the new object, and the pointer stays usable for the members
    // added below.
    cJSON_AddItemToObject(m_pDocument, "center", center);
  }
  const int coords[2] = {cx, cy};
  const char* names[2] = {"x", "y"};
  for (int i = 0; i < 2; ++i) {
    cJSON* member = cJSON_GetObjectItem(center, names[i]);
    if (member && member->type == cJSON_Number) {
      member->valuedouble = coords[i];
      member->valueint = coords[i];
    } else if (cJSON* n = cJSON_CreateNumber(coords[i])) {
      cJSON_AddItemToObject(center, names[i], n);
    }
  }
  // Level, angles and mode are stored multiplied by the document's accuracy, 1000 by default, and
  // GetMapStatus divides by the same number. A level of 12.5 becomes 12500 and a mode of 2 becomes
  // 2000. The two methods must keep using the same factor.
  const float a = static_cast<float>(DocInt("floataccuracy", 1000));
  SetFloatValue("level", a * lvl);
  SetFloatValue("rotation", a * rot);
  SetFloatValue("overlook", a * look);
  return SetIntValue("mapmode", SysConfigJsonInt(static_cast<double>(mode) * a));
}

int CVSysConfigRecord::GetMapStatus(int* cx, int* cy, float* lvl, float* rot, float* look, int* mode) {
  // Each coordinate falls back by itself: with only x in the document, y still gets its default.
  int px = kRecordDefaultCenterX, py = kRecordDefaultCenterY;
  const cJSON* center = m_pDocument ? cJSON_GetObjectItem(m_pDocument, "center") : nullptr;
  if (center && center->type == cJSON_Object) {
    const cJSON* mx = cJSON_GetObjectItem(center, "x");
    const cJSON* my = cJSON_GetObjectItem(center, "y");
    if (mx && mx->type == cJSON_Number) px = SysConfigJsonInt(mx->valuedouble);
    if (my && my->type == cJSON_Number) py = SysConfigJsonInt(my->valuedouble);
  }
  const int a = DocInt("floataccuracy", 1000);
  // The fallback is in scaled form: 4000 with the default accuracy of 1000 is level 4.
  const float l = static_cast<float>(DocInt("level", 4000));
  const float r = static_cast<float>(DocInt("rotation", 0));
  const float o = static_cast<float>(DocInt("overlook", 0));
  const int m = DocInt("mapmode", 0);
  if (cx) *cx = px;
  if (cy) *cy = py;
  const float af = static_cast<float>(a);
  if (lvl) *lvl = a == 0 ? 0.0f : l / af;
  if (rot) *rot = a == 0 ? 0.0f : r / af;
  if (look) *look = a == 0 ? 0.0f : o / af;
  // -1 would overflow the division of the smallest mode.
  if (mode) *mode = a == 0 ? 0 : (a == -1 ? -m : m / a);
  return 1;
}

// The three flags share one status number, so they are set in turn, each building on the document
// value the previous one left. A name of 100 bytes or more in code page 0 would not fit the old
// field with its terminator; it is skipped, and the result is still 1.
int CVSysConfigRecord::SetCity(int cityId, bool flag0, bool flag1, bool flag2, const CVString& name) {
  SetIntValue("cityid", cityId);
  SetExitStatusBit(0, flag0);
  SetExitStatusBit(1, flag1);
  SetExitStatusBit(2, flag2);
  if (SysConfigTextToCp0(name).size() < kCityNameWidth) SetStringValue("cityname", name);
  return 1;
}

int CVSysConfigRecord::GetCurrentCity(int* cityId, int* flag0, int* flag1, int* flag2, char* name, int size) {
  const int id = DocInt("cityid", 131);
  // A city id of zero or less means no usable city: the default city is given with all flags on.
  // Its name is copied only when the buffer has room for 5 bytes, and the result is 1 either way.
  if (id <= 0) {
    if (cityId) *cityId = 131;
    if (flag0) *flag0 = 1;
    if (flag1) *flag1 = 1;
    if (flag2) *flag2 = 1;
    if (name && size > 4) std::memcpy(name, kRecordDefaultCityName, 5);
    return 1;
  }
  if (cityId) *cityId = id;
  const int status = GetExitStatus();
  if (flag0) *flag0 = status & 1;
  if (flag1) *flag1 = (status >> 1) & 1;
  if (flag2) *flag2 = (status >> 2) & 1;
  const cJSON* text = m_pDocument ? cJSON_GetObjectItem(m_pDocument, "cityname") : nullptr;
  if (!text || text->type != cJSON_String || !text->valuestring) return 0;
  const int n = static_cast<int>(std::strlen(text->valuestring));
  // The id and flags are already filled in at this point, even when the name is missing or too
  // long. A null name lets the caller ask for the length first; the buffer then needs one byte
  // more than that.
  if (!name || n >= size) return n;
  std::memcpy(name, text->valuestring, static_cast<size_t>(n) + 1);
  return 1;
}

uint32_t CVSysConfigRecord::GetUIntValue(const char* name) { return DocUInt(name, 0); }
int CVSysConfigRecord::GetIntValue(const char* name) { return DocInt(name, 0); }
// Goes through DocInt, so the fraction is dropped: 2.7 reads as 2.0.
float CVSysConfigRecord::GetFloatValue(const char* name) { return static_cast<float>(DocInt(name, 0)); }
// Keeps the low 16 bits, so 70000 reads as 4464.
int16_t CVSysConfigRecord::GetShortValue(const char* name) { return static_cast<int16_t>(DocInt(name, 0)); }
int64_t CVSysConfigRecord::GetInt64Value(const char* name) {
  const double v = DocNumber(name, 0);
  int64_t bits = 0;
  // Copies the representation rather than converting the value: a stored 1 gives
  // 0x3FF0000000000000. An absent member gives 0.0, whose bits are all zero.
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
int CVSysConfigRecord::GetStringValue(const char* name, CVString& out) {
  const cJSON* item = m_pDocument ? cJSON_GetObjectItem(m_pDocument, name) : nullptr;
  // On failure out keeps its previous content.
  if (!item || item->type != cJSON_String || !item->valuestring) return 0;
  out = SysConfigTextFromCp0(item->valuestring, static_cast<int>(std::strlen(item->valuestring)));
  return 1;
}

// This and the setters below hand the value to the owner and answer 0 when there is none.
int CVSysConfigRecord::SetIntValue(const char* name, int v) { return m_pOwner ? m_pOwner->SetInt(name, v) : 0; }
int CVSysConfigRecord::SetUIntValue(const char* name, uint32_t v) { return m_pOwner ? m_pOwner->SetUInt(name, v) : 0; }
int CVSysConfigRecord::SetShortValue(const char* name, int16_t v) { return m_pOwner ? m_pOwner->SetShort(name, v) : 0; }
int CVSysConfigRecord::SetFloatValue(const char* name, float v) { return m_pOwner ? m_pOwner->SetFloat(name, v) : 0; }
int CVSysConfigRecord::SetDoubleValue(const char* name, double v) {
  return m_pOwner ? m_pOwner->SetDouble(name, v) : 0;
}
int CVSysConfigRecord::SetStringValue(const char* name, const CVString& v) {
  return m_pOwner ? m_pOwner->SetString(name, v) : 0;
}

int CVSysConfigRecord::SetHotKeyPos(int pos, int closePos) {
  // The single & makes both writes happen even when one fails, which && would not; the result is 1
  // only when both gave 1. The other grouped setters below rely on the same rule.
  return SetIntValue("hotkeypos", pos) & SetIntValue("hotkeyclspos", closePos);
}
void CVSysConfigRecord::GetHotKeyPos(int* pos, int* closePos) {
  if (pos) *pos = DocInt("hotkeypos", 0);
  if (closePos) *closePos = DocInt("hotkeyclspos", 0);
}
int CVSysConfigRecord::SetComVersion(int max, int mid, int min) {
  return SetIntValue("comvermax", max) & SetIntValue("comvermid", mid) & SetIntValue("comvermin", min);
}
void CVSysConfigRecord::GetComVersion(int* max, int* mid, int* min) {
  // These fallbacks repeat the field defaults in the class and the values in WriteDefaultsAndSave;
  // change them together.
  if (max) *max = DocInt("comvermax", 5);
  if (mid) *mid = DocInt("comvermid", 3);
  if (min) *min = DocInt("comvermin", 0);
}
int CVSysConfigRecord::SetFlax(uint32_t sent, uint32_t received) {
  return SetUIntValue("flaxsend", sent) & SetUIntValue("flaxrecv", received);
}
void CVSysConfigRecord::GetFlax(uint32_t* sent, uint32_t* received) {
  if (sent) *sent = DocUInt("flaxsend", 0);
  if (received) *received = DocUInt("flaxrecv", 0);
}
int CVSysConfigRecord::SetComNum(int number, int rate) {
  return SetIntValue("comNum", number) & SetIntValue("bund", rate);
}
void CVSysConfigRecord::GetComNum(int* number, int* rate) {
  if (number) *number = DocInt("comNum", 1);
  if (rate) *rate = DocInt("bund", 4800);
}

}  // namespace _zenmo_framework
