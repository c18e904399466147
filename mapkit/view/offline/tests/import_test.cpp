// The import of zip packages from Documents, on its own thread, answered on
// the main thread by the public offline map or by a scripted answerer:
// suitability by screen, order and space, announcements, the fail answer,
// and hostile or broken zips that must write nothing outside Documents.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "mapkit/view/offline/tests/offline_fixture.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/mapdata/zip_writer.h"

namespace offline_test {
namespace {

namespace fs = std::filesystem;
using peer_mapdata::ZipEntry;

// Answers the hand-shake as told: go or skip, keep or delete, with a hook
// before the fail answer.
class Answerer : public FacadeRecorder {
 public:
  // Records the count first, then answers, so the trace holds the announcement whichever way go
  // points. The facade is looked up at the time of the call and may be gone.
  void onGetCountOfImportMapZipFile(int32_t n) override {
    FacadeRecorder::onGetCountOfImportMapZipFile(n);
    if (auto f = LocalMap::currentInstance()) go ? f->startImportLocalMap() : f->ingoreImportLocalMap();
  }
  // The hook runs while the import still waits for its answer, which lets a test change Documents
  // in the middle of a run. The answer goes out even when failed is 0.
  void onGetImportLocalMapResult(int32_t a, int32_t failed) override {
    FacadeRecorder::onGetImportLocalMapResult(a, failed);
    if (beforeFailAnswer) beforeFailAnswer();
    if (auto f = LocalMap::currentInstance()) del ? f->deleteImportFailLocalMap() : f->noDeleteImportFailLocalMap();
  }
  bool go = true;
  bool del = false;
  std::function<void()> beforeFailAnswer;
};

// Holds a facade over a fresh Documents folder and runs the import on a second thread. A test
// picks who answers the hand-shake with UsePublicObject or UseAnswerer; with neither, nobody
// answers.
class ImportTest : public OfflineTest {
 protected:
  void SetUp() override {
    OfflineTest::SetUp();
    docs = plat::foundation::DocumentsDir() + "/";
    fs::create_directories(docs);
    facade = LocalMap::getLocalMapInstance();
    auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
    token = center.AddObserver(kZMKNotificationLocalMapEngine, nullptr, [this](const plat::foundation::Notification& n) {
      const auto* p = static_cast<const _MsgParam_t*>(n.sender);
      // Code 3 carries the import's own count, index and compress messages, which the recorders
      // check already, so it is left out here.
      if (p->wParam != 3) relayed.push_back(std::to_string(p->wParam));
    });
  }
  void TearDown() override {
    // The observer captures this fixture, so it goes first. The public object follows, since its
    // destructor still uses the facade, and then both references to the facade are dropped.
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(token);
    map.reset();
    facade.reset();
    LocalMap::releaseLocalMapInstance();
    // Settings outlive a test; the small limit set for the hostile zips would otherwise apply to
    // the tests after it.
    plat::settings::Set("mapkit.offline_unzip_max", nullptr);
    OfflineTest::TearDown();
  }
  // Create makes the public object the facade's delegate, so it answers the hand-shake itself and
  // the recorder only hears the type and number pairs.
  void UsePublicObject() {
    map = ZMKOfflineMap::Create();
    ASSERT_TRUE(map);
    map->setDelegate(recorder);
  }
  void UseAnswerer() { facade->setDelegate(answerer); }

  // With level 'h' and city "c" the entry is "ZenmoMap/vmp/h/c.dat_svc". The level is what decides
  // whether a zip suits the screen.
  static ZipEntry Data(char level, const std::string& city, size_t size = 1000) {
    return ZipEntry("ZenmoMap/vmp/" + std::string(1, level) + "/" + city + ".dat_svc", std::string(size, 'm'));
  }
  void Zip(const std::string& name, const std::vector<ZipEntry>& entries) {
    ASSERT_TRUE(peer_mapdata::WriteZipFile(docs + name, entries));
  }
  bool Exists(const std::string& inDocs) const { return fs::exists(docs + inDocs); }
  // The run on its own thread while main is pumped; false when it did not
  // end, moving the clock past the waits when allowed.
  bool Run(bool moveClock = false) {
    // Captured by reference in the thread, which is valid because the join comes before the
    // function returns.
    std::atomic<bool> done{false};
    std::shared_ptr<LocalMapImport> import = facade->localMapImport();
    std::thread t([&] {
      import->importLocalMap();
      done = true;
    });
    // The answers arrive on the main thread, so this wait has to keep main running; a plain join
    // here would leave the import without its answers. When the clock is to be moved, the first
    // wait is short because the run is expected to hang.
    bool ended = testsupport::Eventually([&] { return done.load(); }, moveClock ? 100 : 20000);
    // At most ten steps of 60000, so the clock moves by 600000 at the most. The loop stops at the
    // first step after which the run has ended.
    for (int i = 0; moveClock && !ended && i < 10; ++i) {
      testsupport::ClockSettled(1, [&] { return done.load(); });
      time.Advance(60000);
      ended = testsupport::Eventually([&] { return done.load(); }, 2000);
    }
    t.join();
    Drain();
    return ended;
  }
  int State() const { return facade->localMapImport()->threadState(); }

  std::string docs;
  std::shared_ptr<LocalMap> facade;
  std::shared_ptr<ZMKOfflineMap> map;
  std::shared_ptr<PublicRecorder> recorder = std::make_shared<PublicRecorder>();
  std::shared_ptr<Answerer> answerer = std::make_shared<Answerer>();
  std::vector<std::string> relayed;
  plat::foundation::NotificationCenter::Token token = 0;
};

// A count of 0 is still announced, as type 1 with 0, but the control is not asked to install.
TEST_F(ImportTest, EmptyDocumentsAnnouncesNoneAndAsksNothing) {
  UsePublicObject();
  ASSERT_TRUE(Run());
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"1 0"}));
  EXPECT_TRUE(Calls().empty());
}

// After a skip there are no index, compress or import calls, the zips stay, and the target folder
// is not even created.
TEST_F(ImportTest, ASkipUnpacksAndDeletesNothing) {
  UseAnswerer();
  answerer->go = false;
  for (const char* z : {"a.zip", "b.zip", "c.zip"}) Zip(z, {Data('h', z)});
  ASSERT_TRUE(Run());
  EXPECT_EQ(answerer->Take(), (std::vector<std::string>{"count 3"}));
  EXPECT_EQ(State(), 0);
  for (const char* z : {"a.zip", "b.zip", "c.zip"}) EXPECT_TRUE(Exists(z));
  EXPECT_FALSE(Exists("ZenmoMap"));
  EXPECT_TRUE(Calls().empty());
}

// Scale 2 takes the "h" data and scale 1 the "l" data; the wrong level fails in both directions.
TEST_F(ImportTest, OnlyDataForTheScreenIsSuitable) {
  struct Row {
    int scale;
    char level;
    bool suitable;
  } rows[] = {{2, 'l', false}, {2, 'h', true}, {1, 'h', false}, {1, 'l', true}};
  UseAnswerer();
  // Messages that the scripted control posts when it is asked to import: here code 6 with 0
  // packages installed.
  Script().importPosts = {{6, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.scale) + r.level);
    plat::settings::Set("device.screen_scale", r.scale);
    Zip("m.zip", {Data(r.level, "c")});
    ASSERT_TRUE(Run());
    // An unsuitable zip is part of the announced count but gets no index call. The compress call
    // comes in both cases.
    const std::vector<std::string> want =
        r.suitable ? std::vector<std::string>{"count 1", "index 1", "compress 0"}
                   : std::vector<std::string>{"count 1", "compress 0"};
    std::vector<std::string> seen = answerer->Take();
    // In the unsuitable rows the failure report follows, so just the leading calls are compared.
    // The min keeps a trace that is too short from being padded with empty strings.
    seen.resize(std::min(seen.size(), want.size()));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(Exists("m.zip"), !r.suitable);
    EXPECT_EQ(Exists(std::string("ZenmoMap/vmp/") + r.level + "/c.dat_svc"), r.suitable);
    EXPECT_EQ(facade->localMapImport()->errUnzipfileCount(), r.suitable ? 0 : 1);
    // The control is asked to import even when nothing was unpacked.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Import 0 1"}));
    // Each row reuses the same zip name and folder, so what one leaves behind would change the
    // next row's checks.
    fs::remove_all(docs + "ZenmoMap");
    fs::remove(docs + "m.zip");
  }
}

// The larger zip is written first and also comes first by name, so neither order can pass for the
// order by size.
TEST_F(ImportTest, SmallerFirstWhileSpaceLasts) {
  UseAnswerer();
  Zip("big.zip", {Data('h', "big", 10000000)});
  Zip("small.zip", {Data('h', "small", 2000000)});
  // Which zips are still there each time the space is read.
  std::vector<std::string> seenAtRead;
  // The space source doubles as a probe: at every reading it notes which zips still exist.
  LocalMap::SetDiskSpaceSourceForTest([&] {
    seenAtRead.push_back(std::string(Exists("big.zip") ? "big" : "") + (Exists("small.zip") ? "+small" : ""));
    return space.load();
  });
  ASSERT_TRUE(Run());
  // The second reading sees just the big zip, so the small one was unpacked and deleted before the
  // space was checked again. Deleting it late would leave less room for the next.
  EXPECT_EQ(seenAtRead, (std::vector<std::string>{"big+small", "big"}));
  std::vector<std::string> seen = answerer->Take();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"count 2", "index 1", "index 2", "compress 0"}));
  EXPECT_EQ(fs::file_size(docs + "ZenmoMap/vmp/h/big.dat_svc"), 10000000u);
  EXPECT_FALSE(Exists("big.zip"));
  EXPECT_EQ(facade->localMapImport()->errUnzipfileCount(), 0);

  // 6 MB free: a 2 MB file needs 2 MB + 5 MiB; no unpack-finished notice.
  LocalMap::SetDiskSpaceSourceForTest([] { return 6000000LL; });
  Zip("two.zip", {Data('h', "two", 2000000)});
  Script().importPosts = {{6, 0}};
  ASSERT_TRUE(Run());
  // The need is 2000000 + 5242880 = 7242880 bytes against 6000000 free, so the zip fails before
  // its index is announced and stays in Documents.
  EXPECT_EQ(answerer->Take(), (std::vector<std::string>{"count 1", "import 0 1"}));
  EXPECT_TRUE(Exists("two.zip"));
  EXPECT_FALSE(Exists("ZenmoMap/vmp/h/two.dat_svc"));
  EXPECT_EQ(State(), 0);
}

// Three zips hold "h" data and c.zip holds "l" data, so three are unpacked and one fails. The
// folder entry in b.zip and the text file in d.zip show that a suitable package is unpacked whole,
// not just its map data.
TEST_F(ImportTest, FourZipsOneUnsuitableThePublicObjectKeepsTheFailedOne) {
  UsePublicObject();
  Zip("a.zip", {Data('h', "a", 300)});
  Zip("b.zip", {ZipEntry("ZenmoMap/", ""), Data('h', "b", 100)});
  Zip("c.zip", {Data('l', "c", 50)});
  Zip("d.zip", {Data('h', "d", 200), ZipEntry("ZenmoMap/vmp/h/d.txt", "note")});
  // Codes 101 and 102 come before the final 6, whose number 3 becomes the "5 3" below.
  Script().importPosts = {{101, 0}, {102, 0}, {6, 3}};
  ASSERT_TRUE(Run());
  // Announced 4, then unpacked 1 to 3. The one failure is told ahead of the three installed
  // packages, in the order onGetImportLocalMapResult uses.
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"1 4", "2 1", "2 2", "2 3", "3 1", "5 3"}));
  EXPECT_EQ(relayed, (std::vector<std::string>{"101", "102", "6"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Import 0 1"}));
  for (const char* c : {"a", "b", "d"}) EXPECT_TRUE(Exists(std::string("ZenmoMap/vmp/h/") + c + ".dat_svc"));
  EXPECT_TRUE(Exists("ZenmoMap/vmp/h/d.txt"));
  EXPECT_FALSE(Exists("a.zip") || Exists("b.zip") || Exists("d.zip"));
  // The public object was created with deleteFailZip false, so it answered with keep.
  EXPECT_TRUE(Exists("c.zip"));
  EXPECT_EQ(State(), 0);
}

TEST_F(ImportTest, ADeleteRemovesOnlyThisRunsFailedZips) {
  UseAnswerer();
  answerer->del = true;
  // Adds a second unsuitable zip and a plain file while the run waits. A delete that listed
  // Documents again, instead of using the names this run found, would take later.zip as well.
  answerer->beforeFailAnswer = [this] {
    Zip("later.zip", {Data('l', "later")});
    std::ofstream(docs + "tmp.dat") << "user";
  };
  Zip("good.zip", {Data('h', "good")});
  Zip("bad.zip", {Data('l', "bad")});
  Script().importPosts = {{6, 1}};
  ASSERT_TRUE(Run());
  EXPECT_FALSE(Exists("bad.zip"));
  EXPECT_TRUE(Exists("later.zip"));
  EXPECT_TRUE(Exists("tmp.dat"));
  EXPECT_TRUE(Exists("ZenmoMap/vmp/h/good.dat_svc"));
  EXPECT_EQ(State(), 0);
}

// The bytes of a zip with its second central entry's signature broken: the
// walk cannot move to it.
std::string BrokenSecondEntry() {
  // Neither the names nor the contents hold the central signature, so the first two matches are
  // the two central entries.
  std::string bytes = peer_mapdata::ZipBytes({ZipEntry("ZenmoMap/vmp/h/x.dat_svc", "abc"), ZipEntry("y", "d")});
  const std::string sig("PK\x01\x02", 4);
  const size_t first = bytes.find(sig);
  const size_t second = bytes.find(sig, first + 4);
  // Changes the last signature byte from 2 to 9 in the second entry alone; the first entry stays
  // readable, so the damage shows up in the middle of the walk.
  if (second != std::string::npos) bytes[second + 3] = 9;
  return bytes;
}

TEST_F(ImportTest, HostileAndBrokenZipsWriteNothingOutsideDocuments) {
  UseAnswerer();
  const std::string root = plat::sandbox::Root() + "/";
  fs::create_directories(root + "sentinel");
  std::ofstream(root + "sentinel/keep") << "keep";
  // A link inside Documents that leads out of it. An entry below "link/" looks harmless by its
  // name, and only the resolved path shows where it would be written.
  fs::create_symlink(root + "sentinel", docs + "link");
  std::ofstream(docs + "tmp.dat") << "user";
  // Below the 200000 bytes of huge.zip and above the data of the other packages.
  plat::settings::Set("mapkit.offline_unzip_max", 100000);
  // Put ahead of the bad entry in most of these zips. An unpack that stops halfway would leave
  // this file behind, and the checks below look for it.
  const ZipEntry good = Data('h', "partial");
  // 15 characters of folders, 232 of "n" and 8 of suffix make an entry name of exactly 255.
  const std::string longName = "ZenmoMap/vmp/h/" + std::string(255 - 15 - 8, 'n') + ".dat_svc";
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> hostile = {
      {"up.zip", {good, ZipEntry("../escape.dat_svc", "x")}},
      {"deep.zip", {good, ZipEntry("ZenmoMap/../../escape.dat_svc", "x")}},
      {"abs.zip", {good, ZipEntry(root + "abs.dat_svc", "x")}},
      {"back.zip", {good, ZipEntry("ZenmoMap\\..\\escape.dat_svc", "x")}},
      {"colon.zip", {good, ZipEntry("c:escape.dat_svc", "x")}},
      {"nul.zip", {good, ZipEntry(std::string("ZenmoMap/vmp/h/n") + '\0' + "/../../../../escape.dat_svc", "x")}},
      {"linked.zip", {good, ZipEntry("link/escape.dat_svc", "x")}},
      {"more.zip", {good, ZipEntry("ZenmoMap/vmp/h/more.dat_svc", "12345678", std::nullopt, 4)}},
      {"crc.zip", {good, ZipEntry("ZenmoMap/vmp/h/crc.dat_svc", "12345678", 1234u)}},
      {"huge.zip", {good, Data('h', "huge", 200000)}},
      {"long.zip", {ZipEntry(longName, "x")}},
  };
  for (const auto& z : hostile) Zip(z.first, z.second);
  const std::string whole = peer_mapdata::ZipBytes({Data('h', "cut")});
  // The directory of a zip is at its end, so the first half has data but no directory.
  std::ofstream(docs + "cut.zip", std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::ofstream(docs + "broken.zip", std::ios::binary) << BrokenSecondEntry();
  // One good package among the bad ones shows that a failure does not end the run.
  Zip("fine.zip", {Data('h', "fine")});
  Script().importPosts = {{6, 1}};
  ASSERT_TRUE(Run());
  EXPECT_TRUE(Exists("ZenmoMap/vmp/h/fine.dat_svc"));
  EXPECT_FALSE(Exists("fine.zip"));
  // The failed zips stay (the answer was to keep them), with nothing of
  // theirs left behind.
  for (const auto& z : hostile) EXPECT_TRUE(Exists(z.first)) << z.first;
  EXPECT_TRUE(Exists("cut.zip"));
  EXPECT_TRUE(Exists("broken.zip"));
  for (const char* f : {"partial", "more", "crc", "huge", "x", "cut"})
    EXPECT_FALSE(Exists(std::string("ZenmoMap/vmp/h/") + f + ".dat_svc")) << f;
  // The 11 zips of the table plus cut.zip and broken.zip give 13.
  EXPECT_EQ(facade->localMapImport()->errUnzipfileCount(), static_cast<int>(hostile.size()) + 2);
  EXPECT_EQ(answerer->Take().back(), "import 1 " + std::to_string(hostile.size() + 2));
  EXPECT_TRUE(Exists("tmp.dat"));
  std::set<std::string> outside;
  // The walk does not follow directory links, so the linked folder is checked through its real
  // path. abs.dat_svc is looked for inside Documents too, because an absolute name must not be
  // turned into a relative one either.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    if (p.rfind(docs, 0) != 0 && p.find("escape") != std::string::npos) outside.insert(p);
    if (p.find("abs.dat_svc") != std::string::npos) outside.insert(p);
  }
  // The streamed part is evaluated only on failure, when the set has a first element.
  EXPECT_TRUE(outside.empty()) << *outside.begin();
  std::set<std::string> sentinel;
  for (auto& e : fs::directory_iterator(root + "sentinel")) sentinel.insert(e.path().filename().string());
  EXPECT_EQ(sentinel, (std::set<std::string>{"keep"}));
  EXPECT_EQ(State(), 0);
}

// No delegate is set here, so the go-ahead never comes. The run has to give up by the clock,
// return to idle and leave the zip as it was.
TEST_F(ImportTest, WithoutAnAnswerTheRunEndsAfterTheWait) {
  Zip("a.zip", {Data('h', "a")});
  ASSERT_TRUE(Run(true));
  EXPECT_EQ(State(), 0);
  EXPECT_TRUE(Exists("a.zip"));
  EXPECT_FALSE(Exists("ZenmoMap"));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ImportTest, ACountPastSixteenBitsStaysACount) {
  UseAnswerer();
  std::shared_ptr<LocalMapImport> import = facade->localMapImport();
  std::atomic<int> result{-1};
  // The call blocks until it is answered, and the answer comes on the main thread, so it cannot be
  // made from here directly.
  std::thread t([&] { result = import->waitUICommon(70000) ? 1 : 0; });
  ASSERT_TRUE(testsupport::Eventually([&] { return result.load() != -1; }));
  t.join();
  // 70000 needs 17 bits, and the upper half of the message number holds the kind of announcement,
  // which the extra bit would disturb. Capped, the low 8 bits of 65535 are 255.
  EXPECT_EQ(result.load(), 1);
  // Capped at 65,535: the kind stays 1 and the delegate reads the low 8 bits.
  EXPECT_EQ(answerer->Take(), (std::vector<std::string>{"count 255"}));
  // The wait takes the go-ahead and puts the state back to running; going idle belongs to the end
  // of a whole run.
  EXPECT_EQ(import->threadState(), LocalMapImport::kRunning);
}

TEST_F(ImportTest, UnpackPackageWritesFoldersAndFilesOnly) {
  Zip("p.zip", {ZipEntry("a/", ""), ZipEntry("a/b.dat_svc", "bytes")});
  const std::string dest = docs + "out";
  EXPECT_EQ(LocalMapUnzipPackage(ZMFromUtf8(docs + "p.zip"), ZMFromUtf8(dest)), 1);
  EXPECT_TRUE(fs::is_directory(dest + "/a"));
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dest)) names.push_back(e.path().string().substr(dest.size()));
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a", "/a/b.dat_svc"}));
  // Chinese names reach the unzip in their on-disk form.
  Zip("北京市.zip", {ZipEntry("地图/北京.dat_svc", "x")});
  EXPECT_EQ(LocalMapUnzipPackage(ZMFromUtf8(docs + "北京市.zip"), ZMFromUtf8(dest)), 1);
  EXPECT_TRUE(fs::exists(dest + "/地图/北京.dat_svc"));
  // A zip that does not exist is reported as a plain failure.
  EXPECT_EQ(LocalMapUnzipPackage(ZMFromUtf8(docs + "none.zip"), ZMFromUtf8(dest)), 0);
}

}  // namespace
}  // namespace offline_test
