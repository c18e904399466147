/*
 * Runs the installation of bundled map resources against real folders and compares the files that
 * come out. The fixture fills a bundle in which each source holds "src:" plus its own relative
 * name, so the content of a target tells which source it was copied from. The tests then call the
 * application manager or the property list model and read the documents folder back. Folders,
 * screen settings and the model outlive a test, so the fixture resets them before the next one
 * starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mapkit/engine/services/config/systemConfigModel.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "platform/foundation/backup.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/settings.h"

using namespace _zenmo_framework;

namespace resource_install {
namespace {

using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::W;
namespace fs = std::filesystem;

// Every source of the shipped bundle, each holding its own name.
const std::vector<std::string> kSources = {"ResPack.rs",
                                           "mapstyle.sty",
                                           "satellitestyle.sty",
                                           "trafficstyle.sty",
                                           "DVSDirectory.cfg",
                                           "DVSDirectory_Retina.cfg",
                                           "DVDirectory.cfg",
                                           "DVDirectory_Retina.cfg",
                                           "DVHotcity.cfg",
                                           "DVHotcity_Retina.cfg",
                                           "DVVersion.cfg",
                                           "DVVersion_Retina.cfg",
                                           "DVHotMap.cfg",
                                           "DVHotMap_Retina.cfg",
                                           "indoor/baseindoormap.sty",
                                           "indoor/DVIndoor.cfg",
                                           "indoor/IndoorResPack.rs",
                                           "CustomIndex"};

// Cleanup happens mainly in SetUp: TearDown releases the model but leaves the folders on disk, so
// a test that creates a path outside the list in SetUp has to remove it itself.
class ResourceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    docs = plat::foundation::DocumentsDir() + "/";
    bundle = plat::foundation::BundleResourceDir() + "/";
    files = bundle + "mapapi.bundle/files/";
    // remove_all accepts a path that does not exist, so the first run needs no special case.
    for (const std::string& p : {docs + "cfg", docs + "zenmoplist", docs + "place", bundle + "place", files}) {
      fs::remove_all(p);
    }
    // Creating the subfolder also creates "files/" above it, which was just removed.
    fs::create_directories(files + "indoor");
    for (const std::string& s : kSources) cfgfix::Write(files + s, "src:" + s);
    Scale(2);
    systemConfigModel::releaseInstance();
  }
  void TearDown() override { systemConfigModel::releaseInstance(); }
  // The native scale is held at 0 so that the tests vary a single input, the plain screen scale.
  static void Scale(double s) {
    plat::settings::Set("device.screen_scale", s);
    plat::settings::Set("device.screen_native_scale", 0.0);
  }
  std::string Cfg(const std::string& rel) const { return docs + "cfg/" + rel; }

  // All three end in "/", so relative names are appended to them directly.
  std::string docs, bundle, files;
};

// The screen scale picks both the target folder and the source variant, while the target name
// stays the same: at scale 2 "DVHotcity_Retina.cfg" becomes "h/DVHotcity.cfg", at scale 1
// "DVHotcity.cfg" becomes "l/DVHotcity.cfg".
TEST_F(ResourceInstallTest, InstallsByScreenClass) {
  struct Case {
    double scale;
    const char* folder;
    const char* other;
    const char* suffix;
  };
  for (const Case& c : std::vector<Case>{{2, "h/", "l/", "_Retina"}, {1, "l/", "h/", ""}}) {
    SCOPED_TRACE(c.folder);
    // Without this the "h/" folder of the first pass would still be there in the second and fail
    // the check on the other folder.
    fs::remove_all(docs + "cfg");
    Scale(c.scale);
    fs::create_directories(Cfg("a"));
    // Leftovers of a pending update; the installation has to remove both, or they would outlast
    // the pack they belong to.
    cfgfix::Write(Cfg("a/ResPack.rs_new"), "pending");
    cfgfix::Write(Cfg("a/ResPack.rs_svc"), "pending");
    // The version is read and written by the call: 0 differs from 530, so the files are copied and
    // 530 comes back.
    int version = 0;
    CAppMan::GetInstance()->InstallResources(version);
    EXPECT_EQ(version, 530);
    for (const char* n : {"DVSDirectory", "DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"}) {
      EXPECT_EQ(Read(Cfg(std::string(c.folder) + n + ".cfg")), std::string("src:") + n + c.suffix + ".cfg");
    }
    EXPECT_FALSE(Exists(Cfg(c.other)));
    for (const char* n : {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"}) {
      EXPECT_EQ(Read(Cfg(std::string("a/") + n)), std::string("src:") + n);
    }
    EXPECT_FALSE(Exists(Cfg("a/ResPack.rs_new")));
    EXPECT_FALSE(Exists(Cfg("a/ResPack.rs_svc")));
    // The custom index is not part of this installation; InstallCustomIndex copies it separately.
    EXPECT_FALSE(Exists(Cfg("a/CustomIndex")));
    EXPECT_EQ(Read(Cfg("idrres/baseindoormap.sty")), "src:indoor/baseindoormap.sty");
    EXPECT_EQ(Read(Cfg("idrres/DVIndoor.cfg")), "src:indoor/DVIndoor.cfg");
    // Here the target is named differently from its source, unlike the two indoor files above.
    EXPECT_EQ(Read(Cfg("idrres/ResPackIndoorMap.rs")), "src:indoor/IndoorResPack.rs");
  }
}

// With 530 passed in, the copying is skipped but the folders for the current scale are still made.
// The bundle is complete here, so empty folders show that nothing was copied rather than that
// nothing was found.
TEST_F(ResourceInstallTest, InstalledVersionOnlyCreatesFolders) {
  int version = 530;
  CAppMan::GetInstance()->InstallResources(version);
  EXPECT_EQ(version, 530);
  for (const char* f : {"a", "h", "idrres"}) EXPECT_TRUE(fs::is_directory(Cfg(f))) << f;
  EXPECT_FALSE(Exists(Cfg("l")));
  EXPECT_TRUE(fs::is_empty(Cfg("a")));
  EXPECT_TRUE(fs::is_empty(Cfg("h")));
}

TEST_F(ResourceInstallTest, CustomIndexEveryCallAndMissingSourcesKeepTargets) {
  CAppMan* app = CAppMan::GetInstance();
  // SetUp removed "cfg", so the target folder does not exist before this call and has to be made
  // on the way.
  app->InstallCustomIndex();
  EXPECT_EQ(Read(Cfg("a/CustomIndex")), "src:CustomIndex");
  // No version guards this file: a changed source replaces the installed one on the next call.
  cfgfix::Write(files + "CustomIndex", "second");
  app->InstallCustomIndex();
  EXPECT_EQ(Read(Cfg("a/CustomIndex")), "second");

  int version = 0;
  // Puts a full set of targets in place first, so that the later run has something to keep.
  app->InstallResources(version);
  ::unlink((files + "mapstyle.sty").c_str());
  ::unlink((files + "indoor/DVIndoor.cfg").c_str());
  ::unlink((files + "CustomIndex").c_str());
  // An empty source differs from a missing one: it overwrites its target, whereas the three
  // unlinked sources leave theirs untouched.
  cfgfix::Write(files + "trafficstyle.sty", "");
  // The first run left 530 here. Without the reset the second run would copy nothing, and the kept
  // targets would prove nothing.
  version = 0;
  app->InstallResources(version);
  app->InstallCustomIndex();
  EXPECT_EQ(Read(Cfg("a/mapstyle.sty")), "src:mapstyle.sty");
  EXPECT_EQ(Read(Cfg("idrres/DVIndoor.cfg")), "src:indoor/DVIndoor.cfg");
  EXPECT_EQ(Read(Cfg("a/CustomIndex")), "second");
  EXPECT_TRUE(Exists(Cfg("a/trafficstyle.sty")));
  EXPECT_EQ(Read(Cfg("a/trafficstyle.sty")), "");  // an empty source is copied as it is

  // A failed copy must not truncate the existing target, which the next line reads back.
  EXPECT_FALSE(CopyResourceFile(W(files + "missing"), W(Cfg("a/ResPack.rs"))));
  EXPECT_EQ(Read(Cfg("a/ResPack.rs")), "src:ResPack.rs");
  // The copy does not create the parent folder; it reports false instead.
  EXPECT_FALSE(CopyResourceFile(W(files + "ResPack.rs"), W(docs + "nofolder/x")));
  EXPECT_TRUE(CopyResourceFile(W(files + "ResPack.rs"), W(Cfg("copy"))));
  EXPECT_EQ(Read(Cfg("copy")), "src:ResPack.rs");
  EXPECT_STREQ(ZMKBaseComponentVersion(), "3.0.0");

  CVString path;
  EXPECT_EQ(app->GetResourcePath(path), 1);
  EXPECT_EQ(cfgfix::U8(path), files);
}

// Despite its name, getStringValuebyKey returns a float: the stored text is converted, and a
// missing key, an empty key or text without a number gives 0.
TEST_F(ResourceInstallTest, PropertyList) {
  auto model = systemConfigModel::getInstance();
  EXPECT_EQ(model, systemConfigModel::getInstance());
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);  // before init: no file
  model->init();
  const std::string path = docs + "zenmoplist/config_zenmomapsdk.plist";
  EXPECT_EQ(model->path(), path);
  auto list = plat::plist::ReadFile(path);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, nlohmann::json::parse("{\"respackversion\":0.0}"));
  // The JSON library compares 0 and 0.0 as equal, so the stored type needs a check of its own.
  EXPECT_TRUE((*list)["respackversion"].is_number_float());
  EXPECT_TRUE(plat::foundation::IsExcludedFromBackup(docs + "zenmoplist"));
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);
  EXPECT_EQ(model->getStringValuebyKey(""), 0.0f);

  model->setStringValue("1.700000", "respackversion");
  EXPECT_FLOAT_EQ(model->getStringValuebyKey("respackversion"), 1.7f);
  // Setting a key writes a new list holding just that pair, so "respackversion" is lost and reads
  // as 0 again below.
  model->setStringValue("2", "other");
  list = plat::plist::ReadFile(path);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, nlohmann::json::parse("{\"other\":\"2\"}"));  // one key left
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);
  model->setStringValue("abc", "other");
  EXPECT_EQ(model->getStringValuebyKey("other"), 0.0f);

  // A later init keeps the file.
  systemConfigModel::releaseInstance();
  auto again = systemConfigModel::getInstance();
  EXPECT_NE(again, model);
  // The default list is written when there is no file yet; here the existing one with "other" must
  // survive.
  again->init();
  EXPECT_EQ(again->getStringValuebyKey("other"), 0.0f);
  EXPECT_EQ(plat::plist::ReadFile(path)->size(), 1u);
  EXPECT_TRUE(plat::plist::ReadFile(path)->contains("other"));
}

TEST_F(ResourceInstallTest, CheckResourcesReinstallsWithoutThePack) {
  CAppMan* app = CAppMan::GetInstance();
  int version = 0;
  app->InstallResources(version);
  // Placed by hand, because the check looks in the folder of the screen class while the
  // installation puts its pack into "a".
  cfgfix::Write(Cfg("h/ResPack.rs"), "pack");
  // Serves as a marker: a reinstallation would bring back the bundle's text.
  cfgfix::Write(Cfg("a/mapstyle.sty"), "updated");
  // Any value other than 530 would do; it shows that a successful check leaves the version alone.
  version = 7;
  EXPECT_TRUE(app->CheckResources(version));
  EXPECT_EQ(version, 7);
  EXPECT_EQ(Read(Cfg("a/mapstyle.sty")), "updated");

  // Without it: "cfg" goes (a link inside is removed, not followed).
  ::unlink(Cfg("h/ResPack.rs").c_str());
  // Lies beside "cfg", so its file can disappear only if the removal follows the link.
  const std::string outside = docs + "outside";
  fs::create_directories(outside);
  cfgfix::Write(outside + "/keep", "keep");
  fs::create_directory_symlink(outside, Cfg("a/link"));
  EXPECT_FALSE(app->CheckResources(version));
  EXPECT_EQ(version, 530);
  EXPECT_EQ(Read(Cfg("a/mapstyle.sty")), "src:mapstyle.sty");
  // symlink_status looks at the link itself; a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Cfg("a/link"))));
  EXPECT_EQ(Read(outside + "/keep"), "keep");
  // SetUp does not clear this folder.
  fs::remove_all(outside);
  // Scale 1 looks in "l/".
  Scale(1);
  // The whole of "cfg" is removed again before installing, which is why "h" is gone and not merely
  // unused.
  EXPECT_FALSE(app->CheckResources(version));
  EXPECT_TRUE(fs::is_directory(Cfg("l")));
  EXPECT_FALSE(Exists(Cfg("h")));
}

// The tree is moved, not copied: nested files arrive with their relative paths and the source
// folder is gone afterwards.
TEST_F(ResourceInstallTest, MovePlaceFolder) {
  fs::create_directories(bundle + "place/sub");
  cfgfix::Write(bundle + "place/a.dat", "a");
  cfgfix::Write(bundle + "place/sub/b.dat", "b");
  CAppMan::GetInstance()->MovePlaceFolder();
  EXPECT_FALSE(fs::exists(bundle + "place"));
  EXPECT_EQ(Read(docs + "place/a.dat"), "a");
  EXPECT_EQ(Read(docs + "place/sub/b.dat"), "b");
}

}  // namespace
}  // namespace resource_install
