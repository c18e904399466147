// Test seam of the favourite store: the k-th file rename, file delete or
// storage write made by the engine, its rewriter and its migrator can be made
// to fail, the rewrite can be stopped after a step of its file swap, and a
// hook can run between the rewriter's copy passes and at the points of the
// old stores' migration. Nothing fails unless a test asks.
#pragma once

#include <functional>

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

struct FavFaultPlan {
  int failRename = 0;  // 1-based; 0 never
  int failDelete = 0;
  int failWrite = 0;
  // 1, 2 or 3: the swap ends after that step (old store moved aside, copy
  // moved in, backup deleted), as if the process had stopped there.
  int stopAfterSwapStep = 0;
};

// The points of the old stores' migration where a test may end the process,
// as a start that stops there.
enum class FavMigrationPoint {
  kStoreOpened,     // an old store opened (the route cache also for its upgrade)
  kEntryConverted,  // a route cache entry rewritten in the second layout
  kEntryAdded,      // an entry added to the engine, not yet committed
  kCommitted,       // a store's adds committed, the old store still there
  kStoreSettled,    // the old store deleted, or closed with what it keeps
};

// Sets the plan and zeroes the counts.
void SetFavFaultsForTesting(const FavFaultPlan& plan);
// Runs on the rewrite thread after each copy pass (1, 2, ...), outside the
// engine's lock.
void SetFavRewritePassHookForTesting(std::function<void(int pass)> hook);
// Runs on the migrating thread at each point of the migration.
void SetFavMigrationHookForTesting(std::function<void(FavMigrationPoint point)> hook);

namespace fav_io {
// The file operations and the write check, counted against the plan.
bool Rename(const _zenmo_vi::CVString& from, const _zenmo_vi::CVString& to);
bool Remove(const _zenmo_vi::CVString& path);
// False when this storage write is the one that fails (the write is skipped).
bool WriteAllowed();
// False when this file deletion is the one that fails.
bool DeleteAllowed();
bool StopAfterSwapStep(int step);
void PassHook(int pass);
void MigrationPoint(FavMigrationPoint point);
}  // namespace fav_io

}  // namespace _zenmo_framework
