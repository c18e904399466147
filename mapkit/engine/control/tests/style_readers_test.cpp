// Readers of both style engines, with and without holds, while the main
// thread reloads and commits new sets in a loop (run under ThreadSanitizer
// and AddressSanitizer): each set comes from a folder of its own whose
// records, tables and icons carry the set's mark, so a held reader sees one
// whole set however many commits pass.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/reload_gate.h"
#include "mapkit/engine/control/tests/style_sets.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/support/test_support.h"

namespace style_readers_tests {

using namespace _zenmo_framework;
using style_sets::FirstRed;
using style_sets::MarkedPack;
using style_sets::MarkedRow;
using style_sets::WriteFile;

constexpr int kBaseRow = 0;
constexpr int kIndoorRow = 16;  // baseindoormap.sty
// Keeps the two engines' marks apart: base generations 1 to 16 use marks 1 to 16, indoor ones 101
// to 116. An icon served by the wrong engine thus falls outside the range BarePass allows. The sum
// must stay below 256, since Generation narrows it to a byte.
constexpr int kIndoorMarks = 100;

// The caller owns the reference that CreateInstance hands out and gives it back with Release, as
// TearDown does.
CVStyle* NewEngine(int type) {
  IVInterface* out = nullptr;
  EXPECT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
  auto* engine = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  engine->SetInstanceType(type);
  return engine;
}

class StyleReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = NewEngine(kStyleInstanceBase);
    indoor = NewEngine(kStyleInstanceIndoor);
  }
  void TearDown() override {
    base->Release();
    indoor->Release();
  }
  // Writes generation g of an engine's folder and points the engine at it.
  void Generation(CVStyle* engine, int g) {
    const bool isIndoor = engine == indoor;
    // Generation 3 gives mark 3 to the base engine and 103 to the indoor one, while both packs get
    // version 3.
    const int mark = isIndoor ? kIndoorMarks + g : g;
    const std::string folder = testsupport::FreshDir(isIndoor ? "indoor_styles" : "base_styles") + "/";
    WriteFile(folder + CVStyle::PackName(engine->GetInstanceType()),
              peer_mapdata::WritePack(MarkedPack(static_cast<uint8_t>(mark), g)));
    WriteFile(folder + StyleRowFileName(isIndoor ? kIndoorRow : kBaseRow),
              peer_mapdata::WriteStyleRow(MarkedRow(static_cast<uint32_t>(mark)), schema));
    // The engine is pointed at the folder only after both files are written. The tests follow this
    // with EnsureLoaded for a first load or ReloadStyles for a later one.
    engine->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  }

  peer_mapdata::RecordSchema schema;
  CVStyle* base = nullptr;
  CVStyle* indoor = nullptr;
};

// What one reader saw.
struct ReaderLog {
  std::atomic<int> passes{0};
  std::atomic<int> whole{0};  // held passes that found records
  std::atomic<int> images{0};
  // Guards marks and faults. The counters are atomics because the main thread polls passes while
  // the readers run.
  std::mutex mu;
  std::set<uint64_t> marks;
  std::vector<std::string> faults;

  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    // The cap keeps a fault that repeats on every pass from growing the list without end.
    if (faults.size() < 20) faults.push_back(what);
  }
};

// Inside holds of both engines: every record of one pass belongs to one set.
void HeldPass(CVStyle* engine, int row, ReaderLog& log) {
  // Taken before the first lookup and kept until the function returns, so the pointers fetched
  // below outlive any commit made meanwhile.
  CStyleHold hold(engine);
  auto* line = static_cast<tagVectorLineStyle*>(engine->GetStyle(7, 1, kStyleLine, row, 0));
  if (!line) return;  // a reload is building
  // The first record sets the mark for the pass; tables, icons and later lookups are compared with
  // it.
  const uint64_t mark = line->uFillColor;
  if (line->uBorderColor != mark) log.Fault("line colours of two sets");
  // The tables answer even while a reload is building, so null here is a fault and not a reason to
  // skip the pass.
  tagStyleImage* point = engine->GetPointImage(1);
  if (!point) {
    log.Fault("no point image inside a hold");
    return;
  }
  // A result other than 1 is no fault: a reload may have begun since the line was found, and
  // loading is refused while it builds.
  if (engine->LoadStyleImage(point, 0) == 1) {
    if (FirstRed(point->bits.pBits) != mark || point->bits.nTexWidth != 4) log.Fault("icon of another set");
    ++log.images;
  }
  if (auto* icon = static_cast<tagStyleImage*>(engine->GetStyle(7, 1, kStylePointIcon, row, 0))) {
    if (engine->LoadStyleImage(icon, 0) == 1 && FirstRed(icon->bits.pBits) != mark) log.Fault("row icon of another set");
  }
  const tagLineStyle* table = engine->GetLineStyle(60);
  if (!table || (table->color & 0xFF) != mark) log.Fault("line table of another set");
  // Null is accepted, as a reload may have started in between; a record that does come back must
  // be the very same one.
  if (auto* again = engine->GetStyle(7, 1, kStyleLine, row, 0)) {
    if (again != line) log.Fault("the held set changed");
  }
  // Read again after the loads and lookups, so a record freed or overwritten during the hold shows
  // up here.
  if (line->uFillColor != mark || line->uBorderColor != mark) log.Fault("a held record changed");
  ++log.whole;
  std::lock_guard<std::mutex> g(log.mu);
  log.marks.insert(mark);
}

// Without a hold the records are not used after the call (the next commit
// may free them); images load into the reader's own record.
void BarePass(CVStyle* engine, int row, int lowMark, int highMark, ReaderLog& log) {
  // The results are dropped on purpose; the calls are made to run lookups against commits under
  // the sanitizers.
  engine->GetStyle(7, 1, kStyleLine, row, 0);
  engine->GetStyle(7, 1, kStylePointIcon, row, 3);
  engine->GetPointImage(1);
  tagStyleImage own;
  own.strName = CVString("icons/odd.png");
  if (engine->LoadStyleImage(&own, 0) == 1) {
    const int red = FirstRed(own.bits.pBits);
    // Without a hold any generation may have served the icon, so only the engine's range of marks
    // can be checked.
    if (red < lowMark || red > highMark) log.Fault("icon of no set");
    // The 3 x 5 source is padded to 4 x 8. Byte 12 is the red of the fourth pixel in the first
    // row, which lies in the added column and must be 0.
    if (own.bits.nTexWidth != 4 || own.bits.nTexHeight != 8 || own.bits.pBits[3 * 4] != 0)
      log.Fault("icon not padded");
    ++log.images;
    std::lock_guard<std::mutex> g(log.mu);
    log.marks.insert(static_cast<uint64_t>(red));
  }
  uint8_t* bytes = nullptr;
  int length = 0;
  if (engine->GetEmptyHeatMapImage(&bytes, &length)) {
    // The tile is "heat" plus the mark's digits, so its length is 5 for mark 3 and 7 for mark 103.
    // The caller frees the buffer.
    if (length < 5 || std::memcmp(bytes, "heat", 4) != 0) log.Fault("empty tile");
    _zenmo_vi::CVMem::Deallocate(bytes);
  }
}

TEST_F(StyleReadersTest, ReadersOfBothEnginesSeeWholeSetsWhileTheMainThreadReloads) {
  constexpr int kGenerations = 16;
  Generation(base, 1);
  Generation(indoor, 1);
  // Both engines hold a first set before any reader starts, so the readers only ever race with
  // reloads.
  ASSERT_EQ(base->EnsureLoaded(), 1);
  ASSERT_EQ(indoor->EnsureLoaded(), 1);

  std::atomic<bool> done{false};
  ReaderLog logs[4];
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      // Readers 0 and 1 take holds, 2 and 3 go without. The index is captured by value because the
      // loop variable moves on while the threads run.
      const bool held = i < 2;
      while (!done.load()) {
        if (held) {
          HeldPass(base, kBaseRow, logs[i]);
          HeldPass(indoor, kIndoorRow, logs[i]);
        } else {
          BarePass(base, kBaseRow, 1, kGenerations, logs[i]);
          BarePass(indoor, kIndoorRow, kIndoorMarks + 1, kIndoorMarks + kGenerations, logs[i]);
        }
        ++logs[i].passes;
      }
    });
  }
  for (int g = 2; g <= kGenerations; ++g) {
    // Every reader goes round at least once per set.
    int seen[4];
    for (int i = 0; i < 4; ++i) seen[i] = logs[i].passes.load();
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          // Two more passes are needed, not one: the first may have begun before the count was
          // read, but the second surely started after the previous commits.
          for (int i = 0; i < 4; ++i)
            if (logs[i].passes.load() < seen[i] + 2) return false;
          return true;
        },
        60000));
    Generation(base, g);
    Generation(indoor, g);
    EXPECT_EQ(base->ReloadStyles(0), 1);
    EXPECT_EQ(indoor->ReloadStyles(0), 1);
  }
  done = true;
  // After the joins no reader writes any more, so faults and marks are read below without the
  // mutex.
  for (auto& t : readers) t.join();

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(logs[i].faults.empty()) << logs[i].faults.front();
    EXPECT_GT(logs[i].images.load(), 0);
    // Each reader visits both engines, so one set of each gives just two marks. A third proves
    // that the reader saw a set change.
    EXPECT_GT(logs[i].marks.size(), 2u) << "records of several sets";
    if (i < 2) {
      EXPECT_GT(logs[i].whole.load(), 0);
    }
  }
  // The last commit serves the last folders.
  auto* line = static_cast<tagVectorLineStyle*>(base->GetStyle(7, 1, kStyleLine, kBaseRow, 0));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->uFillColor, static_cast<uint64_t>(kGenerations));
  line = static_cast<tagVectorLineStyle*>(indoor->GetStyle(7, 1, kStyleLine, kIndoorRow, 0));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->uFillColor, static_cast<uint64_t>(kIndoorMarks + kGenerations));
}

TEST_F(StyleReadersTest, LookupsAnswerNothingWhileAReloadIsPaused) {
  Generation(base, 1);
  ASSERT_EQ(base->EnsureLoaded(), 1);
  // The gate is in place before the reload thread starts, so that reload is sure to meet it.
  ReloadGate gate(base);
  Generation(base, 2);
  // Written by the reload thread and read only after the join.
  int reloaded = -1;
  std::thread reload([&] { reloaded = base->ReloadStyles(0); });
  gate.WaitPaused();
  EXPECT_EQ(base->IsBusy(), 1);
  EXPECT_EQ(base->GetStyle(7, 1, kStyleLine, kBaseRow, 0), nullptr);
  EXPECT_EQ(base->GetStyle(7, 1, kStylePointIcon, kBaseRow, 0), nullptr);
  {
    CStyleHold hold(base);
    EXPECT_EQ(base->GetStyle(7, 1, kStyleLine, kBaseRow, 0), nullptr) << "a hold does not pass the busy flag";
  }
  tagStyleImage own;
  own.strName = CVString("icons/a.png");
  EXPECT_EQ(base->LoadStyleImage(&own, 0), 0);
  uint8_t* bytes = nullptr;
  int length = 0;
  EXPECT_FALSE(base->GetEmptyHeatMapImage(&bytes, &length));
  EXPECT_NE(base->GetPointImage(1), nullptr) << "the tables do not check the flag";
  // The gate must open before the join, because the paused ReloadStyles cannot return until then.
  gate.Open();
  reload.join();
  base->SetReloadPauseHook(nullptr);
  EXPECT_EQ(reloaded, 1);
  EXPECT_EQ(base->IsBusy(), 0);
  auto* line = static_cast<tagVectorLineStyle*>(base->GetStyle(7, 1, kStyleLine, kBaseRow, 0));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->uFillColor, 2u) << "the new set after the commit";
  // The same record that was refused during the pause now loads, with the mark of the second
  // folder.
  ASSERT_EQ(base->LoadStyleImage(&own, 0), 1);
  EXPECT_EQ(FirstRed(own.bits.pBits), 2);
}

}  // namespace style_readers_tests
