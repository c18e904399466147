// Building a dense generated city tile's grid draw objects, in vertices per
// second, beside bare BGLTriangulatePolygonS, BGLBuildWallsF and band
// builder calls on the same geometry.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/GridImageDrawObj.h"
#include "mapkit/engine/control/LineDrawObj.h"
#include "mapkit/engine/control/SurfaceDrawObj.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "testing/peers/mapdata/grid_city.h"

namespace {

using namespace grid_draw_support;

constexpr int kLevel = 18;
constexpr int kDensity = 40;

// One generated tile with the styles its objects refer to, read once and shared by all benchmarks
// here. They only read from it, so their order does not matter.
struct DenseTile {
  DenseTile() : layer(&style) {
    style.Surface(peer_mapdata::kGridAreaStyle)->borderWidth = 4;
    auto* plain = style.Line(peer_mapdata::kGridPlainRoadStyle);
    plain->width = 8;
    plain->flags = 0x10;
    auto* two = style.Line(peer_mapdata::kGridTwoColourRoadStyle);
    two->width = 8;
    two->casingWidth = 12;
    two->flags = 1;
    auto* b = style.Building(peer_mapdata::kGridBuildingStyle);
    b->fHeightFactor = 1.0f;
    b->byte1 = 1;
    // Only the two whole-tile benchmarks look at ok. In the others an unread tile shows up as a
    // vertex count of zero, which they report as an error.
    ok = ReadTile(entity, peer_mapdata::GridCityTile(7, kDensity).tile, TileId(kLevel, kLevel));
    // The array receives pointers to layers belonging to the entity, so the entity has to live as
    // long as they are used.
    entity.GetDrawLayers(layers);
  }
  // Gives the first layer of the type, or null when the tile has none.
  CZVDBGeoLayer* Layer(int type) {
    for (int i = 0; i < layers.GetSize(); ++i)
      if (layers[i]->GetType() == type) return layers[i];
    return nullptr;
  }
  template <class Fn>
  void ForEachObject(int type, Fn fn) {
    CZVDBGeoObjSet** sets = nullptr;
    CZVDBGeoLayer* l = Layer(type);
    // An absent layer counts as zero sets, so fn is not called at all and sets is not touched.
    const int n = l ? l->GetData(&sets) : 0;
    for (int s = 0; s < n; ++s)
      for (int o = 0; o < sets[s]->GetData().GetSize(); ++o) fn(sets[s]->GetData()[o]);
  }

  // The order of the members matters: layer is constructed with the address of style, so style has
  // to be declared before it and is destroyed after it.
  TableStyle style;
  TestLayer layer;
  CZVDBEntiy entity;
  CZVDBGeoLayerPtrArray layers;
  bool ok = false;
};

DenseTile& Tile() {
  static DenseTile tile;
  return tile;
}

int64_t Vertices(const GridDrawObj& g) {
  // Adds up areas, lines, walls and roofs. Indices are not counted, and an image layer adds
  // nothing.
  return g.m_arrRegionVertices.GetSize() + g.m_arrLineVertices.GetSize() + g.m_arrWallVertices.GetSize() +
         g.m_arrRoofVertices.GetSize();
}

// One layer's grid draw object as the layer data build it (GL ES 1.1 form
// or 1.0 form).
void BuildGridLayerDrawObject(GridDrawObj& g, const CZVDBID& id, CZVDBGeoLayer* l, int i, bool gl11) {
  // Only the 1.1 form uses buffer keys, and they are made before any geometry is built. i is the
  // layer's place in the tile and goes to the line builders too.
  if (gl11) g.BuildBufferKeys(id, i);
  // Types 7 and 4, areas and lines, have a strip builder for the 1.1 form and another for the 1.0
  // form. Types 8 and 9 are built the same way for both, and other types produce nothing.
  switch (l->GetType()) {
    case 7:
      g.BuildRegions(id, l, kLevel, 0);
      if (gl11)
        g.BuildRegionBorderStrips(id, l, kLevel, 0);
      else
        g.BuildRegionBorders(id, l, kLevel, 0);
      break;
    case 4:
      if (gl11)
        g.BuildLineStrips(id, l, kLevel, i, 0);
      else
        g.BuildLines(id, l, kLevel, i, 0);
      break;
    case 8: g.BuildExtrudedRegions(l, kLevel, 0, 1); break;
    case 9: g.BuildImageTextures(id, l); break;
    default: break;
  }
}

// Every drawable layer of the tile built.
void BM_BuildTileDrawObjects(benchmark::State& state) {
  DenseTile& t = Tile();
  if (!t.ok) {
    state.SkipWithError("tile not read");
    return;
  }
  // Argument 0 measures the 1.0 form and argument 1 the 1.1 form.
  const bool gl11 = state.range(0) != 0;
  const CZVDBID& id = t.entity.GetID();
  int64_t vertices = 0;
  for (auto _ : state) {
    for (int i = 0; i < t.layers.GetSize(); ++i) {
      // A fresh object for each layer, so Vertices(g) counts that layer alone. Its construction
      // lies outside the HJ_TIMED call.
      GridDrawObj g;
      g.m_pLayer = &t.layer;
      HJ_TIMED(BuildGridLayerDrawObject(g, id, t.layers[i], i, gl11));
      vertices += Vertices(g);
      benchmark::DoNotOptimize(g.m_arrLineVertices.GetData());
    }
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  // Items are the vertices of all iterations together, while the counter is per iteration: 3
  // passes making 12,000 each give 36,000 items and a counter of 12,000.
  state.SetItemsProcessed(vertices);
  state.counters["vertices"] = static_cast<double>(vertices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildTileDrawObjects)->Arg(0)->Arg(1)->ArgName("gl11");

void BM_BareTriangulateAreasS(benchmark::State& state) {
  DenseTile& t = Tile();
  int64_t vertices = 0;
  for (auto _ : state) {
    // One pair of arrays takes in all areas of the tile and is new in each iteration. The size is
    // read once after the last area, so the count relies on each call adding to the arrays.
    _zenmo_vi::CVVertexArrayS v;
    _zenmo_vi::CVIndexArray i;
    t.ForEachObject(7, [&](CZVDBGeoObj* o) {
      // The cast is unchecked and rests on layers of type 7 holding objects of this class.
      auto* p = static_cast<CZVDBGeoBRegion2D*>(o);
      HJ_TIMED(_zenmo_vi::BGLTriangulatePolygonS(v, i, p->GetPoints(), static_cast<unsigned>(p->GetPointCount()), 0,
                                                 1.0f));
    });
    vertices += v.GetSize();
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
}
BENCHMARK(BM_BareTriangulateAreasS);

void BM_BareWallsF(benchmark::State& state) {
  DenseTile& t = Tile();
  // The footprints are converted to float before the loop, so the walls are timed without the
  // conversion.
  std::vector<std::vector<_VPointF3>> footprints;
  t.ForEachObject(8, [&](CZVDBGeoObj* o) {
    auto* p = static_cast<CZVDBGeoBRegion2D*>(o);
    std::vector<_VPointF3> f;
    // x and y are scaled by 1/16, so a coordinate of 160 becomes 10; z is taken over unscaled.
    for (int k = 0; k < p->GetPointCount(); ++k)
      f.push_back({p->GetPoints()[k].x * 0.0625f, p->GetPoints()[k].y * 0.0625f, static_cast<float>(p->GetPoints()[k].z)});
    footprints.push_back(f);
  });
  int64_t vertices = 0;
  for (auto _ : state) {
    _zenmo_vi::CVVertexArrayF v;
    _zenmo_vi::CVColorArray c;
    for (const auto& f : footprints)
      HJ_TIMED(_zenmo_vi::BGLBuildWallsF(v, c, f.data(), static_cast<unsigned>(f.size()), 0xFF808080u, 0, 1.0f));
    vertices += v.GetSize();
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
}
BENCHMARK(BM_BareWallsF);

// The band builder alone over the tile's roads, strips at half width 4.
void BM_BareBandStrips(benchmark::State& state) {
  DenseTile& t = Tile();
  int64_t vertices = 0;
  for (auto _ : state) {
    // Collects the strips of all roads in one iteration, so its line array holds the whole tile's
    // count at the end.
    GridDrawObj g;
    t.ForEachObject(4, [&](CZVDBGeoObj* o) {
      auto* a = static_cast<CZVDBGeoBArc*>(o);
      // The last argument, 4, is half the width of 8 that DenseTile gives both road styles, which
      // keeps the bare call comparable with the full build.
      HJ_TIMED(g.AddThickLineStripS(a->GetPoints(), a->GetPointCount(), 1, 0, 4));
    });
    vertices += g.m_arrLineVertices.GetSize();
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
}
BENCHMARK(BM_BareBandStrips);

// The map control's draw object (line, surface, building, image) of one
// layer built; the vertices it made.
int64_t BuildMapLayerDrawObject(DenseTile& t, const CZVDBID& id, CZVDBGeoLayer* l) {
  // Each case builds a local object and returns only its vertex count, so the object and its
  // arrays are gone when the call ends.
  switch (l->GetType()) {
    case 4: {
      CLineDrawObj o;
      o.m_pLayer = &t.layer;
      o.Build(id, l, kLevel, 0, 0, 2.0f);
      // Both arrays are added, so the count holds whichever of them Build fills for a given road.
      return o.m_arrStripVertices.GetSize() + o.m_arrThinVertices.GetSize();
    }
    case 7: {
      CSurfaceDrawObj o;
      o.m_pLayer = &t.layer;
      o.Build(id, l, kLevel, 0, 0, 1.0f);
      return o.m_arrVertices.GetSize();
    }
    case 8: {
      CHouseDrawObj o;
      o.m_pLayer = &t.layer;
      o.Build(id, l, kLevel, 0, 0, 3.0f);
      // Outlines are counted here besides walls and roofs; the grid object's count has no such
      // part, so the two totals need not agree for the same tile.
      return o.m_arrWallVertices.GetSize() + o.m_arrRoofVertices.GetSize() + o.m_arrOutlineVertices.GetSize();
    }
    case 9: {
      CGridImageDrawObj o;
      o.m_pLayer = &t.layer;
      o.Build(id, l, kLevel, 0, 0, 4.0f);
      return 0;  // textures, no vertices
    }
    default: return 0;
  }
}

// Every drawable layer of the same tile.
void BM_BuildMapDrawObjects(benchmark::State& state) {
  DenseTile& t = Tile();
  if (!t.ok) {
    state.SkipWithError("tile not read");
    return;
  }
  const CZVDBID& id = t.entity.GetID();
  int64_t vertices = 0;
  for (auto _ : state) {
    // HJ_TIMED wraps the whole call, so creating and destroying the draw object is inside it,
    // unlike in BM_BuildTileDrawObjects. An image layer is timed too, although it adds no
    // vertices.
    for (int i = 0; i < t.layers.GetSize(); ++i) vertices += HJ_TIMED(BuildMapLayerDrawObject(t, id, t.layers[i]));
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
  state.counters["vertices"] = static_cast<double>(vertices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildMapDrawObjects);

// The float triangulator alone over the tile's areas, as the surface
// object reads them.
void BM_BareTriangulateAreasF(benchmark::State& state) {
  DenseTile& t = Tile();
  std::vector<std::vector<_VPointF3>> areas;
  t.ForEachObject(7, [&](CZVDBGeoObj* o) {
    // The new empty vector is filled straight away through back(), before the next emplace_back
    // can move the elements.
    areas.emplace_back();
    CollectPolygonPoints(o, areas.back());
  });
  int64_t vertices = 0;
  for (auto _ : state) {
    // New arrays in each iteration, so the size read after the last area covers exactly one pass
    // over the tile.
    _zenmo_vi::CVVertexArrayF v;
    _zenmo_vi::CVIndexArray i;
    for (const auto& a : areas)
      HJ_TIMED(_zenmo_vi::BGLTriangulatePolygonF(v, i, a.data(), static_cast<unsigned>(a.size()), 0, 1.0f));
    vertices += v.GetSize();
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
}
BENCHMARK(BM_BareTriangulateAreasF);

// AppendLineStrip alone over the tile's roads at half width 4.
void BM_BareAppendLineStrip(benchmark::State& state) {
  DenseTile& t = Tile();
  std::vector<std::vector<_VPointF3>> roads;
  // The points are collected before the loop, so only the strip building is repeated and timed.
  t.ForEachObject(4, [&](CZVDBGeoObj* o) {
    roads.emplace_back();
    CollectLinePoints(o, roads.back());
  });
  int64_t vertices = 0;
  for (auto _ : state) {
    // Used without a layer, because AppendLineStrip is called directly and the points, width and
    // style choice do not come through Build.
    CLineDrawObj o;
    for (const auto& r : roads) HJ_TIMED(o.AppendLineStrip(r.data(), static_cast<int>(r.size()), 1, 4));
    vertices += o.m_arrStripVertices.GetSize();
  }
  if (vertices == 0) state.SkipWithError("no vertices were built");
  state.SetItemsProcessed(vertices);
}
BENCHMARK(BM_BareAppendLineStrip);

}  // namespace

BENCHMARK_MAIN();
