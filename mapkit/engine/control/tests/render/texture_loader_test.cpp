// The texture loader: tasks on the process-wide serial queue, the ring of
// 100 slots, the finished map and its ages, flushes, and the base layer's
// frames (BeginDraw, LoadTexture, EndDraw) on a GL context.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "platform/gl/gl.h"
#include "testing/support/test_support.h"

namespace _zenmo_framework {

// Reaches into the loader's ring for the wrap-around case.
class CTextureLoaderTest {
 public:
  static void SetIndices(CTextureLoader& l, int read, int write) {
    l.m_nReadIndex = read;
    l.m_nWriteIndex = write;
  }
  static void Put(CTextureLoader& l, int slot, const char* key) {
    auto* d = new CTextureData;
    d->AddRef();
    d->strKey = CVString(key);
    l.m_ring[slot] = d;
  }
};

}  // namespace _zenmo_framework

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

CVString Str(const std::string& s) { return CVString(s.c_str()); }

bool QueueIdle() {
  return testsupport::Eventually([] { return !CTextureLoader::IsQueueBusy(); }, 30000);
}

// A style engine whose image loads wait at a gate while it is closed.
class GatedStyle : public TableStyle {
 public:
  int LoadStyleImage(tagStyleImage* record, int mode) override {
    std::unique_lock<std::mutex> g(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(g, [this] { return open_; });
    return TableStyle::LoadStyleImage(record, mode);
  }
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> g(mu_);
    return entered_;
  }
  void AwaitEntered(int n) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return entered_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int entered_ = 0;
};

// A layer with a loader, as the grid and POI label layers make them.
class LoaderLayer : public TestLayer {
 public:
  explicit LoaderLayer(IVStyleInterface* style) : TestLayer(style) { CreateTextureLoader(); }
};

class TextureLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(64, 64, &error);
    ASSERT_TRUE(gl_) << error;
    _zenmo_vi::BGLSetDpiScale(2.0f);
    text_ = style_.Add<tagVectorTextStyle>(1, kStyleText);
    text_->uStyle = 12 | (1u << 24);
    text_->uTextColor = 0xFF000000u;
    icon_ = style_.Add<tagStyleImage>(2, kStylePointIcon);
    icon_->strName = "pin";
    style_.Image("pin", 8, 8);
  }
  void TearDown() override { CTextureLoader::StopQueue(); }

  // The text's sizes as the task renders it at the DPI scale.
  static std::pair<int, int> Rendered(const std::string& text, unsigned style) {
    _zenmo_vi::BGLTextStyle s{};
    s.packed = ((style & 0xFF) * 2) | (((style >> 8) & 0xFF) << 8) | ((((style >> 24) & 0xFF) * 2) << 16);
    s.textColor = 0xFF000000u;
    int size[2] = {0, 0}, tex[2] = {0, 0};
    unsigned char* bits = _zenmo_vi::BGLRenderStyledText(Str(text).GetBuffer(), &s, size, tex);
    _zenmo_vi::CVMem::Deallocate(bits);
    return {size[0], size[1]};
  }

  std::unique_ptr<plat::gl::Context> gl_;
  GatedStyle style_;
  tagVectorTextStyle* text_ = nullptr;
  tagStyleImage* icon_ = nullptr;
};

TEST_F(TextureLoaderTest, ATextArrivesAFrameAfterItsTaskRan) {
  LoaderLayer layer(&style_);
  const CVString key = Str("Main Street");
  ASSERT_NE(layer.RequestTexture(key, text_, &key, 0), nullptr);
  // Frame 1: loading.
  layer.BeginDraw();
  EXPECT_EQ(layer.LoadTexture(key, text_, &key, 0), nullptr);
  // A second load of the queued key starts no task.
  EXPECT_EQ(layer.LoadTexture(key, text_, &key, 0), nullptr);
  EXPECT_EQ(layer.GetTextureLoader()->GetPendingTaskCount(), 1);
  EXPECT_TRUE(layer.GetTextureLoader()->IsLoading(key));
  EXPECT_EQ(layer.EndDraw(), 1);
  ASSERT_TRUE(QueueIdle());
  // Frame 2: filed at BeginDraw, uploaded, sizes in points.
  layer.BeginDraw();
  tagTextureEntry* e = layer.LoadTexture(key, text_, &key, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->nTextureName, 0u);
  const auto [w, h] = Rendered("Main Street", text_->uStyle);
  ASSERT_GT(w, 0);
  EXPECT_EQ(e->nWidth, w / 2);
  EXPECT_EQ(e->nHeight, h / 2);
  EXPECT_EQ(layer.GetTextureLoader()->GetFinishedCount(), 0);  // taken by the upload
  EXPECT_EQ(layer.EndDraw(), 0);
  EXPECT_EQ(layer.GetTextureLoader()->GetPendingTaskCount(), 0);  // done tasks pruned
  layer.ReleaseTexture(key);
  layer.ReleaseUnused();
}

TEST_F(TextureLoaderTest, WhatTheLoaderMakesOfItsRequests) {
  enum Kind { kText, kIcon, kMissingIcon, kZeroFont };
  struct Row {
    const char* name;
    std::string key;
    bool withText;  // queued with a text, else the key is drawn
    Kind kind;
    bool arrives;
  };
  style_.Add<tagStyleImage>(3, kStylePointIcon)->strName = "missing";
  auto* zero = style_.Add<tagVectorTextStyle>(4, kStyleText);
  zero->uStyle = 0;
  const std::vector<Row> rows = {
      {"a text", "k1", true, kText, true},
      {"a text queued without text renders its key", "Elm Road", false, kText, true},
      {"an icon", "pin_2", false, kIcon, true},
      {"a text that renders to nothing", "nothing", true, kZeroFont, false},
      {"an icon that cannot load", "missing_3", false, kMissingIcon, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CTextureLoader loader;
    loader.SetStyleEngine(&style_);
    loader.SetScreenScale(2.0f);
    const CVString key = Str(r.key), text = Str(r.key);
    tagStyleBase* record = r.kind == kText   ? static_cast<tagStyleBase*>(text_)
                           : r.kind == kIcon ? static_cast<tagStyleBase*>(icon_)
                           : r.kind == kZeroFont ? static_cast<tagStyleBase*>(zero)
                                                 : style_.GetStyle(3, 0, kStylePointIcon, 0, 0);
    const bool icon = r.kind == kIcon || r.kind == kMissingIcon;
    EXPECT_EQ(loader.Load(key, record, r.withText ? &text : nullptr, 1), nullptr);
    ASSERT_TRUE(QueueIdle());
    loader.TakeOverFinished();
    CTextureData* d = loader.Take(key, 1);
    EXPECT_EQ(d != nullptr, r.arrives);
    if (d) {
      if (icon) {
        EXPECT_EQ(d->nWidth, 8);
        EXPECT_EQ(d->nBitsPerPixel, 32);
      } else {
        const auto [w, h] = Rendered(r.key, text_->uStyle);
        EXPECT_EQ(d->nWidth, w);
        EXPECT_EQ(d->nHeight, h);
      }
      EXPECT_NE(d->pBits, nullptr);
      d->Release();
    } else {
      // Still loading until the done task is pruned; then a new task.
      EXPECT_EQ(loader.Load(key, record, r.withText ? &text : nullptr, 1), nullptr);
      EXPECT_EQ(loader.GetPendingTaskCount(), 1);
      EXPECT_EQ(loader.EndFrame(), 1);
      EXPECT_EQ(loader.GetPendingTaskCount(), 0);
      EXPECT_EQ(loader.Load(key, record, r.withText ? &text : nullptr, 1), nullptr);
      EXPECT_EQ(loader.GetPendingTaskCount(), 1);
      ASSERT_TRUE(QueueIdle());
    }
  }
}

TEST_F(TextureLoaderTest, UnclaimedDataIsDroppedAtTheThirdEndFrame) {
  CTextureLoader loader;
  const CVString key = Str("ages");
  loader.Load(key, text_, &key, 1);
  ASSERT_TRUE(QueueIdle());
  loader.TakeOverFinished();
  ASSERT_EQ(loader.GetFinishedCount(), 1);
  loader.EndFrame();  // age 1
  loader.EndFrame();  // age 2
  // A look without removing makes it younger by one.
  CTextureData* d = loader.Take(key, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nAge, 1);
  d->Release();
  loader.EndFrame();  // age 2
  EXPECT_EQ(loader.GetFinishedCount(), 1);
  loader.EndFrame();  // age 3: dropped
  EXPECT_EQ(loader.GetFinishedCount(), 0);
}

TEST_F(TextureLoaderTest, RingWrapFilesEverySlotInOrder) {
  CTextureLoader loader;
  CTextureLoaderTest::SetIndices(loader, 98, 3);
  for (int slot : {98, 99, 0, 1, 2}) CTextureLoaderTest::Put(loader, slot, ("s" + std::to_string(slot)).c_str());
  loader.TakeOverFinished();
  EXPECT_EQ(loader.GetReadIndex(), 3);
  EXPECT_EQ(loader.GetFinishedCount(), 5);
  EXPECT_EQ(loader.GetRingCount(), 0);
}

TEST_F(TextureLoaderTest, BurstsOfAHundredAndMoreAllArrive) {
  for (int count : {100, 150}) {
    SCOPED_TRACE(count);
    CTextureLoader loader;
    for (int i = 0; i < count; ++i) {
      const CVString key = Str("t" + std::to_string(i));
      loader.Load(key, text_, &key, 1);
    }
    // The ring fills up and the queue waits for the next frame.
    ASSERT_TRUE(testsupport::Eventually([&] { return loader.GetRingCount() == 100; }, 30000));
    // A full ring (write index back at the read index) is taken whole.
    loader.TakeOverFinished();
    EXPECT_EQ(loader.GetFinishedCount(), 100);
    ASSERT_TRUE(QueueIdle());
    loader.TakeOverFinished();
    EXPECT_EQ(loader.GetFinishedCount(), count);
  }
}

TEST_F(TextureLoaderTest, AStyleModeChangeKeepsOldPixelsFromTextures) {
  LoaderLayer layer(&style_);
  const CVString done = Str("done"), running = Str("running");
  layer.RequestTexture(done, text_, &done, 0);
  layer.RequestTexture(Str("pin_2"), icon_, nullptr, 0);
  // One text finished before the change, one icon still loading.
  layer.BeginDraw();
  EXPECT_EQ(layer.LoadTexture(done, text_, &done, 0), nullptr);
  ASSERT_TRUE(QueueIdle());
  style_.Close();
  layer.BeginDraw();  // "done" is filed
  tagStyleImage request;
  request.nKind = kStylePointIcon;
  request.strName = "pin";
  const int entered = style_.Entered();
  EXPECT_EQ(layer.LoadTexture(Str("pin_2"), &request, nullptr, 0), nullptr);
  style_.AwaitEntered(entered + 1);
  layer.SetStyleMode(3);  // cancels and drops
  style_.Open();
  ASSERT_TRUE(QueueIdle());
  layer.EndDraw();
  layer.BeginDraw();
  EXPECT_EQ(layer.GetTextureLoader()->GetFinishedCount(), 0);
  EXPECT_EQ(layer.GetTextureLoader()->GetRingCount(), 0);
  // Both load anew in the new style.
  EXPECT_EQ(layer.LoadTexture(done, text_, &done, 0), nullptr);
  EXPECT_EQ(layer.GetTextureLoader()->GetPendingTaskCount(), 1);
  ASSERT_TRUE(QueueIdle());
  layer.EndDraw();
  layer.ReleaseUnused();
}

TEST_F(TextureLoaderTest, ALoaderEndsSafelyWhileItsTasksRunOrWait) {
  // Destroyed while a task runs: the destruction waits, the result is dropped.
  {
    auto loader = std::make_unique<CTextureLoader>();
    loader->SetStyleEngine(&style_);
    style_.Close();
    loader->Load(Str("pin_2"), icon_, nullptr, 1);
    style_.AwaitEntered(1);
    std::thread opener([&] { style_.Open(); });
    loader.reset();
    opener.join();
    ASSERT_TRUE(QueueIdle());
  }
  // Destroyed with a full ring and no frame: the waiting hand-over gives up.
  {
    auto loader = std::make_unique<CTextureLoader>();
    for (int i = 0; i < 103; ++i) {
      const CVString key = Str("w" + std::to_string(i));
      loader->Load(key, text_, &key, 1);
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return loader->GetRingCount() == 100; }, 30000));
    loader.reset();
    ASSERT_TRUE(QueueIdle());
  }
  // A flush while tasks run: nothing of before the flush is filed.
  {
    CTextureLoader loader;
    for (int i = 0; i < 40; ++i) {
      const CVString key = Str("f" + std::to_string(i));
      loader.Load(key, text_, &key, 1);
    }
    loader.Flush();
    ASSERT_TRUE(QueueIdle());
    loader.TakeOverFinished();
    EXPECT_EQ(loader.GetFinishedCount(), 0);
    EXPECT_EQ(loader.GetRingCount(), 0);
  }
}

// Icons of one colour at a pixel depth of its own.
class DepthStyle : public TableStyle {
 public:
  int bpp = 32;
  std::vector<uint8_t> pixel;  // one pixel's bytes
  int LoadStyleImage(tagStyleImage* record, int) override {
    const int n = 8 * 8;
    auto* px = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(n * bpp / 8, __FILE__, __LINE__));
    for (int i = 0; i < n; ++i) std::copy(pixel.begin(), pixel.end(), px + i * bpp / 8);
    _zenmo_vi::CVMem::Deallocate(record->bits.pBits);
    record->bits.pBits = px;
    record->bits.nWidth = record->bits.nTexWidth = 8;
    record->bits.nHeight = record->bits.nTexHeight = 8;
    record->bits.nBitsPerPixel = bpp;
    return 1;
  }
};

TEST_F(TextureLoaderTest, IconsUploadByTheirPixelDepth) {
  struct Row {
    int bpp;
    std::vector<uint8_t> pixel;
    uint32_t drawn;  // 0xAABBGGRR
  };
  // 5-6-5 green 0x07E0 and magenta 0xF81F, little-endian words.
  const std::vector<Row> rows = {{16, {0xE0, 0x07}, 0xFF00FF00u}, {16, {0x1F, 0xF8}, 0xFFFF00FFu},
                                 {24, {0x10, 0x80, 0xF0}, 0xFFF08010u}, {32, {0xF0, 0x80, 0x10, 0xFF}, 0xFF1080F0u}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bpp);
    DepthStyle style;
    style.bpp = r.bpp;
    style.pixel = r.pixel;
    auto* icon = style.Add<tagStyleImage>(2, kStylePointIcon);
    icon->strName = "solid";
    LoaderLayer layer(&style);
    const CVString key = Str("solid_2");
    layer.RequestTexture(key, icon, nullptr, 0);
    // A request without pixels goes through the loader's task.
    tagStyleImage request;
    request.nKind = kStylePointIcon;
    request.strName = "solid";
    layer.BeginDraw();
    EXPECT_EQ(layer.LoadTexture(key, &request, nullptr, 0), nullptr);
    layer.EndDraw();
    ASSERT_TRUE(QueueIdle());
    layer.BeginDraw();
    tagTextureEntry* e = layer.LoadTexture(key, &request, nullptr, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->nTextureName, 0u);
    layer.EndDraw();
    // The texture over the whole view.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const float corners[12] = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
    const float coords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    _zenmo_vi::BGLDrawTexturedFan(e->nTextureName, corners, coords, 4, 0, 1.0f);
    const uint32_t got = gl_->ReadPixels().Pixel(32, 32);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(static_cast<int>((got >> (8 * k)) & 0xFF), static_cast<int>((r.drawn >> (8 * k)) & 0xFF), 4)
          << "channel " << k << " of " << std::hex << got;
    layer.ReleaseTexture(key);
    layer.ReleaseUnused();
  }
}

TEST_F(TextureLoaderTest, StoppingTheQueueDoesNotWaitForAFrame) {
  // A full ring and tasks behind it, no frame: the thread stopping the
  // queue is the one that would draw the next frame (app shutdown).
  CTextureLoader::StartQueue();
  CTextureLoader loader;
  for (int i = 0; i < 103; ++i) {
    const CVString key = Str("q" + std::to_string(i));
    loader.Load(key, text_, &key, 1);
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return loader.GetRingCount() == 100; }, 30000));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    CTextureLoader::StopQueue();
    stopped = true;
  });
  const bool returned = testsupport::Eventually([&] { return stopped.load(); }, 30000);
  if (!returned) loader.TakeOverFinished();  // frees the stopper to end the test
  stopper.join();
  ASSERT_TRUE(returned) << "the stop waited for a frame";
  EXPECT_FALSE(CTextureLoader::IsQueueBusy());
  // The loader goes on: the hundred filed, the dropped ones load anew on a
  // new queue.
  loader.TakeOverFinished();
  EXPECT_EQ(loader.GetFinishedCount(), 100);
  loader.EndFrame();
  const CVString late = Str("q101");
  EXPECT_EQ(loader.Load(late, text_, &late, 1), nullptr);
  ASSERT_TRUE(QueueIdle());
  loader.TakeOverFinished();
  CTextureData* d = loader.Take(late, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_GT(d->nWidth, 0);
  d->Release();
}

TEST_F(TextureLoaderTest, FramesFlushesAndEndsWhileHundredsOfTextsLoad) {
  // The GL thread's side in a loop against the queue's thread: every
  // outcome must leave only data of the current style, never hang and
  // never touch a loader that is gone.
  for (int round = 0; round < 4; ++round) {
    auto loader = std::make_unique<CTextureLoader>();
    loader->SetStyleEngine(&style_);
    int mode = 1;
    for (int frame = 0; frame < 30; ++frame) {
      loader->TakeOverFinished();
      for (int i = 0; i < 12; ++i) {
        const CVString key = Str("m" + std::to_string(mode) + "_" + std::to_string(frame * 12 + i));
        if (CTextureData* d = loader->Load(key, text_, &key, 1)) d->Release();
      }
      if (frame % 7 == 3) loader->SetStyleMode(++mode);
      if (frame % 11 == 5) loader->Flush();
      loader->EndFrame();
    }
    if (round % 2) {
      loader.reset();  // with tasks queued, running or waiting
      continue;
    }
    ASSERT_TRUE(QueueIdle());
    loader->TakeOverFinished();
    loader->TakeOverFinished();
    // Whatever arrived belongs to the last style mode.
    const std::string prefix = "m" + std::to_string(mode) + "_";
    int stale = 0;
    for (int i = 0; i < 30 * 12; ++i)
      for (int m = 1; m < mode; ++m) {
        CTextureData* d = loader->Take(Str("m" + std::to_string(m) + "_" + std::to_string(i)), 1);
        if (d) {
          ++stale;
          d->Release();
        }
      }
    EXPECT_EQ(stale, 0);
  }
  ASSERT_TRUE(QueueIdle());
}

}  // namespace
