// The layer base without GL: the update test on the virtual clock and the
// bookkeeping of the texture and buffer caches.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "testing/mapframe/mapframe.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
using mapframe::CountingLayer;
using mapframe::RecordingStyle;

// Layers are counted objects; the holder gives its reference back.
struct LayerRef {
  // The constructor takes one reference and the destructor gives that one back, so a LayerRef must
  // not be copied: the copy would release the same layer again.
  LayerRef() : layer(new CountingLayer) { layer->AddRef(); }
  ~LayerRef() { layer->Release(); }
  CountingLayer* operator->() const { return layer; }
  CountingLayer* layer;
};

// Nothing but the centre's x is set, so two statuses built here can differ only in that value.
CMapStatus Moved(double dx) {
  CMapStatus s;
  s.ptCenter.x = dx;
  return s;
}

// The steps of a row run in order on one layer, so stored status, timer and state carry over from
// step to step.
struct Step {
  int64_t advance;  // ms before the test
  double centre;    // the status handed in (centre x)
  int expect;       // GetUpdateReason's answer
  bool reset;       // the layer's Update handled it: state back to 0
};

struct ReasonRow {
  const char* name;
  int64_t start;  // wall ms of the virtual clock
  int flags, interval, initialState;
  std::vector<Step> steps;
};

constexpr int64_t kStart = 1700000000000LL;
// The 32-bit tick wraps 200 ms after this start.
constexpr int64_t kNearWrap = (int64_t{400} << 32) - 200;

// Intervals must be exceeded, not just reached. In "flags 4 at 500" the move at 0 ms starts the
// timer, 500 ms gives 0, 501 ms gives 4, and it stays quiet until the next move. Flag 8 fires on
// the first test and then repeats, whether or not the centre moves.
TEST(BaseLayerUpdateTest, ReasonsFollowTheFlagsOnTheVirtualClock) {
  // The wrap rows check that elapsed time survives the tick falling back to 0. With kNearWrap the
  // first test is 200 ms before the wrap, so 300 ms later the tick reads 100, yet the elapsed time
  // must count as 300 and one more ms gives 8.
  const ReasonRow rows[] = {
      {"flags 2", kStart, 2, 0, 0, {{0, 0, 0, false}, {0, 1e-6, 2, true}, {0, 1e-6, 0, false}, {5, 1e-6, 0, false}}},
      {"flags 4 at 500", kStart, 4, 500, 0,
       {{0, 1, 0, false}, {500, 1, 0, false}, {1, 1, 4, true}, {1000, 1, 0, false}, {0, 2, 0, false},
        {501, 2, 4, true}}},
      {"flags 6", kStart, 6, 500, 0, {{0, 1, 2, true}, {501, 1, 4, true}, {501, 1, 0, false}}},
      {"flags 8 at 180000", kStart, 8, 180000, 0,
       {{0, 0, 8, true}, {180000, 0, 0, false}, {1, 0, 8, true}, {0, 5, 0, false}}},
      {"state 1 arms the timer", kStart, 4, 500, 1, {{0, 0, 1, true}, {500, 0, 0, false}, {1, 0, 4, true}}},
      {"flags 8 across the wrap", kNearWrap, 8, 300, 0,
       {{0, 0, 8, true}, {300, 0, 0, false}, {1, 0, 8, true}}},
      {"flags 4 across the wrap", kNearWrap, 4, 500, 0,
       {{0, 3, 0, false}, {500, 3, 0, false}, {1, 3, 4, true}, {2000, 3, 0, false}}},
  };
  for (const ReasonRow& row : rows) {
    testsupport::VirtualTime time(row.start);
    LayerRef layer;
    layer->SetUpdateFlags(row.flags, row.interval);
    layer->SetUpdateState(row.initialState);
    int i = 0;
    for (const Step& step : row.steps) {
      // The clock moves before the test, so a step's advance is the time since the previous step's
      // test.
      time.Advance(step.advance);
      const CMapStatus s = Moved(step.centre);
      const bool wanted = step.expect == 1 || step.expect == 2 || step.expect == 4 || step.expect == 8;
      // NeedsUpdate runs twice ahead of GetUpdateReason because it must only look. GetUpdateReason
      // stores the status it is given, so asking it first would hide a move from NeedsUpdate.
      EXPECT_EQ(layer->NeedsUpdate(s), wanted) << row.name << " step " << i;
      EXPECT_EQ(layer->NeedsUpdate(s), wanted) << row.name << " step " << i << ": looking changed something";
      EXPECT_EQ(layer->GetUpdateReason(s), step.expect) << row.name << " step " << i;
      if (step.reset) layer->SetUpdateState(0);
      ++i;
    }
  }
}

// A hidden layer never needs an update, but GetUpdateReason still hands back a state that was set
// earlier.
TEST(BaseLayerUpdateTest, HiddenLayersKeepTheirStateAndStoreNothing) {
  testsupport::VirtualTime time;
  LayerRef layer;
  layer->SetUpdateFlags(2, 0);
  layer->SetShow(0);
  EXPECT_EQ(layer->GetUpdateReason(Moved(10)), 0);
  EXPECT_FALSE(layer->NeedsUpdate(Moved(10)));
  layer->SetUpdateState(1);
  EXPECT_EQ(layer->GetUpdateReason(Moved(10)), 1) << "the state comes back unchanged";
  EXPECT_FALSE(layer->NeedsUpdate(Moved(10)));
  layer->SetShow(1);
  // The state has to be cleared first, otherwise it would be returned and the comparison of
  // centres would not show.
  layer->SetUpdateState(0);
  EXPECT_EQ(layer->GetUpdateReason(Moved(10)), 2) << "the hidden tests stored no status";
  // Centre 10 was stored by the previous call, so this 1 can come only from the state and not from
  // a move.
  layer->SetUpdateState(1);
  EXPECT_EQ(layer->GetUpdateReason(Moved(10)), 1);
}

// Waiting data outranks everything else: reason 16 comes back although state 1 is set, and
// NeedsUpdate says no. State 1 is kept meanwhile and is reported again once the flag is reset.
TEST(BaseLayerUpdateTest, NewDataWaitingSuspendsTheTest) {
  testsupport::VirtualTime time;
  LayerRef layer;
  layer->SetUpdateFlags(8, 100);
  layer->SetUpdateState(1);
  layer->m_dataControl.CommitData();
  EXPECT_EQ(layer->GetUpdateReason(Moved(1)), 16);
  EXPECT_FALSE(layer->NeedsUpdate(Moved(1)));
  EXPECT_EQ(layer->GetUpdateState(), 1);
  layer->m_dataControl.ResetNewDataFlag();
  EXPECT_EQ(layer->GetUpdateReason(Moved(1)), 1);
}

class BaseLayerTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(RecordingStyle::Register(), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kStyleLibName), CVString(kStyleInterface), &out), VI_S_OK);
    // CreateInstance gives only the interface, so the recording object behind it is fetched as the
    // last one made. Creating another style in between would pick the wrong one.
    style = RecordingStyle::Made().back();
    layer->SetStyleEngine(style);
  }
  // This returns the reference from CreateInstance. It runs before the fixture's members are
  // destroyed, so the layer still exists at this point.
  void TearDown() override { style->Release(); }

  // The font size travels in uStyle, which is where the size estimate reads it from.
  static tagVectorTextStyle Text(unsigned fontSize) {
    tagVectorTextStyle t;
    t.nKind = kStyleText;
    t.uStyle = fontSize;
    return t;
  }

  LayerRef layer;
  RecordingStyle* style = nullptr;
};

TEST_F(BaseLayerTextureTest, EmptyKeysAndMissingRecordsMakeNothing) {
  tagStyleImage icon;
  icon.nKind = kStylePointIcon;
  tagImageBits bits;
  EXPECT_EQ(layer->RequestTexture(CVString(), &icon, nullptr, 0), nullptr);
  EXPECT_EQ(layer->LoadTexture(CVString(), &icon, nullptr, 0), nullptr);
  EXPECT_EQ(layer->LoadTexture(CVString("k"), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(layer->AddTexture(CVString(), &bits), nullptr);
  EXPECT_EQ(layer->CreateTexture(CVString(), &bits), nullptr);
  EXPECT_EQ(layer->CreateTexture(CVString("k"), &bits), nullptr) << "bits without pixels";
  EXPECT_EQ(layer->AddVertexBuffer(CVString(), "x", 1), 0u);
  EXPECT_EQ(layer->AddVertexBuffer(CVString("k"), "x", 0), 0u);
  EXPECT_EQ(layer->FindVertexBuffer(CVString()), 0u);
  EXPECT_EQ(layer->RequestTexture(CVString("k"), nullptr, nullptr, 0), nullptr);
  tagVectorLineStyle line;
  line.nKind = kStyleLine;
  EXPECT_EQ(layer->RequestTexture(CVString("k"), &line, nullptr, 0), nullptr) << "a kind without texture";
  EXPECT_EQ(layer->GetTextureCount(), 0);
  // Refused requests must be turned away before the style engine is asked for an image.
  EXPECT_TRUE(style->Calls().empty());
}

TEST_F(BaseLayerTextureTest, IconsLoadOnTheCallingThreadOrAreRefused) {
  RecordingStyle::SetIcon(24, 12, 32, 0xFF00FF00);
  tagStyleImage icon;
  icon.nKind = kStylePointIcon;
  icon.strName = CVString("poi.png");
  tagTextureEntry* e = nullptr;
  // The worker writes e by reference; the join below must come before the first read of it.
  std::thread worker([&] { e = layer->RequestTexture(CVString("poi"), &icon, nullptr, 3); });
  worker.join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nWidth, 24);
  EXPECT_EQ(e->nHeight, 12);
  EXPECT_EQ(e->nTexWidth, 24);
  EXPECT_EQ(e->nUseCount, 1);
  // Name 0 means that the entry exists with its sizes but has no GL texture yet.
  EXPECT_EQ(e->nTextureName, 0u);
  ASSERT_EQ(style->imageThreads.size(), 1u);
  EXPECT_NE(style->imageThreads[0], std::this_thread::get_id());
  EXPECT_EQ(style->Calls().back(), "LoadStyleImage poi.png 3");

  // A repeat adds a use without a texture and without loading again.
  EXPECT_EQ(layer->RequestTexture(CVString("poi"), &icon, nullptr, 3), e);
  EXPECT_EQ(e->nUseCount, 2);
  EXPECT_EQ(style->imageThreads.size(), 1u);

  tagStyleImage arrow;
  arrow.nKind = kStyleArrowImage;
  RecordingStyle::SetIconFails(true);
  EXPECT_EQ(layer->RequestTexture(CVString("arrow"), &arrow, nullptr, 0), nullptr);
  EXPECT_EQ(style->imageThreads.back(), std::this_thread::get_id());
  EXPECT_EQ(layer->GetTextureCount(), 1) << "a refused icon leaves no entry";
  RecordingStyle::SetIconFails(false);
  // A refusal is not remembered, so the same key succeeds as soon as the icon can be loaded.
  tagTextureEntry* a = layer->RequestTexture(CVString("arrow"), &arrow, nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(layer->GetTextureCount(), 2);
}

// Without a text the key is measured: "abcd" at 20 is 4 * 20 = 80 wide. A backslash splits lines,
// the longest one sets the width, and several lines add half a font size each way: "ab\cde" gives
// 3 * 20 + 10 = 70 by 2 * 20 + 10 = 50. An empty text does not fall back to the key and is 0 wide.
TEST_F(BaseLayerTextureTest, TextSizesAreEstimatedFromTheFontSize) {
  struct Row {
    const char* key;
    const char* text;
    unsigned font;
    int width, height;
  } rows[] = {
      {"abcd", nullptr, 20, 80, 20},
      {"k2", "ab\\cde", 20, 70, 50},
      {"k3", "a\\b\\cdef", 10, 45, 35},
      {"k4", "", 20, 0, 20},
  };
  for (const Row& r : rows) {
    tagVectorTextStyle t = Text(r.font);
    CVString text(r.text ? r.text : "");
    tagTextureEntry* e = layer->RequestTexture(CVString(r.key), &t, r.text ? &text : nullptr, 0);
    ASSERT_NE(e, nullptr) << r.key;
    EXPECT_EQ(e->nWidth, r.width) << r.key;
    EXPECT_EQ(e->nHeight, r.height) << r.key;
    EXPECT_EQ(e->nUseCount, 1);
  }
  // The key of an entry with uses gains one more; never below 0 going down.
  tagVectorTextStyle t = Text(20);
  tagTextureEntry* e = layer->RequestTexture(CVString("abcd"), &t, nullptr, 0);
  EXPECT_EQ(e->nUseCount, 2);
  // Four releases meet two uses, so the last two must leave the count at 0.
  for (int i = 0; i < 4; ++i) layer->ReleaseTexture(CVString("abcd"));
  EXPECT_EQ(e->nUseCount, 0);
  // An entry without uses is no longer found, though it stays in the cache until ReleaseUnused.
  // The pointer e must not be used after that call, which leaves k2, k3 and k4.
  EXPECT_EQ(layer->FindTexture(CVString("abcd")), nullptr);
  layer->ReleaseUnused();
  EXPECT_EQ(layer->GetTextureCount(), 3);
}

// The image is 200 high in a texture 256 high, and the entry keeps both values apart. Only sizes
// are set in the bits, which is enough for AddTexture.
TEST_F(BaseLayerTextureTest, ImageTilesCountUsesWithoutGL) {
  tagImageBits bits;
  bits.nWidth = 256;
  bits.nHeight = 200;
  bits.nTexWidth = 256;
  bits.nTexHeight = 256;
  tagTextureEntry* e = layer->AddTexture(CVString("tile"), &bits);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nHeight, 200);
  EXPECT_EQ(e->nTexHeight, 256);
  EXPECT_EQ(layer->AddTexture(CVString("tile"), &bits), e);
  EXPECT_EQ(e->nUseCount, 2);
  EXPECT_EQ(layer->FindTexture(CVString("tile")), e);
  EXPECT_EQ(e->nTextureName, 0u);
}

}  // namespace
