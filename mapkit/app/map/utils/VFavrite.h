// The favourite engine CVFavrite: the storage calls under one recursive
// mutex, the migration of the old stores at Init, and CFavStoreRewriter,
// which copies a store of the old table layout (no "id" column) into a new
// file on a thread of its own and swaps the two files.
#pragma once

#include <condition_variable>
#include <mutex>

#include "mapkit/app/map/utils/FavMigration.h"
#include "mapkit/app/map/utils/VFavriteInterface.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CVFavrite;

class CFavStoreRewriter {
 public:
  CFavStoreRewriter();
  ~CFavStoreRewriter();

  void Configure(CVFavrite* owner, const CVString& folder, const CVString& name, const CVString& mode,
                 int memoryLimit, int fileLimit, int option);
  // The leftover backup of an interrupted swap: dropped beside the store,
  // else moved back to be the store.
  void SettleBackup();
  void Start();
  bool IsRunning();
  // Asks the copy passes to end and waits until the thread is done (the swap
  // still completes). Waits without the clock.
  void StopAndWait();

 private:
  static void* ThreadProc(void* self);
  void Run();
  // Writes the owner's value of key into the copy; false when it cannot.
  bool CopyKey(IVDataStorageInterface* copy, const CVString& key);
  // Makes the copy hold exactly the store's keys with their values.
  void Reconcile(IVDataStorageInterface* copy);
  void Swap();
  void Finish();
  CVString File(const char* suffix) const;

  CVFavrite* m_pOwner = nullptr;
  CVString m_strFolder, m_strName, m_strMode;
  int m_nMemoryLimit = 0, m_nFileLimit = 0, m_nOption = 0;
  _zenmo_vi::CVThread m_thread;
  std::mutex m_flagsMu;  // guards the two flags
  std::condition_variable m_done;
  int m_bStop = 0;
  int m_bRunning = 0;
};

class CVFavrite : public IVFavriteInterface {
 public:
  CVFavrite();
  ~CVFavrite() override;

  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit, int fileLimit,
           int option) override;
  int Add(const CVString& key, const CVBundle& bundle) override;
  int SetMigrationKind(int kind) override;
  int Update(const CVString& key, const CVBundle& bundle) override;
  int RemoveAll() override;
  int Get(const CVString& key, CVBundle& out) override;
  int GetAllKeys(CVArray<CVString>& out) override;
  int ListKeys(CVArray<CVString>& out) override;
  int Exists(const CVString& key) override;
  int Remove(const CVString& key) override;
  int RemoveFiles() override;
  int GetFileSize() override;
  int GetLatestKeys(const CVString& prefix, CVArray<CVString>& out, int max) override;
  int GetLatestKeysUnordered(const CVString& prefix, CVArray<CVString>& out, int max) override;
  int Close() override;
  int Reopen() override;
  int Commit() override;

  // The stored JSON text of key (the rewriter compares copies with it).
  int GetText(const CVString& key, CVString& out);
  _zenmo_vi::CVMutex& Mutex() { return m_mutex; }
  bool IsRewriting() { return m_rewriter.IsRunning(); }

 private:
  // The write, counted by the test seam.
  int PutText(const CVString& key, const CVString& text);

  CVRefCount m_ref;
  IVDataStorageInterface* m_pStorage = nullptr;
  CFavMigration m_migrator;
  CFavStoreRewriter m_rewriter;
  _zenmo_vi::CVMutex m_mutex;
  int m_nMigrationKind = 0;
};

// Takes prefix-matching keys from the last to the first until max.
void TakeLatestKeys(const CVArray<CVString>& all, const CVString& prefix, CVArray<CVString>& out, int max);

}  // namespace _zenmo_framework
