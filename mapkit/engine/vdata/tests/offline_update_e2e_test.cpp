// An installed city updated end to end: the per-city version answer offers
// v2, command 205 downloads the patch from v1, command 210 installs it, and
// the next view is drawn from v2.
#include "mapkit/engine/vdata/tests/city_fixtures.h"
#include "mapkit/engine/vdata/tests/offline_fixtures.h"
#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/style_service.h"

namespace offtest {
namespace {

peer_mapdata::CityDesc AlphaDesc(uint32_t dataVersion) {
  peer_mapdata::CityDesc d = peer_mapdata::SmallCity(3);
  d.cityId = 31;
  d.left = 0x1000000;
  d.right = d.left + 8192;
  d.dataVersion = dataVersion;
  // The bound the installed record takes from the header.
  d.cityBound[0] = d.left;
  d.cityBound[1] = d.bottom;
  d.cityBound[2] = d.right;
  d.cityBound[3] = d.top;
  // Version 2 alone sets a seed function: 9 for cells with i4 == 0 and 3 for the rest. The drawing
  // check at the end of the test picks i4 == 0 cells, the ones given 9.
  if (dataVersion == 2) d.cellSeed = [](const peer_mapdata::CityCellPath& p) { return p.i4 == 0 ? 9u : 3u; };
  return d;
}

class OfflineUpdateTest : public OfflineFixture {
 protected:
  // The host setting points at the local peer and both services are installed on it before a test
  // calls Open.
  void SetUp() override {
    OfflineFixture::SetUp();
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    styles.Install(peer);
    config.Install(peer, &styles);
    config.SetFileVersionAnswer("{\"result\":{\"error\":0},\"content\":{\"v_dat\":0,\"v_idrbb\":0,"
                                "\"v_idrstyle\":0,\"v_rsc\":0}}");
  }
  peer_mapdata::ConfigService config;
  peer_mapdata::StyleService styles;
};

TEST_F(OfflineUpdateTest, AnOfferedVersionIsPatchedAndServed) {
  const peer_mapdata::CityFile v1 = peer_mapdata::WriteCityFile(AlphaDesc(1), Schema());
  const peer_mapdata::CityFile v2 = peer_mapdata::WriteCityFile(AlphaDesc(2), Schema());
  const std::string patch = peer_mapdata::WriteMapDataPatch(v1, v2).bytes;
  service.SetPatch(31, 1, 2, patch);
  WriteFile(Vmp("alpha.dat"), v1.bytes);
  {
    // The inner scope ends ud after Save, so only the saved record is left when Open is called.
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));
    CZVDCUserdatRecord r = MakeRecord(31, "alpha", 4, static_cast<int>(v1.bytes.size()), 0x1000000);
    // Both sides start at version 1, so the record itself shows no update before the offer
    // arrives.
    r.m_local.m_nMapVersion = r.m_server.m_nMapVersion = 1;
    r.m_local.m_nSearchVersion = r.m_server.m_nSearchVersion = 0;
    ud.GetRecords().Add(r);
    ASSERT_EQ(ud.Save(), 1);
  }
  // The sizes are the real ones: dstsize is the whole v2 file and size is the patch.
  config.SetCityVersionAnswer(
      "{\"result\":{\"error\":0},\"content\":{\"v_date\":20261214,\"v_cdx\":0,\"v_hot\":0},\"extend\":[{"
      "\"cityid\":31,\"ver\":2,\"dstsize\":" +
      std::to_string(v2.bytes.size()) + ",\"size\":" + std::to_string(patch.size()) +
      ",\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0}]}");
  ASSERT_TRUE(Open());
  // 203 with the list: the record carries the update, 4 with "v_date".
  ASSERT_TRUE(Until([&] { return codes.Has(4, 20261214); }));
  EXPECT_EQ(Record(31).m_local.m_nMapUpdate, 1);
  EXPECT_EQ(Record(31).m_server.m_nMapVersion, 2);
  // Earlier codes are dropped so that the wait for 12 sees what command 205 brings.
  codes.Clear();
  ASSERT_EQ(Cmd(205, 31), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(12, 0); }, 30000));
  EXPECT_EQ(Status(31), 10);
  bool patched = false;
  // The logged request names v=1 together with serv=2, which shows that the step from 1 to 2 was
  // asked for.
  for (const auto& e : service.Log())
    if (e.qt == "vCity" && e.url.find("v=1&serv=2") != std::string::npos) patched = true;
  EXPECT_TRUE(patched);
  EXPECT_EQ(ReadFile(Vmp("alpha.dat_svc")), patch);
  int mode = 0, flag = 1;
  int* fp = &flag;
  ASSERT_EQ(Cmd(210, &mode, &fp), 1);
  // The download left status 10, so the wait is for 4 together with local version 2; the files are
  // compared only after both hold.
  ASSERT_TRUE(Until([&] { return Status(31) == 4 && Record(31).m_local.m_nMapVersion == 2; }, 30000));
  EXPECT_EQ(ReadFile(Vmp("alpha.dat")), v2.bytes);
  EXPECT_FALSE(FileExists(Vmp("alpha.dat_svc")));
  // The next view at 17 is drawn from v2.
  int compared = 0;
  // Three matching cells are enough. The count checked after the loop keeps the test from passing
  // when no cell fits the filter.
  for (const auto& c : v2.cells) {
    if (c.path.layer != 0 || c.kind != peer_mapdata::CellKind::kZlib || c.path.i4 != 0) continue;
    std::unique_ptr<CZVDBEntiy> e(Vmp().GetOfflineEntity(17, citytest::CellRect(c), 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(citytest::Describe(*e), citytest::ExpectedEntity(v2, c));
    if (++compared == 3) break;
  }
  EXPECT_EQ(compared, 3);
}

}  // namespace
}  // namespace offtest
