// The POI label layer of a real map control over the map data peer's
// synthetic city (virtual clock): the city's shops reach textures within
// two frames of their commit and fade in, a tap on a shop finds it, and
// after a move to other tiles the shops left in the window fade out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/control/tests/render/poi_data_support.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/test_support.h"

namespace poi_city_tests {

using namespace _zenmo_framework;

constexpr int kSide = 512;
// Level 10: one pixel is 256 map units; the view lies inside the city.
constexpr float kLevel = 10;
constexpr double kCentre = 256.0 * 1024 / 2 + 100;

struct Point {
  CVString key;
  tagPoiLabel* label;
};

// Pixels only the labels make: the city's other colours and their blends
// never have blue above red and green (text), nor blue well below both red
// and green (the yellow icon).
struct LabelPixels {
  int text = 0, icon = 0;
};

LabelPixels CountLabelPixels(const plat::gl::Bitmap& f) {
  LabelPixels n;
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4) {
    const int r = f.rgba[i], g = f.rgba[i + 1], b = f.rgba[i + 2];
    n.text += b > r + 0x10 && b > g + 0x10;
    n.icon += r > b + 0x40 && g > b + 0x40;
  }
  return n;
}

class PoiCityRender : public ::testing::Test {
 protected:
  void SetUp() override {
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    maprun::RunConfig config;
    config.peerRoot = peer.Root();
    config.home = testsupport::FreshDir("poi_city_render");
    config.width = kSide;
    config.height = kSide;
    config.poiLabels = true;
    run = std::make_unique<maprun::GridRun>(config);
    ASSERT_TRUE(run->Ready()) << run->Error();
  }
  void TearDown() override {
    run.reset();
    CTextureLoader::StopQueue();
    peer.Stop();
  }
  // Frames 2 ms apart until pred holds: small steps keep the virtual
  // clock from running past the engine's request time-outs while the
  // loaded machine answers slowly.
  bool Until(const std::function<bool()>& pred, int stepMs = 2) {
    return testsupport::Eventually(
        [&] {
          plat::Clock::Advance(stepMs);
          run->Tick();
          return pred();
        },
        90000);
  }
  static bool QueueIdle() {
    return testsupport::Eventually([] { return !CTextureLoader::IsQueueBusy(); }, 30000);
  }
  CPOIData* Front() {
    auto* d = static_cast<CPOIData*>(run->PoiLayer()->m_dataControl.GetBuffer(0));
    return d && d->GetState() == kLayerDataInFront ? d : nullptr;
  }
  static std::vector<Point> Points(_zenmo_vi::CVIndexedMapStringToPtr& map) {
    std::vector<Point> all;
    for (auto& [k, r] : poitest::Records<tagPoiLabel>(map)) all.push_back({k, r});
    return all;
  }
  bool Textured(const CVString& key) {
    if (key.IsEmpty()) return true;
    tagTextureEntry* e = run->PoiLayer()->FindTexture(key);
    return e && e->nTextureName != 0;
  }
  // Frames 50 ms apart for the given time.
  void Frames(int ms) {
    for (int t = 0; t < ms; t += 50) {
      plat::Clock::Advance(50);
      run->Tick();
    }
  }

  testsupport::VirtualTime vt;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::unique_ptr<maprun::GridRun> run;
};

TEST_F(PoiCityRender, NamesAppearFadeInAnswerTapsAndFadeOutWhenTheirDataGoes) {
  run->Show(kLevel, kCentre, kCentre);
  // A commit with the city's shops (road names depend on which tiles had
  // come: not asked for), first drawn by the frame that saw it; with the
  // queue idle between frames, within the next two frames every shop's
  // icon and name is a texture. Tiles still arriving may bring a newer
  // commit in those frames: its labels get their two frames in turn.
  std::vector<Point> shops;  // valid until the next frame
  std::vector<CVString> checkedKeys;
  bool checked = false;
  for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
    ASSERT_TRUE(Until([&] {
      CPOIData* f = Front();
      return f && f->m_mapPointLabels.GetCount() >= 3;
    }));
    CPOIData* first = Front();
    bool same = true;
    for (int frame = 0; frame < 2 && same; ++frame) {
      ASSERT_TRUE(QueueIdle());
      plat::Clock::Advance(2);
      run->Tick();
      same = Front() == first;
    }
    if (!same) continue;
    shops = Points(first->m_mapPointLabels);
    for (const Point& p : shops) {
      checkedKeys.push_back(p.key);
      EXPECT_TRUE(Textured(p.label->strIconKey)) << p.label->nX << "," << p.label->nY;
      EXPECT_TRUE(Textured(p.label->strTextKey)) << p.label->nX << "," << p.label->nY;
    }
    checked = true;
  }
  ASSERT_TRUE(checked);
  // Fading in: the alphas rise to 1 within the fade's 300 ms (later
  // commits may bring further shops, fading in in turn).
  const float early = shops.front().label->fAlpha.Get();
  EXPECT_LT(early, 1.0f);
  Frames(400);
  ASSERT_TRUE(QueueIdle());
  run->Tick();
  shops = Points(Front()->m_mapPointLabels);
  int kept = 0;
  for (const Point& p : shops) {
    bool seen = false;
    for (const CVString& k : checkedKeys) seen = seen || k.Compare(p.key) == 0;
    if (!seen) continue;
    ++kept;
    EXPECT_FLOAT_EQ(p.label->fAlpha.Get(), 1.0f);
  }
  EXPECT_GT(kept, 0);
  const LabelPixels shown = CountLabelPixels(run->Pixels());

  // A tap on a shop's icon: its name and encoded id.
  _zenmo_vi::CBGLContext* ctx = run->PoiLayer()->GetGLContext();
  ASSERT_NE(ctx, nullptr);
  const CMapStatus status = run->Control()->GetMapStatus();
  bool tapped = false;
  for (const Point& p : shops) {
    const tagPoiLabel& l = *p.label;
    if (l.strText.IsEmpty() || l.strIconKey.IsEmpty()) continue;
    float sx = 0, sy = 0;
    if (!ctx->WorldToScreenFF(static_cast<float>(l.nX - status.ptCenter.x),
                              static_cast<float>(l.nY - status.ptCenter.y), 0, &sx, &sy))
      continue;
    if (sx < 20 || sy < 20 || sx > kSide - 20 || sy > kSide - 20) continue;
    SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy));
    CVBundle result;
    const CVPoint at(static_cast<int>(std::lround(sx)), static_cast<int>(std::lround(sy)));
    ASSERT_EQ(run->Control()->HitTest(nullptr, &at, &result, 10), 1);
    const auto* items = result.GetBundleArray(CVString("dataset"));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetSize(), 1);
    const CVBundle& item = (*items)[0];
    EXPECT_EQ(item.GetInt(CVString("ty")), 17);
    const CVString* text = item.GetString(CVString("tx"));
    ASSERT_NE(text, nullptr);
    // Labels may stand close: the one found is one of the city's shops.
    bool known = false;
    for (const Point& q : shops) {
      if (text->Compare(q.label->strText) != 0) continue;
      char uid[32] = {};
      const uint32_t high = q.label->nPoiIDHigh, low = q.label->nPoiIDLow;
      ASSERT_GE(_zenmo_vi::fcrypt_encode(uid, 31, low, static_cast<int32_t>(high)), 0);
      const CVString* ud = item.GetString(CVString("ud"));
      if (ud && ud->Compare(CVString(uid)) == 0) known = true;
    }
    EXPECT_TRUE(known);
    EXPECT_NE(item.GetString(CVString("geo")), nullptr);
    tapped = true;
    break;
  }
  EXPECT_TRUE(tapped);

  // A move to the next level over a shop: the tiles there hold other
  // shops, and those of before that stay in the window fade out in place.
  const CVString leaving = shops.front().key;
  const int lx = shops.front().label->nX, ly = shops.front().label->nY;
  run->Show(kLevel + 1, lx, ly);
  ASSERT_TRUE(Until([&] {
    CPOIData* f = Front();
    if (!f) return false;
    void* v = nullptr;
    return f->m_mapFadingPoints.Lookup(leaving.GetBuffer(), v) && v;
  }));
  auto fading = [&]() -> float {
    void* v = nullptr;
    CPOIData* f = Front();
    if (!f || !f->m_mapFadingPoints.Lookup(leaving.GetBuffer(), v) || !v) return -1;
    return static_cast<tagPoiLabel*>(v)->fAlpha.Get();
  };
  // Frame by frame it passes through partial alphas to 0 (or leaves the
  // data). Commits of tiles still arriving may start its fade anew.
  bool partial = false;
  ASSERT_TRUE(Until([&] {
    const float a = fading();
    partial = partial || (a > 0.0f && a < 1.0f);
    return partial;
  }, 16));
  ASSERT_TRUE(Until([&] { return fading() <= 0.0f; }, 16));
}

}  // namespace poi_city_tests
