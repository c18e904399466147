// The tile model: object sets, layers, entities (one tile) and entity sets
// (the tiles of one query), with the binary and protobuf tile readers, the
// level filter and the label order.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/vdata/ZVDBGeoObj.h"
#include "mapkit/engine/vdata/ZVDBID.h"
#include "mapkit/engine/vdata/ZVDBMessageReader.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

constexpr uint32_t kDrawTypeMask = 0x5390;
constexpr uint32_t kLabelTypeMask = 0x2468;
constexpr int kBinaryLayerHeadSize = 3;

// The layer types both tile readers accept.
bool IsTileLayerType(int type);

// One block of objects of one class, made at once.
class CZVDBGeoObjBlock {
 public:
  virtual ~CZVDBGeoObjBlock() = default;
  virtual int Count() const = 0;
  virtual CZVDBGeoObj* At(int index) = 0;
};

// What reading a binary tile would build (its model with the lines its road
// labels copy and its image pixels), counted from the bytes.
DecodeTally MeasureBinaryTileModel(const unsigned char* data, unsigned size);

// A block of n objects of the class of a type code; null for other codes.
CZVDBGeoObjBlock* NewGeoObjBlock(int type, int n);

using CZVDBGeoObjPtrArray = _zenmo_vi::CVArray<CZVDBGeoObj*>;

class CZVDBGeoObjSet : public CZVDBBase {
 public:
  CZVDBGeoObjSet();
  CZVDBGeoObjSet(const CZVDBGeoObjSet& o);
  CZVDBGeoObjSet& operator=(const CZVDBGeoObjSet& o);
  ~CZVDBGeoObjSet() override;

  int Init(int type);
  int SetStyleID(int id) { m_nStyleID = id; return 1; }
  int GetType() const { return m_nType; }
  int GetStyleID() const { return m_nStyleID; }
  CZVDBGeoObjPtrArray& GetData() { return m_arrObjs; }
  const CZVDBGeoObjPtrArray& GetData() const { return m_arrObjs; }
  void Release();

  int AddObject(const CZVDBGeoObj* obj);
  int AttachObject(CZVDBGeoObj* obj);
  unsigned Read(const unsigned char* data, unsigned length, unsigned version);
  int ReadMessage(CZVDBMessageReader& reader);
  int FilterAndSimplify(unsigned mask, int tolerance, CVBuffer* scratch);
  int SortLabels();

  int32_t m_nType;
  int32_t m_nStyleID;
  CZVDBGeoObjPtrArray m_arrObjs;
  CZVDBGeoObjBlock* m_pBlock;
  CZVDBGeoObjPtrArray m_arrAdded;
};

using CZVDBGeoObjSetPtrArray = _zenmo_vi::CVArray<CZVDBGeoObjSet*>;

class CZVDBGeoLayer : public CZVDBBase {
 public:
  CZVDBGeoLayer();
  CZVDBGeoLayer(const CZVDBGeoLayer& o);
  CZVDBGeoLayer& operator=(const CZVDBGeoLayer& o);
  ~CZVDBGeoLayer() override;

  void Release();
  int Read(const unsigned char* head, unsigned length);
  int ReadMessage(CZVDBMessageReader& reader);
  int AddObject(int type, int styleID, const CZVDBGeoObj* obj);
  int AttachObject(int type, int styleID, CZVDBGeoObj* obj);
  int AddObjSet(const CZVDBGeoObjSet& set);
  int MergeObjSet(const CZVDBGeoObjSet& set);
  int GetData(CZVDBGeoObjSet*** out);
  int GetType() const { return m_nType; }
  int FilterAndSimplify(unsigned mask, int tolerance, CVBuffer* scratch);
  int SortLabels();

  int32_t m_nType;
  int32_t m_nDeclaredCount;
  CZVDBGeoObjSetPtrArray m_arrSets;
  uint32_t m_nValueA;
  uint64_t m_nValueB;
  CZVDBGeoObjSet* m_pSetBlock;
  CZVDBGeoObjSetPtrArray m_arrAdded;
  _zenmo_vi::CVMutex m_lock;

 private:
  CZVDBGeoObjSet* FindOrCreate(int type, int styleID);
  int MakeSets(int count);
};

using CZVDBGeoLayerPtrArray = _zenmo_vi::CVArray<CZVDBGeoLayer*>;

class CZVDBEntiy : public CZVDBBase {
 public:
  CZVDBEntiy();
  CZVDBEntiy(const CZVDBEntiy& o);
  CZVDBEntiy& operator=(const CZVDBEntiy& o);
  ~CZVDBEntiy() override;

  void Release();
  int SetID(const CZVDBID& id) { m_id = id; return 1; }
  const CZVDBID& GetID() const { return m_id; }
  // Size, or 0. A tile whose model would take more than budget bytes is
  // refused before any of it is made.
  unsigned Read(const unsigned char* data, unsigned size, unsigned version, int64_t budget = kRecordDecodeBudget);
  unsigned ReadMessage(CZVDBMessageReader& reader, const unsigned char* data, unsigned size, unsigned version,
                       int64_t budget = kRecordDecodeBudget);
  int AddLayer(const CZVDBGeoLayer& layer);
  int InsertLayer(const CZVDBGeoLayer& layer);
  CZVDBGeoLayerPtrArray& GetLayers() { return m_arrLayers; }
  int GetLayerCount() const { return m_arrLayers.GetSize(); }
  int GetDrawLayers(CZVDBGeoLayerPtrArray& out) const;
  int GetLineLayers(CZVDBGeoLayerPtrArray& out) const;
  int GetLabelLayers(CZVDBGeoLayerPtrArray& out) const;
  int GetLayer(int type, CZVDBGeoLayer** out) const;
  int GetLayerObjSets(int type, CZVDBGeoObjSet*** out) const;
  int FilterAndSimplify(CVBuffer* scratch);
  int SortLabels();

  int32_t m_nStatus;
  int32_t m_nSecond;
  CZVDBID m_id;
  CZVDBGeoLayerPtrArray m_arrLayers;
  CZVDBGeoLayer* m_pLayerBlock;
  CZVDBGeoLayerPtrArray m_arrAdded;

 private:
  int MakeLayers(int count);
  int LayersMatching(uint32_t mask, CZVDBGeoLayerPtrArray& out) const;
};

using CZVDBEntiyPtrArray = _zenmo_vi::CVArray<CZVDBEntiy*>;

class CZVDBEntiySet {
 public:
  CZVDBEntiySet();
  CZVDBEntiySet(const CZVDBEntiySet& o);
  CZVDBEntiySet& operator=(const CZVDBEntiySet& o);
  virtual ~CZVDBEntiySet();

  void Release();
  int SetLevel(uint16_t level) { m_nLevel = level; return 1; }
  uint16_t GetLevel() const { return m_nLevel; }
  const CVRect& GetBound() const { return m_rectBound; }
  bool HasBound() const { return !m_rectBound.IsRectEmpty(); }
  int UnionBound(const CVRect& rect);
  int AddEntity(CZVDBEntiy* entity);
  int AddEntityCopy(const CZVDBEntiy& entity);
  int AddOwnedEntity(CZVDBEntiy* entity);
  int InsertOwnedEntity(int index, CZVDBEntiy* entity);
  CZVDBEntiyPtrArray& GetData() { return m_arrEntities; }

  uint16_t m_nLevel;
  CVRect m_rectBound;
  CZVDBEntiyPtrArray m_arrEntities;
  CZVDBEntiy* m_pBlock;
  CZVDBEntiyPtrArray m_arrOwned;
};

}  // namespace _zenmo_framework
