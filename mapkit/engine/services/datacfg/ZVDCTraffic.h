// The offline traffic cities (traffic/offlinetraffic.cfg under the vector
// data root), most recently used first, and the city of a traffic tile.
#pragma once

#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"

namespace _zenmo_framework {

struct CZVDCTrafficRecord {
  // 1 when every key was present with its type.
  int ReadJson(const _zenmo_vi::cJSON* obj);
  void WriteJson(std::string& out) const;
  bool Overlaps(const CVRect& rect) const;

  int m_nId = 0;
  CVString m_strName;
  int m_nLeft = 0;
  int m_nTop = 0;
  int m_nRight = 0;
  int m_nBottom = 0;
  int m_nFlag = 0;
  int m_nFv = 11;
  int m_nGv = 0;
  CVString m_strMd5;
};

class CZVDCTraffic {
 public:
  CZVDCTraffic() = default;
  virtual ~CZVDCTraffic();
  CZVDCTraffic(const CZVDCTraffic&) = delete;
  CZVDCTraffic& operator=(const CZVDCTraffic&) = delete;

  int Load(const CVString& vmpRoot);
  int Save();
  int Add(const CZVDCTrafficRecord& record);
  int SetFlag(int value, int id, int save);
  int SetMd5(const CVString& md5, int id, int save);
  int UpdateRecord(const CZVDCTrafficRecord& record);
  CZVDCTrafficRecord* FindById(int id);
  int GetFlag(int id);
  CVString GetMd5(int id);
  int Remove(int id);
  int RemoveAll();
  void Clear();
  int FindCityByTile(int level, int x, int y);

  CZVDCTrafficRecord* FindByName(const CVString& name);
  int SearchByName(const CVString& text, CVArray<CZVDCTrafficRecord>& out) const;
  int QueryInRect(const CVRect& rect, CVArray<CZVDCTrafficRecord*>& out);

  const CVString& GetFolder() const { return m_strFolder; }
  CVArray<CZVDCTrafficRecord>& GetRecords() { return m_arrRecords; }

 private:
  CVString m_strFolder;
  CVArray<CZVDCTrafficRecord> m_arrRecords;
};

}  // namespace _zenmo_framework
