// The dense label scene of the placement benchmark: 3000 point labels and
// 300 three-point roads around one centre, viewed at level 18 in a
// 1080 x 1920 window, flat or tilted. Shared by the benchmark and the test
// that pins what an update of it places.
#pragma once

#include <memory>
#include <random>
#include <string>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace label_scene {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

// Scene coordinates are kCentre plus an offset and are stored unsigned for the roads. The lowest
// road coordinate is 1000000 - 1200 - 300 = 998500, so the casts to uint32_t cannot wrap.
inline constexpr int kW = 1080;
inline constexpr int kH = 1920;
inline constexpr int kCentre = 1000000;

// Not to be copied or moved: layer is given the address of style, and set is given the address of
// entity, both members of the same object.
struct Scene {
  Scene() {
    std::string error;
    gl = plat::gl::Context::Create(kW, kH, &error);
    _zenmo_vi::BGLSetDpiScale(1.0f);
    layer = std::make_unique<TestLayer>(&style);
    auto* text = style.Add<tagVectorTextStyle>(1, kStyleText);
    text->uStyle = 12;
    auto* roadText = style.Add<tagVectorTextStyle>(2, kStyleText);
    roadText->uStyle = 12;
    entity.SetID(grid_draw_support::TileId(18, 18));
    // A fixed seed makes the same scene on each run. One generator feeds points and roads in turn,
    // so adding or reordering a draw changes every label after it.
    std::mt19937 rng(5);
    CZVDBGeoLayer points;
    points.m_nType = kGeoPointLabel;
    for (int i = 0; i < 3000; ++i) {
      CZVDBGeoMPointLable l;
      l.m_nX = kCentre + static_cast<int>(rng() % 1400) - 700;
      l.m_nY = kCentre + static_cast<int>(rng() % 2400) - 1200;
      l.m_nStyleID = 1;
      l.m_nPriority = static_cast<uint16_t>(rng() % 100);
      const std::string t = "poi" + std::to_string(i);
      for (size_t k = 0; k < t.size(); ++k) l.m_szText[k] = static_cast<uint8_t>(t[k]);
      points.AddObject(kGeoPointLabel, 1, &l);
    }
    entity.AddLayer(points);
    CZVDBGeoLayer roads;
    roads.m_nType = kGeoJoinedLabel;
    for (int i = 0; i < 300; ++i) {
      CZVDBGeoMArcLable r;
      const std::string t = "road" + std::to_string(i);
      for (size_t k = 0; k < t.size(); ++k) r.m_szText[k] = static_cast<uint8_t>(t[k]);
      r.m_nLabelValue = static_cast<int>(rng() % 100);
      const int x0 = static_cast<int>(rng() % 1400) - 700, y0 = static_cast<int>(rng() % 2400) - 1200;
      const int dx = static_cast<int>(rng() % 600) - 300, dy = static_cast<int>(rng() % 600) - 300;
      // The middle point takes a quarter of dy, which bends the road unless dy / 4 comes to 0 with
      // dy near 0. With x0 = 100, y0 = 0, dx = 200, dy = 80 the points are (100, 0), (300, 20),
      // (500, 80).
      const int pts[3][2] = {{x0, y0}, {x0 + dx, y0 + dy / 4}, {x0 + 2 * dx, y0 + dy}};
      r.m_nPointCount = 3;
      // 36 bytes are 3 points of 3 values of 4 bytes. The allocation below and the stride of 3 in
      // the loop must change together with it.
      r.m_nPointBytes = 36;
      r.m_pPoints = static_cast<uint32_t*>(_zenmo_vi::CVMem::Allocate(36, __FILE__, __LINE__));
      for (int k = 0; k < 3; ++k) {
        r.m_pPoints[3 * k] = static_cast<uint32_t>(kCentre + pts[k][0]);
        r.m_pPoints[3 * k + 1] = static_cast<uint32_t>(kCentre + pts[k][1]);
        r.m_pPoints[3 * k + 2] = 0;
      }
      roads.AddObject(kGeoJoinedLabel, 2, &r);
    }
    entity.AddLayer(roads);
    set.AddEntity(&entity);
  }

  // Sets the status and the camera to the same centre, window and tilt, so that labels are placed
  // under the projection they are drawn with. InitGL runs on the first call only.
  void View(float overlook) {
    status.fLevel = 18;
    status.fOverlooking = overlook;
    status.ptCenter = {kCentre, kCentre};
    status.winRound = _zenmo_vi::CVRect(0, 0, kW, kH);
    if (!ctx.initFlag) ctx.InitGL();
    ctx.SetViewport(kW, kH);
    const float offset[2] = {0, 0};
    ctx.SetCamera(offset, kW, kH, 0, 0, overlook, 0, 1.0f);
  }

  // Declared first so that it is destroyed last: the members below that may hold GL objects go
  // while the context still exists.
  std::unique_ptr<plat::gl::Context> gl;
  TableStyle style;
  std::unique_ptr<TestLayer> layer;
  _zenmo_vi::CBGLContext ctx;
  CMapStatus status;
  CZVDBEntiy entity;
  CZVDBEntiySet set;
};

// Built on the first call and shared from then on. A view set by one caller stays for the next, so
// each caller sets its own with View.
inline Scene& TheScene() {
  static Scene scene;
  return scene;
}

}  // namespace label_scene
