/*
 * Keeps favourites as bundle text under string keys in an SQLite store, guarded by the owner's
 * lock. Opening first settles a half-finished file swap, then moves in old favourites of the
 * chosen kind. When keys cannot be listed in order and the table has no "id" column, the listing
 * calls start a background rewrite: a thread copies the entries into a second store, brings it
 * level under the owner's lock and swaps the files. Until then callers get keys in the storage's
 * own order. The owner must outlive the thread, so its destructor waits before releasing the
 * storage.
 */
#include "mapkit/app/map/utils/VFavrite.h"

#include <new>
#include <set>
#include <string>

#include "mapkit/app/map/utils/FavFaults.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMutexGuard;

const char* const kFavriteLibName = "zenmo_map_favrite_0";
const char* const kFavriteInterface = "zenmo_map_favrite_engine";

namespace {

// Null when the storage cannot be created; otherwise the caller holds a reference and must Release
// it.
IVDataStorageInterface* NewSqliteStorage() {
  CVComRegistry::Register(CVString(kDataStorageSqliteLibName), &CVDataStorage::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kDataStorageSqliteLibName), CVString(kDataStorageSqliteInterface),
                                    &out) != VI_S_OK) {
    return nullptr;
  }
  return static_cast<IVDataStorageInterface*>(out);
}

bool BeginsWith(const CVString& text, const CVString& prefix) {
  if (prefix.GetLength() > text.GetLength()) return false;
  for (int i = 0; i < prefix.GetLength(); ++i)
    if (text.GetAt(i) != prefix.GetAt(i)) return false;
  return true;
}

}  // namespace

// Walks from the end, so the last key comes out first: {a1, b1, a2, a3} with prefix "a" and max 2
// gives a3, a2. Keys already in out count towards max.
void TakeLatestKeys(const CVArray<CVString>& all, const CVString& prefix, CVArray<CVString>& out, int max) {
  for (int i = all.GetSize() - 1; i >= 0 && out.GetSize() < max; --i)
    if (prefix.IsEmpty() || BeginsWith(all[i], prefix)) out.Add(all[i]);
}

// ---- CFavStoreRewriter ----

CFavStoreRewriter::CFavStoreRewriter() = default;

// Does not wait for the thread here; StopAndWait has to come first, as in the owner's destructor.
CFavStoreRewriter::~CFavStoreRewriter() {
  std::lock_guard<std::mutex> g(m_flagsMu);
  m_bStop = m_bRunning = 0;
}

void CFavStoreRewriter::Configure(CVFavrite* owner, const CVString& folder, const CVString& name,
                                  const CVString& mode, int memoryLimit, int fileLimit, int option) {
  m_pOwner = owner;
  m_strFolder = folder;
  m_strName = name;
  m_strMode = mode;
  m_nMemoryLimit = memoryLimit;
  m_nFileLimit = fileLimit;
  m_nOption = option;
}

// Joins the parts with nothing between, so the folder must end in its own separator: "/d/" and
// "fav" with "_bak.sdb" give "/d/fav_bak.sdb".
CVString CFavStoreRewriter::File(const char* suffix) const { return m_strFolder + m_strName + suffix; }

// Settles a swap that stopped part way. With both files there, the copy already stands under the
// store's name and the backup goes; with the backup alone, it is the store and gets its name back.
// Has to run before the store is opened.
void CFavStoreRewriter::SettleBackup() {
  const CVString bak = File("_bak.sdb");
  if (!CVFile::IsFileExist(bak)) return;
  if (CVFile::IsFileExist(File(".sdb"))) {
    fav_io::Remove(bak);
  } else {
    fav_io::Rename(bak, File(".sdb"));
  }
}

void CFavStoreRewriter::Start() {
  if (m_strFolder.IsEmpty() || m_strName.IsEmpty() || m_pOwner == nullptr) return;
  {
    std::lock_guard<std::mutex> g(m_flagsMu);
    if (m_bRunning) return;
    // One thread per rewriter: once it has run, no other starts.
    if (m_thread.GetHandle() != nullptr) return;
    // Set before the thread exists: a quick run could otherwise Finish first and have its zero
    // overwritten, leaving StopAndWait waiting for good.
    m_bRunning = 1;
    m_bStop = 0;
  }
  if (!m_thread.CreateThread(&CFavStoreRewriter::ThreadProc, this)) {
    std::lock_guard<std::mutex> g(m_flagsMu);
    m_bRunning = 0;
  }
}

bool CFavStoreRewriter::IsRunning() {
  std::lock_guard<std::mutex> g(m_flagsMu);
  return m_bRunning != 0;
}

// Ends the copying early but does not abandon the rewrite: the flag is read between passes, and
// the final pass and swap still run before the wait returns.
void CFavStoreRewriter::StopAndWait() {
  std::unique_lock<std::mutex> g(m_flagsMu);
  if (!m_bRunning || m_thread.GetHandle() == nullptr) return;
  m_bStop = 1;
  m_done.wait(g, [this] { return m_bRunning == 0; });
}

void* CFavStoreRewriter::ThreadProc(void* self) {
  static_cast<CFavStoreRewriter*>(self)->Run();
  return nullptr;
}

void CFavStoreRewriter::Finish() {
  // The last touch of this object by the thread: the waiter may destroy it
  // as soon as the lock is let go.
  std::lock_guard<std::mutex> g(m_flagsMu);
  m_bStop = 0;
  m_bRunning = 0;
  m_done.notify_all();
}

// False also when the key has left the store since it was listed. Equal text costs no write, which
// keeps the final pass short.
bool CFavStoreRewriter::CopyKey(IVDataStorageInterface* copy, const CVString& key) {
  CVString text;
  if (!m_pOwner->GetText(key, text)) return false;
  CVString held;
  const bool exists = copy->GetString(key, held) != 0;
  if (exists && held.Compare(text) == 0) return true;
  if (!fav_io::WriteAllowed()) return false;
  // The length is passed in bytes, two for each UTF-16 unit: 5 units give 10.
  if (exists) return copy->Update(key, text.GetString(), text.GetLength() * 2) != 0;
  return copy->PutString(key, text) != 0;
}

// Catches what the counting passes miss: changed texts and removed keys. With a, b in the store
// and a, c in the copy, b is put and c removed. The caller holds the owner's lock so nothing
// changes meanwhile.
void CFavStoreRewriter::Reconcile(IVDataStorageInterface* copy) {
  CVArray<CVString> keys;
  m_pOwner->ListKeys(keys);
  std::set<std::u16string> stored;
  for (int i = 0; i < keys.GetSize(); ++i) {
    stored.insert(std::u16string(reinterpret_cast<const char16_t*>(keys[i].GetString()),
                                 static_cast<size_t>(keys[i].GetLength())));
    CopyKey(copy, keys[i]);
  }
  CVArray<CVString> held;
  copy->GetAllKeys(held);
  for (int i = 0; i < held.GetSize(); ++i) {
    const std::u16string k(reinterpret_cast<const char16_t*>(held[i].GetString()),
                           static_cast<size_t>(held[i].GetLength()));
    if (stored.count(k) == 0) copy->Remove(held[i]);
  }
}

void CFavStoreRewriter::Run() {
  IVDataStorageInterface* copy = NewSqliteStorage();
  if (copy == nullptr) {
    Finish();
    return;
  }
  const CVString fresh = File("_new.sdb");
  // A copy left by a stopped run would bring its old entries into this one.
  if (CVFile::IsFileExist(fresh)) fav_io::Remove(fresh);
  if (!copy->OpenTable(m_strFolder, m_strName + "_new", m_strName, m_strMode, m_nMemoryLimit, m_nFileLimit,
                       m_nOption)) {
    copy->Release();
    Finish();
    return;
  }
  int copied = 0;
  for (int pass = 1;; ++pass) {
    CVArray<CVString> keys;
    m_pOwner->ListKeys(keys);
    // Only the count is compared: 100 keys are copied, then 3 added ones at 100 to 102, and a pass
    // that still sees 103 ends the loop. These passes let other callers use the store between
    // reads.
    if (keys.GetSize() == copied) break;
    for (int i = copied; i < keys.GetSize(); ++i) CopyKey(copy, keys[i]);
    fav_io::PassHook(pass);
    {
      std::lock_guard<std::mutex> g(m_flagsMu);
      if (m_bStop) break;
    }
    copied = keys.GetSize();
  }
  {
    // The final pass: the copy is brought level with the store, then the
    // files are swapped, all under the owner's lock.
    CVMutexGuard g(m_pOwner->Mutex());
    Reconcile(copy);
    // Closed before Swap renames the file it is written to.
    copy->Close();
    Swap();
  }
  copy->Release();
  Finish();
}

// Needs the owner's lock held throughout, since the store is closed while the files change names.
void CFavStoreRewriter::Swap() {
  const CVString store = File(".sdb"), bak = File("_bak.sdb"), fresh = File("_new.sdb");
  m_pOwner->Close();
  // Each step is checked; the store under its own name is never given up
  // before the copy stands there, and the owner reopens in every case.
  if (!fav_io::Rename(store, bak)) {
    fav_io::Remove(fresh);
    m_pOwner->Reopen();
    return;
  }
  // Leaves the backup without a store file, the state in which SettleBackup names the backup back.
  if (fav_io::StopAfterSwapStep(1)) return;
  if (!fav_io::Rename(fresh, store)) {
    fav_io::Rename(bak, store);
    fav_io::Remove(fresh);
    m_pOwner->Reopen();
    return;
  }
  if (fav_io::StopAfterSwapStep(2)) return;
  fav_io::Remove(bak);
  if (fav_io::StopAfterSwapStep(3)) return;
  m_pOwner->Reopen();
}

// ---- CVFavrite ----

CVFavrite::CVFavrite() {
  m_mutex.Create();
  m_pStorage = NewSqliteStorage();
}

CVFavrite::~CVFavrite() {
  // Waits without holding m_mutex: the thread's final pass takes that lock, so waiting under it
  // would deadlock.
  m_rewriter.StopAndWait();
  {
    CVMutexGuard g(m_mutex);
    if (m_pStorage) m_pStorage->Release();
    m_pStorage = nullptr;
  }
}

VRESULT CVFavrite::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CVFavrite>(kFavriteInterface, interfaceName, out);
}

VRESULT CVFavrite::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kFavriteInterface, name, out);
}

int CVFavrite::AddRef() { return m_ref.AddRef(); }

int CVFavrite::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

// Holds the lock while the migrator, given this object as owner, does its work. The migration's
// result does not change the return value: 1 means the store is open.
int CVFavrite::Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit,
                    int fileLimit, int option) {
  if (folder.IsEmpty()) return 0;
  CVMutexGuard g(m_mutex);
  if (!m_pStorage) return 0;
  m_rewriter.Configure(this, folder, name, mode, memoryLimit, fileLimit, option);
  m_rewriter.SettleBackup();
  if (!m_pStorage->Open(folder, name, mode, memoryLimit, fileLimit, option)) return 0;
  m_migrator.SetOwner(this);
  if (m_nMigrationKind == 2) {
    // Goes first, so that the cache is in the second layout when the routes are moved.
    m_migrator.UpgradeRouteCache(folder);
    m_migrator.MigrateRoutes(folder);
  } else if (m_nMigrationKind == 1) {
    m_migrator.MigratePoi(folder);
  }
  return 1;
}

// Takes no lock and checks no storage; the caller does both, as Add does.
int CVFavrite::PutText(const CVString& key, const CVString& text) {
  if (!fav_io::WriteAllowed()) return 0;
  return m_pStorage->PutString(key, text);
}

int CVFavrite::Add(const CVString& key, const CVBundle& bundle) {
  CVMutexGuard g(m_mutex);
  if (!m_pStorage) return 0;
  CVString text;
  bundle.SerializeToString(text);
  return PutText(key, text) ? 1 : 0;
}

// Read by Init alone, so it has to be set before: 2 moves routes, 1 moves points, other values
// move nothing.
int CVFavrite::SetMigrationKind(int kind) {
  m_nMigrationKind = kind;
  return 1;
}

// Gives 0 for a missing key instead of adding it. Add locks m_mutex again under this guard, so the
// lock must be re-entrant.
int CVFavrite::Update(const CVString& key, const CVBundle& bundle) {
  CVMutexGuard g(m_mutex);
  if (!m_pStorage || !m_pStorage->Exists(key)) return 0;
  CVString old;
  const bool hadText = m_pStorage->GetString(key, old) != 0;
  if (!m_pStorage->Remove(key)) return 0;
  // Add may be refused by WriteAllowed; the put that restores the old text goes to the storage
  // directly, past that check.
  if (Add(key, bundle)) return 1;
  // A refused add must not lose the favourite: its old value goes back.
  if (hadText) m_pStorage->PutString(key, old);
  return 0;
}

int CVFavrite::RemoveAll() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Clear() : 0;
}

int CVFavrite::GetText(const CVString& key, CVString& out) {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->GetString(key, out) : 0;
}

// 0 for a missing key as well as for text that does not parse as a bundle.
int CVFavrite::Get(const CVString& key, CVBundle& out) {
  CVString text;
  if (!GetText(key, text)) return 0;
  return out.InitWithString(text) ? 1 : 0;
}

int CVFavrite::GetAllKeys(CVArray<CVString>& out) {
  {
    CVMutexGuard g(m_mutex);
    if (!m_pStorage) return 0;
    const int count = m_pStorage->GetCount();
    if (count <= 0) return 0;
    if (m_pStorage->GetKeysAscending(out, 0, count) > 0) return 1;
    // With the column there, a failed ordered listing is reported as 0; a rewrite is started only
    // for a table without it.
    if (m_pStorage->HasColumn("id")) return 0;
  }
  m_rewriter.Start();
  out.RemoveAll();
  return ListKeys(out);
}

int CVFavrite::ListKeys(CVArray<CVString>& out) {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->GetAllKeys(out) : 0;
}

int CVFavrite::Exists(const CVString& key) {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Exists(key) : 0;
}

int CVFavrite::Remove(const CVString& key) {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Remove(key) : 0;
}

int CVFavrite::RemoveFiles() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->RemoveFiles() : 0;
}

int CVFavrite::GetFileSize() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->GetFileSize() : 0;
}

// Returns the number of keys given, latest first, or 0 for an empty store or a max below 1.
int CVFavrite::GetLatestKeys(const CVString& prefix, CVArray<CVString>& out, int max) {
  if (max < 1 || !m_pStorage) return 0;
  out.RemoveAll();
  CVArray<CVString> all;
  {
    CVMutexGuard g(m_mutex);
    const int count = m_pStorage->GetCount();
    if (count < 1) return 0;
    if (m_pStorage->GetKeysAscending(all, 0, count) <= 0) {
      if (m_pStorage->HasColumn("id")) return 0;
      all.RemoveAll();
    }
  }
  if (all.GetSize() == 0) {
    m_rewriter.Start();
    return GetLatestKeysUnordered(prefix, out, max);
  }
  TakeLatestKeys(all, prefix, out, max);
  return out.GetSize();
}

// Takes from the end of the storage's own listing, so "latest" holds only as far as that order
// follows the adds.
int CVFavrite::GetLatestKeysUnordered(const CVString& prefix, CVArray<CVString>& out, int max) {
  if (max < 1 || !m_pStorage) return 0;
  out.RemoveAll();
  CVArray<CVString> all;
  {
    CVMutexGuard g(m_mutex);
    if (!m_pStorage->GetAllKeys(all)) return 0;
  }
  TakeLatestKeys(all, prefix, out, max);
  return out.GetSize();
}

int CVFavrite::Close() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Close() : 0;
}

int CVFavrite::Reopen() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Reopen() : 0;
}

int CVFavrite::Commit() {
  CVMutexGuard g(m_mutex);
  return m_pStorage ? m_pStorage->Commit() : 0;
}

}  // namespace _zenmo_framework
