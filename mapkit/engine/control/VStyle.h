// The style engine: style records by style id, level, kind and style row
// from the vector style files, the JSON style tables and images of the
// resource pack. Readers share the published style set without a lock; a
// reload builds a whole new set and publishes it once its readers let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mapkit/engine/control/CustomStyle.h"
#include "mapkit/engine/control/ResPack.h"
#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

constexpr int kStyleRowCount = 21;
// Rows whose records an overlay style mode takes first.
int StyleModeOverlayRow(int styleMode);
// The style mode an image record of a row carries (0 for most rows).
int StyleRowImageMode(int row);
// The file name of a row, null outside 0..20.
const char* StyleRowFileName(int row);

// One row of a set: the level maps, the id lists and the records.
struct StyleRow {
  // Keyed by ids of a downloaded pack: hashed with the process's seed.
  std::vector<std::unordered_map<uint32_t, int, _zenmo_vi::VSeededHash>> levels;  // style id -> id list
  std::vector<std::vector<uint32_t>> idLists;
  std::vector<uint32_t> idListKeys;  // the style id of each id list, file order
  std::unordered_map<int32_t, tagStyleBase*, _zenmo_vi::VSeededHash> records;
  std::vector<std::unique_ptr<tagStyleImage>> images;
  std::vector<std::unique_ptr<tagVectorLineStyle>> lines;
  std::vector<std::unique_ptr<tagVectorSurfaceStyle>> surfaces;
  std::vector<std::unique_ptr<tagVectorBuildingStyle>> buildings;
  std::vector<std::unique_ptr<tagVectorTextStyle>> texts;
  tagStyleColor background;
  std::atomic<int> loaded{0};
  // Set once the set's custom style was written into the records.
  std::atomic<int> customApplied{0};

  void Clear();
};

// Everything one reload produces.
class StyleSet {
 public:
  StyleSet();
  ~StyleSet() = default;
  StyleSet(const StyleSet&) = delete;
  StyleSet& operator=(const StyleSet&) = delete;

  // Loads the row file from the style folder; true when it loaded.
  bool LoadRow(int row);
  // Reads the four JSON tables from the pack; false at the first failure.
  bool LoadTables();
  void ClearTables();
  void ClearRows();

  std::atomic<int> rowCount{0};
  StyleRow rows[kStyleRowCount];
  std::vector<tagPointStyle> points;
  std::vector<tagLineStyle> lineTable;
  std::vector<tagSurfaceStyle> surfaceTable;
  std::vector<tagTextStyle> textTable;
  std::unordered_map<int32_t, std::unique_ptr<tagStyleImage>, _zenmo_vi::VSeededHash> imageMap;
  _zenmo_vi::CVMutex setLock;
  CVString packFolder;
  CResPack pack;
  int ndpi = 0;
  int second = 0;
  float scale = 1.0f;
  CVString styleFolder;
  // Replaced and read under setLock only.
  std::unique_ptr<CustomStyle> custom;
  std::atomic<int> customResult{0};
  // Test seam: records written with custom colours.
  std::atomic<int> customWrites{0};

 private:
  bool ReadPackEntry(const char* name, std::string& out);
};

// Two slots through which sets are published to readers without a lock.
class StyleSetSlots {
 public:
  StyleSetSlots() = default;
  ~StyleSetSlots();
  // The current set with one use counted, and its slot; null when none.
  StyleSet* Acquire(int* slot);
  void Release(int slot);
  // False while the next write slot is still occupied. Otherwise the set is
  // current; the previous one is taken out of its slot first, then its
  // readers are waited for, and it is handed back in *old.
  bool Publish(StyleSet* set, StyleSet** old);

 private:
  std::atomic<int> m_next{0};
  std::atomic<int> m_current{-1};
  std::atomic<StyleSet*> m_sets[2] = {nullptr, nullptr};
  std::atomic<int> m_uses[2] = {0, 0};
};

class CVStyle;

// Holds the engine's current set for the calling thread: the engine's calls
// on this thread use it, and a commit waits for it as for any reader.
class CStyleHold {
 public:
  explicit CStyleHold(IVStyleInterface* engine);
  ~CStyleHold();
  CStyleHold(const CStyleHold&) = delete;
  CStyleHold& operator=(const CStyleHold&) = delete;

 private:
  CVStyle* m_pEngine;
  bool m_bHeld = false;
};

class CVStyle : public IVStyleInterface, public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  CVStyle();

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  void SetInstanceType(int type) override { m_nInstanceType.store(type); }
  void SetStylePath(const CVString& folder, int ndpi, int second, float scale) override;
  int LoadResPack(const CVString& folder) override;
  void SetCustomStylePath(const CVString& path) override;
  int LoadCustomStyle(const CVString& folder, const CVString& path) override;
  int ReloadStyles(int withCustom) override;
  int ResetStyles(const CVString& folder, int ndpi, int second, float scale) override;
  int CommitReload() override;
  void ClearVectorStyles() override;
  tagStyleBase* GetStyle(uint32_t styleId, int level, int kind, int row, int styleMode) override;
  tagStyleColor GetBackgroundColor(int row) override;
  bool GetEmptyHeatMapImage(uint8_t** bytes, int* length) override;
  bool GetEmptySatelliteImage(uint8_t** bytes, int* length) override;
  void GetPowerOfTwoSize(int width, int height, int* outWidth, int* outHeight) override;
  int LoadStyleImage(tagStyleImage* record, int styleMode) override;
  int LoadResourceBytes(tagStyleImage* record) override;
  int LoadResourceBitmap(tagStyleImage* record) override;
  int LoadStyleTables() override;
  void ClearStyleTables() override;
  tagStyleImage* GetPointImage(int n) override;
  tagLineStyle* GetLineStyle(int styleId) override;
  tagSurfaceStyle* GetSurfaceStyle(int styleId) override;
  tagTextStyle* GetTextStyle(int styleId) override;
  int EnsureLoaded() override;
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override;

  // Merges the instance type's update pack in the set's pack folder.
  int MergeResPack(int instanceType);
  int GetInstanceType() const { return m_nInstanceType.load(); }
  int IsBusy() const { return m_nBusy.load(); }
  bool HasPendingSet();
  // The pack file name of an instance type ("ResPack.rs", ...).
  static const char* PackName(int instanceType);
  // Writes the custom colours of the record's style id into it (set lock
  // held); 1 when something was written.
  static int ApplyCustomStyle(StyleSet* set, tagStyleBase* record, int kind, uint32_t styleId) {
    return ApplyCustomStyle(set, record, kind, styleId, CustomMapStyleFlag().load() != 0);
  }
  static int ApplyCustomStyle(StyleSet* set, tagStyleBase* record, int kind, uint32_t styleId, bool switchRead);
  // Test seam: custom colour writes into the current set's records.
  int CustomWriteCount();
  // Test seam: runs on a reload's thread (ReloadStyles or the style thread)
  // once the busy flag is set, before the new set is built.
  void SetReloadPauseHook(std::function<void()> hook);

 protected:
  ~CVStyle() override;

 private:
  friend class CStyleHold;
  friend void* StyleThreadProc(void*);

  // The set for one call: the thread's held set, or one acquired now.
  class SetUse {
   public:
    explicit SetUse(CVStyle* engine);
    ~SetUse();
    StyleSet* get() const { return m_pSet; }

   private:
    CVStyle* m_pEngine;
    StyleSet* m_pSet = nullptr;
    int m_nSlot = -1;
    bool m_bHeld = false;
  };

  // A new set with its pack (the merged one preferred) and tables, rows
  // empty and the engine's values copied; null on failure.
  StyleSet* BuildSet();
  // Loads the row if needed and writes the custom style into it once;
  // false when it is not loaded.
  bool EnsureRow(StyleSet* set, int row);
  // With the set's lock held: the row's records and, for row 0, the
  // background take the custom colours, unless done or switched off.
  static void ApplyCustomRow(StyleSet* set, int row);
  // Loads a custom style into the set and applies it to its loaded rows.
  static int InstallCustomStyle(StyleSet* set, const CVString& folder, const CVString& path);
  tagStyleBase* LookupRow(StyleSet* set, int row, uint32_t styleId, int level, int kind, bool byDefault,
                          bool* stop);
  bool ReadEntryBytes(StyleSet* set, const CVString& name, uint8_t** bytes, int* length);
  void RunStyleThread();

  StyleSetSlots m_slots;
  StyleSet* m_pPending = nullptr;
  int m_nDpi = 0;
  int m_nSecond = 0;
  float m_fScale = 1.0f;
  CVString m_strStyleFolder;
  CVString m_strCustomPath;
  _zenmo_vi::CVThread m_styleThread;
  std::atomic<int> m_nBusy{0};
  _zenmo_vi::CVMutex m_mainLock;
  std::atomic<int> m_nRefCount{0};
  std::atomic<int> m_nInstanceType{0};
  std::atomic<int> m_nLoaded{0};
  _zenmo_vi::CVMutex m_loadLock;

  // The style thread runs at most once; destruction waits for its end.
  std::mutex m_threadMu;
  std::condition_variable m_threadCv;
  bool m_bThreadRunning = false;
  std::function<void()> m_reloadPause;  // guarded by m_threadMu
  void PauseForTest();
};

}  // namespace _zenmo_framework
