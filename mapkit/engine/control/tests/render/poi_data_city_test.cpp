// The POI label data across updates over the map data service peer's
// synthetic city: labels come through the data facade as the POI label
// layer asks for them, and successive data keep, fade and drop them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/control/tests/render/poi_data_support.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/tests/map_engine_fixtures.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/gl/gl.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;
using poitest::GridWatch;
using poitest::Has;
using poitest::PositionsFlag;
using poitest::Records;
using poitest::Shared;

constexpr int kCityW = 1024;
constexpr int kCityH = 1024;
// The city's style ids: point labels 500, road names 300.
constexpr uint32_t kPoiStyle = 500;
constexpr uint32_t kRoadStyle = 300;

class PoiCityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (std::filesystem::temp_directory_path() / ("poicity_" + std::to_string(::getpid()))).string() + "/";
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "past/", "import/"})
      std::filesystem::create_directories(root_ + d);
    service_.Install(peer_);
    ASSERT_TRUE(peer_.Start());
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(peer_.Root()));
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
    query_ = dynamic_cast<CZVDEQuery*>(out);
    ASSERT_NE(query_, nullptr);
    auto P = [this](const char* s) { return CVString((root_ + s).c_str()); };
    ASSERT_EQ(query_->Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/"), P("past/"), P("import/"),
                           _zenmo_vi::CVSize(1242, 2208), 2, 2000, 0, 0, 0),
              1);

    std::string error;
    gl_ = plat::gl::Context::Create(kCityW, kCityH, &error);
    ASSERT_TRUE(gl_) << error;
    _zenmo_vi::BGLSetDpiScale(1.0f);
    layer_ = std::make_unique<TestLayer>(&style_);
    auto* shop = style_.Add<tagStyleImage>(kPoiStyle, kStylePointIcon);
    shop->strName = "shop";
    shop->nValue = 1;
    style_.Image("shop", 12, 12);
    style_.Add<tagVectorTextStyle>(kPoiStyle, kStyleText)->uStyle = 10;
    style_.Add<tagVectorTextStyle>(kRoadStyle, kStyleText)->uStyle = 10;
  }
  void TearDown() override {
    if (query_) query_->Release();
    peer_.Stop();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // The status at a level over a centre; the view quadrangle it covers.
  void SetView(float level, double x, double y) {
    status_.fLevel = level;
    status_.fOverlooking = 0;
    status_.fRotation = 0;
    status_.ptCenter = {x, y};
    status_.winRound = CVRect(0, 0, kCityW, kCityH);
    const float offset[2] = {0, 0};
    if (!ctx_.initFlag) ctx_.InitGL();
    ctx_.SetViewport(kCityW, kCityH);
    ctx_.SetCamera(offset, kCityW, kCityH, 0, 0, 0, 0, static_cast<float>(1.0 / std::pow(2.0, 18.0 - level)));
  }
  tagMapQuadrangle ViewQuad() const {
    const double half = std::pow(2.0, 18.0 - status_.fLevel) * kCityW / 2;
    const auto cx = static_cast<int32_t>(status_.ptCenter.x), cy = static_cast<int32_t>(status_.ptCenter.y);
    return enginetest::View(cx - static_cast<int32_t>(half), cy + static_cast<int32_t>(half),
                            cx + static_cast<int32_t>(half), cy - static_cast<int32_t>(half));
  }
  int Level() const { return static_cast<int>(std::lround(status_.fLevel)); }

  // Asks for the view's tiles and waits until the peer served them all.
  bool Download() {
    tagMapQuadrangle v = ViewQuad();
    CZVDBIDArray ids;
    if (query_->Query(1, Level(), &v, &ids, 1, nullptr, 0) != 1) return false;
    auto* map = dynamic_cast<CZVDEDataMap*>(query_->GetMapEngine());
    if (!map) return false;
    int64_t moved = 0;
    const bool served = testsupport::Eventually(
        [&] {
          if (moved < 3000) {
            clock_.Advance(1);
            ++moved;
          }
          CZVDBIDArray again;
          return map->GetDataset().GetTMP().GetPendingCount() == 0 &&
                 query_->Query(1, Level(), &v, &again, 0, nullptr, 0) == 1 && query_->IsDataReady(1, &again) == 1;
        },
        30000);
    // The base map layer reads the view's tiles in the same frame: they are
    // in memory when the labels are asked for.
    for (int i = 0; served && i < ids.GetSize(); ++i) query_->GetEntities(1, &ids[i], 1);
    return served;
  }
  // One update as the POI label layer runs it: a cleared data at the
  // rounded level, the grid reset, the labels of the view from the facade.
  std::unique_ptr<CPOIData> Update(CPOIData* prev, int styleMode = 0,
                                   const std::function<void(GridWatch&)>& others = nullptr,
                                   const std::function<void(CZVDBGeoMPointLable&)>& edit = nullptr) {
    auto d = std::make_unique<CPOIData>();
    d->m_pLayer = layer_.get();
    d->SetGLContext(&ctx_);
    d->Clear();
    d->m_nLevel = Level();
    CLabelGrid::Reset(status_.winRound);
    tagMapQuadrangle v = ViewQuad();
    CZVDBEntiySet* set = query_->GetData(1, Level(), &v, 0, nullptr);
    entities_ = set ? set->GetData().GetSize() : 0;
    for (int e = 0; edit && e < entities_; ++e) {
      CZVDBGeoObjSet** sets = nullptr;
      const int n = set->GetData()[e]->GetLayerObjSets(kGeoPointLabel, &sets);
      for (int k = 0; k < n; ++k)
        for (int o = 0; o < sets[k]->GetData().GetSize(); ++o)
          if (auto* l = dynamic_cast<CZVDBGeoMPointLable*>(sets[k]->GetData()[o])) edit(*l);
    }
    GridWatch watch(status_.winRound);
    if (others) others(watch);
    d->Update(prev, set, status_, styleMode, 1);
    EXPECT_EQ(watch.disagreements + watch.overlaps + watch.untested + watch.wrongEvictions, 0);
    return d;
  }

  testsupport::VirtualTime clock_;
  std::string root_;
  peer_mapdata::MapDataPeer peer_;
  peer_mapdata::VUnitService service_;
  CZVDEQuery* query_ = nullptr;
  std::unique_ptr<plat::gl::Context> gl_;
  TableStyle style_;
  std::unique_ptr<TestLayer> layer_;
  _zenmo_vi::CBGLContext ctx_;
  CMapStatus status_;
  int entities_ = 0;
};

// Placed keys of a data and whether each position lies in the placement window.
std::vector<CVString> PlacedKeys(CPOIData& d) {
  std::vector<CVString> keys;
  for (auto& [k, r] : Records<tagPoiLabel>(d.m_mapPointLabels)) keys.push_back(k);
  for (auto& [k, r] : Records<tagPoiLineLabel>(d.m_mapRoadLabels)) keys.push_back(k);
  return keys;
}

void SetAlphas(CPOIData& d, float a) {
  for (auto& [k, r] : Records<tagPoiLabel>(d.m_mapPointLabels)) r->fAlpha.Set(a);
  for (auto& [k, r] : Records<tagPoiLineLabel>(d.m_mapRoadLabels)) r->fAlpha.Set(a);
  for (auto& [k, r] : Records<tagPoiLabel>(d.m_mapFadingPoints)) r->fAlpha.Set(a);
  for (auto& [k, r] : Records<tagPoiLineLabel>(d.m_mapFadingRoads)) r->fAlpha.Set(a);
}

TEST_F(PoiCityTest, LabelsKeepTheirPlaceFadeAndGoAcrossUpdates) {
  PositionsFlag off(0);
  // Level 10: one pixel is 256 map units.
  const double half = 256.0 * kCityW / 2;
  SetView(10, half + 100, half + 100);
  ASSERT_TRUE(Download());
  auto first = Update(nullptr);
  // The facade gives the joined road labels and the point labels as two entities.
  ASSERT_EQ(entities_, 2);
  ASSERT_GE(first->m_mapPointLabels.GetCount(), 5);
  ASSERT_GE(first->m_mapRoadLabels.GetCount(), 1);
  SetAlphas(*first, 0.6f);  // as the drawing raised them

  // A pan of a few pixels: every label whose point stays in the window keeps
  // its key and its alpha, and none is also fading (the road entity's
  // carry-over runs before the point entity's first pass).
  SetView(10, status_.ptCenter.x + 3 * 256, status_.ptCenter.y - 2 * 256);
  ASSERT_TRUE(Download());
  auto second = Update(first.get());
  const CVRect window = CPOIData::PlacementWindow(status_);
  int kept = 0;
  for (auto& [k, r] : Records<tagPoiLabel>(first->m_mapPointLabels)) {
    float x = 0, y = 0;
    ctx_.WorldToScreenF(r->nX - static_cast<int>(status_.ptCenter.x), r->nY - static_cast<int>(status_.ptCenter.y), 0,
                        &x, &y);
    if (!window.PtInRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)))) continue;
    SCOPED_TRACE(TableStyle::Utf8(k));
    ASSERT_TRUE(Has(second->m_mapPointLabels, k));
    void* v = nullptr;
    second->m_mapPointLabels.Lookup(k.GetBuffer(), v);
    EXPECT_FLOAT_EQ(static_cast<tagPoiLabel*>(v)->fAlpha.Get(), 0.6f);
    ++kept;
  }
  EXPECT_GE(kept, 5);
  for (auto& [k, r] : Records<tagPoiLineLabel>(second->m_mapRoadLabels)) {
    if (Has(first->m_mapRoadLabels, k)) {
      EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.6f);
    }
  }
  EXPECT_GE(Shared(second->m_mapRoadLabels, first->m_mapRoadLabels), 1);
  EXPECT_EQ(Shared(second->m_mapPointLabels, second->m_mapFadingPoints), 0);
  EXPECT_EQ(poitest::KeptAndFading<tagPoiLineLabel>(second->m_mapRoadLabels, second->m_mapFadingRoads), 0);
  EXPECT_EQ(second->m_mapFadingPoints.GetCount(), 0);

  // Another source's label of the highest priority over the whole window
  // pushes nothing out (point labels never evict an equal or higher one):
  // every label drops and fades, carried while its alpha is at least 0.05
  // and the level is within 1, then gone.
  SetAlphas(*second, 0.6f);
  auto cover = [](GridWatch& w) { w.Register("cover", 0xFFFFFFFFu, CVRect(0, 0, kCityW, kCityH)); };
  auto third = Update(second.get(), 0, cover);
  EXPECT_EQ(third->m_mapPointLabels.GetCount(), 0);
  EXPECT_EQ(third->m_mapRoadLabels.GetCount(), 0);
  EXPECT_EQ(third->m_mapFadingPoints.GetCount(), second->m_mapPointLabels.GetCount());
  EXPECT_EQ(third->m_mapFadingRoads.GetCount(),
            second->m_mapRoadLabels.GetCount() + second->m_mapFadingRoads.GetCount());
  for (auto& [k, r] : Records<tagPoiLabel>(third->m_mapFadingPoints)) {
    EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.6f);
    tagTextureEntry* text = layer_->FindTexture(r->strTextKey);
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->nUseCount, 2);  // the placed and the fading copy
  }
  SetAlphas(*third, 0.3f);
  auto fourth = Update(third.get(), 0, cover);
  EXPECT_EQ(fourth->m_mapFadingPoints.GetCount(), third->m_mapFadingPoints.GetCount());
  EXPECT_EQ(fourth->m_mapFadingRoads.GetCount(), third->m_mapFadingRoads.GetCount());
  for (auto& [k, r] : Records<tagPoiLabel>(fourth->m_mapFadingPoints)) EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.3f);
  SetAlphas(*fourth, 0.04f);
  auto fifth = Update(fourth.get(), 0, cover);
  EXPECT_EQ(fifth->m_mapFadingPoints.GetCount(), 0);
  EXPECT_EQ(fifth->m_mapFadingRoads.GetCount(), 0);
  // A level change of more than 1 ends a fade too.
  SetAlphas(*fourth, 0.5f);
  SetView(12, status_.ptCenter.x, status_.ptCenter.y);
  ASSERT_TRUE(Download());
  auto far = Update(fourth.get(), 0, cover);
  EXPECT_EQ(far->m_mapFadingPoints.GetCount(), 0);
  EXPECT_EQ(far->m_mapFadingRoads.GetCount(), 0);
  far->Clear();
  ASSERT_EQ(entities_, 2);
  SetView(10, status_.ptCenter.x, status_.ptCenter.y);
  ASSERT_TRUE(Download());

  // A style mode change changes every key: nothing keeps its place, the
  // labels of the former mode fade while the new ones start at 0.
  auto sixth = Update(nullptr);
  SetAlphas(*sixth, 0.6f);
  auto seventh = Update(sixth.get(), 1);
  EXPECT_GE(seventh->m_mapPointLabels.GetCount(), 5);
  for (const CVString& k : PlacedKeys(*seventh)) EXPECT_FALSE(Has(sixth->m_mapPointLabels, k) ||
                                                              Has(sixth->m_mapRoadLabels, k));
  for (auto& [k, r] : Records<tagPoiLabel>(seventh->m_mapPointLabels)) EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.0f);
  EXPECT_EQ(seventh->m_mapFadingPoints.GetCount(), sixth->m_mapPointLabels.GetCount());
  EXPECT_EQ(seventh->m_mapFadingRoads.GetCount(), sixth->m_mapRoadLabels.GetCount());

  for (auto* d : {first.get(), second.get(), third.get(), fourth.get(), fifth.get(), sixth.get(), seventh.get()})
    d->Clear();
  layer_->ReleaseUnused();
  EXPECT_EQ(layer_->GetTextureCount(), 0);
}

TEST_F(PoiCityTest, AChangedDirectionRestartsTheFade) {
  PositionsFlag off(0);
  // Combined icon-and-text labels take the data's alternative direction.
  static_cast<tagStyleImage*>(style_.GetStyle(kPoiStyle, 10, kStylePointIcon, 0, 0))->bStretch = 1;
  const double half = 256.0 * kCityW / 2;
  SetView(10, half + 100, half + 100);
  ASSERT_TRUE(Download());
  // Each label's alternative direction: 2 in the first data; then 2 again
  // for labels of even priority and 3 for the others.
  auto first = Update(nullptr, 0, nullptr, [](CZVDBGeoMPointLable& l) { l.m_cAltDirection = 2; });
  ASSERT_GE(first->m_mapPointLabels.GetCount(), 5);
  SetAlphas(*first, 0.6f);
  auto second = Update(first.get(), 0, nullptr,
                       [](CZVDBGeoMPointLable& l) { l.m_cAltDirection = l.m_nPriority % 2 ? 3 : 2; });
  int same = 0, changed = 0;
  for (auto& [k, r] : Records<tagPoiLabel>(second->m_mapPointLabels)) {
    SCOPED_TRACE(TableStyle::Utf8(k));
    ASSERT_TRUE(Has(first->m_mapPointLabels, k));
    if (r->nPriority % 2) {
      EXPECT_EQ(r->nDirection, 3u);
      EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.0f);
      ++changed;
    } else {
      EXPECT_EQ(r->nDirection, 2u);
      EXPECT_FLOAT_EQ(r->fAlpha.Get(), 0.6f);
      ++same;
    }
  }
  EXPECT_GT(same, 0);
  EXPECT_GT(changed, 0);
  first->Clear();
  second->Clear();
  layer_->ReleaseUnused();
  EXPECT_EQ(layer_->GetTextureCount(), 0);
}

}  // namespace
