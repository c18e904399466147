// The engine's key/value store: string keys, byte values, in one of two
// engines behind one interface: "file" (a memory cache with an optional pair
// of cache files) or "sqlite" (a table of a ".sdb" database, optionally with
// a memory cache in front). Keys of 32 units or more are stored under a
// 16-unit form of their MD5 digest. The store holds no lock of its own.
#pragma once
#include <cstdint>
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/storage/GridDataCache.h"
#include "mapkit/vi/com/util/VDatabase.h"

namespace _zenmo_framework {

extern const char* const kDataStorageFileLibName;      // "zenmo_base_datastorage_file_0"
extern const char* const kDataStorageFileInterface;    // "zenmo_base_datastorage_file_engine"
extern const char* const kDataStorageSqliteLibName;    // "zenmo_base_datastorage_sqlite_0"
extern const char* const kDataStorageSqliteInterface;  // "zenmo_base_datastorage_sqlite_engine"

class IVDataStorageInterface : public IVInterface {
 public:
  virtual int Open(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit,
                   int fileLimit, int option) = 0;
  // mode must be "fifo"; limits above 20480 fail, negative ones mean 20480
  // (option: 2147483647). Folder, name, file limit and option all set make
  // the store persistent. Table names hold only A-Z, a-z, 0-9 and "_".
  virtual int OpenTable(const CVString& folder, const CVString& name, const CVString& table, const CVString& mode,
                        int memoryLimit, int fileLimit, int option) = 0;
  virtual int Close() = 0;
  virtual int Reopen() = 0;
  virtual int PutInt(const CVString& key, int32_t value) = 0;
  virtual int PutUInt(const CVString& key, uint32_t value) = 0;
  virtual int PutInt64(const CVString& key, int64_t value) = 0;
  virtual int PutString(const CVString& key, const CVString& value) = 0;
  virtual int PutShort(const CVString& key, int16_t value) = 0;
  virtual int PutFloat(const CVString& key, float value) = 0;
  virtual int PutDouble(const CVString& key, double value) = 0;
  // A key held already keeps its value (use Update or Remove first).
  virtual int Put(const CVString& key, const void* data, int length) = 0;
  // Typed reads fail, leaving out untouched, when the value is shorter than
  // the type.
  virtual int GetInt(const CVString& key, int32_t* out) = 0;
  virtual int GetUInt(const CVString& key, uint32_t* out) = 0;
  virtual int GetString(const CVString& key, CVString& out) = 0;
  virtual int GetShort(const CVString& key, int16_t* out) = 0;
  virtual int GetInt64(const CVString& key, int64_t* out) = 0;
  virtual int GetFloat(const CVString& key, float* out) = 0;
  virtual int GetDouble(const CVString& key, double* out) = 0;
  // A new copy in *out (free with CVMem::Deallocate).
  virtual int Get(const CVString& key, void** out, int* length) = 0;
  virtual int GetAllKeys(CVArray<CVString>& out) = 0;
  virtual int Exists(const CVString& key) = 0;
  virtual int HasColumn(const CVString& column) = 0;
  virtual int Remove(const CVString& key) = 0;
  virtual int Clear() = 0;
  virtual int RemoveFiles() = 0;
  virtual int GetFileSize() = 0;
  virtual int GetCount() = 0;
  virtual int GetKeysAscending(CVArray<CVString>& out, int offset, int count) = 0;
  virtual int GetKeysDescending(CVArray<CVString>& out, int offset, int count) = 0;
  virtual int Commit() = 0;
  virtual int Update(const CVString& key, const void* data, int length) = 0;
};

class CVDataStorage : public IVDataStorageInterface {
 public:
  enum { kMaxLimit = 20480, kCommitAfter = 40 };
  CVDataStorage();
  ~CVDataStorage() override;

  // The create function of both libraries: the interface name picks the
  // engine.
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);
  // "file" or "sqlite"; 0 for anything else.
  int SetEngine(const CVString& kind);
  // Empty for an empty key; 32 units and more become 16 units of their MD5.
  static bool NormalizeKey(const CVString& key, CVString& out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Open(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit, int fileLimit,
           int option) override;
  int OpenTable(const CVString& folder, const CVString& name, const CVString& table, const CVString& mode,
                int memoryLimit, int fileLimit, int option) override;
  int Close() override;
  int Reopen() override;
  int PutInt(const CVString& key, int32_t value) override;
  int PutUInt(const CVString& key, uint32_t value) override;
  int PutInt64(const CVString& key, int64_t value) override;
  int PutString(const CVString& key, const CVString& value) override;
  int PutShort(const CVString& key, int16_t value) override;
  int PutFloat(const CVString& key, float value) override;
  int PutDouble(const CVString& key, double value) override;
  int Put(const CVString& key, const void* data, int length) override;
  int GetInt(const CVString& key, int32_t* out) override;
  int GetUInt(const CVString& key, uint32_t* out) override;
  int GetString(const CVString& key, CVString& out) override;
  int GetShort(const CVString& key, int16_t* out) override;
  int GetInt64(const CVString& key, int64_t* out) override;
  int GetFloat(const CVString& key, float* out) override;
  int GetDouble(const CVString& key, double* out) override;
  int Get(const CVString& key, void** out, int* length) override;
  int GetAllKeys(CVArray<CVString>& out) override;
  int Exists(const CVString& key) override;
  int HasColumn(const CVString& column) override;
  int Remove(const CVString& key) override;
  int Clear() override;
  int RemoveFiles() override;
  int GetFileSize() override;
  int GetCount() override;
  int GetKeysAscending(CVArray<CVString>& out, int offset, int count) override;
  int GetKeysDescending(CVArray<CVString>& out, int offset, int count) override;
  int Commit() override;
  int Update(const CVString& key, const void* data, int length) override;

  // The engine's parts (tests look at them).
  CGridDataCache* GridCache() const { return m_pGridCache; }
  CGridDataCache* MemoryCache() const { return m_pMemCache; }
  bool HasDatabase() const { return m_pDatabase != nullptr; }
  int PendingWrites() const { return m_nPending; }

 private:
  bool IsFile() const { return m_strEngine.Compare("file") == 0; }
  bool IsSqlite() const { return m_strEngine.Compare("sqlite") == 0; }
  template <class T>
  int GetTyped(const CVString& key, T* out);
  // Compiles sql, binds the key at keyIndex (0: none) and the blob at
  // blobIndex (0: none), and runs it as an update; 1 when done.
  int RunUpdate(const CVString& sql, const CVString* key, int keyIndex, const void* blob, int blobLength,
                int blobIndex);
  int RunScript(const char* sql);
  int CreateSchema();
  // Drops the table and its index, then commits; the DROP TABLE result.
  int DropTable();
  int KeysInOrder(CVArray<CVString>& out, int offset, int count, bool ascending);

  CVRefCount m_ref;
  CVString m_strDataPath;
  CGridDataCache* m_pGridCache = nullptr;
  CVString m_strTable;
  _zenmo_vi::CVDatabase* m_pDatabase = nullptr;
  CGridDataCache* m_pMemCache = nullptr;
  int m_nPending = 0;
  CVString m_strEngine;
  CVString m_strFolder, m_strName, m_strMode;
  int m_nMemoryLimit = 0;
  int m_nFileLimit = 0;
  unsigned m_nOption = 0;
};

// A new SQLite storage through the registry (its library registered first);
// null when it cannot be made.
IVDataStorageInterface* CreateSqliteStorage();

}  // namespace _zenmo_framework
