/*
 * Checks how a mission's downloaded bytes collect in a "_seg" file and become a "_svc" file, and
 * how the mission queue orders and hands out work. Unfinished SaveSegment calls append,
 * GetSegmentSize tells where to resume, and the call with finished set turns the segment into the
 * finished file. A plain segment is moved as it is, while a style segment is decoded first, and a
 * patch also needs the live style in the same folder. The queue tests need no files: they push
 * missions in memory and read back results, order and counts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/engine/vdata/tests/city_fixtures.h"

// A namespace of its own: the test sources share unity batches.
namespace mission_segment_test {

using namespace citytest;
using peer_mapdata::StyleBreaks;
using peer_mapdata::StyleSegmentFull;
using peer_mapdata::StyleSegmentPatch;

// Each test works in its own fresh folder, so a segment left by one test cannot be appended to by
// another.
class MissionSegmentTest : public ::testing::Test {
 protected:
  // The slash is added here because the tests append file names directly to dir.
  void SetUp() override { dir = testsupport::FreshDir("missions") + "/"; }
  // Type and name together give the file: type 2 with "DVDirectory" becomes DVDirectory.cfg_seg.
  CZVDBMission Mission(int type, const char* name = "city") {
    CZVDBMission m;
    m.m_nType = type;
    m.m_strName = CVString(name);
    m.m_strUrl = CVString("http://127.0.0.1/x");
    return m;
  }
  CVString Folder() const { return CVString(dir.c_str()); }
  // An empty string goes in as a null pointer with length 0, which is the form of a call that only
  // finishes or has nothing to append.
  int Save(CZVDBMission& m, const std::string& bytes, int finished, int packaging = 0) {
    return m.SaveSegment(Folder(), bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), finished,
                         packaging);
  }
  std::string dir;
};

TEST_F(MissionSegmentTest, SegmentsGrowAcrossCallsAndResumeFromTheirSize) {
  CZVDBMission m = Mission(25, "beijing_traffic");
  ASSERT_EQ(m.GetSegmentSize(Folder(), 0), 0);  // no segment yet
  EXPECT_EQ(m.m_nSize, 0);
  ASSERT_EQ(Save(m, "first ", 0), 1);
  ASSERT_EQ(Save(m, "second ", 0), 1);
  ASSERT_EQ(Save(m, "", 0), 1);  // nothing to append
  ASSERT_EQ(m.GetSegmentSize(Folder(), 0), 1);
  // "first " is 6 bytes and "second " is 7; the empty save between them and the size query adds
  // none.
  EXPECT_EQ(m.m_nSize, 13);
  ASSERT_EQ(Save(m, "third", 1), 1);
  // The finishing call appends its own bytes before the move, so "third" is in the finished file.
  EXPECT_EQ(ReadBytes(dir + "beijing_traffic.dat_svc"), "first second third");
  EXPECT_FALSE(Exists(dir + "beijing_traffic.dat_seg"));
}

TEST_F(MissionSegmentTest, ARenameTypeWithNoDataAndFinishedOnlyMoves) {
  CZVDBMission m = Mission(2, "DVDirectory");
  // A finished file is already in the way, so the test shows that the move replaces it instead of
  // failing or appending.
  WriteBytes(dir + "DVDirectory.cfg_svc", "old finished");
  ASSERT_EQ(Save(m, "{\"a\":1}", 0), 1);
  ASSERT_EQ(Save(m, "", 1), 1);
  EXPECT_EQ(ReadBytes(dir + "DVDirectory.cfg_svc"), "{\"a\":1}");
  EXPECT_FALSE(Exists(dir + "DVDirectory.cfg_seg"));
  // Nothing left to move: the finished file goes first, then the move fails.
  EXPECT_EQ(Save(m, "", 1), 0);
  EXPECT_FALSE(Exists(dir + "DVDirectory.cfg_svc"));
}

TEST_F(MissionSegmentTest, PackagingChoosesTheExtensionOfType8) {
  CZVDBMission m = Mission(8, "beijing");
  // Both saves use one name and differ only in packaging: 1 writes the .zip segment and 0 the .dat
  // one. They must stay separate, or the sizes 9 and 3 below would become 12.
  ASSERT_EQ(Save(m, "zip bytes", 0, 1), 1);
  ASSERT_EQ(Save(m, "dat", 0, 0), 1);
  EXPECT_EQ(ReadBytes(dir + "beijing.zip_seg"), "zip bytes");
  EXPECT_EQ(ReadBytes(dir + "beijing.dat_seg"), "dat");
  ASSERT_EQ(m.GetSegmentSize(Folder(), 1), 1);
  EXPECT_EQ(m.m_nSize, 9);
  ASSERT_EQ(m.GetSegmentSize(Folder(), 0), 1);
  EXPECT_EQ(m.m_nSize, 3);
  EXPECT_EQ(m.RemoveSegment(Folder(), 1), 1);
  EXPECT_FALSE(Exists(dir + "beijing.zip_seg"));
  EXPECT_TRUE(Exists(dir + "beijing.dat_seg"));
  // Type 9 takes the .zip extension even with packaging 0, where type 8 takes .dat.
  CZVDBMission search = Mission(9, "beijing_s");
  ASSERT_EQ(Save(search, "s", 0, 0), 1);
  EXPECT_TRUE(Exists(dir + "beijing_s.zip_seg"));
}

TEST_F(MissionSegmentTest, AllThreeOperationsShareOneExtensionTable) {
  struct Row {
    int type;
    const char* ext;
  };
  // Saving, measuring and removing must all reach the same path. If one of them used another
  // extension, the size of 5 or the check that the file is gone would fail.
  for (const Row& r : {Row{38, ".sty"}, Row{50, ".cfg"}, Row{30, ".sty"}, Row{31, ".sty"}, Row{18, ".cfg"},
                       Row{19, ".sty"}, Row{41, ".rs"}, Row{47, ".cfg"}, Row{49, ".sty"}}) {
    SCOPED_TRACE(r.type);
    CZVDBMission m = Mission(r.type, "file");
    const std::string seg = dir + "file" + r.ext + "_seg";
    ASSERT_EQ(Save(m, "12345", 0), 1);
    EXPECT_EQ(ReadBytes(seg), "12345");
    ASSERT_EQ(m.GetSegmentSize(Folder(), 0), 1);
    EXPECT_EQ(m.m_nSize, 5);
    ASSERT_EQ(m.RemoveSegment(Folder(), 0), 1);
    EXPECT_FALSE(Exists(seg));
    EXPECT_EQ(m.RemoveSegment(Folder(), 0), 1);  // whether or not it existed
  }
  // Types without a file, an empty folder or name: nothing happens.
  for (int type : {-1, 1, 7, 32, 48, 99}) {
    CZVDBMission m = Mission(type, "file");
    // A marker value: a refused size query must leave the field as it was, not set it to 0.
    m.m_nSize = 42;
    EXPECT_EQ(Save(m, "x", 0), 0) << type;
    EXPECT_EQ(m.GetSegmentSize(Folder(), 0), 0) << type;
    EXPECT_EQ(m.m_nSize, 42);
    EXPECT_EQ(m.RemoveSegment(Folder(), 0), 0) << type;
  }
  CZVDBMission noName = Mission(2, "");
  EXPECT_EQ(Save(noName, "x", 0), 0);
  CZVDBMission m = Mission(2, "f");
  EXPECT_EQ(m.SaveSegment(CVString(), "x", 1, 0, 0), 0);
  EXPECT_EQ(m.GetSegmentSize(CVString(), 0), 0);
  EXPECT_EQ(m.RemoveSegment(CVString(), 0), 0);
}

// Repeatable test data: the same seed and length give the same bytes. Every seventh byte comes
// from the generator and the rest cycle through 'a' to 'm', so index 14 is a generated byte and
// index 15 is 'c' (15 % 13 = 2). The unsigned arithmetic wraps, which is well defined.
std::string StyleBytes(int seed, size_t n) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(i % 7 == 0 ? (x >> 24) : 'a' + i % 13);
  }
  return s;
}

TEST_F(MissionSegmentTest, AStylePatchOrAWholeStyleBecomesTheFinishedFile) {
  const std::string local = StyleBytes(1, 5000);
  std::string newer = local;
  // 40 bytes give way to 300, so the new style has 5260 bytes and everything after the change is
  // shifted.
  newer.replace(1000, 40, StyleBytes(2, 300));
  WriteBytes(dir + "mapstyle.sty", local);
  CZVDBMission m = Mission(4, "mapstyle");
  const std::string patch = StyleSegmentPatch(local, newer, Schema());
  // In two pieces, the last with the finish.
  ASSERT_EQ(Save(m, patch.substr(0, 10), 0), 1);
  // The first 10 bytes are no complete message, so decoding has to wait for the finishing call,
  // when the segment is whole.
  ASSERT_EQ(Save(m, patch.substr(10), 1), 1);
  EXPECT_EQ(ReadBytes(dir + "mapstyle.sty_svc"), newer);
  EXPECT_FALSE(Exists(dir + "mapstyle.sty_seg"));
  EXPECT_EQ(ReadBytes(dir + "mapstyle.sty"), local);  // the live style is not touched

  // No mapstylepoi.sty is written beforehand: a whole style needs no local file, unlike a patch.
  CZVDBMission full = Mission(38, "mapstylepoi");
  ASSERT_EQ(Save(full, StyleSegmentFull(newer, Schema()), 1), 1);
  EXPECT_EQ(ReadBytes(dir + "mapstylepoi.sty_svc"), newer);
  EXPECT_FALSE(Exists(dir + "mapstylepoi.sty_seg"));
}

TEST_F(MissionSegmentTest, AFailingStyleSegmentIsDeletedAndReportsFailure) {
  const std::string local = StyleBytes(1, 5000);
  std::string newer = local;
  newer.replace(200, 10, "changed!!!");
  // Builds a set of breaks with one thing wrong, so a failing row points to a single cause.
  auto brk = [](auto set) {
    StyleBreaks b;
    set(b);
    return b;
  };
  // local writes the live style before the save; svcFolder puts a folder where the finished file
  // belongs.
  struct Row {
    const char* name;
    std::string segment;
    bool local;
    bool svcFolder;
  };
  // The replacement above keeps the length, so newer has 5000 bytes and the two size rows claim
  // 5001 and 4999.
  const std::vector<Row> rows = {
      {"upper-case payload digest", StyleSegmentPatch(local, newer, Schema(), brk([&](StyleBreaks& b) { b.upperCasePayloadDigest = true; })), true,
       false},
      {"wrong result digest", StyleSegmentPatch(local, newer, Schema(), brk([&](StyleBreaks& b) { b.wrongResultDigest = true; })), true, false},
      {"bad patch stream", StyleSegmentPatch(local, newer, Schema(), brk([&](StyleBreaks& b) { b.badZlib = true; })), true, false},
      {"no local style", StyleSegmentPatch(local, newer, Schema()), false, false},
      {"full form, size one more", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.length = int32_t(newer.size() + 1); })), true,
       false},
      {"full form, size one less", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.length = int32_t(newer.size() - 1); })), true,
       false},
      {"full form, size 0", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.length = 0; })), true, false},
      {"full form above the cap", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.length = (64 << 20) + 1; })), true, false},
      {"full form, bad zlib", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.badZlib = true; })), true, false},
      {"full form, upper-case digest", StyleSegmentFull(newer, Schema(), brk([&](StyleBreaks& b) { b.upperCasePayloadDigest = true; })), true,
       false},
      {"not a segment message", std::string("\xFF\xFF\xFF", 3), true, false},
      {"a folder in the finished path", StyleSegmentFull(newer, Schema()), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's index names its folder (style_0, style_1 and so on). The pointer subtraction works
    // only because row is a reference into the vector; a copy would give a meaningless index.
    const std::string sub = testsupport::FreshDir(std::string("style_") + std::to_string(&row - rows.data())) + "/";
    if (row.local) WriteBytes(sub + "mapstyle.sty", local);
    if (row.svcFolder) {
      ASSERT_EQ(::mkdir((sub + "mapstyle.sty_svc").c_str(), 0755), 0);
    }
    CZVDBMission m = Mission(4, "mapstyle");
    EXPECT_EQ(m.SaveSegment(CVString(sub.c_str()), row.segment.data(), static_cast<int>(row.segment.size()), 1, 0), 0);
    // Later saves append to whatever segment exists, so a bad one left behind would spoil the next
    // download.
    EXPECT_FALSE(Exists(sub + "mapstyle.sty_seg"));
    // In the folder row the path exists because the test made it, so only the other rows can check
    // that no finished file appeared.
    if (!row.svcFolder) {
      EXPECT_FALSE(Exists(sub + "mapstyle.sty_svc"));
    }
    if (row.local) {
      EXPECT_EQ(ReadBytes(sub + "mapstyle.sty"), local);
    }
  }
  // A segment that cannot be read: a folder in its place.
  ASSERT_EQ(::mkdir((dir + "mapstyle.sty_seg").c_str(), 0755), 0);
  CZVDBMission m = Mission(4, "mapstyle");
  EXPECT_EQ(Save(m, "", 1), 0);
  EXPECT_FALSE(Exists(dir + "mapstyle.sty_svc"));
  // An empty segment.
  WriteBytes(dir + "trafficstyle.sty_seg", "");
  // An empty segment is treated like a damaged one: the finish fails and the file is deleted.
  CZVDBMission empty = Mission(5, "trafficstyle");
  EXPECT_EQ(Save(empty, "", 1), 0);
  EXPECT_FALSE(Exists(dir + "trafficstyle.sty_seg"));
}

TEST(MissionQueue, PopSkipsTheRunningKinds) {
  auto mission = [](int type, const char* name, const char* url = "u") {
    CZVDBMission m;
    m.m_nType = type;
    m.m_strName = CVString(name);
    m.m_strUrl = CVString(url);
    return m;
  };
  CZVDBMissionQueue q;
  EXPECT_EQ(q.GetRunningType(), -1);
  q.Push(mission(9, "s"));
  q.Push(mission(8, "m"));
  q.Push(mission(4, "style"));
  CZVDBMission out;
  // With 8 running, types 8 and 9 are both held back, so Pop passes over the first two entries and
  // gives type 4.
  q.SetRunningType(8);
  ASSERT_EQ(q.Pop(out), 1);
  EXPECT_EQ(out.m_nType, 4);
  q.Push(mission(4, "style"));
  // The rule is one-way: 9 running holds back 9 but not 8. The queue is now 9, 8, 4, and Pop gives
  // 8.
  q.SetRunningType(9);
  ASSERT_EQ(q.Pop(out), 1);
  EXPECT_EQ(out.m_nType, 8);
  q.SetRunningType(4);
  ASSERT_EQ(q.Pop(out), 1);
  EXPECT_EQ(out.m_nType, 9);
  EXPECT_EQ(q.Pop(out), 0);  // only the running type is left
  EXPECT_EQ(q.GetCount(), 1);
  // Clear also resets the running type, from 4 to -1, besides dropping the waiting mission.
  q.Clear();
  EXPECT_EQ(q.GetRunningType(), -1);
  EXPECT_EQ(q.Pop(out), 0);
}

TEST(MissionQueue, RemoveRemoveTypeContainsFileAndPushFront) {
  // The URL tells apart missions that share type and name.
  auto mission = [](int type, const char* name, const char* url) {
    CZVDBMission m;
    m.m_nType = type;
    m.m_strName = CVString(name);
    m.m_strUrl = CVString(url);
    return m;
  };
  CZVDBMissionQueue q;
  q.Push(mission(8, "beijing", "first"));
  q.Push(mission(8, "beijing", "second"));
  q.Push(mission(9, "beijing", "search"));
  q.PushFront(mission(2, "DVDirectory", "dir"));
  // ContainsFile compares the URL, not the name: "second" is only found there.
  EXPECT_EQ(q.ContainsFile(CVString("second")), 1);
  EXPECT_EQ(q.ContainsFile(CVString("third")), 0);
  // Name and type must both match, so the type 9 mission named "beijing" stays.
  ASSERT_EQ(q.Remove(CVString("beijing"), 8), 1);
  std::vector<CZVDBMission> left = q.Snapshot();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].m_nType, 2);
  EXPECT_TRUE(left[1].m_strUrl == CVString("second"));  // only the first of two went
  EXPECT_EQ(q.Remove(CVString("shanghai"), 8), 0);
  q.Push(mission(9, "shanghai", "s2"));
  // The result is 1, not a count: both type 9 missions go, which takes the queue from four to two.
  EXPECT_EQ(q.RemoveType(9), 1);
  EXPECT_EQ(q.RemoveType(9), 0);
  EXPECT_EQ(q.GetCount(), 2);
  _zenmo_vi::CVArray<CZVDBMission> batch;
  EXPECT_EQ(q.PushArray(batch), 0);
  batch.Add(mission(3, "DVHotcity", "hot"));
  EXPECT_EQ(q.PushArray(batch), 1);
  EXPECT_EQ(q.Snapshot().back().m_nType, 3);
  // A guard without a mutex holds nothing; one with a mutex holds it.
  CZVDBMutexGuard none(static_cast<CVMutex*>(nullptr));
  CVMutex mutex;
  mutex.Create();
  {
    CZVDBMutexGuard held(&mutex);
    EXPECT_EQ(mutex.Lock(0), 1);  // recursive
    // Returns only the lock taken on the line above; the guard releases its own at the end of this
    // block, while the mutex still exists.
    mutex.Unlock();
  }
}

}  // namespace mission_segment_test
