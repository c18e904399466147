/*
 * Checks ApplyMapDataPatch by building two city files and a patch between them, applying the patch
 * to the old file and comparing the result with the new file byte for byte. The fixture puts the
 * old file on disk; Apply writes a patch beside it and runs the call, and Result reads back what
 * that left. A PatchBreaks value makes the patch writer depart from the normal form, so a test can
 * ask for one fault and see whether the call returns 1 or refuses with 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/offline/ZVMDInfo.h"
#include "mapkit/engine/vdata/offline/ZVMDPatch.h"
#include "mapkit/engine/vdata/tests/city_fixtures.h"

// A namespace of its own: the test sources share unity batches.
namespace map_patch_test {

using namespace citytest;
using peer_mapdata::CityCellPath;
using peer_mapdata::MapPatch;
using peer_mapdata::PatchBreaks;
using peer_mapdata::SmallCity;
using peer_mapdata::WriteCityFile;
using peer_mapdata::WriteMapDataPatch;

// Version 2 of the small city: some tiles changed, some cells added and
// removed, a text more in the string block.
CityDesc Version2() {
  CityDesc d = SmallCity();
  d.dataVersion = 2;
  // The old rule is copied out before cellKind is replaced. Calling d.cellKind from the new lambda
  // would make it call itself, and a reference to d would dangle once the function returns.
  const auto v1Kind = d.cellKind;
  d.cellKind = [v1Kind](const CityCellPath& p) {
    if (p.layer == 0 && p.i1 == 1 && p.i2 == 1 && p.i3 == 0) return CellKind::kZlib;  // added
    if (p.layer == 1 && p.i1 == 2 && p.i2 == 0) return CellKind::kAbsent;             // removed
    return v1Kind(p);
  };
  // The whole && is the condition: a cell with i1 = 0 and i4 = 0 gets seed 9, one with i1 = 0 and
  // i4 = 3 gets 1.
  d.cellSeed = [](const CityCellPath& p) { return p.i1 == 0 && p.i4 == 0 ? 9u : 1u; };  // changed
  d.extraSegments = {"新街口"};
  return d;
}

class MapPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::FreshDir("map_patch") + "/";
    v1 = WriteCityFile(SmallCity(), Schema());
    v2 = WriteCityFile(Version2(), Schema());
    WriteBytes(dir + "v1.dat", v1.bytes);
  }
  // The file names are fixed, so a second call in one test replaces the patch and aims at the same
  // output. Result therefore speaks for the last call only.
  int Apply(const MapPatch& patch) {
    WriteBytes(dir + "p.dat_seg", patch.bytes);
    return ApplyMapDataPatch(Path("v1.dat"), Path("p.dat_seg"), Path("v2.dat_svc"));
  }
  CVString Path(const std::string& name) { return CVString((dir + name).c_str()); }
  std::string Result() { return ReadBytes(dir + "v2.dat_svc"); }
  // Gives the position of the first block of that kind, or -1 when there is none: kinds {9, 8, 11}
  // and kind 11 give 2. Callers check for -1 before they use it as a block number.
  int BlockOfKind(const MapPatch& p, int kind) {
    auto it = std::find(p.entityKinds.begin(), p.entityKinds.end(), kind);
    return it == p.entityKinds.end() ? -1 : static_cast<int>(it - p.entityKinds.begin());
  }
  std::string dir;
  CityFile v1, v2;
};

TEST_F(MapPatchTest, Version1AndThePatchGiveVersion2ByteForByte) {
  // If the two versions were equal, the comparison below would hold without a single change being
  // applied.
  ASSERT_NE(v1.bytes, v2.bytes);
  ASSERT_NE(v1.segmentList, v2.segmentList);
  const MapPatch patch = WriteMapDataPatch(v1, v2);
  for (int kind : {8, 9, 11}) EXPECT_GE(BlockOfKind(patch, kind), 0) << kind;
  ASSERT_EQ(Apply(patch), 1);
  EXPECT_TRUE(Result() == v2.bytes);
  EXPECT_EQ(ZVMDCheckFileDigest(Path("v2.dat_svc")), 1);
  EXPECT_TRUE(ReadBytes(dir + "v1.dat") == v1.bytes);
  // And back again.
  WriteBytes(dir + "v2.dat", v2.bytes);
  // With the arguments swapped, the cells that version 2 added are now removed and the removed
  // ones come back.
  WriteBytes(dir + "back.dat_seg", WriteMapDataPatch(v2, v1).bytes);
  ASSERT_EQ(ApplyMapDataPatch(Path("v2.dat"), Path("back.dat_seg"), Path("v1.dat_svc")), 1);
  EXPECT_TRUE(ReadBytes(dir + "v1.dat_svc") == v1.bytes);
}

TEST_F(MapPatchTest, EqualPathsOpenNothing) {
  WriteBytes(dir + "p.dat_seg", WriteMapDataPatch(v1, v2).bytes);
  // The output path is the old file itself. Opening it for writing would empty the input, hence
  // the check that v1.dat still has its bytes.
  EXPECT_EQ(ApplyMapDataPatch(Path("v1.dat"), Path("p.dat_seg"), Path("v1.dat")), 0);
  EXPECT_TRUE(ReadBytes(dir + "v1.dat") == v1.bytes);
  EXPECT_EQ(ApplyMapDataPatch(Path("v1.dat"), CVString(), Path("n.dat")), 0);
  EXPECT_EQ(ApplyMapDataPatch(Path("v1.dat"), Path("p.dat_seg"), CVString()), 0);
  EXPECT_FALSE(Exists(dir + "n.dat"));
  // A missing old file must also be noticed before the output is created.
  EXPECT_EQ(ApplyMapDataPatch(Path("missing.dat"), Path("p.dat_seg"), Path("n.dat")), 0);
  EXPECT_FALSE(Exists(dir + "n.dat"));
}

TEST_F(MapPatchTest, BodiesOf999999And1000000Bytes) {
  for (int64_t body : {int64_t(999999), int64_t(1000000)}) {
    SCOPED_TRACE(body);
    PatchBreaks b;
    b.padBodyTo = body;
    const MapPatch patch = WriteMapDataPatch(v1, v2, b);
    // 33 bytes stand before the body: one byte, then 32 digest characters at offsets 1 to 32. A
    // body of 999999 bytes makes a file of 1000032.
    ASSERT_EQ(static_cast<int64_t>(patch.bytes.size()), body + 33);
    // The stored digest is the plain MD5 of the body at 999999 bytes but not at 1000000, so the
    // two sizes sit on either side of a change in how it is made.
    const bool whole = patch.bytes.substr(1, 32) == peer_mapdata::Md5Hex(patch.bytes.substr(33));
    EXPECT_EQ(whole, body == 999999);
    ASSERT_EQ(Apply(patch), 1);
    EXPECT_TRUE(Result() == v2.bytes);
  }
}

TEST_F(MapPatchTest, AWrongDigestLeavesTheNewFileEmpty) {
  PatchBreaks b;
  b.wrongDigest = true;
  EXPECT_EQ(Apply(WriteMapDataPatch(v1, v2, b)), 0);
  // Unlike the path refusals, this one comes after the output was opened, so an empty file stays
  // behind.
  ASSERT_TRUE(Exists(dir + "v2.dat_svc"));
  EXPECT_EQ(Result().size(), 0u);
  // Eleven bytes end inside the 33 that precede the body, so there is not even a full digest to
  // read.
  WriteBytes(dir + "short.dat_seg", std::string("*0123456789", 11));
  EXPECT_EQ(ApplyMapDataPatch(Path("v1.dat"), Path("short.dat_seg"), Path("v2.dat_svc")), 0);
}

TEST_F(MapPatchTest, WithoutAStringBlockTheEntityBlocksEndIt) {
  CityDesc d = Version2();
  d.noStringEntry = true;
  const CityFile bare = WriteCityFile(d, Schema());
  ASSERT_EQ(Apply(WriteMapDataPatch(v1, bare)), 1);
  EXPECT_TRUE(Result() == bare.bytes);
}

TEST_F(MapPatchTest, AnOvershootEndsTheLoop) {
  PatchBreaks b;
  b.overshootBytes = 40;
  ASSERT_EQ(Apply(WriteMapDataPatch(v1, v2, b)), 1);
  const std::string r = Result();
  // The result grows by 16 + 40 = 56 bytes, all right after the entities. Were entitiesEnd 1000,
  // the result from 1056 on would equal version 2 from 1000 on.
  ASSERT_EQ(r.size(), v2.bytes.size() + 16 + 40);
  EXPECT_TRUE(r.substr(0, v2.entitiesEnd) == v2.bytes.substr(0, v2.entitiesEnd));
  EXPECT_TRUE(r.substr(v2.entitiesEnd + 56) == v2.bytes.substr(v2.entitiesEnd));
}

TEST_F(MapPatchTest, EveryRefusalAsARow) {
  const MapPatch plain = WriteMapDataPatch(v1, v2);
  // The block numbers come from an unbroken patch and are used in the rows below, which works
  // because each row's patch is built from the same two files.
  const int k8 = BlockOfKind(plain, 8), k9 = BlockOfKind(plain, 9), k11 = BlockOfKind(plain, 11);
  ASSERT_GE(k8, 0);
  ASSERT_GE(k9, 0);
  ASSERT_GE(k11, 0);
  struct Row {
    const char* name;
    std::function<void(PatchBreaks&)> change;
  };
  const std::vector<Row> rows = {
      {"index above 8,192 bytes", [](PatchBreaks& b) { b.indexLengthWord = 8193u; }},
      {"13 layers", [](PatchBreaks& b) { b.layerCountWord = 13u; }},
      {"unknown kind", [k11](PatchBreaks& b) { b.unknownKindBlock = k11; }},
      {"recompressed length differs", [k8](PatchBreaks& b) { b.lieStoredBlock = k8; }},
      {"expansion past the old size", [k8](PatchBreaks& b) { b.oldSizeShortBlock = k8; }},
      {"streams past their record", [k8](PatchBreaks& b) { b.streamOverrunBlock = k8; }},
      {"inline bytes past their record", [k9](PatchBreaks& b) { b.inlineOverrunBlock = k9; }},
      {"old region past the old file", [k11](PatchBreaks& b) { b.oldPastEndBlock = k11; }},
      {"old region past the old file (kind 8)", [k8](PatchBreaks& b) { b.oldPastEndBlock = k8; }},
      {"damaged zlib frame", [k9](PatchBreaks& b) { b.badZlibBlock = k9; }},
      {"raw size above the cap", [k9](PatchBreaks& b) { b.hugeRawBlock = k9; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh value for each row keeps the breaks from adding up, so a refusal belongs to the row
    // named in the trace.
    PatchBreaks b;
    row.change(b);
    EXPECT_EQ(Apply(WriteMapDataPatch(v1, v2, b)), 0);
    EXPECT_TRUE(ReadBytes(dir + "v1.dat") == v1.bytes);
  }
  // Frames stored raw and compressed alike.
  PatchBreaks raw;
  raw.compressFrames = false;
  ASSERT_EQ(Apply(WriteMapDataPatch(v1, v2, raw)), 1);
  EXPECT_TRUE(Result() == v2.bytes);
  // A patch cut short: the digest holds, the blocks do not.
  std::string cut = plain.bytes.substr(0, plain.bytes.size() - 20);
  // Without a new digest the cut patch would be refused for its digest and the block reading never
  // reached. 32 characters replace 32, so the body still starts at offset 33.
  cut.replace(1, 32, peer_mapdata::PatchBodyDigest(cut.substr(33)));
  WriteBytes(dir + "cut.dat_seg", cut);
  EXPECT_EQ(ApplyMapDataPatch(Path("v1.dat"), Path("cut.dat_seg"), Path("v2.dat_svc")), 0);
}

}  // namespace map_patch_test
