// Stand-ins of the grid draw objects' tests and benchmark: a style engine
// that answers GetStyle from a table, a layer that owns the texture and
// vertex-buffer caches, and tiles read from the peer's binary writer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace grid_draw_support {

using namespace _zenmo_framework;

// GetStyle answers (id, kind) from the table for every level and mode and
// records the arguments; LoadStyleImage gives the named images.
class TableStyle : public IVStyleInterface {
 public:
  struct Call {
    uint32_t id;
    int level, kind, row, mode;
  };

  template <class R>
  R* Add(uint32_t id, int kind) {
    // shared_ptr keeps the record's own deleter.
    auto r = std::make_shared<R>();
    R* raw = r.get();
    raw->nKind = kind;
    records_[{id, kind}] = r;
    return raw;
  }
  tagVectorLineStyle* Line(uint32_t id) { return Add<tagVectorLineStyle>(id, kStyleLine); }
  tagVectorSurfaceStyle* Surface(uint32_t id) { return Add<tagVectorSurfaceStyle>(id, kStyleSurface); }
  tagVectorBuildingStyle* Building(uint32_t id) { return Add<tagVectorBuildingStyle>(id, kStyleBuilding); }
  tagStyleImage* Arrow(uint32_t id, const char* name) {
    auto* r = Add<tagStyleImage>(id, kStyleArrowImage);
    r->strName = name;
    return r;
  }
  void Image(const std::string& name, int width, int height) { images_[name] = {width, height}; }

  std::vector<Call> calls;

  VRESULT QueryInterface(const CVString&, IVInterface**) override { return VI_E_NOTIMPL; }
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  void SetInstanceType(int) override {}
  void SetStylePath(const CVString&, int, int, float) override {}
  int LoadResPack(const CVString&) override { return 0; }
  void SetCustomStylePath(const CVString&) override {}
  int LoadCustomStyle(const CVString&, const CVString&) override { return 0; }
  int ReloadStyles(int) override { return 0; }
  int ResetStyles(const CVString&, int, int, float) override { return 0; }
  int CommitReload() override { return 0; }
  void ClearVectorStyles() override {}
  tagStyleBase* GetStyle(uint32_t id, int level, int kind, int row, int mode) override {
    calls.push_back({id, level, kind, row, mode});
    auto it = records_.find({id, kind});
    return it == records_.end() ? nullptr : it->second.get();
  }
  tagStyleColor GetBackgroundColor(int) override { return {}; }
  bool GetEmptyHeatMapImage(uint8_t**, int*) override { return false; }
  bool GetEmptySatelliteImage(uint8_t**, int*) override { return false; }
  void GetPowerOfTwoSize(int w, int h, int* ow, int* oh) override {
    *ow = w;
    *oh = h;
  }
  int LoadStyleImage(tagStyleImage* record, int) override {
    auto it = images_.find(Utf8(record->strName));
    if (it == images_.end()) return 0;
    const int bytes = it->second.first * it->second.second * 4;
    auto* px = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(bytes > 0 ? bytes : 1, __FILE__, __LINE__));
    for (int i = 0; i < bytes; ++i) px[i] = 0xFF;
    _zenmo_vi::CVMem::Deallocate(record->bits.pBits);
    record->bits.pBits = px;
    record->bits.nWidth = record->bits.nTexWidth = it->second.first;
    record->bits.nHeight = record->bits.nTexHeight = it->second.second;
    record->bits.nBitsPerPixel = 32;
    return 1;
  }
  int LoadResourceBytes(tagStyleImage*) override { return 0; }
  int LoadResourceBitmap(tagStyleImage*) override { return 0; }
  int LoadStyleTables() override { return 0; }
  void ClearStyleTables() override {}
  tagStyleImage* GetPointImage(int) override { return nullptr; }
  tagLineStyle* GetLineStyle(int) override { return nullptr; }
  tagSurfaceStyle* GetSurfaceStyle(int) override { return nullptr; }
  tagTextStyle* GetTextStyle(int) override { return nullptr; }
  int EnsureLoaded() override { return 1; }

  static std::string Utf8(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetAt(i)));
    return out;
  }

 private:
  std::map<std::pair<uint32_t, int>, std::shared_ptr<tagStyleBase>> records_;
  std::map<std::string, std::pair<int, int>> images_;
};

// The owner layer: only its caches matter here.
class TestLayer : public CBaseLayer {
 public:
  explicit TestLayer(IVStyleInterface* style) { SetStyleEngine(style); }
  int Draw(const CMapStatus&, int) override { return 0; }
  int Update(const CMapStatus&) override { return 0; }
  void LayerCommand(int, int, int) override {}
  int HitTest(_zenmo_vi::CVBundle*, const _zenmo_vi::CVPoint&, int) override { return 0; }
  void ClearData() override {}
};

// A tile identifier at a display level and data level.
inline CZVDBID TileId(int level, int dataLevel) {
  CZVDBID id;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_cDataLevel = static_cast<int8_t>(dataLevel);
  id.m_cDrawLevel = static_cast<int8_t>(level);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_nDataType = 1;
  id.m_rectBound = CVRect(1000, 2000, 3000, 500);
  return id;
}

// The entity of a binary tile written by the peer; false when it does not
// read whole.
inline bool ReadTile(CZVDBEntiy& e, const peer_mapdata::TileDesc& t, const CZVDBID& id) {
  const std::string bytes = peer_mapdata::WriteBinaryTile(t);
  e.SetID(id);
  return e.Read(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 1000) ==
         bytes.size();
}

// The real style engine over a style folder (which ends in '/'); null when
// it cannot be made.
inline CVStyle* OpenStyleFolder(const std::string& folder) {
  IVInterface* out = nullptr;
  if (CVStyle::CreateInstance(CVString(kStyleInterface), &out) != VI_S_OK) return nullptr;
  auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  style->SetInstanceType(kStyleInstanceBase);
  style->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  return style;
}

}  // namespace grid_draw_support
