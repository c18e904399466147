/*
 * Exercises the file class against a real folder on disk, checking its results with plain stream
 * and POSIX calls so that it is not judged by its own answers. Test bodies get a new folder from
 * the fixture and build paths in UTF-8, converting them to the library's wide strings just before
 * the call. Expected bytes are written and read back by independent helpers. One group of tests
 * drives an open stream through modes, seeking and growing; the other covers the static path
 * operations such as rename, copy and directory listing. Mode numbers are written as literals, and
 * the first test maps which of them open, create or empty a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "testing/support/test_support.h"

// A namespace of its own: the unity build shares one translation unit between
// test files, and the short helper names here are used elsewhere too.
namespace file_test {

using namespace _zenmo_vi;

namespace {

CVString U(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.c_str(), static_cast<int>(utf8.size())); }

void WriteRaw(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line of a test looks at it. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file also reads as an empty string, so tests that care about the difference ask
  // Exists as well.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True for folders as well as files, since F_OK asks only whether the path resolves.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class CVFileTest : public ::testing::Test {
 protected:
  // Runs before each test body, so fixed names such as "a" or "grow" do not meet leftovers from
  // another test.
  void SetUp() override { dir_ = testsupport::FreshDir("vfile"); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace

TEST_F(CVFileTest, OpenModesChooseAccessAndCreation) {
  struct Case {
    unsigned mode;
    bool exists;
    int opened;
    std::string contentAfter;  // "-" when the file must not exist
  };
  // Read together, the rows show that 1, 2 and 4 alone need an existing file, and 4 keeps its
  // content. Adding 0x1000 to 2 or 4 creates a missing file and empties an existing one: 4098 is
  // 0x1000 + 2 and 4100 is 0x1000 + 4. Modes 0, 3 and a bare 0x1000 are refused and leave the disk
  // as it was.
  const Case cases[] = {
      {1, false, 0, "-"},        {257, true, 1, "old"},     {32769, true, 1, "old"},
      {2, false, 0, "-"},        {4, true, 1, "old"},       {4 | 0x100, true, 1, "old"},
      {4098, false, 1, ""},      {4100, true, 1, ""},       {0x8000 | 4100, false, 1, ""},
      {3, true, 0, "old"},       {0, true, 0, "old"},       {0x1000, false, 0, "-"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The counter gives each case its own path; with a shared one, a file created by one row would
    // spoil a later row that expects none.
    const std::string path = P("mode" + std::to_string(i++));
    if (c.exists) WriteRaw(path, "old");
    CVFile f;
    EXPECT_EQ(f.Open(U(path), c.mode), c.opened);
    EXPECT_EQ(f.IsOpened(), c.opened == 1);
    if (c.opened) {
      EXPECT_EQ(f.GetPosition(), 0);
    }
    // Reached after refused opens too, so Close has to be harmless on a file that is not open.
    f.Close();
    if (c.contentAfter == "-") {
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_EQ(ReadRaw(path), c.contentAfter);
    }
  }
}

TEST_F(CVFileTest, ReadWriteSeekAndLength) {
  CVFile f;
  ASSERT_EQ(f.Open(U(P("data.bin")), 4098), 1);
  std::string bytes;
  // Each byte equals its own offset, so a value read later tells which position it came from.
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(f.Write(bytes.data(), 100), 100u);
  EXPECT_EQ(f.Write(bytes.data(), 0), 0u);
  EXPECT_EQ(f.Write(nullptr, 5), 0u);

  // The two refused writes above must not have moved the end, so the length below is still 100.
  // Asking for it must also leave the position at 5.
  EXPECT_EQ(f.Seek(5, CVFile::kSeekBegin), 5);
  EXPECT_EQ(f.GetLength(), 100);
  EXPECT_EQ(f.GetPosition(), 5);

  // 100 - 10 = 90, so only ten bytes remain and the read of 100 below comes back short with 10.
  EXPECT_EQ(f.Seek(-10, CVFile::kSeekEnd), 90);
  char buf[100] = {};
  EXPECT_EQ(f.Read(buf, 100), 10u);
  EXPECT_EQ(std::string(buf, 10), bytes.substr(90));
  EXPECT_EQ(f.Read(nullptr, 10), 0u);

  EXPECT_EQ(f.SeekToEnd(), 100);
  f.SeekToBegin();
  // Relative to the start set just before, so the next byte read is the one with value 3.
  EXPECT_EQ(f.Seek(3, CVFile::kSeekCurrent), 3);
  EXPECT_EQ(f.Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 3);
  f.Close();

  // Every instance operation on a closed file fails quietly.
  EXPECT_FALSE(f.IsOpened());
  EXPECT_EQ(f.Read(buf, 10), 0u);
  EXPECT_EQ(f.Write(buf, 10), 0u);
  // Seek reports failure as -1, while the position and length queries give 0, which an open empty
  // file would give too.
  EXPECT_EQ(f.Seek(0, CVFile::kSeekBegin), -1);
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(f.SeekToEnd(), 0);
  EXPECT_EQ(f.GetLength(), 0);
  EXPECT_EQ(f.SetLength(10), 0);
  f.Flush();
}

TEST_F(CVFileTest, ReopeningClosesTheFirstStreamAndKeepsContent) {
  WriteRaw(P("a"), "first");
  WriteRaw(P("b"), "second");
  CVFile f;
  ASSERT_EQ(f.Open(U(P("a")), 4), 1);
  // Mode 4 starts at offset 0 without emptying the file, so two bytes are overwritten in place and
  // "first" becomes "FIrst".
  ASSERT_EQ(f.Write("FI", 2), 2u);
  ASSERT_EQ(f.Open(U(P("b")), 1), 1);  // flushes and closes a
  EXPECT_EQ(ReadRaw(P("a")), "FIrst");
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "second");
  // A failed open leaves the file closed.
  EXPECT_EQ(f.Open(U(P("missing")), 1), 0);
  // The stream on b was open before the failed call, so this shows that the old stream is given up
  // even when the new path cannot be opened.
  EXPECT_FALSE(f.IsOpened());
}

TEST_F(CVFileTest, BackslashesActAsSlashes) {
  // Both levels are missing at this point, so the call has to split at the backslashes and create
  // each folder in turn.
  ASSERT_TRUE(CVFile::CreateDirectory(U(dir_ + "\\sub\\deeper")));
  EXPECT_TRUE(CVFile::IsDirectoryExist(U(dir_ + "/sub/deeper")));
  WriteRaw(P("sub/deeper/x.txt"), "x");
  CVFile f;
  EXPECT_EQ(f.Open(U(dir_ + "\\sub\\deeper\\x.txt"), 1), 1);
  CVArray<CVString> names;
  // The count is 1 for x.txt alone; the "." and ".." entries are not reported.
  EXPECT_EQ(CVFile::GetDir(U(dir_ + "\\sub\\deeper"), names), 1);
}

TEST_F(CVFileTest, SetLengthGrowsInBlocksAndRefusesShrinkingAndReadOnly) {
  std::string start(100, 'A');
  WriteRaw(P("grow"), start);
  CVFile f;
  ASSERT_EQ(f.Open(U(P("grow")), 4), 1);
  // Leaves the position inside the old data. Growing must append at the end regardless, or the
  // check of the first 100 bytes below would fail.
  f.Seek(7, CVFile::kSeekBegin);
  // Adds 14900 bytes, which is one block of 10240 and a remainder of 4660.
  EXPECT_EQ(f.SetLength(15000), 1);
  EXPECT_EQ(f.GetLength(), 15000);
  EXPECT_EQ(f.SetLength(15000), 0);  // equal is refused too
  EXPECT_EQ(f.SetLength(100), 0);
  f.Close();
  std::string after = ReadRaw(P("grow"));
  ASSERT_EQ(after.size(), 15000u);
  EXPECT_EQ(after.substr(0, 100), start);

  // A grow of less than one block and one of exactly one block.
  for (unsigned grow : {1u, 10240u, 10241u}) {
    ASSERT_EQ(f.Open(U(P("grow")), 4), 1);
    const unsigned before = static_cast<unsigned>(f.GetLength());
    EXPECT_EQ(f.SetLength(before + grow), 1);
    EXPECT_EQ(static_cast<unsigned>(f.GetLength()), before + grow);
    f.Close();
  }

  for (unsigned readOnly : {1u, 257u}) {
    ASSERT_EQ(f.Open(U(P("grow")), readOnly), 1);
    // 50000 is above the current 35482, so the refusal comes from the open mode and not from the
    // rule against shrinking.
    EXPECT_EQ(f.SetLength(50000), 0);
    f.Close();
  }
  EXPECT_EQ(ReadRaw(P("grow")).size(), 15000u + 1 + 10240 + 10241);
}

TEST_F(CVFileTest, NonAsciiNamesWorkForEveryPathOperation) {
  const std::string folder = dir_ + "/地图数据/离线";
  const std::string file = folder + "/北京市.dat";
  ASSERT_TRUE(CVFile::CreateDirectory(U(folder)));
  EXPECT_TRUE(CVFile::IsDirectoryExist(U(folder)));

  CVFile f;
  ASSERT_EQ(f.Open(U(file), 4098), 1);
  ASSERT_EQ(f.Write("0123456789", 10), 10u);
  f.Close();
  EXPECT_EQ(ReadRaw(file), "0123456789");
  EXPECT_TRUE(CVFile::IsFileExist(U(file)));
  EXPECT_EQ(CVFile::GetFileSize(U(file)), 10);

  CVArray<CVString> names;
  ASSERT_EQ(CVFile::GetDirFiles(U(folder), U("dat"), names), 1);
  // Listed names are bare, without the folder, so callers must join them to the path themselves.
  EXPECT_EQ(names[0].Compare(U("北京市.dat")), 0);

  const std::string moved = dir_ + "/目标/上海.dat";
  // The target folder does not exist yet; Rename creates it on the way.
  EXPECT_TRUE(CVFile::Rename(U(file), U(moved)));
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(ReadRaw(moved), "0123456789");

  EXPECT_TRUE(CVFile::Remove(U(moved)));
  EXPECT_FALSE(Exists(moved));
  EXPECT_FALSE(CVFile::Remove(U(moved)));
}

TEST_F(CVFileTest, RenameMovesInPlaceAndNeverHarmsAnExistingTarget) {
  WriteRaw(P("src"), "new content");
  struct stat before;
  ASSERT_EQ(::stat(P("src").c_str(), &before), 0);
  // Three missing folders have to be created before the move. The inode comparison below then
  // tells a true rename from a copy followed by a delete.
  ASSERT_TRUE(CVFile::Rename(U(P("src")), U(P("made/on/the/way/dst"))));
  struct stat after;
  ASSERT_EQ(::stat(P("made/on/the/way/dst").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // same file, not a copy
  EXPECT_FALSE(Exists(P("src")));

  WriteRaw(P("src2"), "replacement");
  WriteRaw(P("target"), "precious");
  EXPECT_FALSE(CVFile::Rename(U(P("src2")), U(P("target"))));
  EXPECT_EQ(ReadRaw(P("src2")), "replacement");
  EXPECT_EQ(ReadRaw(P("target")), "precious");

  EXPECT_FALSE(CVFile::Rename(U(P("no-such-file")), U(P("elsewhere"))));
  // A missing source must not leave an empty file under the target name.
  EXPECT_FALSE(Exists(P("elsewhere")));
}

TEST_F(CVFileTest, ReplaceMovesOverAnExistingTargetAndKeepsItWithoutSource) {
  WriteRaw(P("cfg_svc"), "new");
  WriteRaw(P("cfg"), "old");
  // Differs from Rename in that an existing target is overwritten instead of causing a refusal.
  EXPECT_TRUE(CVFile::Replace(U(P("cfg_svc")), U(P("cfg"))));
  EXPECT_EQ(ReadRaw(P("cfg")), "new");
  EXPECT_FALSE(Exists(P("cfg_svc")));

  EXPECT_FALSE(CVFile::Replace(U(P("cfg_svc")), U(P("cfg"))));  // source gone
  EXPECT_EQ(ReadRaw(P("cfg")), "new");

  WriteRaw(P("fresh"), "first");
  EXPECT_TRUE(CVFile::Replace(U(P("fresh")), U(P("absent"))));  // no target yet
  EXPECT_EQ(ReadRaw(P("absent")), "first");

  ASSERT_TRUE(CVFile::CreateDirectory(U(P("dir/"))));
  WriteRaw(P("onto-dir"), "x");
  // A folder is not replaced by a file, and the source survives the failed attempt.
  EXPECT_FALSE(CVFile::Replace(U(P("onto-dir")), U(P("dir"))));
  EXPECT_EQ(ReadRaw(P("onto-dir")), "x");
}


TEST_F(CVFileTest, TruncateCutsALongerFileAndLeavesTheRestAlone) {
  WriteRaw(P("seg"), "0123456789");
  EXPECT_TRUE(CVFile::Truncate(U(P("seg")), 4));
  EXPECT_EQ(ReadRaw(P("seg")), "0123");
  // The file is down to 4 bytes, so a limit of 9 succeeds without padding it out.
  EXPECT_TRUE(CVFile::Truncate(U(P("seg")), 9));  // no longer than that: kept
  EXPECT_EQ(ReadRaw(P("seg")), "0123");
  EXPECT_TRUE(CVFile::Truncate(U(P("seg")), 0));
  EXPECT_EQ(ReadRaw(P("seg")), "");
  EXPECT_TRUE(Exists(P("seg")));

  EXPECT_FALSE(CVFile::Truncate(U(P("absent")), 0));
  EXPECT_FALSE(Exists(P("absent")));
  ASSERT_TRUE(CVFile::CreateDirectory(U(P("dir/"))));
  EXPECT_FALSE(CVFile::Truncate(U(P("dir")), 0));
}
TEST_F(CVFileTest, RenameAcrossFileSystemsCopiesThenRemoves) {
  struct stat sandbox, shm;
  // A rename across devices is refused by the system, so the copying path runs only if the two
  // folders have different device numbers; otherwise the test has nothing to show.
  if (::stat(dir_.c_str(), &sandbox) != 0 || ::stat("/dev/shm", &shm) != 0 || sandbox.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test processes running at the same time out of each other's folder, which
  // lies outside the fixture's own.
  const std::string other = "/dev/shm/vfile-test-" + std::to_string(::getpid());
  // More than 64 KiB, so a copy through a buffer of that size or less takes several passes.
  const std::string content(70000, 'z');
  WriteRaw(P("big"), content);
  ASSERT_TRUE(CVFile::Rename(U(P("big")), U(other + "/moved")));
  EXPECT_FALSE(Exists(P("big")));
  EXPECT_EQ(ReadRaw(other + "/moved"), content);

  // Onto an existing target on the other side: refused, both kept.
  WriteRaw(P("again"), "again");
  EXPECT_FALSE(CVFile::Rename(U(P("again")), U(other + "/moved")));
  EXPECT_EQ(ReadRaw(P("again")), "again");
  EXPECT_EQ(ReadRaw(other + "/moved"), content);
  ::unlink((other + "/moved").c_str());
  ::rmdir(other.c_str());
}

TEST_F(CVFileTest, CopyKeepsTheSourceAndRefusesAnExistingTarget) {
  WriteRaw(P("one"), "payload");
  EXPECT_TRUE(CVFile::Copy(U(P("one")), U(P("copies/two"))));
  EXPECT_EQ(ReadRaw(P("one")), "payload");
  EXPECT_EQ(ReadRaw(P("copies/two")), "payload");
  WriteRaw(P("three"), "other");
  EXPECT_FALSE(CVFile::Copy(U(P("three")), U(P("copies/two"))));
  EXPECT_EQ(ReadRaw(P("copies/two")), "payload");
  EXPECT_FALSE(CVFile::Copy(U(P("copies")), U(P("folder-copy"))));  // folders are not copied
  EXPECT_FALSE(Exists(P("folder-copy")));
}

TEST_F(CVFileTest, ExistenceChecks) {
  WriteRaw(P("plain"), "x");
  EXPECT_TRUE(CVFile::IsFileExist(U(P("plain"))));
  // Folders count as existing here; IsDirectoryExist is the call that tells them apart from files.
  EXPECT_TRUE(CVFile::IsFileExist(U(dir_)));
  EXPECT_FALSE(CVFile::IsFileExist(U(P("none"))));
  EXPECT_FALSE(CVFile::IsFileExist(nullptr));
  EXPECT_FALSE(CVFile::IsFileExist(U("")));

  EXPECT_TRUE(CVFile::IsDirectoryExist(U(dir_)));
  EXPECT_TRUE(CVFile::IsDirectoryExist(U(dir_ + "/")));
  EXPECT_FALSE(CVFile::IsDirectoryExist(U(P("plain"))));  // the added slash fails for files
  EXPECT_FALSE(CVFile::IsDirectoryExist(nullptr));

  EXPECT_FALSE(CVFile::CreateDirectory(nullptr));
  EXPECT_FALSE(CVFile::CreateDirectory(U(P("plain/inside"))));  // a file stands in the way
  EXPECT_TRUE(CVFile::CreateDirectory(U(dir_)));              // already there

  // 0 also stands for an empty file, so the size alone cannot prove that a file exists.
  EXPECT_EQ(CVFile::GetFileSize(U(P("none"))), 0);
  EXPECT_EQ(CVFile::GetFileSize(CVString()), 0);
}

TEST_F(CVFileTest, PathsThatDoNotFitTheirAreaFail) {
  // 170 three-byte characters: 340 units but 510 bytes, plus the folder.
  std::string longName;
  for (int i = 0; i < 170; ++i) longName += "图";
  CVFile f;
  EXPECT_EQ(f.Open(U(P(longName)), 4098), 0);
  EXPECT_FALSE(CVFile::CreateDirectory(U(P(longName))));
  EXPECT_FALSE(CVFile::IsDirectoryExist(U(std::string(513, 'a'))));
  CVArray<CVString> names;
  EXPECT_EQ(CVFile::GetDir(U(std::string(512, 'a')), names), 0);
}

TEST_F(CVFileTest, GetDirFilesMatchesTheExtensionExactly) {
  // Needs a file system that distinguishes case: otherwise a.dat and a.DAT are one file and the
  // expected counts no longer hold.
  for (const char* name : {"a.dat", "b.dat", "a.DAT", "dat", "x.datx", "c.txt"}) WriteRaw(P(name), "");
  ASSERT_TRUE(CVFile::CreateDirectory(U(P("sub.dat"))));

  // The extension matches with or without its leading dot and by exact case. The file named "dat"
  // has no dot and stays out, folders such as sub.dat are listed, and an empty extension lets
  // everything through.
  struct Case {
    const char* extension;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"dat", {"a.dat", "b.dat", "sub.dat"}},
      {".dat", {"a.dat", "b.dat", "sub.dat"}},
      {"DAT", {"a.DAT"}},
      {"", {"a.dat", "b.dat", "a.DAT", "dat", "x.datx", "c.txt", "sub.dat"}},
      {"png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // Declared inside the loop because listing into an array that already has entries yields 0, as
    // shown further down.
    CVArray<CVString> names;
    EXPECT_EQ(CVFile::GetDirFiles(U(dir_), U(c.extension), names), static_cast<int>(c.expected.size()));
    // A set, since directory order is not fixed. Comparing the returned count separately would
    // expose a name listed twice, which the set would hide.
    std::set<std::string> got;
    for (int i = 0; i < names.GetSize(); ++i) {
      char buf[256] = {};
      CVCMMap::UnicodeToUtf8(names[i], buf, sizeof buf - 1);
      got.insert(buf);
    }
    EXPECT_EQ(got, c.expected);
  }

  CVArray<CVString> names;
  EXPECT_EQ(CVFile::GetDir(U(dir_), names), 7);
  EXPECT_EQ(CVFile::GetDir(U(dir_), names), 0);  // the array must start empty
  CVArray<CVString> fresh;
  EXPECT_EQ(CVFile::GetDirFiles(U(dir_), U(std::string(32, 'e')), fresh), 0);
  EXPECT_EQ(CVFile::GetDir(U(P("missing")), fresh), 0);
}

TEST_F(CVFileTest, FileTimesComeFromTheFile) {
  WriteRaw(P("t"), "x");
  struct stat st;
  // Taken after the write and with no read in between, so the access time still agrees when the
  // library asks for it.
  ASSERT_EQ(::stat(P("t").c_str(), &st), 0);
  int changed = 0, modified = 0, accessed = 0;
  ASSERT_EQ(CVFile::GetFileTimeSeconds(U(P("t")), &changed, &modified, &accessed), 1);
  EXPECT_EQ(modified, static_cast<int>(st.st_mtime));
  EXPECT_EQ(changed, static_cast<int>(st.st_ctime));
  EXPECT_EQ(accessed, static_cast<int>(st.st_atime));

  tagVTime mod{};
  // Null outputs are accepted, so a caller can ask for the modification time alone.
  ASSERT_EQ(CVFile::GetFileTime(U(P("t")), nullptr, &mod, nullptr), 1);
  std::tm tm{};
  time_t secs = st.st_mtime;
  // The broken-down fields are in local time, with the full year and months from 1, whereas tm
  // counts years from 1900 and months from 0.
  localtime_r(&secs, &tm);
  EXPECT_EQ(mod.nYear, static_cast<uint64_t>(tm.tm_year + 1900));
  EXPECT_EQ(mod.nMonth, static_cast<uint32_t>(tm.tm_mon + 1));
  EXPECT_EQ(mod.nDay, static_cast<uint32_t>(tm.tm_mday));
  EXPECT_EQ(mod.nSecond, static_cast<uint32_t>(tm.tm_sec));
  EXPECT_EQ(CVFile::GetFileTime(U(P("none")), &mod, &mod, &mod), 0);
  EXPECT_EQ(CVFile::GetFileTimeSeconds(U(P("none")), &changed, &modified, &accessed), 0);
}

}  // namespace file_test
