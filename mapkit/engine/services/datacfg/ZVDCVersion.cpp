/*
 * Keeps two sets of version numbers, those held on disk and those last reported by the server, and
 * turns server answers into updates of the second set. Load fills both from one JSON file, so they
 * start out equal. Of the two sets, the Parse methods change only m_server and Save writes only
 * m_local, so a reported version reaches the disk only once it has been copied into m_local. One
 * table, kSaved, drives loading, saving and comparing, which keeps the three in step. The mission
 * getters only fill in a type, a name and a URL.
 */
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"

#include <pb_decode.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/proto/version_update.pb.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;

namespace {

using R = CZVDCVersionRecord;

// The saved members in the order of the file.
const std::pair<const char*, int R::*> kSaved[] = {
    {"d", &R::d},
    {"gd", &R::gd},
    {"note", &R::note},
    {"maps", &R::maps},
    {"mapsearchs", &R::mapsearchs},
    {"maproutes", &R::maproutes},
    {"itss", &R::itss},
    {"itsls", &R::itsls},
    {"doms", &R::doms},
    {"didr", &R::didr},
    {"idrs", &R::idrs},
    {"idrresver", &R::idrresver},
    {"idrcfgver", &R::idrcfgver},
    {"internalmaps", &R::internalmaps},
    {"v_rscinternal", &R::v_rscinternal},
    {"internalspecialmaps", &R::internalspecialmaps},
    {"v_rscinternalspecial", &R::v_rscinternalspecial},
    {"busstyver", &R::busstyver},
    {"c", &R::c},
    {"gc", &R::gc},
    {"sc", &R::sc},
    {"v_rsc", &R::v_rsc},
    {"v_rscsearch", &R::v_rscsearch},
    {"v_rscroute", &R::v_rscroute},
    {"walkdaymstyle", &R::walkdaymstyle},
    {"walkdaysstyle", &R::walkdaysstyle},
    {"h", &R::h},
};

// The 18 fields of the update answer that are read.
#define HJ_PB_FIELD(name) {&VersionUpdate::has_##name, &VersionUpdate::name, &R::name}
// Ties a presence flag and a decoded value to the record member of the same name, so that a field
// left out of the answer can be told from one sent as 0.
struct PbField {
  bool VersionUpdate::*has;
  uint32_t VersionUpdate::*value;
  int R::*field;
};
const PbField kPbFields[] = {
    HJ_PB_FIELD(maps),          HJ_PB_FIELD(doms),          HJ_PB_FIELD(itss),
    HJ_PB_FIELD(itsls),         HJ_PB_FIELD(walkdaymstyle), HJ_PB_FIELD(walkdaysstyle),
    HJ_PB_FIELD(mapsearchs),    HJ_PB_FIELD(maproutes),     HJ_PB_FIELD(v_rsc),
    HJ_PB_FIELD(v_rscsearch),   HJ_PB_FIELD(v_rscroute),    HJ_PB_FIELD(d),
    HJ_PB_FIELD(gd),            HJ_PB_FIELD(internalmaps),  HJ_PB_FIELD(v_rscinternal),
    HJ_PB_FIELD(internalspecialmaps), HJ_PB_FIELD(v_rscinternalspecial), HJ_PB_FIELD(busstyver),
};
#undef HJ_PB_FIELD

// A parsed answer whose "result"."error" is 0 and whose "content" is an
// object, or null.
const cJSON* AnswerContent(const char* text, int length, CfgJson& doc) {
  if (text == nullptr || length <= 0) return nullptr;
  if (CfgParseBytes(text, length, true, doc) != kCfgParsed || !CfgIsObject(doc.get())) return nullptr;
  int error = -1;
  // An answer without a readable error number is rejected just like one with a nonzero error.
  if (!CfgInt(CfgObject(doc.get(), "result"), "error", error) || error != 0) return nullptr;
  // The result points into the tree that doc holds, so the caller must keep doc alive while
  // reading it.
  return CfgObject(doc.get(), "content");
}

}  // namespace

bool CZVDCVersionRecord::operator==(const CZVDCVersionRecord& o) const {
  for (const auto& [key, field] : kSaved) {
    if (this->*field != o.*field) return false;
  }
  // date has no row in kSaved, so it is compared by hand. A new member needs a row there or a
  // comparison here, or a change in it goes unnoticed.
  return date == o.date;
}

CZVDCVersion::~CZVDCVersion() { Clear(); }

void CZVDCVersion::Clear() {
  m_local = CZVDCVersionRecord();
  m_server = CZVDCVersionRecord();
  m_strFolder.Empty();
}

int CZVDCVersion::Load(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  m_local = CZVDCVersionRecord();
  m_server = CZVDCVersionRecord();
  m_strFolder = folder;
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "DVVersion", ".cfg"), false, doc);
  if (r == kCfgMissing) {
    // On a first start this writes a file of zeros. The result is ignored, so Load succeeds even
    // when the file cannot be written.
    Save();
    return 1;
  }
  // An unreadable file leaves both records at zero and the folder set. CZVDEDataCfg::Init then
  // calls Clear, after which Save does nothing because the folder is empty.
  if (r != kCfgParsed) return 0;
  // The results are ignored, so a file that lacks some of the keys still loads.
  for (const auto& [key, field] : kSaved) CfgInt(doc.get(), key, m_local.*field);
  m_server = m_local;
  return 1;
}

int CZVDCVersion::Save() {
  if (m_strFolder.IsEmpty()) return 0;
  std::string text = "{";
  for (const auto& [key, field] : kSaved) {
    char buf[64];
    // The text is just "{" before the first member, so only later members get a comma:
    // {"d":3,"gd":0 and so on. The longest piece has a 20-character key and an 11-character
    // number, 35 characters in all. A key too long for the buffer would be cut without notice.
    std::snprintf(buf, sizeof buf, "%s\"%s\":%d", text.size() > 1 ? "," : "", key, m_local.*field);
    text += buf;
  }
  text += '}';
  // This adds a real zero byte that counts in the text's size, so it is part of what is handed
  // over for writing.
  text += '\0';
  return CfgWriteReplace(CfgPath(m_strFolder, "DVVersion", ".cfg"), text);
}

int CZVDCVersion::GetVersionMission(CZVDBMission& mission, const CVString& ids, const CVString& versions,
                                    const CVString&, const CVString& dataTypes) const {
  CZVDBUrl url;
  mission.m_nType = kMissionVersionList;
  mission.m_strName = "DVVersion";
  url.GetVersionUrl(mission.m_strUrl, ids, versions, dataTypes);
  return 1;
}

// All three missions carry the same name, so only m_nType tells them apart.
int CZVDCVersion::GetUpdateMission(CZVDBMission& mission, const CVString& ids, const CVString& versions,
                                   const CVString& dataTypes) const {
  CZVDBUrl url;
  mission.m_nType = kMissionVersion;
  mission.m_strName = "DVVersion";
  url.GetUpdateUrl(mission.m_strUrl, ids, versions, dataTypes);
  return 1;
}

int CZVDCVersion::GetGlobalVersionMission(CZVDBMission& mission) const {
  CZVDBUrl url;
  mission.m_nType = kMissionGlobalVersion;
  mission.m_strName = "DVVersion";
  url.GetFileVersionUrl(mission.m_strUrl);
  return 1;
}

int CZVDCVersion::ParsePbAnswer(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return -1;
  CZVDCVersionRecord work = m_server;
  VersionUpdate message = VersionUpdate_init_zero;
  pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes), static_cast<size_t>(length));
  if (!pb_decode(&stream, VersionUpdate_fields, &message)) return 0;
  for (const PbField& f : kPbFields) {
    // A field that the answer leaves out keeps its earlier server version. An answer with only
    // maps = 12 changes maps and nothing else.
    if (message.*f.has) work.*f.field = static_cast<int>(message.*f.value);
  }
  m_server = work;
  return 0;
}

int CZVDCVersion::ParseAnswer(const char* text, int length, CVArray<CZVDCUserdatElement>& elements) {
  CfgJson doc;
  const cJSON* content = AnswerContent(text, length, doc);
  if (content == nullptr) return -1;
  // Changes collect in a copy that is stored at the very end, so a return of -1 leaves m_server as
  // it was.
  CZVDCVersionRecord work = m_server;
  if (const cJSON* date = _zenmo_vi::cJSON_GetObjectItem(content, "v_date");
      date != nullptr && (date->type & 0xFF) == _zenmo_vi::cJSON_Number) {
    // The floating-point value to an unsigned 32-bit integer, clamped.
    const double v = date->valuedouble;
    // The negated test also catches NaN, which would pass a plain v <= 0 check; converting NaN or
    // an out-of-range double to an integer is undefined. So 1234.9 gives 1234 and -3 gives 0.
    const double clamped = !(v > 0.0) ? 0.0 : v >= 4294967295.0 ? 4294967295.0 : std::floor(v);
    work.date = static_cast<int>(static_cast<uint32_t>(clamped));
  }
  if (!CfgInt(content, "v_cdx", work.c)) return -1;
  // Unlike v_cdx and v_hot on either side, this number is optional.
  CfgInt(content, "v_gcdx", work.gc);
  if (!CfgInt(content, "v_hot", work.h)) return -1;
  if (const cJSON* extend = CfgArray(doc.get(), "extend")) {
    // The caller's list is emptied only when "extend" is there, and that key sits at the root,
    // beside "content". An answer without it leaves the list alone.
    elements.SetSize(0);
    VArrayReserve(elements, _zenmo_vi::cJSON_GetArraySize(extend));
    for (const cJSON* item = extend->child; item != nullptr; item = item->next) {
      CZVDCUserdatElement e;  // each item starts empty
      if (!CfgInt(item, "cityid", e.m_nCityId)) continue;
      CfgInt(item, "ver", e.m_nMapVersion);
      CfgInt(item, "dstsize", e.m_nMapSize);
      CfgInt(item, "size", e.m_nMapDownloadSize);
      // These four are required, and an item lacking one is dropped. The version and sizes above
      // are optional.
      if (!CfgInt(item, "ctrl", e.m_nControl) || !CfgInt(item, "force", e.m_nForce) ||
          !CfgInt(item, "note", e.m_nNote) || !CfgInt(item, "subnote", e.m_nSubnote)) {
        continue;
      }
      // Only a positive gsize makes the element data type 1 and has its gver read; with a gsize of
      // 0 the type stays 0.
      if (CfgInt(item, "gsize", e.m_nCombinedSize) && e.m_nCombinedSize > 0) {
        e.m_nDataType = 1;
        CfgInt(item, "gver", e.m_nCombinedVersion);
      }
      elements.Add(e);
    }
  }
  m_server = work;
  return 0;
}

// Merges into the given elements instead of replacing them, so it can add search data to a list
// that ParseAnswer filled. The reverse order would lose that data whenever the other answer has an
// "extend" list.
int CZVDCVersion::ParseSearchListAnswer(const char* text, int length, CVArray<CZVDCUserdatElement>& elements) {
  CfgJson doc;
  const cJSON* content = AnswerContent(text, length, doc);
  if (content == nullptr) return -1;
  int offsv = 0;
  if (!CfgInt(content, "offsv", offsv)) return -1;
  m_server.sc = offsv;
  if (const cJSON* list = CfgArray(content, "citylist")) {
    // The first element of each city id, by position: one lookup a city, not
    // a pass over the list. Ordered: a hashed table's buckets are the same
    // in every process, so an answer could pick ids that share one.
    std::map<int, int> first;
    // Walking backwards lets the lowest position win: for the ids 7, 9, 7 the entry for 7 is set
    // to 2 and then to 0.
    for (int k = elements.GetSize() - 1; k >= 0; --k) first[elements[k].m_nCityId] = k;
    VArrayReserve(elements, _zenmo_vi::cJSON_GetArraySize(list));
    for (const cJSON* item = list->child; item != nullptr; item = item->next) {
      int id = 0;
      int size = 0;
      if (!CfgInt(item, "i", id) || !CfgInt(item, "s", size)) continue;
      CZVDCUserdatElement* found = nullptr;
      if (auto at = first.find(id); at != first.end()) {
        found = &elements[at->second];
      } else {
        CZVDCUserdatElement e;
        e.m_nCityId = id;
        const int index = elements.Add(e);
        if (index >= elements.GetSize()) continue;  // no room: nothing was added
        // Recording the new position makes a repeated id update this element instead of adding
        // another, so the last entry's size stands.
        first.emplace(id, index);
        found = &elements[index];
      }
      found->m_nSearchVersion = offsv;
      found->m_nSearchSize = size;
      found->m_nSearchDownloadSize = size;
    }
  }
  return 0;
}

int CZVDCVersion::ParseFileVersionAnswer(const char* text, int length) {
  CfgJson doc;
  const cJSON* content = AnswerContent(text, length, doc);
  if (content == nullptr) return -1;
  int dat = 0;
  int bb = 0;
  int style = 0;
  int rsc = 0;
  // All four numbers are read before one is stored, so an incomplete answer changes nothing.
  if (!CfgInt(content, "v_dat", dat) || !CfgInt(content, "v_idrbb", bb) || !CfgInt(content, "v_idrstyle", style) ||
      !CfgInt(content, "v_rsc", rsc)) {
    return -1;
  }
  m_server.didr = dat;
  m_server.idrcfgver = bb;
  m_server.idrs = style;
  m_server.idrresver = rsc;
  return 0;
}

}  // namespace _zenmo_framework
