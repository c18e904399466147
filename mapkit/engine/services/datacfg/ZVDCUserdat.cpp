/*
 * Keeps the list of offline city packages in DVUserdat.cfg, a JSON array with one object per city.
 * Each record holds a local half, the state on this device, and a server half, the state on offer;
 * comparing their versions decides whether an update is due. Load first carries over a list left
 * in the older folder, then reads the file, and falls back to rebuilding the list from the .dat
 * packages when the file gives no record. Removing and pausing change the array in memory and then
 * call Save, which rewrites the whole file. Records also build their own download missions and
 * turn mission progress into a percentage. No method here locks m_mutex, so threads that share one
 * list have to do their own locking.
 */
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVLog;

namespace {

using IntField = int CZVDCUserdatElement::*;
using TextField = CVString CZVDCUserdatElement::*;

// One key of a half: the key less its "l"/"s" prefix, the field, and whether
// each half requires it or reads it at all.
struct HalfKey {
  const char* rest;
  // Exactly one of num and text is set in a table row; ReadHalf picks the integer or the text
  // reader by testing num for null.
  IntField num;
  TextField text;
  bool localRequired;
  bool serverRequired;
  // When this is false the key is skipped in the server half, even if the file holds it.
  bool serverRead;
};

using E = CZVDCUserdatElement;
// Rows are joined with the half's letter, so "patchs" is read as "lpatchs" and "spatchs". A
// missing optional key does not reject the record. The download counters "curs" and "scurs", the
// "su" flag and "gdir" are taken from the local half alone, although AppendHalf writes the three
// numbers for both halves.
const HalfKey kReadKeys[] = {
    {"i", &E::m_nCityId, nullptr, true, true, true},
    {"control", &E::m_nControl, nullptr, false, false, true},
    {"force", &E::m_nForce, nullptr, false, false, true},
    {"note", &E::m_nNote, nullptr, false, false, true},
    {"n", nullptr, &E::m_strName, true, true, true},
    {"p", nullptr, &E::m_strPinyin, true, true, true},
    {"h", nullptr, &E::m_strHead, true, true, true},
    {"l", &E::m_nLevel, nullptr, true, true, true},
    {"x", &E::m_nX, nullptr, true, true, true},
    {"y", &E::m_nY, nullptr, true, true, true},
    {"v", &E::m_nMapVersion, nullptr, true, true, true},
    {"s", &E::m_nMapSize, nullptr, true, true, true},
    {"patchs", &E::m_nMapDownloadSize, nullptr, false, false, true},
    {"curs", &E::m_nMapDownloaded, nullptr, false, false, false},
    {"r", &E::m_nRatio, nullptr, true, true, true},
    {"u", &E::m_nMapUpdate, nullptr, false, true, true},
    {"d", &E::m_nStatus, nullptr, false, true, true},
    {"dt", &E::m_nDataType, nullptr, false, false, true},
    {"gv", &E::m_nCombinedVersion, nullptr, false, false, true},
    {"gs", &E::m_nCombinedSize, nullptr, false, false, true},
    {"gdir", nullptr, &E::m_strCombinedFolder, false, false, false},
    {"sv", &E::m_nSearchVersion, nullptr, false, false, true},
    {"ss", &E::m_nSearchSize, nullptr, false, false, true},
    {"spatchs", &E::m_nSearchDownloadSize, nullptr, false, false, true},
    {"scurs", &E::m_nSearchDownloaded, nullptr, false, false, false},
    {"su", &E::m_nSearchUpdate, nullptr, false, false, false},
};

// The numbers of a half in the order of the file.
const std::pair<const char*, IntField> kWriteNumbers[] = {
    {"i", &E::m_nCityId},           {"control", &E::m_nControl},
    {"force", &E::m_nForce},        {"note", &E::m_nNote},
    {"patchs", &E::m_nMapDownloadSize}, {"spatchs", &E::m_nSearchDownloadSize},
    {"l", &E::m_nLevel},            {"x", &E::m_nX},
    {"y", &E::m_nY},                {"v", &E::m_nMapVersion},
    {"s", &E::m_nMapSize},          {"dt", &E::m_nDataType},
    {"gv", &E::m_nCombinedVersion}, {"gs", &E::m_nCombinedSize},
    {"r", &E::m_nRatio},            {"u", &E::m_nMapUpdate},
    {"d", &E::m_nStatus},           {"curs", &E::m_nMapDownloaded},
    {"sv", &E::m_nSearchVersion},   {"ss", &E::m_nSearchSize},
    {"scurs", &E::m_nSearchDownloaded}, {"su", &E::m_nSearchUpdate},
};

// Counted in code page 0 bytes before escaping, so the escaped text in the file can be longer.
constexpr size_t kTextCap = 1024;

// A text member: the key, and the code page 0 text cut to 1024 bytes at a
// character boundary, with '"', '\' and control bytes escaped; a byte from
// 0x80 up takes its trail byte along unescaped.
void AppendText(std::string& out, char half, const char* rest, const CVString& value) {
  const std::string raw = CfgToCp0(value);
  size_t end = 0;
  while (end < raw.size()) {
    // The width keeps a two-byte character whole: with 1023 bytes taken and a two-byte character
    // next, 1025 passes the cap and the cut stays at 1023. A lead byte that is the last byte of
    // the text counts as one.
    const size_t width = static_cast<unsigned char>(raw[end]) >= 0x80 && end + 1 < raw.size() ? 2 : 1;
    if (end + width > kTextCap) break;
    end += width;
  }
  out += '"';
  out += half;
  out += rest;
  out += "\":\"";
  CfgAppendJsonText(out, raw, end);
  // The comma can be written unconditionally because the numbers of the half follow the texts.
  out += "\",";
}

// Writes no comma, as the last bound of a record must not have one; callers add it where another
// member follows.
void AppendNumber(std::string& out, char half, const char* rest, int value) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "\"%c%s\":%d", half, rest, value);
  out += buf;
}

void AppendHalf(std::string& out, const CZVDCUserdatElement& e, char half) {
  AppendText(out, half, "n", e.m_strName);
  AppendText(out, half, "p", e.m_strPinyin);
  AppendText(out, half, "h", e.m_strHead);
  // Written for the local half only, which matches the read table, where the server half skips
  // this key.
  if (half == 'l' && !e.m_strCombinedFolder.IsEmpty()) AppendText(out, half, "gdir", e.m_strCombinedFolder);
  for (const auto& [rest, field] : kWriteNumbers) {
    AppendNumber(out, half, rest, e.*field);
    out += ',';
  }
}

// Stops at the first required key that is missing or of the wrong type, leaving the earlier fields
// already filled. A caller has to drop the element on 0.
int ReadHalf(const cJSON* obj, CZVDCUserdatElement& e, char half) {
  for (const HalfKey& k : kReadKeys) {
    if (half == 's' && !k.serverRead) continue;
    const bool required = half == 'l' ? k.localRequired : k.serverRequired;
    // The longest key is a prefix letter plus "control", 8 characters and the terminator, so 16
    // bytes suffice; a longer key in the table must still fit here.
    char key[16];
    std::snprintf(key, sizeof key, "%c%s", half, k.rest);
    const bool found = k.num != nullptr ? CfgInt(obj, key, e.*k.num) : CfgText(obj, key, e.*k.text);
    if (!found && required) return 0;
  }
  return 1;
}

float ClampRatio(float r) {
  if (!(r > 0.0f)) return 0.0f;  // also NaN
  return r > 100.0f ? 100.0f : r;
}

// (numerator / denominator x 100) in single precision; a denominator of 0 or
// less gives 0.
int Ratio(unsigned numerator, int denominator) {
  // The fraction is dropped, not rounded: 2 of 3 gives 66. The clamp runs before the conversion to
  // int, so a very large quotient gives 100 instead of an out-of-range conversion.
  if (denominator <= 0) return 0;
  return static_cast<int>(ClampRatio(static_cast<float>(numerator) / static_cast<float>(denominator) * 100.0f));
}

// Gives an empty string when the conversion yields nothing; EmptyFolderInRoot treats an empty path
// as nothing to do.
std::string Utf8Path(const CVString& path) {
  char buf[4096];
  const int n = CVCMMap::UnicodeToUtf8(path.GetString(), path.GetLength(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Deletes the regular files directly inside folder when its resolved path
// lies inside the resolved root; everything else is logged and kept.
void EmptyFolderInRoot(const std::string& folder, const std::string& root) {
  // Both paths are resolved first, so ".." parts and symbolic links are gone before the prefix is
  // compared. A folder that does not exist fails here and is left without a message.
  char resolvedRoot[PATH_MAX];
  char resolved[PATH_MAX];
  if (folder.empty() || root.empty() || ::realpath(root.c_str(), resolvedRoot) == nullptr ||
      ::realpath(folder.c_str(), resolved) == nullptr) {
    return;
  }
  // The closing slash makes the prefix end at a folder name: with root /data, the path /database/x
  // does not match "/data/". A root of "/" already ends in one and would otherwise become "//".
  const std::string base = std::string(resolvedRoot) == "/" ? "/" : std::string(resolvedRoot) + "/";
  const std::string inside(resolved);
  // The root itself is refused too. For /data the missing slash fails the comparison; for "/" the
  // two strings are equal and the length test catches it.
  if (inside.compare(0, base.size(), base) != 0 || inside.size() <= base.size()) {
    CVLog::LogFormat(CVLog::kLevelConsole, "userdat: not emptying %s outside the data root", resolved);
    return;
  }
  CVArray<CVString> names;
  CVFile::GetDir(CVCMMap::Utf8ToUnicode(inside.data(), static_cast<int>(inside.size())), names);
  for (int i = 0; i < names.GetSize(); ++i) {
    const std::string entry = inside + "/" + Utf8Path(names[i]);
    struct stat st;
    // lstat looks at the entry itself, not at what a link points to, so symbolic links are kept
    // along with subfolders.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(entry.c_str());
    } else {
      CVLog::LogFormat(CVLog::kLevelConsole, "userdat: kept %s (not a regular file)", entry.c_str());
    }
  }
}

// Builds the value byte by byte, so the result does not depend on the host's byte order or on the
// alignment of p.
int32_t ReadLe32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Callers append the name to a folder, so whatever could lead out of that folder is refused:
// separators of either kind, "." and "..". A zero unit is refused because it would end the path
// early. Dots inside a longer name, as in "a..b", pass.
bool ZVDCIsPlainFileName(const CVString& name) {
  const int n = name.GetLength();
  if (n == 0) return false;
  if (name.Compare(".") == 0 || name.Compare("..") == 0) return false;
  for (int i = 0; i < n; ++i) {
    const unsigned short u = name.GetAt(i);
    if (u == '/' || u == '\\' || u == 0) return false;
  }
  return true;
}

// ---- record ----

int CZVDCUserdatRecord::ReadJson(const cJSON* obj) {
  // Both halves and all four bounds are required, while the two format numbers may be absent. On 0
  // the record may be partly filled, and the loaders here discard it.
  if (!CfgIsObject(obj)) return 0;
  if (!ReadHalf(obj, m_local, 'l') || !ReadHalf(obj, m_server, 's')) return 0;
  if (!CfgInt(obj, "bl", m_rcBound.left) || !CfgInt(obj, "bt", m_rcBound.top) ||
      !CfgInt(obj, "br", m_rcBound.right) || !CfgInt(obj, "bb", m_rcBound.bottom)) {
    return 0;
  }
  CfgInt(obj, "fm", m_nFormat);
  CfgInt(obj, "sfm", m_nSearchFormat);
  // The pinyin names files and missions: only a plain file name is taken.
  return ZVDCIsPlainFileName(m_local.m_strPinyin) ? 1 : 0;
}

// Returns the number of bytes appended. A record of another format returns 0 and leaves out
// untouched, which Save uses to skip it.
int CZVDCUserdatRecord::WriteJson(std::string& out) const {
  if (m_nFormat != kUserdatFormat) return 0;
  const size_t start = out.size();
  out += '{';
  AppendHalf(out, m_local, 'l');
  AppendHalf(out, m_server, 's');
  // The bounds reuse the prefix scheme with 'b' as the letter, giving the keys bl, bt, br and bb
  // that ReadJson asks for.
  AppendNumber(out, 'b', "l", m_rcBound.left);
  out += ',';
  AppendNumber(out, 'b', "t", m_rcBound.top);
  out += ',';
  AppendNumber(out, 'b', "r", m_rcBound.right);
  out += ',';
  AppendNumber(out, 'b', "b", m_rcBound.bottom);
  out += " }";
  return static_cast<int>(out.size() - start);
}

// Turns the bytes received by one mission into the city's overall percentage. A combined package
// is measured alone; otherwise map and search data share one percentage, and the part not being
// downloaded is counted from its stored sizes.
void CZVDCUserdatRecord::UpdateProgress(const CZVDBMission& mission, int total) {
  CZVDCUserdatElement& e = m_local;
  if (e.m_nDataType == 1) {
    e.m_nCombinedSize = total;
    e.m_nMapDownloadSize = total;
    e.m_nMapDownloaded = mission.m_nSize;
    e.m_nRatio = Ratio(static_cast<unsigned>(mission.m_nSize), total);
  } else if (mission.m_nType == kMissionOfflineMap) {
    // Equal sizes mean the whole map is being fetched, so the map size follows the total the
    // mission reports. When they differ, the download is smaller or larger than the map and the
    // map size stays.
    if (e.m_nMapDownloadSize == e.m_nMapSize && e.m_nMapSize != total) e.m_nMapSize = total;
    // With no search download recorded, the search data counts in full; otherwise only the bytes
    // received so far count.
    const int s = e.m_nSearchDownloadSize == 0 ? e.m_nSearchSize : e.m_nSearchDownloaded;
    // Map bytes that need no download count as done. With map size 100, download size and total
    // 40, search size 20 with no search download, and 10 bytes received, this is 20 + 10 + 100 -
    // 40 = 90 of 120, or 75 percent. The unsigned arithmetic avoids signed overflow.
    const unsigned num = static_cast<unsigned>(s) + static_cast<unsigned>(mission.m_nSize) +
                         static_cast<unsigned>(e.m_nMapSize) - static_cast<unsigned>(e.m_nMapDownloadSize);
    const int den = static_cast<int>(static_cast<unsigned>(e.m_nMapSize) + static_cast<unsigned>(e.m_nSearchSize));
    e.m_nRatio = Ratio(num, den);
    e.m_nMapDownloaded = mission.m_nSize;
    e.m_nMapDownloadSize = total;
  } else if (mission.m_nType == kMissionOfflineSearch) {
    e.m_nSearchSize = total;
    e.m_nSearchDownloadSize = total;
    e.m_nSearchDownloaded = mission.m_nSize;
    // The map counts as complete here: map size 100 with 25 of 50 search bytes received gives 125
    // of 150, or 83 percent.
    const unsigned num = static_cast<unsigned>(e.m_nMapSize) + static_cast<unsigned>(mission.m_nSize);
    const int den = static_cast<int>(static_cast<unsigned>(e.m_nMapSize) + static_cast<unsigned>(total));
    e.m_nRatio = Ratio(num, den);
  }
  // Ratio already stays within 100; this also caps a stored value when the mission type matched no
  // branch.
  if (e.m_nRatio > 100) e.m_nRatio = 100;
}

// Fills the mission only after the URL was built, so a return of 0 leaves the caller's mission as
// it was.
int CZVDCUserdatRecord::GetMapMission(CZVDBMission& mission, int format, int kind) const {
  if (format != kUserdatFormat || kind != 1 || !ZVDCIsPlainFileName(m_local.m_strPinyin)) return 0;
  const bool combined = m_local.m_nDataType == 1;
  const int l = combined ? m_local.m_nCombinedVersion : m_local.m_nMapVersion;
  const int r = combined ? m_server.m_nCombinedVersion : m_server.m_nMapVersion;
  // Zero as the starting version stands for having no older version to build on. Local 3 and
  // server 5 ask for 3 to 5; local 0, or equal versions such as 5 and 5, ask from 0.
  const int from = l != r && l != 0 ? l : 0;
  CZVDBUrl url;
  CVString text;
  if (!url.GetOfflineMapUrl(text, CfgDecimal(m_local.m_nCityId), CfgDecimal(from), CfgDecimal(r),
                            m_local.m_nDataType)) {
    return 0;
  }
  mission.m_nType = kMissionOfflineMap;
  mission.m_strUrl = text;
  mission.m_strName = m_local.m_strPinyin;
  return 1;
}

int CZVDCUserdatRecord::GetSearchMission(CZVDBMission& mission) const {
  // Records of data type 1 get no search mission; GetMapMission serves them with the combined
  // versions instead.
  if (m_local.m_nDataType == 1 || !ZVDCIsPlainFileName(m_local.m_strPinyin)) return 0;
  CZVDBUrl url;
  CVString text;
  if (!url.GetOfflineSearchUrl(text, CfgDecimal(m_local.m_nCityId), CfgDecimal(m_server.m_nSearchVersion))) {
    return 0;
  }
  mission.m_nType = kMissionOfflineSearch;
  mission.m_strUrl = text;
  mission.m_strName = m_local.m_strPinyin;
  return 1;
}

// Must run after either half's versions change, since GetUpdateSize and GetMapUpdateMission rely
// on the flags set here. Versions are tested for difference, not order, so a lower server version
// also raises a flag.
int CZVDCUserdatRecord::RefreshState() {
  if (m_nFormat != kUserdatFormat) return 0;
  if (m_local.m_nStatus == 4) m_local.m_nRatio = 100;
  m_local.m_nMapUpdate = m_local.m_nMapVersion != m_server.m_nMapVersion ? 1 : 0;
  m_local.m_nSearchUpdate = m_local.m_nSearchVersion != m_server.m_nSearchVersion ? 1 : 0;
  return 1;
}

// Returns 0 when the folder or name cannot be used, and 1 for another format without touching a
// file. The folder must end with a separator because the name is appended to it directly.
int CZVDCUserdatRecord::RemoveFiles(const CVString& folder, int format) const {
  if (folder.IsEmpty() || m_local.m_strPinyin.IsEmpty()) return 0;
  if (format != kUserdatFormat) return 1;
  if (!ZVDCIsPlainFileName(m_local.m_strPinyin)) return 0;
  static const char* const kSuffixes[] = {".zip_seg", ".zip_svc", ".zip", ".dat_seg", ".dat_svc", ".dat"};
  for (const char* suffix : kSuffixes) {
    CVString path(folder);
    path += m_local.m_strPinyin;
    path += suffix;
    CVFile::Remove(path.GetString());
  }
  // The data root is whatever precedes the first "vmp" in the folder: /a/vmp/ gives /a/, and city
  // 5 then has its extra files in /a/offline/5/. Without such a prefix only the package files are
  // removed.
  const int vmp = folder.Find("vmp");
  if (vmp <= 0) return 1;
  const std::string root = Utf8Path(folder.Left(vmp));
  std::string offline = root;
  if (offline.back() != '/') offline += '/';
  offline += "offline/" + std::to_string(m_local.m_nCityId) + "/";
  EmptyFolderInRoot(offline, root);
  // This folder is read from the list file, so it goes through the same check against the root
  // before anything in it is deleted.
  if (!m_local.m_strCombinedFolder.IsEmpty()) EmptyFolderInRoot(Utf8Path(m_local.m_strCombinedFolder), root);
  return 1;
}

// A download size of -1 means that no separate update size applies: the record is combined, or
// neither update flag is set.
void CZVDCUserdatRecord::GetUpdateSize(int& total, int& downloadSize) const {
  if (m_local.m_nDataType == 1) {
    total = m_local.m_nCombinedSize;
    downloadSize = -1;
    return;
  }
  total = static_cast<int>(static_cast<unsigned>(m_local.m_nMapSize) + static_cast<unsigned>(m_local.m_nSearchSize));
  if (!m_local.m_nSearchUpdate && !m_local.m_nMapUpdate) {
    downloadSize = -1;
    return;
  }
  // Search data counts with its full size, the map with its download size. Map 100, map download
  // 40 and search 20 with both flags set give a total of 120 and a download of 60.
  unsigned sum = 0;
  if (m_local.m_nSearchUpdate) sum += static_cast<unsigned>(m_local.m_nSearchSize);
  if (m_local.m_nMapUpdate) sum += static_cast<unsigned>(m_local.m_nMapDownloadSize);
  downloadSize = static_cast<int>(sum);
}

int CZVDCUserdatRecord::GetMapUpdateMission(CVArray<CZVDBMission>& missions) const {
  if (m_nFormat != kUserdatFormat || !ZVDCIsPlainFileName(m_local.m_strPinyin)) return 0;
  // Relies on the stored update flag where GetMapMission compares the versions itself, so
  // RefreshState has to have run. Without the flag the request starts from 0.
  const int from = m_local.m_nMapUpdate ? m_local.m_nMapVersion : 0;
  CZVDBUrl url;
  CZVDBMission mission;
  if (!url.GetOfflineMapUrl(mission.m_strUrl, CfgDecimal(m_local.m_nCityId), CfgDecimal(from),
                            CfgDecimal(m_server.m_nMapVersion), m_local.m_nDataType)) {
    return 0;
  }
  mission.m_nType = kMissionOfflineMap;
  mission.m_strName = m_local.m_strPinyin;
  missions.Add(mission);
  return 1;
}

// ---- holder ----

CZVDCUserdat::CZVDCUserdat() { m_mutex.Create(); }

CZVDCUserdat::~CZVDCUserdat() { m_arrRecords.SetSize(0); }

// Builds the complete text before the file is replaced, so running out of memory returns 0 with
// the old file still in place.
int CZVDCUserdat::Save() {
  if (m_strFolder.IsEmpty()) return 0;
  std::string text;
  try {
    // The 6 extra bytes are the brackets and their two line breaks; 1024 per record is an
    // estimate, and the string grows if it falls short.
    text.reserve(static_cast<size_t>(m_arrRecords.GetSize()) * 1024 + 6);
    text += "[\r\n";
    bool first = true;
    for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
      std::string record;
      if (m_arrRecords[i].WriteJson(record) == 0) continue;  // other formats are left out
      // The separator goes before a record, not after it, so records that were left out cause no
      // stray comma.
      if (!first) text += ",\r\n";
      text += record;
      first = false;
    }
    if (!first) text += "\r\n";
    text += ']';
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return CfgWriteReplace(CfgPath(m_strFolder, "DVUserdat", ".cfg"), text);
}

int CZVDCUserdat::Load(const CVString& vmpFolder, const CVString& cfgFolder) {
  if (vmpFolder.IsEmpty() || cfgFolder.IsEmpty()) return 0;
  // Cuts the last two characters, one single-letter folder and its slash: /a/vmp/h/ becomes
  // /a/vmp/. The list and the packages live in that parent.
  m_strFolder = vmpFolder.Left(vmpFolder.GetLength() >= 2 ? vmpFolder.GetLength() - 2 : 0);
  // Has to come before the read, because it may create the very file that is read next. Records it
  // leaves in the array are cleared and read back from that file.
  MoveFromOldFolder(vmpFolder);
  m_arrRecords.SetSize(0);
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "DVUserdat", ".cfg"), false, doc);
  // Stops here rather than rebuilding, because a rebuild deletes the list file, which may be
  // perfectly good.
  if (r == kCfgNoMemory) return 0;
  if (r != kCfgParsed || doc.get()->child == nullptr) return RebuildFromPackages(cfgFolder);
  CVArray<CVString> packages;
  CVFile::GetDirFiles(m_strFolder, CVString(".dat"), packages);
  VArrayReserve(m_arrRecords, _zenmo_vi::cJSON_GetArraySize(doc.get()));
  for (const cJSON* item = doc.get()->child; item != nullptr; item = item->next) {
    CZVDCUserdatRecord record;
    if (!record.ReadJson(item)) continue;
    // Status 4 claims a finished package, so its .dat must be in the folder or the record is
    // dropped. Records with another status stay without one.
    if (record.m_local.m_nStatus == 4) {
      CVString wanted(record.m_local.m_strPinyin);
      wanted += ".dat";
      bool present = false;
      for (int i = 0; i < packages.GetSize() && !present; ++i) present = packages[i].Compare(wanted) == 0;
      if (!present) continue;
    }
    m_arrRecords.Add(record);
  }
  // Saved, a list with no record is the empty list, which the next start
  // rebuilds from the packages: rebuild now, so both starts see the same.
  if (m_arrRecords.GetSize() == 0) return RebuildFromPackages(cfgFolder);
  // Writing back removes the records rejected above from the file as well.
  return Save();
}

void CZVDCUserdat::MoveFromOldFolder(const CVString& oldFolder) {
  // An existing list in the new folder wins; the old one is then neither read nor deleted.
  if (CfgExists(CfgPath(m_strFolder, "DVUserdat", ".cfg"))) return;
  const CVString oldFile = CfgPath(oldFolder, "DVUserdat", ".cfg");
  if (!CfgExists(oldFile)) return;
  CfgJson doc;
  const int r = CfgReadJson(oldFile, false, doc);
  // After a memory failure the old list is kept, so a later start can try again. One that was read
  // but holds nothing usable is deleted below.
  if (r == kCfgMissing || r == kCfgNoMemory) return;
  if (r != kCfgParsed || doc.get()->child == nullptr) {
    CfgRemove(oldFile);
    return;
  }
  VArrayReserve(m_arrRecords, _zenmo_vi::cJSON_GetArraySize(doc.get()));
  for (const cJSON* item = doc.get()->child; item != nullptr; item = item->next) {
    CZVDCUserdatRecord record;  // each item starts empty
    if (!record.ReadJson(item)) continue;
    // The old packages are deleted below, so the versions are reset: with a local version of 0,
    // GetMapMission asks for the map from version 0. The status is no longer 4, which lets Load
    // keep the record without a .dat file.
    record.m_local.m_nStatus = 9;
    record.m_local.m_nMapVersion = 0;
    record.m_server.m_nMapVersion = 0;
    record.m_local.m_nCombinedVersion = 0;
    record.m_server.m_nCombinedVersion = 0;
    for (const char* suffix : {".dat", ".dat_svc", ".dat_seg"}) {
      CVString path(oldFolder);
      path += record.m_local.m_strPinyin;
      path += suffix;
      CVFile::Remove(path.GetString());
    }
    m_arrRecords.Add(record);
  }
  CfgRemove(oldFile);
  Save();
}

// MD5 as 32 lowercase hex digits over the package without its first 32 bytes, which hold the
// expected digest itself. An empty string reports a file that is too short or could not be read in
// full.
std::string ZVDCPackageDigest(const CVString& path) {
  CVFile file;
  if (!file.Open(path, CVFile::kRead)) return std::string();
  // The length is widened through unsigned so that a size above the signed 32-bit range does not
  // turn negative.
  const long long size = static_cast<unsigned>(file.GetLength());
  if (size < 32) return std::string();
  const long long body = size - 32;
  constexpr long long kWhole = 1048576;
  constexpr long long kSample = 204800;
  std::string data;
  auto readAt = [&](long long offset, long long count) {
    const size_t at = data.size();
    data.resize(at + static_cast<size_t>(count));
    if (file.Seek(static_cast<int>(offset), CVFile::kSeekBegin) < 0) return false;
    return file.Read(data.data() + at, static_cast<unsigned>(count)) == static_cast<unsigned>(count);
  };
  try {
    // A body of up to 1048576 bytes is hashed whole. One byte more and only three samples of
    // 204800 bytes count, from offset 32, from the middle and from the end, 614400 bytes in all. A
    // change outside the samples does not alter the digest.
    if (body <= kWhole) {
      if (!readAt(32, body)) return std::string();
    } else if (!readAt(32, kSample) || !readAt(size / 2, kSample) || !readAt(size - kSample, kSample)) {
      return std::string();
    }
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  char hex[33] = {};
  unsigned char digest[16];
  _zenmo_vi::MD5::Digest(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(data.size()),
                         digest);
  // Each call writes two digits and a terminator; the last starts at index 30 and ends at 32, the
  // final byte of the buffer.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

// Starts by dropping the list in memory and on disk, so a return of 0 because of no packages or no
// directory leaves no list file. Packages that fail a check are skipped and stay in the folder.
int CZVDCUserdat::RebuildFromPackages(const CVString& cfgFolder) {
  if (cfgFolder.IsEmpty() || m_strFolder.IsEmpty()) return 0;
  m_arrRecords.SetSize(0);
  CfgRemove(CfgPath(m_strFolder, "DVUserdat", ".cfg"));
  CVArray<CVString> packages;
  if (CVFile::GetDirFiles(m_strFolder, CVString(".dat"), packages) == 0) return 0;
  CZVDCDirectory directory;
  if (!directory.Load(cfgFolder)) return 0;
  VArrayReserve(m_arrRecords, packages.GetSize());
  for (int i = 0; i < packages.GetSize(); ++i) {
    CVString path(m_strFolder);
    path += packages[i];
    unsigned char head[256];
    {
      CVFile file;
      if (!file.Open(path, CVFile::kRead) || file.GetLength() < 256) continue;
      if (file.Read(head, sizeof head) != sizeof head) continue;
    }
    // The cheap header test comes before the digest, which may read up to a megabyte.
    if (ReadLe32(head + 56) != kUserdatFormat) continue;
    const std::string digest = ZVDCPackageDigest(path);
    if (digest.empty() || std::memcmp(digest.data(), head, 32) != 0) continue;
    // Held until the end of this pass because city points into the directory's own records.
    CZVDBMutexGuard guard(directory.GetMutex());
    const CZVDCDirectoryRecord* city = directory.FindCity(ReadLe32(head + 52));
    if (city == nullptr || !ZVDCIsPlainFileName(city->m_strPinyin)) continue;
    CZVDCUserdatRecord record;
    CZVDCUserdatElement& e = record.m_local;
    e.m_nCityId = city->m_nId;
    e.m_strName = city->m_strName;
    e.m_strPinyin = city->m_strPinyin;
    e.m_strHead = city->m_strHead;
    e.m_nLevel = city->m_nLevel;
    e.m_nX = city->m_nX;
    e.m_nY = city->m_nY;
    e.m_nMapVersion = ReadLe32(head + 60);
    e.m_nRatio = 100;
    e.m_nStatus = 4;
    e.m_nMapSize = CVFile::GetFileSize(path);
    e.m_nMapUpdate = 0;
    // CVRect takes left, top, right, bottom, while the header stores left, bottom, right, top from
    // offset 96; hence the order 96, 108, 104, 100.
    record.m_rcBound = CVRect(ReadLe32(head + 96), ReadLe32(head + 108), ReadLe32(head + 104), ReadLe32(head + 100));
    // Equal halves mean equal versions, so RefreshState reports no update until the server half is
    // changed.
    record.m_server = record.m_local;
    m_arrRecords.Add(record);
  }
  return Save();
}

// The pointer leads into m_arrRecords, so it must not be kept across a call that adds, removes or
// reloads records.
CZVDCUserdatRecord* CZVDCUserdat::FindById(int cityId) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_local.m_nCityId == cityId) return &m_arrRecords[i];
  }
  return nullptr;
}

// Compares with the pinyin of the local half, not with the display name, and returns the first
// match.
CZVDCUserdatRecord* CZVDCUserdat::FindByName(const CVString& name) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_local.m_strPinyin.Compare(name) == 0) return &m_arrRecords[i];
  }
  return nullptr;
}

// The index must be valid. Files go first, since their names come from the record that is about to
// disappear. The result is that of Save, so 0 can mean the record is gone from memory but the file
// was not rewritten.
int CZVDCUserdat::RemoveAt(int index, int deleteFiles) {
  if (deleteFiles && m_arrRecords[index].m_nFormat == kUserdatFormat) {
    m_arrRecords[index].RemoveFiles(m_strFolder, kUserdatFormat);
  }
  m_arrRecords.RemoveAt(index, 1);
  return Save();
}

int CZVDCUserdat::Remove(int cityId, int deleteFiles) {
  if (m_strFolder.IsEmpty()) return 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_local.m_nCityId == cityId) return RemoveAt(i, deleteFiles);
  }
  return 0;
}

int CZVDCUserdat::RemoveByName(const CVString& pinyin, int deleteFiles) {
  if (m_strFolder.IsEmpty() || pinyin.IsEmpty()) return 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_local.m_strPinyin.Compare(pinyin) == 0) return RemoveAt(i, deleteFiles);
  }
  return 0;
}

// Records of another format leave the list too, but their files stay on disk.
int CZVDCUserdat::RemoveAll() {
  if (m_strFolder.IsEmpty()) return 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_nFormat == kUserdatFormat) m_arrRecords[i].RemoveFiles(m_strFolder, kUserdatFormat);
  }
  m_arrRecords.SetSize(0);
  return Save();
}

// Empties memory only; the list file is untouched, so a later Load brings the records back.
void CZVDCUserdat::Clear() { m_arrRecords.SetSize(0); }

// Moves status 1 and 2 to 3 and leaves the others alone. The return value tells whether a record
// changed, not whether saving worked.
int CZVDCUserdat::PauseAll() {
  bool changed = false;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    int& status = m_arrRecords[i].m_local.m_nStatus;
    if (status == 1 || status == 2) {
      status = 3;
      changed = true;
    }
  }
  if (!changed) return 0;
  Save();
  return 1;
}

int CZVDCUserdat::GetTotalSize() const {
  if (m_strFolder.IsEmpty()) return 0;
  // Summed in 64 bits: a few large packages pass the 32-bit range; the
  // answer stops at its largest value.
  int64_t sum = 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    const CZVDCUserdatElement& e = m_arrRecords[i].m_local;
    if (e.m_nStatus == 4) {
      sum += e.m_nMapSize;
    } else {
      // An unfinished package counts by its percentage: size 1000 at ratio 25 adds 250.
      const float part = static_cast<float>(e.m_nMapSize) * (static_cast<float>(e.m_nRatio) / 100.0f);
      // Out-of-range values from a damaged file count as 0, not as undefined.
      if (part > -2147483648.0f && part < 2147483648.0f) sum += static_cast<int>(part);
    }
  }
  if (sum > INT32_MAX) return INT32_MAX;
  return sum < INT32_MIN ? INT32_MIN : static_cast<int>(sum);
}

// The lists run in parallel: the same position in each belongs to the same record. New values are
// appended to the text already passed in, so ids holding "1" with cities 5 and 7 becomes "1,5,7".
// An empty record list returns 0 and changes nothing.
int CZVDCUserdat::GetCityIdLists(CVString& ids, CVString& versions, CVString& searchVersions,
                                 CVString& dataTypes) const {
  if (m_arrRecords.GetSize() == 0) return 0;
  // Each list is built in one buffer and assigned once: a CVString append
  // copies the whole text so far.
  struct List {
    CVString& text;
    std::vector<unsigned short> units;
    explicit List(CVString& t) : text(t) {
      const unsigned short* p = t.GetString();
      if (p != nullptr) units.assign(p, p + t.GetLength());
    }
    void Append(int value) {
      if (!units.empty()) units.push_back(',');
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "%d", value);
      units.insert(units.end(), buf, buf + n);
    }
    void Store() {
      // The CVString constructor is given no length, so the buffer needs its own terminator.
      units.push_back(0);
      text = CVString(units.data());
    }
  } lists[4] = {List(ids), List(versions), List(searchVersions), List(dataTypes)};
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    const CZVDCUserdatElement& e = m_arrRecords[i].m_local;
    lists[0].Append(e.m_nCityId);
    // A combined package reports its combined version in place of the map version.
    lists[1].Append(e.m_nDataType == 1 ? e.m_nCombinedVersion : e.m_nMapVersion);
    lists[2].Append(e.m_nSearchVersion);
    lists[3].Append(e.m_nDataType);
  }
  for (List& l : lists) l.Store();
  return 1;
}

// Above level 10 it collects every matching city except id 1; up to level 10 it looks for city 1
// alone and stops at the first hit. Names are added without clearing the array, so entries already
// in it also make the result 1.
int CZVDCUserdat::QueryCitiesInRect(unsigned level, const CVRect* rect, int kind, CVArray<CVString>& names) const {
  if (rect == nullptr || rect->IsRectEmpty()) return 0;
  auto overlaps = [rect](const CZVDCUserdatRecord& r) {
    // The comparisons are strict, so areas that merely share an edge do not overlap: a right side
    // of 10 against a left side of 10 fails. Vertically, bottom is the smaller value.
    return rect->left < r.m_rcBound.right && r.m_rcBound.left < rect->right && rect->bottom < r.m_rcBound.top &&
           r.m_rcBound.bottom < rect->top;
  };
  auto qualifies = [kind](const CZVDCUserdatRecord& r) { return kind == 1 && r.m_nFormat == kUserdatFormat; };
  auto noted = [](const CZVDCUserdatRecord& r) { return r.m_local.m_nNote == 4 || r.m_server.m_nNote == 4; };
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    const CZVDCUserdatRecord& r = m_arrRecords[i];
    if (level > 10) {
      if (r.m_local.m_nCityId != 1 && overlaps(r) && qualifies(r) && !noted(r))
        VArrayAddGrowing(names, r.m_local.m_strPinyin, m_arrRecords.GetSize() - i - 1);
      continue;
    }
    if (r.m_local.m_nCityId != 1 || !overlaps(r)) continue;
    // An overlapping city 1 record with note 4 ends the search, so a later record for the same
    // city is not used in its place.
    if (noted(r)) break;
    if (qualifies(r)) {
      names.Add(r.m_local.m_strPinyin);
      break;
    }
  }
  return names.GetSize() > 0 ? 1 : 0;
}

}  // namespace _zenmo_framework
