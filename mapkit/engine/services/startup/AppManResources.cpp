// The application manager's resource installation: shipped styles, packs and
// data configuration files copied from the bundle into the documents folder.
#include <atomic>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVDeviceAPI;
using _zenmo_vi::CVFile;

namespace {

// An install whose version is already this high copies nothing, so a changed shipped file reaches
// it only when this number is raised.
constexpr int kResourceVersion = 530;

struct ResourceEntry {
  const char* retinaSource;  // null: the same name on every screen
  const char* source;
  int folder;  // 0 "a/", 1 "h/" or "l/", 2 "idrres/"
  const char* target;
};

// The folder number indexes the array built in InstallResources, so the two must keep the same
// order. Targets drop the _Retina suffix, which lets readers open one name on every screen.
constexpr ResourceEntry kResResources[] = {
    {nullptr, "ResPack.rs", 0, "ResPack.rs"},
    {nullptr, "mapstyle.sty", 0, "mapstyle.sty"},
    {nullptr, "satellitestyle.sty", 0, "satellitestyle.sty"},
    {nullptr, "trafficstyle.sty", 0, "trafficstyle.sty"},
    {"DVSDirectory_Retina.cfg", "DVSDirectory.cfg", 1, "DVSDirectory.cfg"},
    {"DVDirectory_Retina.cfg", "DVDirectory.cfg", 1, "DVDirectory.cfg"},
    {"DVHotcity_Retina.cfg", "DVHotcity.cfg", 1, "DVHotcity.cfg"},
    {"DVVersion_Retina.cfg", "DVVersion.cfg", 1, "DVVersion.cfg"},
    {"DVHotMap_Retina.cfg", "DVHotMap.cfg", 1, "DVHotMap.cfg"},
    {nullptr, "indoor/baseindoormap.sty", 2, "baseindoormap.sty"},
    {nullptr, "indoor/DVIndoor.cfg", 2, "DVIndoor.cfg"},
    {nullptr, "indoor/IndoorResPack.rs", 2, "ResPackIndoorMap.rs"},
};

bool ResRetina() { return ZMSDKDeviceInfo::retinaScreenScale() > 1; }

// The name is joined straight on, so the documents path has to end with a slash.
CVString ResCfgBase() {
  CVString documents;
  CVDeviceAPI::GetDocumentsPath(documents);
  return documents + "cfg/";
}

void ResEnsureFolder(const CVString& folder) {
  if (!CVFile::IsDirectoryExist(folder.GetString())) CVFile::CreateDirectory(folder.GetString());
}

// One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units, so
// 10 units fit in the 31 bytes reserved. A failed conversion gives an empty string.
std::string ResUtf8(const CVString& text) {
  std::string out(static_cast<size_t>(text.GetLength()) * 3 + 1, '\0');
  const int n = CVCMMap::UnicodeToUtf8(text.GetString(), text.GetLength(), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

namespace {
std::atomic<const char*> g_baseVersion{nullptr};
}  // namespace

const char* ZMKBaseComponentVersion() {
  const char* v = g_baseVersion.load();
  return v != nullptr ? v : "3.0.0";
}

// Only the pointer is kept, so the text must outlive every later read of the version.
void SetZMKBaseComponentVersionForTest(const char* version) { g_baseVersion = version; }

// The whole source is read into memory and its file object is gone before the target is touched.
// An empty source is valid and gives an empty target.
bool CopyResourceFile(const CVString& source, const CVString& target) {
  std::string bytes;
  {
    CVFile file;
    if (!file.Open(source, CVFile::kRead)) return false;
    const int length = file.GetLength();
    if (length < 0) return false;
    try {
      bytes.assign(static_cast<size_t>(length), '\0');
    } catch (const std::bad_alloc&) {
      return false;
    }
    // A short read counts as a failure, so a partly read file never replaces a good target.
    if (length > 0 && file.Read(bytes.data(), static_cast<unsigned>(length)) != static_cast<unsigned>(length)) {
      return false;
    }
  }
  return CfgWriteReplace(target, bytes) == 1;
}

int CAppMan::GetResourcePath(CVString& out) {
  CVString bundle;
  CVDeviceAPI::GetBundlePath(bundle);
  out = bundle + "mapapi.bundle/files" + "/";
  return 1;
}

void CAppMan::InstallResources(int& version) {
  const CVString base = ResCfgBase();
  const CVString folders[] = {base + "a/", base + (ResRetina() ? "h/" : "l/"), base + "idrres/"};
  // The folders are made before the version test, so a missing one comes back even when no file
  // needs copying.
  for (const CVString& f : folders) ResEnsureFolder(f);
  if (version >= kResourceVersion) return;
  CVString resources;
  GetResourcePath(resources);
  const bool retina = ResRetina();
  for (const ResourceEntry& e : kResResources) {
    // With a screen scale of 2, "DVVersion_Retina.cfg" becomes "h/DVVersion.cfg"; with a scale of
    // 1, "DVVersion.cfg" becomes "l/DVVersion.cfg".
    const char* source = retina && e.retinaSource != nullptr ? e.retinaSource : e.source;
    CopyResourceFile(resources + source, folders[e.folder] + e.target);
    // Only the first row of the table matches. Its two side files are removed so that none from
    // before this install stays next to the pack.
    if (e.folder == 0 && CVString(e.target) == CVString("ResPack.rs")) {
      CfgRemove(folders[0] + "ResPack.rs_new");
      CfgRemove(folders[0] + "ResPack.rs_svc");
    }
  }
  version = kResourceVersion;
}

// This file is not in the table, so the version test never holds its copy back.
void CAppMan::InstallCustomIndex() {
  const CVString a = ResCfgBase() + "a/";
  ResEnsureFolder(a);
  CVString resources;
  GetResourcePath(resources);
  CopyResourceFile(resources + "CustomIndex", a + "CustomIndex");
}

bool CAppMan::CheckResources(int& version) {
  const CVString base = ResCfgBase();
  if (CfgExists(base + (ResRetina() ? "h/ResPack.rs" : "l/ResPack.rs"))) return true;
  // remove_all takes a symbolic link away without following it.
  std::error_code ec;
  // Cutting the final slash makes the path name the folder entry itself; with the slash, a link
  // would be resolved first. File system errors land in ec instead of being thrown.
  std::filesystem::remove_all(ResUtf8(base.Left(base.GetLength() - 1)), ec);
  // Zero lies below the resource version, so the call copies every row and leaves 530 for the
  // caller.
  version = 0;
  InstallResources(version);
  return false;
}

// The folder is renamed as a whole, so no file in it is read or copied.
void CAppMan::MovePlaceFolder() {
  CVString bundle;
  CVString documents;
  CVDeviceAPI::GetBundlePath(bundle);
  CVDeviceAPI::GetDocumentsPath(documents);
  CVFile::Rename((bundle + "place").GetString(), (documents + "place").GetString());
}

}  // namespace _zenmo_framework
