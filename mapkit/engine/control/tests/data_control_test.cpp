// The layer data swap: commits, frames with and without the lock, the redraw
// requests, the states of the three objects, and a two-thread stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "testing/mapframe/mapframe.h"

namespace {

using namespace _zenmo_framework;

// The tests drive a CDataControl over three Numbered buffers and watch how data moves to the
// screen. The producing side fills the object in slot 2 and calls CommitData, which trades it with
// slot 1; a frame calls GetFrontData, which trades slots 1 and 0 when a commit is owed. Numbered
// makes a torn or outdated object visible, because its number and eight fields must agree.
// FakeMapControl records redraw requests, and HoldableControl keeps the lock busy from a second
// thread.
struct Numbered : CBaseLayerData {
  void Clear() override {
    number = 0;
    for (int& f : fields) f = 0;
  }
  void Fill(int n) {
    number = n;
    for (int& f : fields) f = n;
  }
  // Stores the arguments so that a test can check which object was replaced and which status the
  // frame passed on.
  void TakeOver(CBaseLayerData* previous, const CMapStatus* status) override {
    takenFrom = previous;
    takenStatus = status;
  }
  // Counts the call and still runs the base step, so the real leaving behaviour stays under test.
  void OnLeaveFront() override {
    ++left;
    CBaseLayerData::OnLeaveFront();
  }
  int number = 0;
  int fields[8] = {};
  CBaseLayerData* takenFrom = nullptr;
  const CMapStatus* takenStatus = nullptr;
  int left = 0;
};

class FakeMapControl : public CVMapControl {
 public:
  ~FakeMapControl() override = default;
  // The value -1 lets a test see that CommitData hands this result back. The mutex is needed
  // because commits and frames may post from different threads.
  int PostMapMessage(int message, int code, long) override {
    std::lock_guard<std::mutex> g(mu);
    posts.emplace_back(message, code);
    return -1;
  }
  std::vector<std::pair<int, int>> Posts() {
    std::lock_guard<std::mutex> g(mu);
    return posts;
  }
  std::mutex mu;
  std::vector<std::pair<int, int>> posts;
};

// A control whose lock another thread can hold.
class HoldableControl : public CDataControl {
 public:
  // A test that ends early on a failed ASSERT still gets its thread joined; destroying a joinable
  // std::thread would terminate the program.
  ~HoldableControl() override { Drop(); }
  // Returns once the other thread really has m_lock, so the caller's next frame is sure to find it
  // busy.
  void Hold() {
    holder = std::thread([this] {
      m_lock.Lock();
      {
        std::unique_lock<std::mutex> g(mu);
        held = true;
        cv.notify_all();
        // Sleeping here gives up mu but not m_lock. The predicate covers spurious wakeups.
        cv.wait(g, [this] { return release; });
      }
      m_lock.Unlock();
    });
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [this] { return held; });
  }
  void Drop() {
    {
      std::lock_guard<std::mutex> g(mu);
      release = true;
      cv.notify_all();
    }
    // After the join m_lock is surely free. Without an earlier Hold there is nothing to join, so a
    // second Drop does no harm.
    if (holder.joinable()) holder.join();
    // The thread has ended, so the flags can be reset without mu, and Hold can be used again.
    held = release = false;
  }

 private:
  std::thread holder;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
};

class DataControlTest : public ::testing::Test {
 protected:
  // Slot 0, the front, is a; slot 1, the back, is b; slot 2, the pending one, is c.
  void SetUp() override { dc.SetBuffers(&a, &b, &c); }
  // Declared before dc, so the buffers are destroyed after it.
  Numbered a, b, c;
  HoldableControl dc;
  FakeMapControl map;
};

TEST_F(DataControlTest, WithoutACommitTheFrontStaysAndTheLockIsNotTaken) {
  dc.SetMapControl(&map);
  dc.Hold();
  for (int i = 0; i < 3; ++i) {
    // If the frame with wait 1 tried to take the lock, it would hang, since Drop comes after the
    // loop.
    int wait = i % 2;  // even a waiting frame returns at once
    EXPECT_EQ(dc.GetFrontData(nullptr, &wait), &a);
    EXPECT_EQ(wait, i % 2);
  }
  dc.Drop();
  EXPECT_TRUE(map.Posts().empty());
  EXPECT_EQ(dc.GetBuffer(0), &a);
  EXPECT_EQ(dc.GetBuffer(1), &b);
  EXPECT_EQ(dc.GetBuffer(2), &c);
  EXPECT_EQ(dc.GetBuffer(3), nullptr);
  EXPECT_EQ(dc.GetBuffer(-1), nullptr);
}

TEST_F(DataControlTest, TwoCommitsBeforeAFrameDrawTheSecond) {
  dc.SetMapControl(&map);
  // Slot 2 is c now and b after the first commit, so the second Fill does not overwrite the first.
  static_cast<Numbered*>(dc.GetBuffer(2))->Fill(1);
  EXPECT_EQ(dc.CommitData(), -1);
  static_cast<Numbered*>(dc.GetBuffer(2))->Fill(2);
  dc.CommitData();
  EXPECT_EQ(dc.HasNewData(), 1);
  EXPECT_EQ(map.Posts(), (std::vector<std::pair<int, int>>{{39, 1000}, {39, 1000}}));
  int wait = 0;
  // The map's address merely serves as a recognizable status pointer, compared below.
  auto* front = static_cast<Numbered*>(dc.GetFrontData(reinterpret_cast<const CMapStatus*>(&map), &wait));
  ASSERT_EQ(front, &b);
  EXPECT_EQ(front->number, 2);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(dc.HasNewData(), 0);
  // The first commit's object waits in the pending slot.
  EXPECT_EQ(dc.GetBuffer(2), &c);
  EXPECT_EQ(c.number, 1);
  EXPECT_EQ(dc.GetBuffer(1), &a);
  EXPECT_EQ(b.takenFrom, &a);
  EXPECT_EQ(b.takenStatus, reinterpret_cast<const CMapStatus*>(&map));
  EXPECT_EQ(b.GetState(), kLayerDataInFront);
  EXPECT_EQ(a.GetState(), kLayerDataOffFront);
  EXPECT_EQ(c.GetState(), kLayerDataNew);
  EXPECT_EQ(a.left, 1);
  // A reset flag means no swap at the next frame.
  c.Fill(3);
  // This commit puts c in the back slot with the number 3, yet b stays in front once the flag is
  // reset.
  dc.CommitData();
  dc.ResetNewDataFlag();
  EXPECT_EQ(dc.GetFrontData(nullptr, &wait), &b);
}

TEST_F(DataControlTest, ABusyLockKeepsTheOldFrontAndAsksForAnotherFrame) {
  dc.SetMapControl(&map);
  c.Fill(7);
  dc.CommitData();
  dc.Hold();
  int wait = 0;
  EXPECT_EQ(dc.GetFrontData(nullptr, &wait), &a);
  // The flag works both ways: 0 going in means do not wait, 1 coming out means a commit is still
  // owed.
  EXPECT_EQ(wait, 1);
  EXPECT_EQ(dc.HasNewData(), 1);
  EXPECT_EQ(map.Posts().back(), std::make_pair(39, 102));
  dc.Drop();
  wait = 0;
  EXPECT_EQ(dc.GetFrontData(nullptr, &wait), &c);
  EXPECT_EQ(wait, 0);
}

TEST_F(DataControlTest, NewestIsTheOwedBackElseTheDrawnFront) {
  EXPECT_EQ(dc.GetNewestData(), nullptr);  // nothing committed or drawn yet
  c.Fill(1);
  dc.CommitData();
  EXPECT_EQ(dc.GetNewestData(), &c);
  int wait = 0;
  ASSERT_EQ(dc.GetFrontData(nullptr, &wait), &c);
  EXPECT_EQ(dc.GetNewestData(), &c);
  // A reset flag drops the owed back: the drawn front is the newest again.
  static_cast<Numbered*>(dc.GetBuffer(2))->Fill(2);
  dc.CommitData();
  dc.ResetNewDataFlag();
  // The dropped commit held number 2 in b; c, drawn before it, is the answer again.
  EXPECT_EQ(dc.GetNewestData(), &c);
}

TEST_F(DataControlTest, NoMapControlNoRequests) {
  c.Fill(1);
  // With no map control there is no post whose result could be returned, so the commit gives 0.
  EXPECT_EQ(dc.CommitData(), 0);
  dc.Hold();
  int wait = 0;
  EXPECT_EQ(dc.GetFrontData(nullptr, &wait), &a);
  EXPECT_EQ(wait, 1);
  dc.Drop();
  EXPECT_TRUE(map.Posts().empty());
}

TEST(BaseLayerTest, TexturesCountUsesAndTheLeavingFrontPurgesUnusedOnes) {
  auto* owned = new mapframe::CountingLayer;
  owned->AddRef();
  CBaseLayer& layer = *owned;
  tagImageBits img;
  img.nWidth = 30;
  img.nHeight = 20;
  img.nTexWidth = 32;
  img.nTexHeight = 32;
  EXPECT_EQ(layer.AddTexture(CVString(), &img), nullptr);
  EXPECT_EQ(layer.AddTexture(CVString("k"), nullptr), nullptr);
  tagTextureEntry* kept = layer.AddTexture(CVString("kept"), &img);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->nWidth, 30);
  EXPECT_EQ(kept->nTexHeight, 32);
  EXPECT_EQ(kept->nUseCount, 1);
  EXPECT_EQ(layer.AddTexture(CVString("kept"), &img), kept);
  EXPECT_EQ(kept->nUseCount, 2);
  layer.AddTexture(CVString("gone"), &img);
  // The first release takes the count from 1 to 0, the second must leave it there.
  layer.ReleaseTexture(CVString("gone"));
  layer.ReleaseTexture(CVString("gone"));  // never below 0
  layer.ReleaseTexture(CVString("nothing"));
  layer.ReleaseTexture(CVString());
  EXPECT_EQ(layer.FindTexture(CVString("gone")), nullptr) << "no use left, though the entry stays";
  EXPECT_EQ(layer.GetTextureCount(), 2);
  // Brings the count from 2 to 1, so this entry must survive the purge while "gone" does not.
  layer.ReleaseTexture(CVString("kept"));

  Numbered front, back, pending;
  // Ties the leaving front to the layer whose textures are to be purged.
  front.m_pLayer = &layer;
  layer.m_dataControl.SetBuffers(&front, &back, &pending);
  layer.m_dataControl.CommitData();
  int wait = 1;
  EXPECT_EQ(layer.m_dataControl.GetFrontData(nullptr, &wait), &pending);
  EXPECT_EQ(front.left, 1);
  EXPECT_EQ(layer.GetTextureCount(), 1);
  EXPECT_EQ(layer.FindTexture(CVString("gone")), nullptr);
  EXPECT_EQ(layer.FindTexture(CVString("kept"))->nUseCount, 1);
  // Released while the three buffers still exist, as the layer's control points at them.
  owned->Release();
}

// The data thread fills and commits numbered data while the drawing thread
// takes frames, waiting or not: every frame is whole and never older than
// the last, the newest commit is drawn in the end, and the data thread's
// newest is always its own last commit.
TEST(DataControlStressTest, FramesAreWholeNeverOlderAndTheNewestWins) {
  Numbered a, b, c;
  CDataControl dc;
  FakeMapControl map;
  dc.SetBuffers(&a, &b, &c);
  dc.SetMapControl(&map);
  constexpr int kCommits = 20000;
  std::atomic<bool> done{false};
  int stale = 0;
  std::thread data([&] {
    for (int n = 1; n <= kCommits; ++n) {
      // Drops a commit not yet drawn. Frames may then skip numbers but must not go back, and since
      // a new commit follows in the same pass, the last number is always owed.
      if (n % 64 == 0) dc.ResetNewDataFlag();  // a forced reload
      // Frames trade slots 0 and 1, so slot 2 belongs to this thread and can be filled without the
      // lock.
      static_cast<Numbered*>(dc.GetBuffer(2))->Fill(n);
      dc.CommitData();
      // Whether or not a frame swapped it in meanwhile, the newest is this one.
      auto* newest = static_cast<Numbered*>(dc.GetNewestData());
      if (!newest || newest->number != n) ++stale;
    }
    done = true;
  });
  int last = 0, frames = 0, broken = 0, older = 0;
  // Runs on to at least 1000 frames even if the data thread finishes early, with waiting and
  // non-waiting frames alternating.
  while (!done.load() || frames < 1000) {
    int wait = frames % 2;
    auto* f = static_cast<Numbered*>(dc.GetFrontData(nullptr, &wait));
    for (int v : f->fields)
      if (v != f->number) ++broken;
    if (f->number < last) ++older;
    last = f->number;
    ++frames;
  }
  data.join();
  // With the data thread joined, one waiting frame must pick up whatever commit is still owed.
  int wait = 1;
  auto* f = static_cast<Numbered*>(dc.GetFrontData(nullptr, &wait));
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(older, 0);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(f->number, kCommits);
  EXPECT_EQ(dc.HasNewData(), 0);
}

}  // namespace
