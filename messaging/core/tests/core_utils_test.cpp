/*
 * Checks the small helpers the core builds on: the MD5 digest, folder creation and listing, text
 * editing, the clock and the lock. The cases are independent of each other; those that touch the
 * disk each work under a root obtained from FreshDir. The clock case replaces the process's time
 * with a virtual one for as long as its object lives, so its sleeping thread is driven by the
 * test's own loop.
 */
#include "messaging/core/core_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/test_support.h"

namespace Teluma {
namespace {

struct Md5Case {
  const char* input;
  const char* hex;
};

// The test suite of RFC 1321.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5DigestTest, MatchesRfc1321Vectors) {
  for (const auto& c : kRfc1321) {
    EXPECT_EQ(Md5Digest::Hex(std::string(c.input)), c.hex) << '"' << c.input << '"';
  }
}

TEST(Md5DigestTest, PiecewiseUpdatesGiveTheOneShotDigest) {
  // Lengths around the 56- and 64-byte padding boundaries, cut in every place.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 130u}) {
    std::string data;
    // The bytes cycle through the alphabet, so a piece that is lost, repeated or misplaced changes
    // the digest.
    for (size_t i = 0; i < len; ++i) data.push_back(char('a' + i % 26));
    std::string whole = Md5Digest::Hex(data);
    // Both ends are included, so an empty first piece and an empty second piece are tried as well.
    // MD5 padding adds one byte and an 8-byte length: 55 bytes fill a 64-byte block exactly, while
    // 56 need a second one. 119 and 120 are the same pair one block later.
    for (size_t cut = 0; cut <= len; ++cut) {
      Md5Digest md5;
      md5.Start(data.data(), cut);
      md5.Update(data.data() + cut, len - cut);
      ASSERT_EQ(md5.HexDigest(), whole) << "len " << len << " cut " << cut;
    }
  }
}

TEST(Md5DigestTest, FinishIsFinalAndStartResets) {
  Md5Digest md5;
  // No Start here: a newly built object must accept data directly.
  md5.Update("abc", 3);
  std::string first = md5.HexDigest();
  md5.Update("more", 4);  // ignored once finished
  EXPECT_EQ(md5.HexDigest(), first);
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
  // Start drops the finished state and takes its first bytes in the same call, so the digest is
  // that of "a" alone.
  md5.Start("a", 1);
  EXPECT_EQ(md5.HexDigest(), "0cc175b9c0f1b6a831c399e269772661");
}

// False for a missing path as well as for a file that is not a folder.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MakeDirectoriesTest, CreatesOnlyComponentsFollowedBySlash) {
  std::string root = testsupport::FreshDir("mkdirs");
  // What follows the last slash is taken as a file name and is not created, so "three" must be
  // missing here.
  ASSERT_TRUE(MakeDirectories(root + "/one/two/three", kUserFolderMode));
  EXPECT_TRUE(IsDir(root + "/one"));
  EXPECT_TRUE(IsDir(root + "/one/two"));
  EXPECT_FALSE(FileExists(root + "/one/two/three"));

  // With the trailing slash "three" is a folder too. "one" and "two" already exist, which must not
  // count as a failure.
  ASSERT_TRUE(MakeDirectories(root + "/one/two/three/", kUserFolderMode));
  EXPECT_TRUE(IsDir(root + "/one/two/three"));
}

TEST(MakeDirectoriesTest, UserFoldersArePrivate) {
  std::string root = testsupport::FreshDir("mkdirs");
  ASSERT_TRUE(MakeDirectories(root + "/app/user/", kUserFolderMode));
  // Checks the parent as well as the last folder, since both are made by the one call. The mask
  // removes the file type bits that st_mode also holds.
  for (const char* sub : {"/app", "/app/user"}) {
    struct stat st;
    ASSERT_EQ(::stat((root + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
}

TEST(MakeDirectoriesTest, RefusesBadPaths) {
  std::string root = testsupport::FreshDir("mkdirs");
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // calls below.
  std::ofstream(root + "/file") << "x";
  EXPECT_FALSE(MakeDirectories(nullptr, 0700));
  // An over-long name must be refused outright, leaving no shortened folder behind.
  EXPECT_FALSE(MakeDirectories(root + "/" + std::string(1100, 'a') + "/", 0700));
  EXPECT_FALSE(FileExists(root + "/" + std::string(1100, 'a')));
  // A regular file in the middle of the path cannot hold a folder.
  EXPECT_FALSE(MakeDirectories(root + "/file/sub/", 0700));
}

TEST(ListUserFoldersTest, ListsFoldersHoldingAStore) {
  std::string root = testsupport::FreshDir("users");
  ASSERT_TRUE(MakeDirectories(root + "/alice/", 0700));
  // bob has no "storage" entry and must be left out. The two plain files put directly in the root
  // are not folders and must not be listed either.
  ASSERT_TRUE(MakeDirectories(root + "/bob/", 0700));
  ASSERT_TRUE(MakeDirectories(root + "/carol/storage/", 0700));  // a folder named storage counts
  std::ofstream(root + "/alice/storage") << "db";
  std::ofstream(root + "/storage") << "not a user";
  std::ofstream(root + "/loose") << "file";

  std::vector<std::string> users;
  ASSERT_TRUE(ListUserFolders(root, &users));
  // Directory order is not defined, so the names are sorted before comparing.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "carol"}));

  EXPECT_FALSE(ListUserFolders(root + "/missing", &users));
}

TEST(TextUtilsTest, ReplaceAll) {
  struct Case {
    std::string text, what, by, expected;
    int count;
  };
  const Case cases[] = {
      {"a-b--c", "-", "_", "a_b__c", 3},
      {"aa", "a", "aa", "aaaa", 2},  // the search goes on after the inserted text
      {"x--y", "-", "", "xy", 2},
      {"abcabc", "bc", "X", "aXaX", 2},
      {"none", "-", "_", "none", 0},
      {"keep", "", "_", "keep", 0},
      {"", "a", "b", "", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The text is edited in place and the number of replacements returned. For "aa" with "a" by
    // "aa", the first match gives "aaa", the search resumes at index 2, and the second gives
    // "aaaa". Searching the inserted text again would never end, nor would matching an empty
    // pattern, hence its 0.
    EXPECT_EQ(ReplaceAll(text, c.what, c.by), c.count) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(TextUtilsTest, CutAfterLastBrace) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":{\"b\":1}}\x01\x02garbage", "{\"a\":{\"b\":1}}"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"no brace here", "no brace here"},
      {"", ""},
      {"}", "}"},
  };
  // The cut is after the last brace, not the first, so nested objects stay whole. Text without a
  // brace comes back unchanged.
  for (const auto& [in, out] : cases) EXPECT_EQ(CutAfterLastBrace(in), out) << in;
}

TEST(ClockUtilsTest, FollowTheProcessClock) {
  testsupport::VirtualTime vt(1234567890123LL);
  EXPECT_EQ(NowMilliseconds(), 1234567890123LL);
  vt.Advance(877);
  EXPECT_EQ(NowMilliseconds(), 1234567891000LL);

  std::atomic<bool> woke{false};
  std::atomic<int64_t> slept{0};
  std::thread sleeper([&] {
    // Measured in the sleeper itself, because the loop below may move the clock before this thread
    // starts.
    int64_t start = NowMilliseconds();
    SleepMilliseconds(5000);
    slept = NowMilliseconds() - start;
    woke = true;
  });
  // Clock time passes only when moved; the sleeper wakes once 5 s have passed.
  for (int i = 0; i < 200 && !woke; ++i) {
    vt.Advance(100);
    testsupport::Eventually([&] { return woke.load(); }, 5);
  }
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_GE(slept.load(), 5000);
}

TEST(MutexTest, ScopedLockSerialisesThreads) {
  Mutex mutex;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      ScopedLock lock(mutex);
      // Read and write are separate steps on purpose: without the lock two threads could read the
      // same value and lose an increment, and the total would fall short of 2 x 20000.
      long v = counter;
      counter = v + 1;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace Teluma
