// The map status record: equality with its tolerances and ignored fields,
// copies of the guarded block under the source's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "mapkit/engine/control/MapStatus.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

// These tests hold CMapStatus to its comparison and copy rules. The first changes one field at a
// time in a filled-in record and compares it with the untouched one, each row saying whether the
// two still count as equal. The second fills in the fields that comparison skips as well, then
// reads them back from a constructed copy and from an assigned one. The last runs an assignment on
// another thread while the source's mutexExtra is held, and changes the source before letting go.
struct EqualityRow {
  const char* name;
  std::function<void(CMapStatus&)> change;
  bool equal;
};

// llExtra, iExtra2, iExtraC, iExtraD and iExtraE keep their defaults here; a test that needs them
// sets them itself.
CMapStatus Sample() {
  CMapStatus s;
  s.centerXoffset = 3.5f;
  s.centerYoffset = -2.25f;
  s.iExtra = 7;
  s.fLevel = 15.5f;
  s.fRotation = 30;
  s.fOverlooking = -20;
  s.ptCenter = {12958160.25, 4825923.75};
  s.mapRound.lb = _zenmo_vi::CVPoint(1, 2);
  s.mapRound.lt = _zenmo_vi::CVPoint(1, 9);
  s.mapRound.rt = _zenmo_vi::CVPoint(8, 9);
  s.mapRound.rb = _zenmo_vi::CVPoint(8, 2);
  s.winRound = _zenmo_vi::CVRect(0, 0, 750, 1334);
  s.strExtra = _zenmo_vi::CVString("guarded");
  s.fExtra = 0.5f;
  s.iExtraA = 1;
  s.iExtraB = 2;
  return s;
}

TEST(MapStatusTest, EqualityToleratesTinyMovesAndIgnoresTheCarriedFields) {
  CMapStatus fresh;
  EXPECT_EQ(fresh.iExtraE, 0x100001);
  EXPECT_TRUE(fresh.strExtra.IsEmpty());

  // The centre rows bracket the tolerance: a shift of 5e-8 still compares equal and one of 2e-7
  // does not, so the limit lies between them.
  const EqualityRow rows[] = {
      {"nothing", [](CMapStatus&) {}, true},
      {"centre x 5e-8", [](CMapStatus& s) { s.ptCenter.x += 5e-8; }, true},
      {"centre y 5e-8", [](CMapStatus& s) { s.ptCenter.y -= 5e-8; }, true},
      {"centre x 2e-7", [](CMapStatus& s) { s.ptCenter.x += 2e-7; }, false},
      {"centre y 2e-7", [](CMapStatus& s) { s.ptCenter.y -= 2e-7; }, false},
      {"level", [](CMapStatus& s) { s.fLevel += 1e-6f; }, false},
      {"rotation", [](CMapStatus& s) { s.fRotation = 31; }, false},
      {"overlook", [](CMapStatus& s) { s.fOverlooking = -21; }, false},
      {"window", [](CMapStatus& s) { s.winRound.right = 751; }, false},
      {"word after the offsets", [](CMapStatus& s) { s.iExtra = 8; }, false},
      {"corner lb", [](CMapStatus& s) { s.mapRound.lb.x = 0; }, false},
      {"corner rt", [](CMapStatus& s) { s.mapRound.rt.y = 10; }, false},
      {"offset x 5e-8", [](CMapStatus& s) { s.centerXoffset += 5e-8f; }, true},
      {"offset y 1e-3", [](CMapStatus& s) { s.centerYoffset += 1e-3f; }, false},
      {"guarded text", [](CMapStatus& s) { s.strExtra = _zenmo_vi::CVString("other"); }, false},
      {"guarded float", [](CMapStatus& s) { s.fExtra = 0.75f; }, false},
      {"guarded A", [](CMapStatus& s) { s.iExtraA = 0; }, false},
      {"guarded B", [](CMapStatus& s) { s.iExtraB = 3; }, false},
      {"llExtra", [](CMapStatus& s) { s.llExtra = 99; }, true},
      {"iExtra2", [](CMapStatus& s) { s.iExtra2 = 99; }, true},
      {"guarded C", [](CMapStatus& s) { s.iExtraC = 99; }, true},
      {"guarded D", [](CMapStatus& s) { s.iExtraD = 99; }, true},
      {"guarded E", [](CMapStatus& s) { s.iExtraE = 99; }, true},
  };
  const CMapStatus base = Sample();
  for (const EqualityRow& row : rows) {
    // Each row starts from a new copy of base, so changes do not add up from row to row.
    CMapStatus changed = base;
    row.change(changed);
    EXPECT_EQ(changed == base, row.equal) << row.name;
    // Comparing the other way round as well shows that the result does not depend on which side
    // was changed.
    EXPECT_EQ(base == changed, row.equal) << row.name;
  }
}

TEST(MapStatusTest, CopiesAndAssignmentsCarryEveryField) {
  CMapStatus source = Sample();
  source.llExtra = 5;
  source.iExtra2 = 6;
  source.iExtraC = 7;
  source.iExtraD = 8;
  source.iExtraE = 9;
  const CMapStatus copy(source);
  CMapStatus assigned;
  // Declared first and assigned afterwards, so this runs operator=; an initialiser would run the
  // copy constructor again.
  assigned = source;
  for (const CMapStatus* s : {&copy, static_cast<const CMapStatus*>(&assigned)}) {
    EXPECT_TRUE(*s == source);
    // Equality ignores these five fields, so the comparison above would pass even if a copy lost
    // them.
    EXPECT_EQ(s->llExtra, 5);
    EXPECT_EQ(s->iExtra2, 6);
    EXPECT_EQ(s->iExtraC, 7);
    EXPECT_EQ(s->iExtraD, 8);
    EXPECT_EQ(s->iExtraE, 9);
    EXPECT_TRUE(s->strExtra == _zenmo_vi::CVString("guarded"));
  }
}

// A copy made while another thread holds the source's lock waits for it and
// takes the text that thread left; the copy's own lock is free meanwhile.
TEST(MapStatusTest, ACopyWaitsForTheSourceLockHeldElsewhere) {
  CMapStatus source = Sample();
  ASSERT_EQ(source.mutexExtra.Lock(), 1);
  std::atomic<bool> started{false}, done{false};
  CMapStatus target;
  std::thread copier([&] {
    started = true;
    target = source;
    done = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return started.load(); }));
  // started only shows that the thread is about to assign; the pause gives it time to reach the
  // held lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load()) << "the copy went past the held lock";
  // Runs and is joined before the source is unlocked, so the target's lock is tried while the
  // assignment is still held up.
  std::thread other([&] {
    EXPECT_EQ(target.mutexExtra.Lock(0), 1) << "the target's lock is its own";
    target.mutexExtra.Unlock();
  });
  other.join();
  source.strExtra = _zenmo_vi::CVString("written while held");
  source.mutexExtra.Unlock();
  // The join comes before target is read, because the copier writes to it without this thread
  // holding a lock.
  copier.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(target.strExtra == _zenmo_vi::CVString("written while held"));
}

}  // namespace
