// The custom tile dataset with the application's callback (kind 0): the
// premultiplied alpha undone, the least-recently-used cache with shared
// entities, readiness and the log lines behind the map manager's switch.
#include <cstdlib>
#include <cstring>

#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"

namespace {

using namespace imagetest;

struct Pixel {
  uint8_t r, g, b, a;
};

// Colours are scaled by 255 / alpha, rounded down and capped at 255. In the first row 50 * 255 /
// 128 is 99.6 and gives 99; in the third 200 * 255 / 100 is 510 and gives 255. Alpha itself never
// changes, and full alpha leaves the colours as they were.
TEST(CustomTiles, PremultipliedAlphaIsUndone) {
  struct Row {
    Pixel in, out;
  };
  const Row rows[] = {
      {{100, 50, 25, 128}, {199, 99, 49, 128}},
      {{10, 20, 30, 0}, {10, 20, 30, 0}},       // alpha 0 stays
      {{200, 0, 0, 100}, {255, 0, 0, 100}},     // above its alpha: 255
      {{1, 1, 1, 1}, {255, 255, 255, 1}},
      {{255, 128, 0, 255}, {255, 128, 0, 255}},
  };
  for (const Row& r : rows) {
    // The conversion works in place, so each row is copied into a buffer first. The count of 1
    // stands for one pixel of four bytes.
    unsigned char px[4] = {r.in.r, r.in.g, r.in.b, r.in.a};
    UnpremultiplyRGBA(px, 1);
    EXPECT_EQ(px[0], r.out.r);
    EXPECT_EQ(px[1], r.out.g);
    EXPECT_EQ(px[2], r.out.b);
    EXPECT_EQ(px[3], r.out.a);
  }
}

// Both the script and the record of the callback: answer and image choose what it does, the other
// fields keep what it was given. The -1 values match no tile used here, so a field that was never
// written shows up.
struct Source {
  int calls = 0;
  int answer = 1;
  bool image = true;
  int x = -1, y = -1, zoom = -1, status = -1;
  void* context = nullptr;
};

// The context must point to a Source, as SetUp arranges. The image and the return value are set
// independently, which lets a test refuse a tile although a buffer was supplied.
int Callback(_zenmo_vi::CVBundle* request, void* context, int* status) {
  auto* s = static_cast<Source*>(context);
  ++s->calls;
  s->context = context;
  s->x = request->GetInt(CVString("x"));
  s->y = request->GetInt(CVString("y"));
  s->zoom = request->GetInt(CVString("zoom"));
  s->status = *status;
  if (s->image) {
    // 262144 bytes are 256 * 256 pixels of 4 bytes. The buffer is handed over through the request;
    // the callback keeps no pointer to it and does not free it.
    auto* buf = static_cast<unsigned char*>(std::malloc(262144));
    // Zeroed pixels have alpha 0 and pass through the alpha conversion unchanged, so only the
    // first two pixels matter to the comparison.
    std::memset(buf, 0, 262144);
    const unsigned char first[8] = {100, 50, 25, 128, 200, 0, 0, 100};
    std::memcpy(buf, first, 8);
    request->SetHandle(CVString("imagedata"), buf);
  }
  return s->answer;
}

class CallbackTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ds.Init(CVString(), 0, CVString(), 0, 1, 2, 2000, 0), 1);
    ds.SetTileCallback(Callback);
    ds.SetTileCallbackContext(&source);
  }
  // The log switch is static and outlives the fixture, so it is turned off here to keep log lines
  // out of later tests.
  void TearDown() override { _zenmo_framework::ZMKMapManager::logEnable(false, 0); }
  // Declared before ds and therefore destroyed after it, so the context pointer held by the
  // dataset stays valid for the dataset's whole life.
  Source source;
  CZVDSTDataSet ds;
};

TEST_F(CallbackTilesTest, TheCallbackGivesAnImageTile) {
  const CZVDBID a = Tile(7, 3, 5);
  EXPECT_EQ(ds.IsTileReady(&a), 0);
  CZVDBEntiyPtr e = ds.GetTileData(&a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(source.x, 3);
  EXPECT_EQ(source.y, 5);
  EXPECT_EQ(source.zoom, 7);
  EXPECT_EQ(source.status, 23);
  EXPECT_EQ(source.context, &source);
  ASSERT_EQ(e->GetLayerCount(), 3);
  EXPECT_EQ(e->GetLayers()[0]->GetType(), 9);
  CZVDBGeoImage* image = ImageOf(e.get());
  ASSERT_NE(image, nullptr);
  uint32_t w = 0, h = 0, bpp = 0;
  const unsigned char* px = image->GetImageData(&w, &h, &bpp);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 256u);
  EXPECT_EQ(bpp, 32u);
  EXPECT_EQ(image->GetImageLength(), 262144u);
  // The same values as in the first and third rows of the conversion test, now after the full path
  // from callback to entity.
  const unsigned char expected[8] = {199, 99, 49, 128, 255, 0, 0, 100};
  EXPECT_EQ(std::memcmp(px, expected, 8), 0);
  // Ready while cached, and found again without the source.
  EXPECT_EQ(ds.IsTileReady(&a), 1);
  // Pointer equality shows that the cached entity itself is returned, and the call count staying
  // at 1 shows that the callback was not asked again.
  EXPECT_EQ(ds.GetTileData(&a), e);
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(ds.CacheControl(0), 0);
  EXPECT_EQ(ds.CacheControl(1), 0);
}

TEST_F(CallbackTilesTest, NoImageOrRefusalCachesNothing) {
  const CZVDBID a = Tile(7, 3, 5);
  // The callback still answers 1 here, so a good answer without image data is not enough. Below,
  // an image with answer 0 is refused too.
  source.image = false;
  EXPECT_EQ(ds.GetTileData(&a), nullptr);
  EXPECT_EQ(ds.GetCache().GetCount(), 0);
  source.image = true;
  source.answer = 0;
  EXPECT_EQ(ds.GetTileData(&a), nullptr);
  EXPECT_EQ(ds.GetCache().GetCount(), 0);
  CZVDSTDataSet bare;
  ASSERT_EQ(bare.Init(CVString(), 0, CVString(), 0, 1, 2, 2000, 0), 1);
  EXPECT_EQ(bare.GetTileData(&a), nullptr);  // no callback
  EXPECT_EQ(ds.GetTileData(nullptr), nullptr);
  EXPECT_EQ(ds.IsTileReady(nullptr), 0);
  // Init checks.
  EXPECT_EQ(bare.Init(CVString(), 1, CVString("http://h/{z}/{x}/{y}"), 0, 1, 2, 2000, 0), 0);
  // Each of these two calls differs from the accepted one in SetUp by a single argument: -1 in the
  // fourth place, then in the fifth.
  EXPECT_EQ(bare.Init(CVString(), 0, CVString(), -1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(bare.Init(CVString(), 0, CVString(), 0, -1, 2, 2000, 0), 0);
}

// The dataset from SetUp holds one tile, so fetching B pushes A out. Each tile reaches the
// callback once and is then found in the cache, which makes two calls for four fetches.
TEST_F(CallbackTilesTest, LeastRecentlyUsedWithSharedEntities) {
  const CZVDBID a = Tile(7, 3, 5), b = Tile(7, 4, 5);
  CZVDBEntiyPtr ea = ds.GetTileData(&a);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(ds.GetTileData(&a), ea);  // A found
  CZVDBEntiyPtr eb = ds.GetTileData(&b);  // B added: A leaves
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(ds.IsTileReady(&a), 0);
  EXPECT_EQ(ds.IsTileReady(&b), 1);
  EXPECT_EQ(ds.GetTileData(&b), eb);
  EXPECT_EQ(source.calls, 2);
  // The evicted and the cleared entities stay whole for their holders.
  ds.GetCache().Clear();
  EXPECT_EQ(ea->GetLayerCount(), 3);
  EXPECT_EQ(eb->GetLayerCount(), 3);
  EXPECT_EQ(ds.IsTileReady(&b), 0);

  // The cache alone: limit 2, the least recently found goes first.
  CZVDSTCache cache;
  EXPECT_EQ(cache.SetMaxCount(2), 1);
  auto e1 = std::make_shared<CZVDBEntiy>(), e2 = std::make_shared<CZVDBEntiy>(), e3 = std::make_shared<CZVDBEntiy>();
  EXPECT_EQ(cache.Add(a, nullptr), 0);
  ASSERT_EQ(cache.Add(Tile(1, 1, 1), e1), 1);
  ASSERT_EQ(cache.Add(Tile(1, 2, 2), e2), 1);
  // This find is what decides the eviction: it makes tile 1 the more recent one, so adding the
  // third entity drops tile 2, although tile 1 was added earlier.
  EXPECT_EQ(cache.Find(Tile(1, 1, 1)), e1);
  ASSERT_EQ(cache.Add(Tile(1, 3, 3), e3), 1);
  EXPECT_EQ(cache.Find(Tile(1, 2, 2)), nullptr);
  EXPECT_EQ(cache.Find(Tile(1, 1, 1)), e1);
  EXPECT_EQ(cache.Find(Tile(1, 3, 3)), e3);
  // Lowering the limit to 0 empties the cache at once, and from then on even a valid entity is
  // refused.
  cache.SetMaxCount(0);
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(cache.Add(a, e1), 0);
}

TEST_F(CallbackTilesTest, LogLinesOnlyWhileTheSwitchIsOn) {
  const CZVDBID a = Tile(7, 3, 5), b = Tile(7, 4, 5), c = Tile(7, 5, 5);
  _zenmo_framework::ZMKMapManager::logEnable(false, 0);
  ::testing::internal::CaptureStdout();
  ds.GetTileData(&a);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  _zenmo_framework::ZMKMapManager::logEnable(true, 0);
  ::testing::internal::CaptureStdout();
  ds.GetTileData(&b);
  // Without an image the third tile fails, which produces the "failed" line; tile b before it
  // gives the "success" line.
  source.image = false;
  ds.GetTileData(&c);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "get sync tile data begin: (zoom_x_y) = 7_4_5\n"
            "get sync tile data success: (zoom_x_y) = 7_4_5\n"
            "get sync tile data begin: (zoom_x_y) = 7_5_5\n"
            "get sync tile data failed: (zoom_x_y) = 7_5_5\n");
  // Another module's switch does not open them.
  _zenmo_framework::ZMKMapManager::logEnable(false, 0);
  _zenmo_framework::ZMKMapManager::logEnable(true, 1);
  ::testing::internal::CaptureStdout();
  source.image = true;
  // Tile a was pushed out when b was cached, so this is a fresh fetch through the callback and the
  // silence does not come from a cache hit.
  ds.GetTileData(&a);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
