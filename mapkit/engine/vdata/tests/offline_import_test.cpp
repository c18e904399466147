// The offline import worker: package checks and installs in both modes,
// patches, zip packages (hostile ones included) and the worker's thread.
#include <sys/stat.h>

#include <set>

#include "mapkit/engine/vdata/tests/offline_fixtures.h"
#include "testing/peers/mapdata/zip_writer.h"

namespace offtest {
namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::pair<int, long>>;

// Builds a package from SmallCity, with the same seed giving the starting content. The edit runs
// last, so it can override the id and size set here as well as break single fields. Callers that
// don't care about the length pass a size of 0.
peer_mapdata::CityFile Package(uint32_t city, int64_t size, uint32_t seed,
                               const std::function<void(peer_mapdata::CityDesc&)>& edit = nullptr) {
  peer_mapdata::CityDesc d = peer_mapdata::SmallCity(seed);
  d.cityId = city;
  d.padToSize = size;
  if (edit) edit(d);
  return peer_mapdata::WriteCityFile(d, Schema());
}

// The head's digest written over the bytes as they now are.
std::string Redigest(std::string bytes) {
  // The digest fills the first 32 bytes and is computed before they are replaced. Without this
  // step a package damaged on purpose would also have a wrong digest, and a test could not tell
  // which of the two faults was found. The input must hold at least 32 bytes, or the replace would
  // lengthen it.
  bytes.replace(0, 32, peer_mapdata::CityFileDigest(bytes));
  return bytes;
}

// Tests drive the import in two ways. A direct call to InstallPackages or UnpackZipPackages
// returns its count to the test, while command 210 goes through the facade and finishes later on
// the worker's thread, so its results may be read only after a wait.
class OfflineImportTest : public OfflineFixture {
 protected:
  void SetUp() override {
    OfflineFixture::SetUp();
    // A fatal failure here keeps the test body from running, so the tests can use Worker() and
    // Userdat() without checking that the facade is open.
    ASSERT_TRUE(Open());
  }
  CZVMDOfflineImport& Worker() { return Vmp().GetManager().GetImport(); }
  std::string Offline() { return root + "vmp/"; }
  std::string ImportDir() { return U8(Worker().GetImportFolder()); }
  // Adds and saves under one hold of the records' mutex, so that a worker run taking the same
  // mutex can't come between the two. The ASSERT leaves only this helper; the calling test goes on
  // after a failed save.
  void Put(const CZVDCUserdatRecord& r) {
    CZVDBMutexGuard u(Userdat().GetMutex());
    Userdat().GetRecords().Add(r);
    ASSERT_TRUE(Userdat().Save());
  }
  // A finished download of the city: status 10, ratio 100.
  CZVDCUserdatRecord Finished(int id, const std::string& pinyin, int size) {
    CZVDCUserdatRecord r = MakeRecord(id, pinyin, 10, size, 0x1000000);
    r.m_local.m_nMapDownloaded = size;
    r.m_local.m_nRatio = 100;
    return r;
  }
  // Pumps first, because codes posted by an install reach the recorder only when the messages are
  // delivered. Reading the recorder alone could miss the latest ones.
  Codes Posted() {
    Pump();
    return codes.Changes();
  }
  // Runs command 210 and waits until the worker finished that many runs.
  void Run210(int mode, int flag, int runs) {
    // The command takes the flag as a pointer to a pointer. It points at this call's own
    // parameter, which stays alive through the wait below.
    int* fp = &flag;
    ASSERT_EQ(Cmd(210, &mode, &fp), 1);
    // The count is compared as a total and not as a rise since this call: a second use within one
    // test would have to pass 2, or it would return at once.
    ASSERT_TRUE(Until([&] { return Worker().GetRunCount() >= runs; }));
  }
};

// ---- checks ----

TEST_F(OfflineImportTest, PackageChecksBoundTheHeadFromTheFile) {
  const std::string good = TestPackages().alpha.bytes;
  struct Row {
    const char* what;
    std::string bytes;
    PackageCheck expect;
  };
  std::string hugeIndex = good;
  // The length is stored low byte first, so these bytes read as 4294967280. Added to the 36 bytes
  // before the index in 32 bits, that wraps round to 20, which would look like a place inside the
  // file.
  hugeIndex.replace(32, 4, std::string("\xf0\xff\xff\xff", 4));
  std::string pastEnd = good;
  // The explicit count of 4 keeps the zero bytes, which would otherwise end the string at once.
  // The row below cuts the file to 300 bytes, leaving 264 after the length field against the 65536
  // claimed.
  pastEnd.replace(32, 4, std::string("\x00\x00\x01\x00", 4));  // S of 65536 in a file of 256 + a few
  std::string badIndex = good;
  // The index begins at 36, after 32 bytes of digest and 4 of length. The length stays intact, so
  // the index is still found and fails only when it is decoded.
  for (size_t i = 36; i < 36 + 8; ++i) badIndex[i] = '\xff';
  // The rows step through the checks, one fault at a time. The 256-byte cut keeps the old digest,
  // which no longer fits, yet kHeaderPlace is expected: the header's place has to be judged before
  // the digest is compared.
  const std::vector<Row> rows = {
      {"255 bytes", good.substr(0, 255), PackageCheck::kShort},
      {"256 bytes go on to the header", good.substr(0, 256), PackageCheck::kHeaderPlace},
      {"index length past the file", Redigest(hugeIndex), PackageCheck::kHead},
      {"index length past a small file", Redigest(pastEnd.substr(0, 300)), PackageCheck::kHead},
      {"undecodable index", Redigest(badIndex), PackageCheck::kIndex},
      {"no header entry", Package(31, 0, 3, [](auto& d) { d.noHeaderEntry = true; }).bytes,
       PackageCheck::kNoHeaderEntry},
      {"header offset past the end",
       Package(31, 0, 3, [](auto& d) { d.headerEntryOffset = 0x7ffffff0u; }).bytes, PackageCheck::kHeaderPlace},
      {"format word", Package(31, 0, 3, [](auto& d) { d.version = 1999; }).bytes, PackageCheck::kFormat},
      {"digest", Package(31, 0, 3, [](auto& d) { d.wrongDigest = true; }).bytes, PackageCheck::kDigest},
      {"good", good, PackageCheck::kOk},
  };
  for (const Row& row : rows) {
    WriteFile(root + "check.dat_svc", row.bytes);
    int64_t length = 0;
    int city = 0, version = 0, bounds[4] = {};
    EXPECT_EQ(CheckPackageFile(P("check.dat_svc"), &length, &city, &version, bounds), row.expect) << row.what;
    // The length is expected for rejected packages too, so it has to be filled in before any check
    // can fail.
    EXPECT_EQ(length, static_cast<int64_t>(row.bytes.size())) << row.what;
    if (row.expect == PackageCheck::kOk) {
      EXPECT_EQ(city, 31);
      // The four bounds come in the order left, bottom, right, top, the same values the install
      // test finds in m_rcBound.
      EXPECT_EQ((std::vector<int>(bounds, bounds + 4)), (std::vector<int>{100, 200, 8000, 8100}));
    }
  }
}

// The limit is 1048576 bytes of body plus the 32 of the digest, which makes 1048608. The test
// fixes both sides of it, so moving the limit or the sample places can change the second result.
TEST_F(OfflineImportTest, DigestsSmallPackagesWholeAndLargeOnesBySamples) {
  // 1,048,608 bytes: the body after the digest is 1 MiB, digested whole; one
  // byte more is sampled. A byte changed outside the samples shows only in
  // the whole digest.
  for (int64_t size : {1048608LL, 1048609LL}) {
    std::string bytes = Package(31, size, 9).bytes;
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), size);
    // XOR with a nonzero value changes the byte whatever it held, and the file keeps its size. The
    // position lies far from both ends.
    bytes[300000] ^= 0x5a;
    WriteFile(root + "big.dat_svc", bytes);
    // Callers that want just the verdict may pass null for all four results.
    EXPECT_EQ(CheckPackageFile(P("big.dat_svc"), nullptr, nullptr, nullptr, nullptr),
              size == 1048608 ? PackageCheck::kDigest : PackageCheck::kOk)
        << size;
  }
}

// ---- installs in mode 0 ----

struct InstallRow {
  const char* what;
  std::string bytes;
  bool record = true;
  int ratio = 100;
  // Goes into the record as m_nSearchDownloadSize. When it is not zero, the map is still
  // installed, but the city stays at status 10 and posts no code, since its search package is
  // outstanding.
  int searchPending = 0;
  // Decides what happens to a rejected package file: 1 deletes it, 0 leaves it in place. A good
  // package is moved away with 1, and one whose download is incomplete stays even then.
  int flag = 1;
  int status;        // -100: no record
  // Compared only in rows that install. Damaged rows are held to 0 whatever stands here.
  int version;       // -1: not checked
  // Also written to the record as m_nMapSize before the run, so it may differ from the length of
  // the file on disk.
  int size;          // map size, or the download size of a damaged one
  bool svcLeft;
  bool installed;
  Codes codes;
};

// Each row sets up one record and one package file, makes one direct run and then compares the
// record, the files and the posted codes. A new case needs all three, because an install can move
// the file and still hold back the code.
TEST_F(OfflineImportTest, InstallsCheckedPackagesInModeZero) {
  const std::string alpha = TestPackages().alpha.bytes;
  const int n = static_cast<int>(alpha.size());
  const std::string wrong = Package(31, 700000, 3, [](auto& d) { d.wrongDigest = true; }).bytes;
  std::string badIndex = alpha;
  for (size_t i = 36; i < 44; ++i) badIndex[i] = '\xff';
  std::vector<InstallRow> rows;
  rows.push_back({"plain", alpha, true, 100, 0, 1, 4, 1, n, false, true, {{0, 31}}});
  // With no record to start from, the install has to create one for city 31 itself, ending in the
  // same state as the row above.
  rows.push_back({"no record", alpha, false, 100, 0, 1, 4, 1, n, false, true, {{0, 31}}});
  // The file has 255 bytes but the row expects n: the size to download again comes from the record
  // and not from the damaged file.
  rows.push_back({"255 bytes", alpha.substr(0, 255), true, 100, 0, 1, 5, 0, n, false, false, {{0, 31}}});
  rows.push_back({"255 bytes kept", alpha.substr(0, 255), true, 100, 0, 0, 5, 0, n, true, false, {{0, 31}}});
  rows.push_back({"ratio below 100", alpha, true, 50, 0, 1, 10, 3, n, true, false, {}});
  // A wrong digest is expected to post {0, 31} twice, while a short file or a bad index posts it
  // once. Listeners can therefore hear of the same damage two times.
  rows.push_back({"digest, kept", wrong, true, 100, 0, 0, 5, 0, static_cast<int>(wrong.size()), true, false,
                  {{0, 31}, {0, 31}}});
  rows.push_back({"digest, deleted", wrong, true, 100, 0, 1, 5, 0, static_cast<int>(wrong.size()), false, false,
                  {{0, 31}, {0, 31}}});
  rows.push_back({"pending search", alpha, true, 100, 60000, 1, 10, 1, n, false, true, {}});
  rows.push_back({"undecodable index", Redigest(badIndex), true, 100, 0, 1, 5, 0, n, false, false, {{0, 31}}});
  // These bytes read as 2147483647, the largest signed 32-bit value, so adding even 1 to it in
  // that type would overflow. The digest is redone to leave the length as the only fault.
  rows.push_back({"index past the file", Redigest(alpha.substr(0, 32) + std::string("\xff\xff\xff\x7f", 4) +
                                                   alpha.substr(36)),
                  true, 100, 0, 1, 5, 0, n, false, false, {{0, 31}}});
  for (const InstallRow& row : rows) {
    SCOPED_TRACE(row.what);
    {
      CZVDBMutexGuard u(Userdat().GetMutex());
      Userdat().GetRecords().SetSize(0);
    }
    // A package installed by an earlier row would otherwise still be there, and the damaged rows
    // check that none exists. The alpha.dat_svc file needs no removal, as it is overwritten below.
    fs::remove(Offline() + "alpha.dat");
    // Delivers whatever the previous row left queued before clearing, so that late codes are not
    // counted for this row.
    Pump();
    codes.Clear();
    if (row.record) {
      CZVDCUserdatRecord r = Finished(31, "alpha", static_cast<int>(row.bytes.size()));
      r.m_local.m_nMapSize = row.size;
      r.m_local.m_nRatio = row.ratio;
      r.m_local.m_nSearchDownloadSize = row.searchPending;
      Put(r);
    }
    WriteFile(Offline() + "alpha.dat_svc", row.bytes);
    const int installed = Worker().InstallPackages(0, row.flag);
    EXPECT_EQ(installed, row.installed ? 1 : 0);
    const CZVDCUserdatRecord r = Record(31);
    EXPECT_EQ(r.m_local.m_nStatus, row.status);
    if (row.installed) {
      EXPECT_EQ(r.m_local.m_nMapVersion, row.version);
      EXPECT_EQ(r.m_local.m_nMapSize, row.size);
      EXPECT_EQ(r.m_local.m_nMapDownloadSize, 0);
      EXPECT_EQ(r.m_local.m_nRatio, 100);
      EXPECT_EQ(r.m_rcBound.left, 100);
      EXPECT_EQ(r.m_rcBound.bottom, 200);
      EXPECT_EQ(r.m_rcBound.right, 8000);
      EXPECT_EQ(r.m_rcBound.top, 8100);
      EXPECT_EQ(ReadFile(Offline() + "alpha.dat"), row.bytes);
      const std::string text = UserdatText();
      // Looks at the saved text as well as the record in memory: bounds that were set but not
      // saved would be lost at the next start.
      EXPECT_NE(text.find("\"bl\":100"), std::string::npos) << text;
      EXPECT_NE(text.find("\"bt\":8100"), std::string::npos) << text;
    } else if (row.status == 5) {
      EXPECT_EQ(r.m_local.m_nMapVersion, 0);
      // The whole size is pending again and the version is back to 0, so a damaged city reads as
      // one still to be downloaded.
      EXPECT_EQ(r.m_local.m_nMapDownloadSize, row.size);
      EXPECT_FALSE(FileExists(Offline() + "alpha.dat"));
    }
    EXPECT_EQ(FileExists(Offline() + "alpha.dat_svc"), row.svcLeft);
    EXPECT_EQ(Posted(), row.codes);
  }
}

TEST_F(OfflineImportTest, LeavesCitiesOutsideTheDirectoryAndInstallsTheNextFile) {
  // City 77 is not in the directory; a bad index before a good package
  // does not stop the run.
  WriteFile(Offline() + "stray.dat_svc", Package(77, 0, 4).bytes);
  std::string bad = TestPackages().alpha.bytes;
  for (size_t i = 36; i < 44; ++i) bad[i] = '\xff';
  // No record was put for city 31, so the damaged file is deleted without a code. That is why the
  // list at the end holds just {0, 32}.
  WriteFile(Offline() + "alpha.dat_svc", Redigest(bad));
  WriteFile(Offline() + "beta.dat_svc", TestPackages().beta.bytes);
  EXPECT_EQ(Worker().InstallPackages(0, 1), 1);
  EXPECT_TRUE(FileExists(Offline() + "stray.dat_svc"));
  EXPECT_FALSE(FileExists(Offline() + "alpha.dat_svc"));
  EXPECT_EQ(Status(32), 4);
  EXPECT_EQ(ReadFile(Offline() + "beta.dat"), TestPackages().beta.bytes);
  EXPECT_EQ(Posted(), (Codes{{0, 32}}));
}

TEST_F(OfflineImportTest, AFailedReplaceKeepsTheOldPackageAndRecord) {
  Put(MakeRecord(31, "alpha", 4, 1234, 0x1000000));
  WriteFile(Offline() + "alpha.dat", "old");
  CZVDCUserdatRecord before = Record(31);
  // A folder where the package goes: nothing can be moved onto it.
  fs::remove(Offline() + "alpha.dat");
  // The inner folder makes alpha.dat a non-empty directory, which a plain remove can't clear out
  // of the way either.
  fs::create_directories(Offline() + "alpha.dat/inner");
  WriteFile(Offline() + "alpha.dat_svc", TestPackages().alpha.bytes);
  EXPECT_EQ(Worker().InstallPackages(0, 1), 0);
  EXPECT_EQ(Record(31).m_local.m_nStatus, 4);
  EXPECT_EQ(Record(31).m_local.m_nMapSize, before.m_local.m_nMapSize);
  // The package passed its checks and only the move failed, so it has to stay for a later run even
  // with the flag at 1.
  EXPECT_TRUE(FileExists(Offline() + "alpha.dat_svc"));
  EXPECT_EQ(Posted(), Codes{});
}

// ---- patches ----

TEST_F(OfflineImportTest, PatchesTheInstalledPackage) {
  peer_mapdata::CityDesc d1 = peer_mapdata::SmallCity(3);
  d1.cityId = 31;
  d1.dataVersion = 1;
  peer_mapdata::CityDesc d2 = peer_mapdata::SmallCity(4);
  d2.cityId = 31;
  d2.dataVersion = 2;
  const peer_mapdata::CityFile v1 = peer_mapdata::WriteCityFile(d1, Schema());
  const peer_mapdata::CityFile v2 = peer_mapdata::WriteCityFile(d2, Schema());
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "failing patch" : "patch");
    {
      CZVDBMutexGuard u(Userdat().GetMutex());
      Userdat().GetRecords().SetSize(0);
    }
    Put(Finished(31, "alpha", static_cast<int>(v1.bytes.size())));
    WriteFile(Offline() + "alpha.dat", v1.bytes);
    peer_mapdata::PatchBreaks breaks;
    breaks.wrongDigest = broken;
    // The patch lies under the same name a full package would have, so the name can't tell the two
    // apart.
    WriteFile(Offline() + "alpha.dat_svc", peer_mapdata::WriteMapDataPatch(v1, v2, breaks).bytes);
    Pump();
    codes.Clear();
    EXPECT_EQ(Worker().InstallPackages(0, 1), broken ? 0 : 1);
    EXPECT_FALSE(FileExists(Offline() + "alpha.dat_svc"));
    // The .dat_seg file must be gone after success and failure alike, or a leftover could be in
    // the way of the next patch.
    EXPECT_FALSE(FileExists(Offline() + "alpha.dat_seg"));
    if (!broken) {
      EXPECT_EQ(Status(31), 4);
      EXPECT_EQ(Record(31).m_local.m_nMapVersion, 2);
      EXPECT_EQ(ReadFile(Offline() + "alpha.dat"), v2.bytes);
    } else {
      EXPECT_EQ(Status(31), 5);
      // A patch that fails its digest must leave the installed bytes as they were: the result may
      // replace the old package only once it has been checked.
      EXPECT_EQ(ReadFile(Offline() + "alpha.dat"), v1.bytes);
      EXPECT_EQ(Posted(), (Codes{{0, 31}}));
    }
  }
}

// ---- zips ----

std::set<std::string> Tree(const std::string& top, const std::string& skip) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    // A match on the start of the path. With skip ending in a slash, "d/link" is left out while
    // the folder "d" itself stays in the set. Links to folders are listed but not entered, which
    // is the iterator's default.
    if (p.rfind(skip, 0) == 0) continue;
    out.insert(p);
  }
  return out;
}

TEST_F(OfflineImportTest, HostileZipsWriteNothingOutsideTheDestination) {
  const std::string dest = root + "d/";
  fs::create_directories(dest);
  fs::create_directories(root + "outside/sentinel");
  WriteFile(root + "outside/sentinel/keep", "keep");
  // A link already inside the destination: an entry named "link/x" looks harmless as text and
  // still leads outside, so checking names alone is not enough.
  ASSERT_EQ(::symlink((root + "outside").c_str(), (dest + "link").c_str()), 0);
  const std::set<std::string> before = Tree(root, dest);
  // The cap covers the sum over a zip. Two entries of 60000 bytes each fit by themselves, but
  // together make 120000 and must be refused.
  plat::settings::Set("mapkit.offline_unzip_max", nlohmann::json(100000));
  struct Row {
    const char* what;
    std::vector<peer_mapdata::ZipEntry> entries;
  };
  const std::string ok = "fine";
  // An entry gives name, data, then optionally a false CRC and a false size; nullopt leaves the
  // CRC true so that only the size lies. The 5000000000 doesn't fit in 32 bits. A good a.txt in
  // front checks that a later bad entry fails the whole zip.
  const std::vector<Row> rows = {
      {"parent", {{"a.txt", ok}, {"../x", ok}}},
      {"parent inside", {{"a/../../x", ok}}},
      {"absolute", {{"/abs", ok}}},
      {"absolute into the sentinel", {{root + "outside/sentinel/y", ok}}},
      {"drive", {{"C:\\x", ok}}},
      {"backslash", {{"a\\..\\x", ok}}},
      {"nul", {{std::string("a\0b", 3), ok}}},
      {"long name", {{std::string(2561, 'n'), ok}}},
      {"through a link", {{"link/x", ok}}},
      {"wrong crc", {{"a.txt", ok}, {"b.txt", "data", 0x12345678u}}},
      {"declared below the data", {{"a.txt", ok}, {"b.txt", std::string(1000, 'z'), std::nullopt, 10}}},
      {"declared above the data", {{"b.txt", std::string(1000, 'z'), std::nullopt, 2000}}},
      {"past the cap", {{"a.txt", std::string(60000, 'a')}, {"b.txt", std::string(60000, 'b')}}},
      {"declared past the cap", {{"b.txt", ok, std::nullopt, 5000000000ULL}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string zip = root + "z.zip";
    ASSERT_TRUE(peer_mapdata::WriteZipFile(zip, row.entries));
    std::vector<std::string> extracted;
    EXPECT_FALSE(CZVMDOfflineImport::UnzipPackage(zip, dest, extracted));
    for (const std::string& p : extracted) EXPECT_EQ(p.rfind(dest, 0), 0u) << p;
    // On failure the function hands back the files it had written and leaves their removal to its
    // caller, so the test clears them before the next row.
    for (const std::string& p : extracted) fs::remove(p);
    // The zip lies under root too and would show up as an extra path in the comparison that
    // follows.
    fs::remove(zip);
    EXPECT_EQ(Tree(root, dest), before);
    // Tree leaves out the destination, so a name such as "a\..\x" turned into a plain "x" there
    // needs a check of its own.
    EXPECT_FALSE(FileExists(dest + "x"));
    EXPECT_EQ(ReadFile(root + "outside/sentinel/keep"), "keep");
  }
  EXPECT_FALSE(FileExists("/abs"));
  // A long name just under the limit and a plain tree go through.
  std::vector<std::string> extracted;
  ASSERT_TRUE(peer_mapdata::WriteZipFile(root + "z.zip", {{"a/", ""}, {"a/b/c.txt", "cc"}, {std::string(200, 'm'), "m"}}));
  EXPECT_TRUE(CZVMDOfflineImport::UnzipPackage(root + "z.zip", dest, extracted));
  EXPECT_EQ(ReadFile(dest + "a/b/c.txt"), "cc");
  // Three entries give two paths, since the folder entry "a/" is not reported. The folder a/b has
  // no entry and is made on the way to its file.
  EXPECT_EQ(extracted.size(), 2u);
}

TEST_F(OfflineImportTest, UnpacksASearchZipIntoItsFolder) {
  CZVDCUserdatRecord r = Finished(31, "alpha", 0);
  r.m_local.m_nMapDownloadSize = 0;
  r.m_local.m_nStatus = 10;
  r.m_local.m_nSearchSize = r.m_local.m_nSearchDownloadSize = r.m_local.m_nSearchDownloaded = 60000;
  // The version on the server side is what the local search version must become once the zip is
  // unpacked.
  r.m_server.m_nSearchVersion = 7;
  Put(r);
  ASSERT_TRUE(peer_mapdata::WriteZipFile(Offline() + "alpha.zip_svc",
                                         {{"offline/", ""}, {"offline/131/a.poi", "poi"}, {"offline/131/b.idx", "i"}}));
  Run210(0, 1, 1);
  const CZVDCUserdatRecord after = Record(31);
  EXPECT_EQ(after.m_local.m_nStatus, 4);
  // The city is 31 but the folder is 131, so the path has to come from the zip's entries and can't
  // be built from the city id.
  EXPECT_EQ(U8(after.m_local.m_strCombinedFolder), root + "offline/131/");
  EXPECT_EQ(after.m_local.m_nSearchDownloadSize, 0);
  EXPECT_EQ(after.m_local.m_nSearchDownloaded, 0);
  EXPECT_EQ(after.m_local.m_nSearchVersion, 7);
  EXPECT_EQ(ReadFile(root + "offline/131/a.poi"), "poi");
  EXPECT_FALSE(FileExists(Offline() + "alpha.zip_svc"));
  EXPECT_EQ(Posted(), (Codes{{0, 31}}));
}

TEST_F(OfflineImportTest, ASearchFileInTheRootIsNoSearchFolder) {
  CZVDCUserdatRecord r = Finished(31, "alpha", 0);
  r.m_local.m_nMapDownloadSize = 0;
  r.m_local.m_strCombinedFolder = CVString("");
  Put(r);
  ASSERT_TRUE(peer_mapdata::WriteZipFile(Offline() + "alpha.zip_svc", {{"root.poi", "poi"}}));
  CVArray<CVString> names;
  names.Add(P("vmp/alpha.zip_svc"));
  // Unpacking succeeds and the city is marked installed, yet no folder is recorded: taking the
  // root as the search folder would make it stand for everything beneath it.
  EXPECT_EQ(Worker().UnpackZipPackages(names, 1), 1);
  EXPECT_TRUE(Record(31).m_local.m_strCombinedFolder.IsEmpty());
  EXPECT_EQ(Status(31), 4);
}

TEST_F(OfflineImportTest, AZipFormCityInstallsInOneRun) {
  const peer_mapdata::CityFile city = Package(131, 0, 12);
  CZVDCUserdatRecord r = Finished(131, "zipcity", static_cast<int>(city.bytes.size()));
  r.m_local.m_nDataType = r.m_server.m_nDataType = 1;
  r.m_local.m_nCombinedSize = 5000;
  r.m_server.m_nCombinedVersion = 9;
  Put(r);
  ASSERT_TRUE(peer_mapdata::WriteZipFile(Offline() + "zipcity.zip_svc",
                                         {{"vmp/zipcity.dat_svc", city.bytes}, {"offline/131/a.poi", "poi"}}));
  // One run has to do both steps in this order: unpack the zip, which puts zipcity.dat_svc into
  // vmp/, then install that package. Looking for packages first would leave the map waiting for
  // another run.
  Run210(0, 1, 1);
  const CZVDCUserdatRecord after = Record(131);
  EXPECT_EQ(after.m_local.m_nStatus, 4);
  EXPECT_EQ(after.m_local.m_nCombinedVersion, 9);
  EXPECT_EQ(ReadFile(Offline() + "zipcity.dat"), city.bytes);
  EXPECT_FALSE(FileExists(Offline() + "zipcity.dat_svc"));
}

TEST_F(OfflineImportTest, ABadZipMarksTheSearchPackageAndRemovesItsFiles) {
  CZVDCUserdatRecord r = Finished(31, "alpha", 0);
  r.m_local.m_nSearchSize = 60000;
  r.m_local.m_nSearchDownloaded = 60000;
  Put(r);
  // A good entry, then one whose CRC lies: the first file goes again.
  ASSERT_TRUE(peer_mapdata::WriteZipFile(Offline() + "alpha.zip_svc",
                                         {{"offline/31/a.poi", "poi"}, {"offline/31/b.poi", "bb", 1u}}));
  CVArray<CVString> names;
  names.Add(P("vmp/alpha.zip_svc"));
  EXPECT_EQ(Worker().UnpackZipPackages(names, 1), 0);
  const CZVDCUserdatRecord after = Record(31);
  EXPECT_EQ(after.m_local.m_nStatus, 5);
  // The full search size is pending again with nothing counted as downloaded, the counterpart of
  // what a damaged map package gets.
  EXPECT_EQ(after.m_local.m_nSearchDownloadSize, 60000);
  EXPECT_EQ(after.m_local.m_nSearchDownloaded, 0);
  EXPECT_FALSE(FileExists(root + "offline/31/a.poi"));
  EXPECT_FALSE(FileExists(Offline() + "alpha.zip_svc"));
  // Not a zip at all, kept without the flag.
  WriteFile(Offline() + "alpha.zip_svc", "not a zip");
  EXPECT_EQ(Worker().UnpackZipPackages(names, 0), 0);
  EXPECT_TRUE(FileExists(Offline() + "alpha.zip_svc"));
  // One code for each of the two failing calls, although the city already had status 5 at the
  // second.
  EXPECT_EQ(Posted(), (Codes{{0, 31}, {0, 31}}));
}

// ---- mode 1 and the worker ----

TEST_F(OfflineImportTest, ModeOneWithAnEmptyImportFolderReportsNoneThenRunsModeZero) {
  Put(Finished(31, "alpha", static_cast<int>(TestPackages().alpha.bytes.size())));
  WriteFile(Offline() + "alpha.dat_svc", TestPackages().alpha.bytes);
  Run210(1, 0, 1);
  // Both codes belong to a single run: {6, 0} reports that the import folder gave nothing, and {0,
  // 31} comes from the mode 0 pass that follows it.
  EXPECT_EQ(Posted(), (Codes{{6, 0}, {0, 31}}));
  EXPECT_EQ(Status(31), 4);
}

TEST_F(OfflineImportTest, ModeOneInstallsTheImportFolderWithProgress) {
  const Packages& p = TestPackages();
  WriteFile(ImportDir() + "alpha.dat_svc", p.alpha.bytes);
  WriteFile(ImportDir() + "beta.dat_svc", p.beta.bytes);
  WriteFile(ImportDir() + "quanguo.dat_svc", p.national.bytes);
  Run210(1, 0, 1);
  // Code 101 carries the number of packages found, 102 counts up after each, and 6 closes with the
  // number installed. No {0, id} codes come in between, unlike in mode 0.
  EXPECT_EQ(Posted(), (Codes{{101, 3}, {102, 1}, {102, 2}, {102, 3}, {6, 3}}));
  for (int id : {31, 32, 1}) EXPECT_EQ(Status(id), 4) << id;
  EXPECT_EQ(ReadFile(Offline() + "quanguo.dat"), p.national.bytes);
  EXPECT_TRUE(fs::is_empty(ImportDir()));
  // The installed package answers tiles.
  const std::vector<int> ids = Ids();
  EXPECT_EQ(ids.size(), 3u);
}

// The facade's import root is the folder mode 1 installs from; a package
// left only in the previous temporary root stays where it is.
TEST_F(OfflineImportTest, ModeOneInstallsFromTheImportRootNotThePreviousRoot) {
  const Packages& p = TestPackages();
  ASSERT_EQ(ImportDir(), root + "import/");
  WriteFile(root + "import/alpha.dat_svc", p.alpha.bytes);
  WriteFile(root + "past/beta.dat_svc", p.beta.bytes);
  Run210(1, 0, 1);
  EXPECT_EQ(Posted(), (Codes{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_EQ(Status(31), 4);
  // The value -100 means there is no record at all, so the package in the old root was not even
  // noted.
  EXPECT_EQ(Status(32), -100);
  EXPECT_EQ(ReadFile(Offline() + "alpha.dat"), p.alpha.bytes);
  EXPECT_FALSE(FileExists(root + "import/alpha.dat_svc"));
  EXPECT_EQ(ReadFile(root + "past/beta.dat_svc"), p.beta.bytes);
  EXPECT_FALSE(FileExists(Offline() + "beta.dat"));
}

TEST_F(OfflineImportTest, ACommandDuringARunIsServedAfterIt) {
  const Packages& p = TestPackages();
  WriteFile(Offline() + "alpha.dat_svc", p.alpha.bytes);
  {
    // The run waits on the records while the second command comes in.
    CZVDBMutexGuard u(Userdat().GetMutex());
    int mode = 0, flag = 1;
    int* fp = &flag;
    // Must return while this thread still holds the records' mutex. A command that waited for the
    // run would never come back, as the run needs that same mutex.
    ASSERT_EQ(Cmd(210, &mode, &fp), 1);
    // Written after the first command. If that run has already listed the folder, only a second
    // run can find this file, so a dropped command would show.
    WriteFile(Offline() + "beta.dat_svc", p.beta.bytes);
    ASSERT_EQ(Cmd(210, &mode, &fp), 1);
  }
  // Waits for the two cities and not for a run count, because either one run or two may do the
  // work, depending on when the first one lists the folder.
  ASSERT_TRUE(Until([&] { return Status(31) == 4 && Status(32) == 4; }));
  EXPECT_FALSE(FileExists(Offline() + "beta.dat_svc"));
}

TEST_F(OfflineImportTest, TheWorkerStopsCleanlyMidRun) {
  const Packages& p = TestPackages();
  // Both files hold alpha's bytes, so whichever is installed, under either name, is compared with
  // the same content.
  for (const char* name : {"alpha", "beta"}) WriteFile(Offline() + name + std::string(".dat_svc"), p.alpha.bytes);
  int mode = 0, flag = 1;
  int* fp = &flag;
  ASSERT_EQ(Cmd(210, &mode, &fp), 1);
  // The facade goes while the worker may be installing: a package is in
  // place whole or not at all.
  Close();
  // Offline() is built from root alone and may be used after Close(); ImportDir() asks the worker
  // and may not. An absent package passes, since how far the run got depends on timing.
  for (const char* name : {"alpha", "beta"}) {
    const std::string dat = Offline() + name + std::string(".dat");
    if (FileExists(dat)) {
      EXPECT_EQ(ReadFile(dat), p.alpha.bytes) << name;
    }
  }
}

}  // namespace
}  // namespace offtest
