// The data configuration files and answers of the map engine: the first byte
// picks the reader (the four ".cfg" files loaded and installed, DVUserdat.cfg,
// DVVersion.cfg, a package header with its digest made right, the three JSON
// answers and the protobuf update answer, DVIndoor.cfg loaded and installed
// through the engine, offlinetraffic.cfg, DVHotMap.cfg as a file and as
// server bytes, DVWifilog.cfg, and a pack download with its digest made
// right); the rest is the file or answer.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

namespace {

// Feeds one fuzz input to one of the map engine's configuration readers, mostly through real files
// in a private temporary folder. The entry point deletes the last input's files, picks a helper or
// parser by the first byte, and the helper writes the bytes under the name its reader looks for,
// loads them and often installs, saves or queries. A result that must hold and does not ends in
// abort. Dir makes the folder once per process and runs InitTables, so it has to be called before
// W converts any text; its result ends in a slash so that names can be appended directly.
const std::string& Dir() {
  static const std::string dir = [] {
    const char* parent = getenv("HJ_SANDBOX_PARENT");
    std::string t = std::string(parent != nullptr && *parent ? parent : "/tmp") + "/engine_cfg.XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    CVCMMap::InitTables();
    return t + "/";
  }();
  return dir;
}

CVString W(const std::string& s) { return CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

// The subfolder in the name must already exist, because a failed open aborts. Empty bytes still
// leave a file of length zero, so a reader meets that case as well.
void Put(const std::string& name, const std::string& bytes) {
  FILE* f = fopen((Dir() + name).c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Missing files make unlink fail, which is ignored, and the folders stay. A name newly written by
// a helper must be added here, or one input's leftovers would change what the next input does and
// a crash would not replay alone.
void Clean() {
  for (const char* n : {"DVDirectory.cfg", "DVDirectory.cfg_svc", "DVSDirectory.cfg", "DVSDirectory.cfg_svc",
                        "DVHotcity.cfg", "DVHotcity.cfg_svc", "DVOperation.cfg", "DVOperation.cfg_svc",
                        "DVVersion.cfg", "vmp/DVUserdat.cfg", "vmp/p.dat", "vmp/h/DVUserdat.cfg", "DVIndoor.cfg",
                        "DVIndoor.cfg_svc", "vmp/h/traffic/offlinetraffic.cfg", "DVHotMap.cfg", "vmp/DVWifilog.cfg",
                        "vmp/h/DVWifilog.cfg", "ResPack.rs", "ResPack.rs_svc", "ResPack.rs_seg"}) {
    unlink((Dir() + n).c_str());
  }
}

// The value of which indexes kNames, so it must be 0 to 3. With install the bytes become the
// pending "_svc" file: 2 writes DVHotcity.cfg_svc, Load runs with no DVHotcity.cfg present, and
// Update then takes the pending file.
void Directory(const std::string& bytes, int which, bool install) {
  static const char* const kNames[] = {"DVDirectory.cfg", "DVSDirectory.cfg", "DVHotcity.cfg", "DVOperation.cfg"};
  Put(std::string(kNames[which]) + (install ? "_svc" : ""), bytes);
  const CVString folder = W(Dir());
  const CVRect view(-1000000, 1000000, 1000000, -1000000);
  if (which <= 1) {
    CZVDCDirectory d;
    d.Load(folder);
    d.LoadSDirectory();
    if (install) which == 0 ? d.UpdateDirectory() : d.UpdateSDirectory();
    // Taken after the updates and held to the end of the block, so the record pointers in out are
    // used under the directory's lock.
    CZVDBMutexGuard guard(d.GetMutex());
    CVArray<CZVDCDirectoryRecord*> out;
    d.QueryCities(1, 12, &view, out);
    d.SearchCities(W("b"));
    d.HasTraffic(12, &view);
  } else if (which == 2) {
    CZVDCHotcity h;
    h.Load(folder);
    if (install) h.Update();
  } else {
    CZVDCOperation o;
    o.Load(folder);
    if (install) o.Update();
    o.IsCityOpen(1);
  }
}

void Userdat(const std::string& bytes, bool package) {
  CZVDCUserdat u;
  if (package) {
    // The header's digest over the body, so that mutations reach the fields.
    std::string f = bytes.size() < 256 ? bytes + std::string(256 - bytes.size(), '\0') : bytes;
    // Room for 32 hex digits and a terminator. The padding above keeps f at 256 bytes or more, so
    // size minus 32 cannot wrap: a 10-byte input gains 246 zeros and the digest covers 224 bytes.
    char hex[33] = {0};
    _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(f.data() + 32),
                               static_cast<unsigned>(f.size() - 32));
    f.replace(0, 32, hex, 32);
    Put("vmp/p.dat", f);
    // Gives the package case a valid directory with a single city, so that loading does not depend
    // on a file the input would have to supply.
    Put("DVDirectory.cfg", "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":1,\"n\":\"a\",\"p\":\"p\",\"h\":\"a\",\"l\":1,"
                           "\"x\":0,\"y\":0,\"v\":1,\"s\":1,\"bl\":0,\"bt\":1,\"br\":1,\"bb\":0,\"its\":0,\"dom\":0,"
                           "\"cl\":2}]}");
  } else {
    Put("vmp/DVUserdat.cfg", bytes);
  }
  if (u.Load(W(Dir() + "vmp/h/"), W(Dir())) == 1) {
    // What was saved loads back with the same records.
    const int n = u.GetRecords().GetSize();
    CZVDCUserdat again;
    if (again.Load(W(Dir() + "vmp/h/"), W(Dir())) != 1 || again.GetRecords().GetSize() != n) abort();
    const CVRect view(-1000000, 1000000, 1000000, -1000000);
    CVArray<CVString> names;
    u.QueryCitiesInRect(11, &view, 1, names);
    u.GetTotalSize();
  }
}

void Indoor(const std::string& bytes, bool install) {
  const CVRect view(-1000000, 1000000, 1000000, -1000000);
  if (!install) {
    Put("DVIndoor.cfg", bytes);
    CZVDCIDRCfg cfg;
    cfg.Load(W(Dir()));
    CVArray<CZVDCIDRCfgRecord*> out;
    cfg.QueryInRect(18, &view, out);
    cfg.SearchByName(W("a"));
    return;
  }
  // Only the pending file exists at this point, and Init must still succeed with it in place.
  Put("DVIndoor.cfg_svc", bytes);
  CZVDEDataCfg engine;
  const CVString d = W(Dir());
  if (engine.Init(d, d, d, W(Dir() + "vmp/h/"), d) != 1) abort();
  engine.LockIDRCfg();
  // A marker set before Update and compared after it; an install that replaced the whole object
  // would lose it. The lock is held from before the first GetIDRCfg call until the last.
  engine.GetIDRCfg()->m_strSecondFolder = W("kept");
  engine.GetIDRCfg()->Update();
  // Whatever was installed, the engine's members survive.
  if (!(engine.GetIDRCfg()->m_strSecondFolder == W("kept"))) abort();
  engine.GetIDRCfg()->HasIndoor(18, &view);
  engine.UnlockIDRCfg();
}

void Traffic(const std::string& bytes) {
  mkdir((Dir() + "vmp/h/traffic").c_str(), 0755);
  Put("vmp/h/traffic/offlinetraffic.cfg", bytes);
  CZVDCTraffic t;
  if (t.Load(W(Dir() + "vmp/h/")) != 1) return;
  // What was saved loads back with the same records.
  const int n = t.GetRecords().GetSize();
  // Saving and reloading are demanded only when there is at least one record; a file that loads
  // with none skips both checks.
  if (n > 0 && t.Save() != 1) abort();
  CZVDCTraffic again;
  if (n > 0 && (again.Load(W(Dir() + "vmp/h/")) != 1 || again.GetRecords().GetSize() != n)) abort();
  t.FindCityByTile(12, 3, 5);
}

void HeatMap(const std::string& bytes, bool server) {
  CZVDCHEMCfg h;
  if (server) {
    h.Load(W(Dir()), bytes.data(), static_cast<int>(bytes.size()));
  } else {
    Put("DVHotMap.cfg", bytes);
    h.Load(W(Dir()));
  }
  _zenmo_vi::CVBundle b;
  b.SetString(W("name"), W("a"));
  h.HasCity(&b);
}

void Wifilog(const std::string& bytes) {
  Put("vmp/h/DVWifilog.cfg", bytes);
  CZVDCWifilog w;
  w.Load(W(Dir() + "vmp/h/"));
}

void Pack(const std::string& bytes) {
  // Marker 1 and the payload's digest made right, so that a whole payload of
  // at most 1 MiB must verify.
  std::string f = bytes.size() < 47 ? bytes + std::string(47 - bytes.size(), '\0') : bytes;
  // The explicit length 4 keeps the zero bytes, which a plain C string would drop. Bytes 14 to 45
  // take the digest and the payload starts at 46, so the padding to 47 leaves at least one payload
  // byte.
  f.replace(6, 4, std::string("\x01\0\0\0", 4));
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(f.data() + 46),
                             static_cast<unsigned>(f.size() - 46));
  f.replace(14, 32, hex, 32);
  Put("ResPack.rs_svc", f);
  Put("ResPack.rs", bytes);
  CZVDCResPack pack(14, "ResPack", W(Dir()));
  // The size test comes first, so Update is not run at all for a larger payload.
  if (f.size() - 46 <= 1048576 && pack.Update() != 1) abort();
  Put("ResPack.rs_seg", bytes);
  CZVDCVersion v;
  CZVDBMission m;
  pack.GetMission(m, v);
  // Puts the raw input back as the pending file, so that DiscardPending meets a header whose
  // marker and digest were not corrected.
  Put("ResPack.rs_svc", bytes);
  pack.DiscardPending(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Cursor in(data, size);
  // Gives 0 to 21, so byte 25 picks 3, DVOperation.cfg loaded without install. Adding a case means
  // raising the 22, which also changes what existing inputs select.
  const int pick = in.Byte() % 22;
  const std::string bytes(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  // Runs once per process and must come before any Put into vmp. It is also the first call to Dir,
  // which readies the tables for W.
  static bool made = [] {
    mkdir((Dir() + "vmp").c_str(), 0755);
    mkdir((Dir() + "vmp/h").c_str(), 0755);
    return true;
  }();
  (void)made;
  Clean();
  CVArray<CZVDCUserdatElement> elements;
  CZVDCVersion v;
  const int n = static_cast<int>(bytes.size());
  switch (pick) {
    case 0: case 1: case 2: case 3:
      Directory(bytes, pick, false);
      break;
    case 4: case 5: case 6: case 7:
      Directory(bytes, pick - 4, true);
      break;
    case 8:
      Userdat(bytes, false);
      break;
    case 9:
      Put("DVVersion.cfg", bytes);
      if (v.Load(W(Dir())) == 1 && v.Save() != 1) abort();
      break;
    case 10:
      Userdat(bytes, true);
      break;
    case 11:
      v.ParseAnswer(bytes.data(), n, elements);
      break;
    case 12:
      v.ParseSearchListAnswer(bytes.data(), n, elements);
      break;
    case 13:
      v.ParseFileVersionAnswer(bytes.data(), n);
      break;
    case 14:
      v.ParsePbAnswer(bytes.data(), n);
      break;
    case 15: case 16:
      Indoor(bytes, pick == 16);
      break;
    case 17:
      Traffic(bytes);
      break;
    case 18: case 19:
      HeatMap(bytes, pick == 19);
      break;
    case 20:
      Wifilog(bytes);
      break;
    default:
      Pack(bytes);
      break;
  }
  return 0;
}
