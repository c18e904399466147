// Ground images and tile layers of the GL map surface: engine layers made
// and fed through the map control, and the tile requests of "sdktile"
// layers answered from the application's sync tile layers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/view/GroundOverlay.h"
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "platform/foundation/log.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

namespace {

// Sync tiles are drawn at this fixed side whatever size the application's image has, so a tile
// buffer is 256 x 256 x 4 = 262144 bytes.
constexpr int kTileSide = 256;
constexpr int64_t kTileBytes = int64_t{kTileSide} * kTileSide * 4;
// The ground layer's largest image side.
constexpr int64_t kMaxGroundSide = 8192;

// The process-wide tile layer list. Its lock is never held while the
// application's tileForX runs, so a tile that waits on the main thread
// cannot stall a main thread adding or removing a layer.
std::mutex& TileListLock() {
  static std::mutex m;
  return m;
}
// Hands out the list itself, so a caller must hold TileListLock for as long as it uses the
// reference. The list is created on first use and never deleted, so a thread that is still
// answering tile requests at exit does not find it destroyed.
std::vector<std::shared_ptr<ZMKTileLayer>>& TileList() {
  static auto* list = new std::vector<std::shared_ptr<ZMKTileLayer>>();
  return *list;
}
// Compares addresses, so two layer objects with the same settings count as different layers. It
// takes no lock itself; the caller must already hold TileListLock.
bool Listed(const ZMKTileLayer* layer) {
  const auto& l = TileList();
  return std::any_of(l.begin(), l.end(), [layer](const auto& p) { return p.get() == layer; });
}

// Draws the image scaled to w x h pixels into out (zero-filled, w x h x 4
// bytes) as premultiplied RGBA, through the view tree's image context.
bool DrawPremultiplied(const plat::ui::Image& image, int w, int h, uint8_t* out) {
  // The scale of 1.0 makes one point equal one pixel, so the bitmap that comes back should measure
  // w x h.
  plat::ui::ScopedImageContext ctx(plat::ui::Size{static_cast<double>(w), static_cast<double>(h)}, false, 1.0);
  if (!ctx.ok() || !ctx.context()) return false;
  ctx.context()->DrawImage(image, plat::ui::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
  std::shared_ptr<plat::ui::Image> drawn = ctx.image();
  if (!drawn) return false;
  const plat::graphics::Image& b = drawn->bitmap();
  // The copy loop below runs over the bitmap's own size and writes to out at the same index, so a
  // bitmap larger than w x h x 4 would run past the caller's buffer.
  if (b.width != w || b.height != h || b.rgba.size() != static_cast<size_t>(int64_t{w} * h * 4)) return false;
  for (size_t i = 0; i < b.rgba.size(); i += 4) {
    const unsigned a = b.rgba[i + 3];
    // Adding 127 before the division rounds to nearest. For a colour of 200 with alpha 128 this is
    // (25600 + 127) / 255 = 100, and with alpha 255 the colour stays 200.
    out[i] = static_cast<uint8_t>((b.rgba[i] * a + 127) / 255);
    out[i + 1] = static_cast<uint8_t>((b.rgba[i + 1] * a + 127) / 255);
    out[i + 2] = static_cast<uint8_t>((b.rgba[i + 2] * a + 127) / 255);
    out[i + 3] = static_cast<uint8_t>(a);
  }
  return true;
}

}  // namespace

// Ground layer.

bool MapView::addGroundlayer() {
  IVMapbaseInterface* control = Control();
  if (!control) return false;
  // The layer stays where AddLayer puts it in the draw order.
  CBaseLayer* layer = control->AddLayer(nullptr, 0, 0, CVString("ground"));
  // A failed AddLayer stores 0 here, which the other ground methods take to mean that there is no
  // layer.
  m_groundlayerID = reinterpret_cast<uint64_t>(layer);
  return layer != nullptr;
}

bool MapView::removeGroundlayer() {
  IVMapbaseInterface* control = Control();
  if (!control || m_groundlayerID == 0) return false;
  auto* layer = reinterpret_cast<CBaseLayer*>(m_groundlayerID);
  control->ShowLayer(layer, 0);
  const bool removed = control->RemoveLayer(layer) != 0;
  // The ID is cleared even when RemoveLayer reports failure, so the handle is not used again and a
  // second call returns false. removeTileLayer differs: it keeps its ID on failure.
  m_groundlayerID = 0;
  return removed;
}

namespace {

// The item bundle of a ground image (keys in this order).
void BuildGroundBundle(MapView& surface, IVMapbaseInterface& control, uint64_t groundLayer, const GroundData& item,
                       CVBundle* b) {
  int64_t w = 0, h = 0;
  if (item.img) {
    const plat::ui::Size size = item.img->size();
    // Non-finite or huge sizes leave w and h at 0, which also means no pixels. The bound keeps a
    // doubled side below 2e9, so it still fits the int written to the bundle.
    if (std::isfinite(size.width) && std::isfinite(size.height) && size.width < 1e9 && size.height < 1e9) {
      w = static_cast<int64_t>(size.width);
      h = static_cast<int64_t>(size.height);
    }
    // The factor is 2 for every scale from 2 upwards, so a 100 x 50 image becomes 200 x 100 on a
    // scale 3 screen as well.
    if (ZMScreenScale() >= 2) {
      w *= 2;
      h *= 2;
    }
  }
  b->SetHandle(CVString("groundaddr"), reinterpret_cast<void*>(groundLayer));
  b->SetInt(CVString("w"), static_cast<int>(w));
  b->SetInt(CVString("h"), static_cast<int>(h));
  // Sides outside the ground layer's bound go without pixels.
  if (item.img && w >= 1 && h >= 1 && w <= kMaxGroundSide && h <= kMaxGroundSide) {
    // With both sides at most 8192 this is at most 268435456, so the cast to int for Allocate
    // cannot overflow.
    const int64_t bytes = w * h * 4;
    auto* pixels = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
    if (pixels) {
      std::memset(pixels, 0, static_cast<size_t>(bytes));
      if (DrawPremultiplied(*item.img, static_cast<int>(w), static_cast<int>(h), pixels)) {
        // From here the buffer travels with the bundle and is not freed in this function. When
        // drawing fails it is freed below and the item goes out without "imgdata", though "w" and
        // "h" are still set.
        b->SetHandle(CVString("imgdata"), pixels);
      } else {
        _zenmo_vi::CVMem::Deallocate(pixels);
      }
    }
  }
  b->SetInt(CVString("imgindex"), item.ID);
  b->SetFloat(CVString("alpha"), item.alpha);
  b->SetInt(CVString("level"), static_cast<int>(item.level));
  b->SetInt(CVString("id"), item.ID);
  // A centred item gives one map point and an anchor, so its corner has to be worked out on screen
  // and converted back to map coordinates. The other kind brings its corners with it.
  if (item.isCenter) {
    CMapStatus s = control.GetMapStatus();
    const float offset[2] = {s.centerXoffset, s.centerYoffset};
    // This doubles for each level below 18: at level 16 it is 4, and SetCamera receives 1 / 4 =
    // 0.25.
    const double u = std::pow(2.0, 18.0 - s.fLevel);
    _zenmo_vi::CBGLContext* gl = control.GetGLContext();
    if (gl) {
      // Zeros stand where the later call passes fOverlooking and fRotation, so the corner is
      // offset along plain horizontal and vertical screen axes. Both point conversions must stay
      // between the two SetCamera calls.
      gl->SetCamera(offset, s.winRound.Width(), s.winRound.Height(), s.iExtra, s.iExtra2, 0, 0,
                    static_cast<float>(1.0 / u));
    }
    const CGPoint p = surface.geoPointToScrpt(ZMPoint{static_cast<double>(item.ptx), static_cast<double>(item.pty)});
    // Scales the image by the distance between the map's level and the item's own. An item of
    // level 17 seen at level 18 gives k = 2, so it covers twice the width and height.
    const double k = std::pow(2.0, control.GetMapStatus().fLevel - item.level);
    // Halving turns the doubled pixel size back into screen points. A 100 x 50 image on a scale 2
    // screen has w = 200 and h = 100, so with k = 1 these are 100 and 50.
    const int64_t halfW = static_cast<int64_t>(static_cast<double>(w) * k) / 2;
    const int64_t halfH = static_cast<int64_t>(static_cast<double>(h) * k) / 2;
    // Moves from the anchor to the bottom left corner, with y growing downwards. For the 100 x 50
    // image and an anchor of 0.5, 0.5 the point goes 50 left and 25 down.
    const CGPoint q{p.x - static_cast<double>(halfW) * item.anchor.x,
                    p.y + static_cast<double>(halfH) * (1 - item.anchor.y)};
    const ZMPoint geo = surface.scrPtToGeoPoint(q);
    b->SetDouble(CVString("x"), geo.x);
    b->SetDouble(CVString("y"), geo.y);
    if (gl) {
      // Puts the map's real tilt and rotation back, using the status read before the first
      // SetCamera call.
      gl->SetCamera(offset, s.winRound.Width(), s.winRound.Height(), s.iExtra, s.iExtra2, s.fOverlooking,
                    s.fRotation, static_cast<float>(1.0 / u));
    }
  } else {
    b->SetDouble(CVString("x"), item.leftbottomX);
    b->SetDouble(CVString("y"), item.leftbottomY);
    // The absolute value keeps the extents positive when the two corners are given in swapped
    // order. These two keys are written for corner items only; "center" tells the two forms apart.
    b->SetDouble(CVString("distancex"), std::fabs(item.rightTopX - item.leftbottomX));
    b->SetDouble(CVString("distancey"), std::fabs(item.rightTopY - item.leftbottomY));
  }
  b->SetBool(CVString("center"), item.isCenter ? 1 : 0);
}

}  // namespace

namespace {

// The item's bundle to the control's add or update call, then the layer
// shown and reloaded.
bool SendGroundItem(MapView& surface, IVMapbaseInterface* control, uint64_t groundLayer, GroundData* item,
                    int (IVMapbaseInterface::*send)(const CVBundle&)) {
  // Nothing is sent without an item, a control or a ground layer, so addGroundlayer must have
  // succeeded first. A true result means that the call was made; what the control returned is not
  // passed on.
  if (!item || !control || groundLayer == 0) return false;
  CVBundle b;
  BuildGroundBundle(surface, *control, groundLayer, *item, &b);
  (control->*send)(b);
  auto* layer = reinterpret_cast<CBaseLayer*>(groundLayer);
  control->ShowLayer(layer, 1);
  control->UpdateLayer(layer);
  return true;
}

}  // namespace

bool MapView::addGroundData(GroundData* item, bool) {
  return SendGroundItem(*this, Control(), m_groundlayerID, item, &IVMapbaseInterface::AddGroundData);
}

bool MapView::updateGroundData(GroundData* item) {
  return SendGroundItem(*this, Control(), m_groundlayerID, item, &IVMapbaseInterface::UpdateGroundData);
}

bool MapView::removeGroundData(int id) {
  IVMapbaseInterface* control = Control();
  if (!control || m_groundlayerID == 0) return false;
  CVBundle b;
  b.SetHandle(CVString("groundaddr"), reinterpret_cast<void*>(m_groundlayerID));
  // This is the number BuildGroundBundle wrote as "id" from the item's ID, so the caller needs to
  // keep that ID but not the item.
  b.SetInt(CVString("id"), id);
  control->RemoveGroundData(b);
  control->UpdateLayer(reinterpret_cast<CBaseLayer*>(m_groundlayerID));
  return true;
}

// Tile layers.

bool MapView::addTileLayer(const std::shared_ptr<ZMKTileLayer>& layer) {
  if (!layer) return false;
  {
    // The lock covers just this check and is released before the engine calls below.
    // TileLayerDataCallback takes the same non-recursive mutex, so holding it across a call that
    // led to a tile request on this thread would deadlock.
    std::lock_guard<std::mutex> g(TileListLock());
    if (Listed(layer.get())) {
      plat::foundation::Log("该tileLayer已添加到地图！");
      return false;
    }
  }
  auto* url = dynamic_cast<ZMKURLTileLayer*>(layer.get());
  const bool sync = dynamic_cast<ZMKSyncTileLayer*>(layer.get()) != nullptr;
  if (!url && !sync) {
    plat::foundation::Log("tileLayer 必须是ZMKURLTileLayer或者ZMKSyncTileLayer对象");
    return false;
  }
  IVMapbaseInterface* control = Control();
  if (!control) return false;
  CBaseLayer* handle = control->AddLayer(&MapView::TileLayerDataCallback, 10, 180000, CVString("sdktile"));
  if (!handle) return false;
  CVBundle b;
  b.SetHandle(CVString("sdktileaddr"), handle);
  // URL layers are marked 1 and receive their template below. Sync layers are marked 0, and their
  // tiles come from TileLayerDataCallback, which skips layers of other types.
  b.SetInt(CVString("datasource"), url ? 1 : 0);
  if (url) {
    b.SetInt(CVString("sdktiletmpmax"), 52428800);
    b.SetString(CVString("url"), ZMFromUtf8(url->URLTemplate().value_or("")));
  }
  if (control->InitTileLayer(b) == 0) return false;
  // The ID must be set before updateTileLayerPara, which refuses a layer whose ID is 0. That
  // call's result is not checked here, so a layer with a refused zoom range or rectangle is still
  // added.
  layer->setTileLayerID(reinterpret_cast<uint64_t>(handle));
  layer->setMapView(self());
  updateTileLayerPara(layer);
  control->ShowLayer(handle, 1);
  control->UpdateLayer(handle);
  std::lock_guard<std::mutex> g(TileListLock());
  // Checked again because the lock was released in between, and another thread may have listed the
  // same layer meanwhile.
  if (!Listed(layer.get())) TileList().push_back(layer);
  return true;
}

bool MapView::updateTileLayerPara(const std::shared_ptr<ZMKTileLayer>& layer) {
  if (!layer || layer->tileLayerID() == 0) return false;
  // Equal zooms are accepted and give a layer with a single level.
  if (layer->maxZoom() < layer->minZoom()) return false;
  const ZMKMapRect r = layer->visibleMapRect();
  if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
      !std::isfinite(r.size.height)) {
    return false;
  }
  const ZMKCoordinateRegion region = ZMKRegionFromMapRect(r);
  const double lat = region.center.latitude, lon = region.center.longitude;
  const double dlat = region.span.latitudeDelta / 2, dlon = region.span.longitudeDelta / 2;
  // The region is a centre with full spans, so half a span leads to each side. Centre latitude 40,
  // longitude 116 with spans of 2 and 4 gives a north-west corner at 41, 114 and a south-east
  // corner at 39, 118. CoordLLToMC takes the longitude first.
  const auto nw = _zenmo_vi::CoordLLToMC(lon - dlon, lat + dlat);
  const auto se = _zenmo_vi::CoordLLToMC(lon + dlon, lat - dlat);
  const double values[4] = {nw.x, nw.y, se.x, se.y};
  for (double v : values) {
    // Converting a double outside the int range is undefined, so such a rectangle is refused
    // before anything is sent to the control.
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return false;
  }
  IVMapbaseInterface* control = Control();
  if (!control) return false;
  CVBundle b;
  b.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(layer->tileLayerID()));
  b.SetInt(CVString("maxlevel"), static_cast<int>(layer->maxZoom()));
  b.SetInt(CVString("minlevel"), static_cast<int>(layer->minZoom()));
  b.SetInt(CVString("rectl"), static_cast<int>(nw.x));
  b.SetInt(CVString("rectt"), static_cast<int>(nw.y));
  b.SetInt(CVString("rectr"), static_cast<int>(se.x));
  b.SetInt(CVString("rectb"), static_cast<int>(se.y));
  return control->UpdateTileLayer(b) == 1;
}

bool MapView::removeTileLayer(const std::shared_ptr<ZMKTileLayer>& layer) {
  if (!layer || layer->tileLayerID() == 0) return false;
  {
    std::lock_guard<std::mutex> g(TileListLock());
    auto& l = TileList();
    // Taken off the list first, so later tile requests no longer match the layer even if the
    // engine removal below fails. Erasing a layer that is not listed does nothing, so a failed
    // call can be repeated.
    l.erase(std::remove(l.begin(), l.end(), layer), l.end());
  }
  IVMapbaseInterface* control = Control();
  if (!control) return false;
  if (control->RemoveLayer(reinterpret_cast<CBaseLayer*>(layer->tileLayerID())) == 0) return false;
  // Cleared only after the engine has let the layer go; until then the ID is still needed for
  // another try.
  layer->setTileLayerID(0);
  return true;
}

bool MapView::cleanTileDataCache(const std::shared_ptr<ZMKTileLayer>& layer) {
  if (!layer || layer->tileLayerID() == 0) return false;
  IVMapbaseInterface* control = Control();
  auto* handle = reinterpret_cast<CBaseLayer*>(layer->tileLayerID());
  if (!control || control->ClearTileLayerCache(handle) != 1) return false;
  // The engine layer keeps the tiles it built: without dropping them it
  // would keep showing the old tiles and never ask for them again.
  control->ClearLayer(handle);
  control->UpdateLayer(handle);
  return true;
}

std::vector<std::shared_ptr<ZMKTileLayer>> MapView::TileLayerList() {
  std::lock_guard<std::mutex> g(TileListLock());
  // Returns a copy made under the lock, so the caller can walk it freely while layers are added or
  // removed, and its shared pointers keep the layers alive.
  return TileList();
}

// Answers one tile request: 1 with "imagedata" set in the request, or 0 when no tile could be
// supplied. The context is compared with the engine handle that addTileLayer stored as the layer's
// ID.
int MapView::TileLayerDataCallback(CVBundle* request, void* context, int*) {
  if (!request) return 0;
  const CVBundle in(*request);
  const int x = in.GetInt(CVString("x"));
  const int y = in.GetInt(CVString("y"));
  const int zoom = in.GetInt(CVString("zoom"));
  // The matching layers are taken under the lock and asked after it.
  std::vector<std::shared_ptr<ZMKSyncTileLayer>> matching;
  {
    std::lock_guard<std::mutex> g(TileListLock());
    for (const auto& l : TileList()) {
      auto sync = std::dynamic_pointer_cast<ZMKSyncTileLayer>(l);
      // The copied shared pointers keep a layer alive through tileForX even if removeTileLayer
      // runs on another thread in the meantime.
      if (sync && sync->tileLayerID() == reinterpret_cast<uint64_t>(context)) matching.push_back(sync);
    }
  }
  for (const auto& layer : matching) {
    std::shared_ptr<plat::ui::Image> image = layer->tileForX(x, y, zoom);
    // A layer without an image, or one whose image cannot be drawn, passes the request on to the
    // next match. The first drawn tile ends the search.
    if (!image) continue;
    auto* pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(kTileBytes), 1));
    if (!pixels) return 0;
    if (!DrawPremultiplied(*image, kTileSide, kTileSide, pixels)) {
      std::free(pixels);
      continue;
    }
    // The request now carries the buffer, and it is not freed here after success.
    request->SetHandle(CVString("imagedata"), pixels);
    return 1;
  }
  return 0;
}

// The surface overlay of the ground layer.

GroundOverlay::GroundOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {
  // The ground layer lives as long as this overlay: made here and removed in the destructor.
  // Without a map neither step happens, and the forwarding methods below return false.
  if (mapView) mapView->addGroundlayer();
}

GroundOverlay::~GroundOverlay() {
  if (std::shared_ptr<MapView> m = mapView()) m->removeGroundlayer();
}

bool GroundOverlay::addGroundData(GroundData* item, bool isAdd) {
  std::shared_ptr<MapView> m = mapView();
  return m && m->addGroundData(item, isAdd);
}

bool GroundOverlay::updateGroundData(GroundData* item) {
  std::shared_ptr<MapView> m = mapView();
  return m && m->updateGroundData(item);
}

bool GroundOverlay::removeGroundData(int id) {
  std::shared_ptr<MapView> m = mapView();
  return m && m->removeGroundData(id);
}

}  // namespace _zenmo_framework
