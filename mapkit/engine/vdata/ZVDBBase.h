// Root of the vector data model, and the small name list model.
#pragma once

#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

class CZVDBBase {
 public:
  CZVDBBase() = default;
  // Copies carry nothing of the root.
  CZVDBBase(const CZVDBBase&) {}
  CZVDBBase& operator=(const CZVDBBase&) { return *this; }
  virtual ~CZVDBBase() = default;
};

class CZVDBMap : public CZVDBBase {
 public:
  CZVDBMap() { m_arrNames.RemoveAll(); }
  ~CZVDBMap() override { m_arrNames.RemoveAll(); }
  void Clear() { m_arrNames.RemoveAll(); }

  _zenmo_vi::CVArray<_zenmo_vi::CVString> m_arrNames;
};

}  // namespace _zenmo_framework
