/*
 * Keeps one process-wide failure plan and two hooks behind a mutex, and answers whether a rename,
 * deletion or storage write should fail. Setting a plan zeroes the three counters; each checked
 * operation then counts itself and fails when its count meets the planned number. Rename and
 * Remove also do the file work, while the other checks only answer and leave the work to the
 * caller.
 */
#include "mapkit/app/map/utils/FavFaults.h"

#include <mutex>

#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

namespace {
struct FaultState {
  std::mutex mu;
  FavFaultPlan plan;
  int renames = 0, deletes = 0, writes = 0;
  std::function<void(int)> hook;
  std::function<void(FavMigrationPoint)> migrationHook;
};
FaultState& Faults() {
  static FaultState s;
  return s;
}
// True when this is the k-th call of its kind and the plan fails it.
bool Hit(int& count, int failAt) {
  // Calls that pass count too: with failAt 2 the first call passes, the second fails and the third
  // passes again.
  ++count;
  return failAt > 0 && count == failAt;
}
}  // namespace

void SetFavFaultsForTesting(const FavFaultPlan& plan) {
  std::lock_guard<std::mutex> g(Faults().mu);
  Faults().plan = plan;
  Faults().renames = Faults().deletes = Faults().writes = 0;
}

void SetFavRewritePassHookForTesting(std::function<void(int pass)> hook) {
  std::lock_guard<std::mutex> g(Faults().mu);
  Faults().hook = std::move(hook);
}

void SetFavMigrationHookForTesting(std::function<void(FavMigrationPoint point)> hook) {
  std::lock_guard<std::mutex> g(Faults().mu);
  Faults().migrationHook = std::move(hook);
}

namespace fav_io {

bool Rename(const _zenmo_vi::CVString& from, const _zenmo_vi::CVString& to) {
  {
    std::lock_guard<std::mutex> g(Faults().mu);
    if (Hit(Faults().renames, Faults().plan.failRename)) return false;
  }
  return _zenmo_vi::CVFile::Rename(from, to);
}

bool DeleteAllowed() {
  std::lock_guard<std::mutex> g(Faults().mu);
  return !Hit(Faults().deletes, Faults().plan.failDelete);
}

bool Remove(const _zenmo_vi::CVString& path) { return DeleteAllowed() && _zenmo_vi::CVFile::Remove(path); }

bool WriteAllowed() {
  std::lock_guard<std::mutex> g(Faults().mu);
  return !Hit(Faults().writes, Faults().plan.failWrite);
}

bool StopAfterSwapStep(int step) {
  std::lock_guard<std::mutex> g(Faults().mu);
  return Faults().plan.stopAfterSwapStep == step;
}

void PassHook(int pass) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> g(Faults().mu);
    // The hook is copied so that it runs without the mutex; one that sets a new plan would
    // otherwise deadlock.
    hook = Faults().hook;
  }
  if (hook) hook(pass);
}

void MigrationPoint(FavMigrationPoint point) {
  std::function<void(FavMigrationPoint)> hook;
  {
    std::lock_guard<std::mutex> g(Faults().mu);
    hook = Faults().migrationHook;
  }
  if (hook) hook(point);
}

}  // namespace fav_io

}  // namespace _zenmo_framework
