// What an update of the dense benchmark scene places, pinned as digests of
// every placed and fading record and of the grid marks in their order. The
// digests were taken from the placement before its speed-ups; a change that
// moves, drops, adds or reorders a label, or alters a run, a fade or a
// priority, changes them. On a mismatch the test prints the new figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/render/label_scene.h"
#include "mapkit/engine/control/tests/render/poi_data_support.h"

namespace {

using namespace _zenmo_framework;
using label_scene::Scene;
using label_scene::TheScene;

// FNV-1a over the fields, in the order given.
class Digest {
 public:
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Value(T v) {
    Bytes(&v, sizeof v);
  }
  void Text(const CVString& s) {
    Value(s.GetLength());
    if (s.GetLength() > 0) Bytes(s.GetBuffer(), sizeof(unsigned short) * static_cast<size_t>(s.GetLength()));
  }
  uint64_t Get() const { return h_; }

 private:
  uint64_t h_ = 1469598103934665603ull;
};

std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// Records sorted by key: the digest does not depend on the map's bucket order.
template <class R>
std::vector<std::pair<CVString, R*>> Sorted(_zenmo_vi::CVIndexedMapStringToPtr& map) {
  auto all = poitest::Records<R>(map);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return Narrow(a.first) < Narrow(b.first); });
  return all;
}

uint64_t PointDigest(_zenmo_vi::CVIndexedMapStringToPtr& map) {
  Digest d;
  for (auto& [key, r] : Sorted<tagPoiLabel>(map)) {
    d.Text(key);
    d.Text(r->strIconKey);
    d.Text(r->strTextKey);
    d.Text(r->strText);
    d.Value(r->nStyleID);
    d.Value(r->nLevel);
    d.Value(r->nPoiIDHigh);
    d.Value(r->nPoiIDLow);
    d.Value(r->nX);
    d.Value(r->nY);
    d.Value(r->nDirection);
    d.Value(r->fAlpha.Get());
    d.Value(r->nIconGap);
    d.Value(r->nTextGap);
    d.Value(r->fIconScale);
    d.Value(r->nPriority);
    d.Text(r->strExtra);
  }
  return d.Get();
}

uint64_t RoadDigest(_zenmo_vi::CVIndexedMapStringToPtr& map) {
  Digest d;
  for (auto& [key, r] : Sorted<tagPoiLineLabel>(map)) {
    d.Text(key);
    d.Text(r->strIconKey);
    d.Text(r->strTextKey);
    d.Text(r->strText);
    d.Value(r->nStyleID);
    d.Value(r->nFontSize);
    d.Value(r->fLevel);
    d.Value(r->ptWorld.x);
    d.Value(r->ptWorld.y);
    d.Value(r->ptWorld.z);
    d.Value(r->fAlpha.Get());
    d.Value(r->nPriority);
    d.Value(r->arrRuns.GetSize());
    for (int i = 0; i < r->arrRuns.GetSize(); ++i) {
      const tagPoiLineSegment& run = *r->arrRuns[i];
      d.Value(run.nX);
      d.Value(run.nY);
      d.Value(run.nWord1);
      d.Value(run.nWord2);
      d.Value(run.nValue);
      for (int k = 0; k < run.arrAngles.GetSize(); ++k) d.Value(run.arrAngles[k]);
      for (int k = 0; k < run.arrOffsets.GetSize(); ++k) {
        d.Value(run.arrOffsets[k].x);
        d.Value(run.arrOffsets[k].y);
        d.Value(run.arrOffsets[k].z);
      }
    }
  }
  return d.Get();
}

// Every mark and clear of the grid, in order.
struct MarkDigest : ILabelGridObserver {
  MarkDigest() { CLabelGrid::SetObserver(this); }
  ~MarkDigest() override { CLabelGrid::SetObserver(nullptr); }
  void OnMark(const CVRect& r) override { Add('m', r); }
  void OnClear(const CVRect& r) override { Add('c', r); }
  void Add(char what, const CVRect& r) {
    ++count;
    d.Value(what);
    d.Value(r.left);
    d.Value(r.top);
    d.Value(r.right);
    d.Value(r.bottom);
  }
  Digest d;
  int count = 0;
};

struct Figures {
  int points, roads, fadingPoints, fadingRoads, marks;
  uint64_t pointDigest, roadDigest, fadingPointDigest, fadingRoadDigest, markDigest;
};

std::string Show(const Figures& f) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "{%d, %d, %d, %d, %d, 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull}",
                f.points, f.roads, f.fadingPoints, f.fadingRoads, f.marks,
                static_cast<unsigned long long>(f.pointDigest), static_cast<unsigned long long>(f.roadDigest),
                static_cast<unsigned long long>(f.fadingPointDigest),
                static_cast<unsigned long long>(f.fadingRoadDigest), static_cast<unsigned long long>(f.markDigest));
  return buf;
}

// One update on a fresh grid, with prev (or none) as the front data.
Figures Place(Scene& s, CPOIData& d, CPOIData* prev) {
  d.m_pLayer = s.layer.get();
  d.SetGLContext(&s.ctx);
  d.m_nLevel = 18;
  CLabelGrid::Reset(s.status.winRound);
  MarkDigest marks;
  d.Update(prev, &s.set, s.status, 0, 1);
  return {d.m_mapPointLabels.GetCount(), d.m_mapRoadLabels.GetCount(), d.m_mapFadingPoints.GetCount(),
          d.m_mapFadingRoads.GetCount(), marks.count, PointDigest(d.m_mapPointLabels),
          RoadDigest(d.m_mapRoadLabels), PointDigest(d.m_mapFadingPoints), RoadDigest(d.m_mapFadingRoads),
          marks.d.Get()};
}

void ExpectSame(const Figures& want, const Figures& got) {
  EXPECT_EQ(want.points, got.points);
  EXPECT_EQ(want.roads, got.roads);
  EXPECT_EQ(want.fadingPoints, got.fadingPoints);
  EXPECT_EQ(want.fadingRoads, got.fadingRoads);
  EXPECT_EQ(want.marks, got.marks);
  EXPECT_EQ(want.pointDigest, got.pointDigest);
  EXPECT_EQ(want.roadDigest, got.roadDigest);
  EXPECT_EQ(want.fadingPointDigest, got.fadingPointDigest);
  EXPECT_EQ(want.fadingRoadDigest, got.fadingRoadDigest);
  EXPECT_EQ(want.markDigest, got.markDigest) << "now: " << Show(got);
}

// A fresh update of the scene, then one with it in front after the map
// moved, its labels half faded in: kept labels, new ones and fading ones.
TEST(PoiScenePlacementTest, UpdatesPlaceTheRecordedLabelSet) {
  Scene& s = TheScene();
  ASSERT_TRUE(s.gl) << "no GL context";
  poitest::PositionsFlag positions(0);
  struct Row {
    float overlook;
    Figures fresh, moved;
  };
  const Row rows[] = {
      {0,
       {591, 25, 0, 0, 665, 0xb122e7e6626725bfull, 0x7343f5c7127892a9ull, 0x14650fb0739d0383ull,
        0x14650fb0739d0383ull, 0xc19ffd8a77d6ff58ull},
       {587, 27, 0, 0, 669, 0xdf2744f6c5751bc5ull, 0x9c8a6e44368de9abull, 0x14650fb0739d0383ull,
        0x14650fb0739d0383ull, 0x2dad20acbf3c8851ull}},
      {-40,
       {665, 25, 0, 0, 743, 0x0f1f6d7e46220d1cull, 0x6924746da635c29dull, 0x14650fb0739d0383ull,
        0x14650fb0739d0383ull, 0x12082516975f7840ull},
       {665, 26, 7, 3, 749, 0xf456e415c122f288ull, 0xab1c983fab70eb20ull, 0x64876671fad6b9adull,
        0xda522f2799cb4027ull, 0x6f2146e4b76d4a3dull}},
  };
  int fading = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.overlook);
    s.View(row.overlook);
    CPOIData first;
    const Figures fresh = Place(s, first, nullptr);
    EXPECT_GT(fresh.points, 100);
    EXPECT_GT(fresh.roads, 10);
    ExpectSame(row.fresh, fresh);
    for (auto& [k, r] : poitest::Records<tagPoiLabel>(first.m_mapPointLabels)) r->fAlpha.Set(0.5f);
    for (auto& [k, r] : poitest::Records<tagPoiLineLabel>(first.m_mapRoadLabels)) r->fAlpha.Set(0.5f);
    const auto centre = s.status.ptCenter;
    s.status.ptCenter = {centre.x + 37, centre.y - 23};
    CPOIData second;
    const Figures moved = Place(s, second, &first);
    s.status.ptCenter = centre;
    fading += moved.fadingPoints + moved.fadingRoads;
    ExpectSame(row.moved, moved);
    second.Clear();
    first.Clear();
  }
  EXPECT_GT(fading, 0) << "the moved updates carry no fading label";
}

}  // namespace
