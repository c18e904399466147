// Tile layer objects, the surface's tile bridge on the recording map control
// and the engine's tile callback called from a second thread.
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "platform/ui/image.h"

namespace view_test {
namespace {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

// A w x h image at scale 1, every pixel rgba, `corner` at (0, 0).
std::shared_ptr<plat::ui::Image> Solid(int w, int h, std::array<uint8_t, 4> rgba,
                                       std::optional<std::array<uint8_t, 4>> corner = std::nullopt) {
  // Pixels are laid down row by row, four bytes each, so the first four bytes of the buffer are
  // pixel (0, 0). That is what the corner copy overwrites, and it needs an image of at least one
  // pixel.
  plat::graphics::Image b;
  b.width = w;
  b.height = h;
  for (int i = 0; i < w * h; ++i) b.rgba.insert(b.rgba.end(), rgba.begin(), rgba.end());
  if (corner) std::copy(corner->begin(), corner->end(), b.rgba.begin());
  return plat::ui::Image::FromBitmap(std::move(b), 1);
}

// Answers a fixed image (none for null) and records what it was asked.
class FixedTiles : public ZMKSyncTileLayer {
 public:
  explicit FixedTiles(std::shared_ptr<plat::ui::Image> image) : image(std::move(image)) {}
  std::shared_ptr<plat::ui::Image> tileForX(int64_t x, int64_t y, int64_t zoom) override {
    asked.push_back({x, y, zoom});
    return image;
  }
  // Tests swap this only between callback calls, when no other thread can be inside tileForX.
  std::shared_ptr<plat::ui::Image> image;
  // Filled without a lock on whichever thread runs the callback. Tests read it only after
  // AskOnThread has joined that thread.
  std::vector<std::array<int64_t, 3>> asked;
};

// The pointers aim into c->sent, not at copies, in the order the calls were recorded. A bundle
// reached through one outlives the returned vector but not a clear of c->sent.
std::vector<const RecordingMapControl::Sent*> SentAs(const RecordingMapControl* c, const std::string& call) {
  std::vector<const RecordingMapControl::Sent*> out;
  for (const auto& s : c->sent) {
    if (s.call == call) out.push_back(&s);
  }
  return out;
}

std::string Str(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(CVString(key));
  return s ? mapview_testing::Utf8(*s) : "<none>";
}

// The engine's request for (x, y, zoom) on a layer, answered on a thread of
// its own; the buffer handed over is returned (the caller frees it).
struct TileAnswer {
  // Stays -1 until the callback returns, which sets it apart from the 0 (no tile) and 1 (tile) the
  // tests expect.
  int result = -1;
  uint8_t* pixels = nullptr;
};
// The join blocks the calling thread until the callback is done, so a layer whose tileForX needs
// the main queue would hang here. The test with MainWaitingTiles runs a thread of its own for that
// reason.
TileAnswer AskOnThread(LayerDataCallback cb, uint64_t handle, int x, int y, int zoom) {
  TileAnswer a;
  std::thread t([&] {
    CVBundle request;
    request.SetInt(CVString("x"), x);
    request.SetInt(CVString("y"), y);
    request.SetInt(CVString("zoom"), zoom);
    int status = 23;
    // The layer's numeric ID travels as the callback's pointer argument, and the callback finds
    // the layer by it.
    a.result = cb(&request, reinterpret_cast<void*>(handle), &status);
    // Read while the request still exists, since it dies with the lambda. Only the address is
    // taken, and the pixels behind it are used after the bundle is gone.
    a.pixels = static_cast<uint8_t*>(request.GetHandle(CVString("imagedata")));
  });
  t.join();
  return a;
}

using TileLayerObjectTest = ViewTest;

TEST_F(TileLayerObjectTest, ZoomSettersKeepTheRangeValid) {
  struct Row {
    const char* name;
    int64_t presetMin, presetMax;
    bool setMax;
    int64_t value;
    int64_t wantMin, wantMax;
    const char* log;  // "" for none
  };
  const Row rows[] = {
      {"max above range", 3, 21, true, 22, 3, 21, "maxZoom必须在[3,21]内!"},
      {"max below range", 3, 21, true, 2, 3, 21, "maxZoom必须在[3,21]内!"},
      {"max under min", 12, 21, true, 10, 12, 21, "maxZoom 不能小于 minZoom!"},
      {"min over max", 3, 12, false, 15, 3, 12, "minZoom 不能大于 maxZoom!"},
      {"min below range refused silently", 3, 21, false, 2, 3, 21, ""},
      {"max accepted", 3, 21, true, 18, 3, 18, ""},
      {"min accepted", 3, 21, false, 7, 7, 21, ""},
      {"max equal to min accepted", 9, 21, true, 9, 9, 9, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto layer = std::make_shared<ZMKSyncTileLayer>();
    layer->setMaxZoom(r.presetMax);
    layer->setMinZoom(r.presetMin);
    // Drops anything the presets logged, so that the checks below see the tried setter alone.
    lines.clear();
    if (r.setMax) {
      layer->setMaxZoom(r.value);
    } else {
      layer->setMinZoom(r.value);
    }
    EXPECT_EQ(layer->minZoom(), r.wantMin);
    EXPECT_EQ(layer->maxZoom(), r.wantMax);
    // An empty string starts with its terminator, so this picks the rows that expect a message.
    // The whole list is compared, which also rules out a second line.
    if (*r.log) {
      EXPECT_EQ(lines, std::vector<std::string>{r.log});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// Three rows lack one placeholder each, so a check that forgot x, y or z would let one of them
// through. The valid row has them in the order z, x, y, so the order in the message is not
// demanded.
TEST_F(TileLayerObjectTest, TemplatesWithoutEveryPlaceholderAreRefused) {
  const std::string missing = "URLTemplate必须是一个包含\"{x}\",\"{y}\",\"{z}\"的字符串";
  struct Row {
    std::optional<std::string> tmpl;
    bool valid;
    std::string log;
  };
  const Row rows[] = {
      {std::nullopt, false, "URLTemplate不能为空"},
      {std::string(""), false, "URLTemplate不能为空"},
      {std::string("http://h/{x}/{y}.png"), false, missing},
      {std::string("http://h/{z}/{y}.png"), false, missing},
      {std::string("http://h/{z}/{x}.png"), false, missing},
      {std::string("http://h/{z}/{x}/{y}.png"), true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tmpl.value_or("<nil>"));
    lines.clear();
    auto layer = ZMKURLTileLayer::initWithURLTemplate(r.tmpl);
    // A refused template still yields a layer object. The refusal shows as an unset URLTemplate
    // and a false checkDataValid, so callers cannot rely on a null result.
    EXPECT_EQ(layer->URLTemplate().has_value(), r.valid);
    if (r.valid) {
      EXPECT_EQ(*layer->URLTemplate(), *r.tmpl);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{r.log});
    }
    EXPECT_EQ(layer->checkDataValid(), r.valid);
  }
}

TEST_F(TileLayerObjectTest, OffAMapOnlyTheObjectChanges) {
  auto url = ZMKURLTileLayer::initWithURLTemplate(std::string("http://h/{z}/{x}/{y}"));
  url->setMinZoom(10);
  url->setVisibleMapRect(ZMKMapRect{{1, 2}, {3, 4}});
  EXPECT_EQ(url->minZoom(), 10);
  EXPECT_EQ(url->visibleMapRect().size.width, 3);
  // ID 0 means the layer has no engine layer behind it. That is also why clearing the cache
  // reports false on the next line.
  EXPECT_EQ(url->tileLayerID(), 0u);
  EXPECT_FALSE(url->cleanTileDataCache());
  EXPECT_EQ(ZMKSyncTileLayer().tileForX(1, 2, 3), nullptr);
  // The view made as a plain view keeps the layer only.
  auto view = ZMKTileLayerView::initWithTileLayer(url);
  EXPECT_EQ(view->tileLayer(), url);
  EXPECT_EQ(view->overlay(), nullptr);
}

class TileBridgeTest : public MapViewTest {
 protected:
  // Removal goes through each layer's own surface, so it has to come before the base tear-down.
  // Without it, the tests that expect the list to be empty or to hold one layer would count
  // leftovers from earlier tests.
  void TearDown() override {
    // The process-wide list outlives a test: take this test's layers off.
    for (const auto& l : MapView::TileLayerList()) {
      if (auto m = l->mapView()) m->removeTileLayer(l);
    }
    MapViewTest::TearDown();
  }
};

TEST_F(TileBridgeTest, AddingAURLLayerCreatesAndConfiguresTheEngineLayer) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // Empties the recorded calls of the map's start-up, so that the exact sequence compared below
  // holds just what adding the layer caused.
  Take(c);
  auto layer = ZMKURLTileLayer::initWithURLTemplate(std::string("http://127.0.0.1/瓦片/{z}/{x}/{y}.png"));
  ASSERT_TRUE(v->surface()->addTileLayer(layer));
  CBaseLayer* handle = c->LayerNamed("sdktile");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(c->LayerCallback(handle), &MapView::TileLayerDataCallback);
  EXPECT_EQ(Take(c), (std::vector<std::string>{"AddLayer sdktile 10 180000 callback", "InitTileLayer",
                                                "UpdateTileLayer", "ShowLayer sdktile 1", "UpdateLayer sdktile"}));
  // The ID is the engine layer's address as a number, the same handle the bundles carry under
  // "sdktileaddr".
  EXPECT_EQ(layer->tileLayerID(), reinterpret_cast<uint64_t>(handle));
  EXPECT_EQ(layer->mapView(), v->surface());

  // Take drained the list of call names but not c->sent, so the bundles can still be looked up
  // here.
  const CVBundle& init = SentAs(c, "InitTileLayer").at(0)->bundle;
  EXPECT_EQ(init.GetHandle(CVString("sdktileaddr")), handle);
  EXPECT_EQ(init.GetInt(CVString("datasource")), 1);
  EXPECT_EQ(init.GetInt(CVString("sdktiletmpmax")), 52428800);
  EXPECT_EQ(Str(init, "url"), "http://127.0.0.1/瓦片/{z}/{x}/{y}.png");

  // The world: north-west and south-east corners symmetric about (0, 0).
  const CVBundle& range = SentAs(c, "UpdateTileLayer").at(0)->bundle;
  EXPECT_EQ(range.GetHandle(CVString("sdktileaddr")), handle);
  EXPECT_EQ(range.GetInt(CVString("minlevel")), 3);
  EXPECT_EQ(range.GetInt(CVString("maxlevel")), 21);
  // The top is positive and the bottom its negative, so y grows to the north in these units. The
  // margin of 2 in the symmetry checks leaves room for rounding to whole numbers.
  const int l = range.GetInt(CVString("rectl")), t = range.GetInt(CVString("rectt"));
  const int r = range.GetInt(CVString("rectr")), b = range.GetInt(CVString("rectb"));
  EXPECT_GT(r, 20000000);
  EXPECT_LE(r, 20037509);
  EXPECT_NEAR(l, -r, 2);
  EXPECT_GT(t, 15000000);
  EXPECT_NEAR(b, -t, 2);
  EXPECT_EQ(MapView::TileLayerList().size(), 1u);
}

TEST_F(TileBridgeTest, RangeChangesOnAMapReachTheEngineUnlessNotFinite) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto layer = std::make_shared<ZMKSyncTileLayer>();
  ASSERT_TRUE(v->surface()->addTileLayer(layer));
  const CVBundle& init = SentAs(c, "InitTileLayer").at(0)->bundle;
  // A sync layer is marked 0 where a URL layer is marked 1, and it sends neither an address nor a
  // cache limit.
  EXPECT_EQ(init.GetInt(CVString("datasource")), 0);
  EXPECT_FALSE(init.ContainsKey(CVString("url")));
  EXPECT_FALSE(init.ContainsKey(CVString("sdktiletmpmax")));

  // init above refers into this list and must not be read after the clear.
  c->sent.clear();
  layer->setMaxZoom(15);
  layer->setMinZoom(6);
  // Each setter sends an update of its own. The second one carries 15 as well as 6, so an update
  // describes the whole range and not just the value that changed. The size is asserted because
  // the next lines index the second entry.
  ASSERT_EQ(SentAs(c, "UpdateTileLayer").size(), 2u);
  EXPECT_EQ(SentAs(c, "UpdateTileLayer")[1]->bundle.GetInt(CVString("maxlevel")), 15);
  EXPECT_EQ(SentAs(c, "UpdateTileLayer")[1]->bundle.GetInt(CVString("minlevel")), 6);

  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // One bad number is enough, whether it sits in the origin or the size. Each row spoils a
  // different field, and the null rect must be stopped in the same way.
  const ZMKMapRect bad[] = {
      {{inf, 0}, {10, 10}}, {{0, -inf}, {10, 10}}, {{0, 0}, {nan, 10}}, {{0, 0}, {10, inf}}, ZMKMapRectNull};
  for (const ZMKMapRect& rect : bad) {
    c->sent.clear();
    layer->setVisibleMapRect(rect);
    EXPECT_TRUE(SentAs(c, "UpdateTileLayer").empty());
    // A direct push fails as well, so the refusal does not depend on going through the setter.
    EXPECT_FALSE(v->surface()->updateTileLayerPara(layer));
  }
}

TEST_F(TileBridgeTest, RefusalsLeaveTheLayerOffTheMap) {
  auto v = Shown();
  auto other = Shown();
  RecordingMapControl* c = Control(v);
  RecordingMapControl* c2 = Control(other);

  // A plain tile layer is neither kind.
  Take(c);
  auto plain = std::make_shared<ZMKTileLayer>();
  lines.clear();
  EXPECT_FALSE(v->surface()->addTileLayer(plain));
  EXPECT_EQ(lines, std::vector<std::string>{"tileLayer 必须是ZMKURLTileLayer或者ZMKSyncTileLayer对象"});
  // The kind is checked before the engine is touched, so there is nothing to undo.
  EXPECT_TRUE(Take(c).empty());

  // The engine refusing to initialise the layer.
  c->script.initTileLayerResult = 0;
  auto refused = std::make_shared<ZMKSyncTileLayer>();
  EXPECT_FALSE(v->surface()->addTileLayer(refused));
  // By now the engine layer had been asked for. A failed initialisation must leave no handle on
  // the object and no entry in the list, or the tile callback could later find a layer that is not
  // on the map.
  EXPECT_EQ(refused->tileLayerID(), 0u);
  EXPECT_TRUE(MapView::TileLayerList().empty());
  c->script.initTileLayerResult = 1;

  // On one map at a time.
  auto layer = std::make_shared<ZMKSyncTileLayer>();
  ASSERT_TRUE(v->surface()->addTileLayer(layer));
  Take(c2);
  lines.clear();
  EXPECT_FALSE(other->surface()->addTileLayer(layer));
  EXPECT_EQ(lines, std::vector<std::string>{"该tileLayer已添加到地图！"});
  // The second map's control hears nothing, and the layer keeps pointing at the first map.
  EXPECT_TRUE(Take(c2).empty());
  EXPECT_EQ(layer->mapView(), v->surface());
}

TEST_F(TileBridgeTest, RemovalAndCacheClearing) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto layer = ZMKURLTileLayer::initWithURLTemplate(std::string("http://h/{z}/{x}/{y}"));
  ASSERT_TRUE(v->surface()->addTileLayer(layer));
  Take(c);
  EXPECT_TRUE(layer->cleanTileDataCache());
  c->script.clearTileCacheResult = 0;
  EXPECT_FALSE(layer->cleanTileDataCache());
  // The successful clear makes the first three calls: the cache goes, then the drawn layer is
  // cleared and refreshed. The failed one stops after its first call, so tiles already drawn stay.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ClearTileLayerCache sdktile", "ClearLayer sdktile",
                                                "UpdateLayer sdktile", "ClearTileLayerCache sdktile"}));

  // The control failing to remove it: the handle is kept.
  c->script.removeLayerResult = 0;
  EXPECT_FALSE(v->surface()->removeTileLayer(layer));
  // Keeping the handle lets the caller try again, which the next removal does with success.
  EXPECT_NE(layer->tileLayerID(), 0u);
  c->script.removeLayerResult = 1;
  EXPECT_TRUE(v->surface()->removeTileLayer(layer));
  EXPECT_EQ(layer->tileLayerID(), 0u);
  EXPECT_TRUE(MapView::TileLayerList().empty());
  // One call for the failed attempt and one for the retry.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"RemoveLayer sdktile", "RemoveLayer sdktile"}));
  // Off the map now.
  EXPECT_FALSE(v->surface()->removeTileLayer(layer));
  EXPECT_FALSE(v->surface()->cleanTileDataCache(layer));
  EXPECT_TRUE(Take(c).empty());
}

TEST_F(TileBridgeTest, TheTileCallbackDrawsTheSyncLayersTileFromTheDataThread) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // Red, with a half-clear white pixel at the top left.
  auto red = std::make_shared<FixedTiles>(Solid(256, 256, {255, 0, 0, 255}, std::array<uint8_t, 4>{255, 255, 255, 128}));
  ASSERT_TRUE(v->surface()->addTileLayer(red));
  LayerDataCallback cb = c->LayerCallback(c->LayerNamed("sdktile"));
  ASSERT_NE(cb, nullptr);

  TileAnswer a = AskOnThread(cb, red->tileLayerID(), 13, 27, 6);
  ASSERT_EQ(a.result, 1);
  ASSERT_NE(a.pixels, nullptr);
  // Column, row and zoom arrive unchanged and in this order, and the layer is asked just once for
  // one request.
  EXPECT_EQ(red->asked, (std::vector<std::array<int64_t, 3>>{{13, 27, 6}}));
  // Premultiplied: the half-clear white pixel is half grey.
  EXPECT_NEAR(a.pixels[0], 128, 1);
  // White at alpha 128 gives 255 x 128 / 255 = 128 in every colour byte. Without premultiplying,
  // the colour bytes would still be 255.
  EXPECT_NEAR(a.pixels[1], 128, 1);
  EXPECT_NEAR(a.pixels[3], 128, 1);
  int64_t redPixels = 0;
  // The tile is 256 x 256 x 4 = 262144 bytes. Starting at byte 4 skips the corner pixel, which
  // leaves 65535 pixels that must be pure red.
  for (int64_t i = 4; i < 262144; i += 4) {
    redPixels += a.pixels[i] == 255 && a.pixels[i + 1] == 0 && a.pixels[i + 2] == 0 && a.pixels[i + 3] == 255;
  }
  EXPECT_EQ(redPixels, 256 * 256 - 1);
  // The callback passes ownership of the buffer to its caller, and it is released with free, not
  // delete.
  std::free(a.pixels);

  // A 128 x 128 image fills the tile scaled: left half green, right blue.
  plat::graphics::Image half;
  half.width = half.height = 128;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const std::array<uint8_t, 4> px = x < 64 ? std::array<uint8_t, 4>{0, 255, 0, 255}
                                               : std::array<uint8_t, 4>{0, 0, 255, 255};
      half.rgba.insert(half.rgba.end(), px.begin(), px.end());
    }
  }
  red->image = plat::ui::Image::FromBitmap(std::move(half), 1);
  a = AskOnThread(cb, red->tileLayerID(), 1, 2, 3);
  ASSERT_EQ(a.result, 1);
  // Captures the answer by reference and turns a tile position into a byte address, with 256
  // pixels to a row.
  auto at = [&](int x, int y) { return a.pixels + (y * 256 + x) * 4; };
  // Scaling doubles each coordinate, so the colour seam moves from x = 64 to x = 128. Tile x 120
  // comes from about 60 (green) and 140 from about 70 (blue). The samples stay some pixels off the
  // seam, where smoothing could mix the colours.
  EXPECT_EQ(at(20, 200)[1], 255);
  EXPECT_EQ(at(120, 10)[1], 255);
  EXPECT_EQ(at(140, 10)[2], 255);
  EXPECT_EQ(at(250, 250)[2], 255);
  std::free(a.pixels);
}

TEST_F(TileBridgeTest, TheCallbackPassesOverLayersWithoutATile) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto first = std::make_shared<FixedTiles>(nullptr);
  auto second = std::make_shared<FixedTiles>(Solid(256, 256, {0, 0, 255, 255}));
  auto url = ZMKURLTileLayer::initWithURLTemplate(std::string("http://h/{z}/{x}/{y}"));
  ASSERT_TRUE(v->surface()->addTileLayer(first));
  ASSERT_TRUE(v->surface()->addTileLayer(second));
  ASSERT_TRUE(v->surface()->addTileLayer(url));
  LayerDataCallback cb = c->LayerCallback(c->LayerNamed("sdktile"));
  // Both sync layers answer the first one's handle.
  const uint64_t shared = first->tileLayerID();
  const uint64_t own = second->tileLayerID();
  // Gives two listed layers the same handle, so that the callback has a second candidate when the
  // first has no image.
  second->setTileLayerID(shared);

  TileAnswer a = AskOnThread(cb, shared, 4, 5, 6);
  EXPECT_EQ(a.result, 1);
  ASSERT_NE(a.pixels, nullptr);
  // Blue can come only from the second layer, so a null image from the first did not end the
  // search.
  EXPECT_EQ(a.pixels[2], 255);
  std::free(a.pixels);
  EXPECT_EQ(first->asked.size(), 1u);
  EXPECT_EQ(second->asked.size(), 1u);

  second->image = nullptr;
  a = AskOnThread(cb, shared, 4, 5, 6);
  // With no image from either layer the callback reports 0 and hands over no buffer, so there is
  // nothing to free.
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.pixels, nullptr);
  EXPECT_EQ(second->asked.size(), 2u);
  // A URL layer is the engine's to fetch; an unknown handle has no layer.
  EXPECT_EQ(AskOnThread(cb, url->tileLayerID(), 1, 1, 1).result, 0);
  EXPECT_EQ(AskOnThread(cb, 12345, 1, 1, 1).result, 0);
  // Puts the real handle back before tear-down, which removes the layer from the engine by its ID.
  second->setTileLayerID(own);
}

// Waits on the main queue inside tileForX.
class MainWaitingTiles : public ZMKSyncTileLayer {
 public:
  std::shared_ptr<plat::ui::Image> tileForX(int64_t, int64_t, int64_t) override {
    // Set before the wait begins, so the test can tell that the callback has reached this layer.
    entered = true;
    std::shared_ptr<plat::ui::Image> image;
    // Sync returns only after the block has run on the main queue, which makes it sound to capture
    // the local image by reference.
    plat::dispatch::Main()->Sync([&] { image = Solid(256, 256, {0, 255, 0, 255}); });
    return image;
  }
  std::atomic<bool> entered{false};
};

// The callback must not hold the layer list's lock while it is in tileForX. If it did, the main
// thread would wait for the lock and the data thread for the main queue, and neither could go on.
TEST_F(TileBridgeTest, ATileWaitingOnTheMainThreadDoesNotStallLayerRemoval) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto waiting = std::make_shared<MainWaitingTiles>();
  auto other = std::make_shared<ZMKSyncTileLayer>();
  ASSERT_TRUE(v->surface()->addTileLayer(waiting));
  ASSERT_TRUE(v->surface()->addTileLayer(other));
  LayerDataCallback cb = c->LayerCallback(c->LayerNamed("sdktile"));
  const uint64_t handle = waiting->tileLayerID();
  // Atomic because the main thread polls it while the data thread is still running.
  std::atomic<int> result{-1};
  std::atomic<uint8_t*> pixels{nullptr};
  std::thread data([&] {
    CVBundle request;
    request.SetInt(CVString("x"), 1);
    request.SetInt(CVString("y"), 1);
    request.SetInt(CVString("zoom"), 5);
    int status = 0;
    result = cb(&request, reinterpret_cast<void*>(handle), &status);
    pixels = static_cast<uint8_t*>(request.GetHandle(CVString("imagedata")));
  });
  // The data thread is inside tileForX, waiting for the main queue (not
  // pumped here).
  while (!waiting->entered) std::this_thread::yield();
  EXPECT_TRUE(v->surface()->removeTileLayer(other));
  auto more = std::make_shared<ZMKSyncTileLayer>();
  EXPECT_TRUE(v->surface()->addTileLayer(more));
  // The main queue gets its turn here, which lets the waiting tile finish.
  EXPECT_TRUE(testsupport::Eventually([&] { return result != -1; }));
  // pixels is stored after result, so seeing a result is not enough. The join guarantees that the
  // pointer has been written too.
  data.join();
  EXPECT_EQ(result, 1);
  ASSERT_NE(pixels.load(), nullptr);
  EXPECT_EQ(pixels.load()[1], 255);
  std::free(pixels.load());
}

// The data thread asks for tiles without pause while the main thread adds
// and removes tile layers and other overlays: every answer is a whole tile
// or none, and nothing is left listed.
TEST_F(TileBridgeTest, TheDataThreadAsksWhileTheMainThreadChangesLayers) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto steady = std::make_shared<FixedTiles>(Solid(256, 256, {0, 0, 255, 255}));
  ASSERT_TRUE(v->surface()->addTileLayer(steady));
  LayerDataCallback cb = c->LayerCallback(c->LayerNamed("sdktile"));
  const uint64_t handle = steady->tileLayerID();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, wrong{0};
  std::thread data([&] {
    while (!stop) {
      // A fresh request each time, so a buffer left from the previous answer cannot pass for a new
      // one.
      CVBundle request;
      request.SetInt(CVString("x"), 1);
      request.SetInt(CVString("y"), 2);
      request.SetInt(CVString("zoom"), 9);
      int status = 0;
      const int r = cb(&request, reinterpret_cast<void*>(handle), &status);
      auto* p = static_cast<uint8_t*>(request.GetHandle(CVString("imagedata")));
      // Byte 2 is the blue of the first pixel and byte 262143 the alpha of the last, so both ends
      // of the buffer are checked. The steady layer stays on the map throughout, so even an answer
      // without a tile counts as wrong.
      if (r == 1 && p && p[2] == 255 && p[262143] == 255) ++answered;
      else ++wrong;
      std::free(p);
    }
  });
  for (int i = 0; i < 40; ++i) {
    auto layer = std::make_shared<ZMKSyncTileLayer>();
    v->addOverlay(layer);
    ASSERT_TRUE(v->surface()->addTileLayer(layer));
    // Runs through 10 to 19, all inside the allowed range, so each pass also sends the engine a
    // range update while the data thread is asking.
    layer->setMaxZoom(10 + i % 10);
    EXPECT_TRUE(v->surface()->removeTileLayer(layer));
    v->removeOverlay(layer);
  }
  // At least one answer while the main thread worked, then stop.
  EXPECT_TRUE(testsupport::Eventually([&] { return answered > 0; }));
  stop = true;
  data.join();
  EXPECT_EQ(wrong, 0);
  // Only the steady layer is left. Each layer the loop added has gone from the list again.
  EXPECT_EQ(MapView::TileLayerList().size(), 1u);
}

}  // namespace
}  // namespace view_test
