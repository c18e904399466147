// The style engine's interface as the map control and the layers call it,
// and the style records it hands out. The records belong to the engine's
// current style set; callers use them only while drawing the frame that
// asked.
#pragma once

#include <cstdint>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/gdi/VDrawObjects.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

constexpr const char* kStyleLibName = "zenmo_map_style_0";
constexpr const char* kStyleInterface = "zenmo_map_style_engine";

// Instance types of the two engines of the process.
constexpr int kStyleInstanceBase = 1;
constexpr int kStyleInstanceIndoor = 2;

enum StyleKind : int32_t {
  kStylePointIcon = 0,
  kStyleLine = 1,
  kStyleSurface = 2,
  kStyleBuilding = 3,
  kStyleText = 4,
  kStyleArrowImage = 5,
};

// The pixels of an image record; the buffer is a CVMem block owned here.
struct tagImageBits {
  tagImageBits() = default;
  ~tagImageBits() {
    _zenmo_vi::CVMem::Deallocate(pBits);
    _zenmo_vi::CVMem::Deallocate(pRaw);
  }
  tagImageBits(const tagImageBits&) = delete;
  tagImageBits& operator=(const tagImageBits&) = delete;

  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nTexWidth = 0;
  int32_t nTexHeight = 0;
  int32_t nBitsPerPixel = 0;
  uint8_t* pBits = nullptr;
  _zenmo_vi::CVBitmap bitmap;
  // The entry's bytes as stored in the pack (CVMem block), when asked for.
  uint8_t* pRaw = nullptr;
  int32_t nRawLength = 0;
};

// The head every style record starts with.
struct tagStyleBase {
  uint32_t uHead = 0;
  int32_t nKind = 0;
};

// Kinds 0 (point icon) and 5 (arrow image).
struct tagStyleImage : tagStyleBase {
  uint64_t uReserved = 0;
  _zenmo_vi::CVString strName;
  tagImageBits bits;
  uint64_t uColor = 0;
  uint8_t bStretch = 0;
  uint8_t stretchLeft = 0;
  uint8_t stretchRight = 0;
  uint8_t stretchTop = 0;
  uint8_t stretchBottom = 0;
  float fScreenScale = 1.0f;
  float fIconScale = 1.0f;
  int32_t nStyleMode = 0;
  int32_t nValue = 0;
  int32_t nLast = 0;
  int16_t nGap = 4;  // label spacing around a point icon
};

struct tagVectorLineStyle : tagStyleBase {
  uint64_t uReserved = 0;
  uint64_t uFillColor = 0;
  uint64_t uBorderColor = 0;
  uint8_t flags = 0;
  uint8_t width = 0;
  uint8_t casingWidth = 0;
  uint8_t cap1 = 0;
  uint8_t cap2 = 0;
  _zenmo_vi::CVString strTexture1;
  _zenmo_vi::CVString strTexture2;
};

struct tagVectorSurfaceStyle : tagStyleBase {
  uint64_t uReserved = 0;
  uint64_t uFillColor = 0;
  uint8_t borderWidth = 0;
  uint64_t uBorderColor = 0;
};

struct tagVectorBuildingStyle : tagStyleBase {
  uint64_t uReserved = 0;
  uint16_t minHeight = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  float fHeightFactor = 0;
  uint64_t uBorderColor = 0;
  uint64_t uFillColor = 0;
  uint64_t uWallColor = 0;
};

struct tagVectorTextStyle : tagStyleBase {
  uint64_t uReserved = 0;
  uint64_t uTextColor = 0;
  uint64_t uHaloColor = 0;
  uint64_t uBackgroundColor = 0;
  // From the low byte up: font size, font style, a third byte, halo width.
  uint32_t uStyle = 0;
  int32_t nSize = 0;
  int16_t nGap = 4;  // label spacing around a text

  unsigned FontSize() const { return uStyle & 0xFF; }
  int FontStyle() const { return static_cast<int>((uStyle >> 8) & 0xFF); }
  unsigned HaloWidth() const { return (uStyle >> 24) & 0xFF; }
};

// Elements of the JSON style tables of the resource pack.
struct tagPointStyle {
  int32_t id = 0;
  int32_t srcID = 0;
  int16_t width = 0;
  int16_t height = 0;
};

struct tagLineStyle {
  int32_t id = 0;
  uint32_t color = 0;
  int32_t weight = 0;
  int32_t endcap = 0;
  float opacity = 0;
  int32_t startArrow = 0;
  int32_t endArrow = 0;
  int32_t dashstyle = 0;
};

struct tagSurfaceStyle {
  int32_t id = 0;
  int32_t srcID = 0;
  uint32_t color = 0;
  int32_t cover = 0;
  int32_t reserved = 0;
  _zenmo_vi::CVString img;
  int32_t last = 0;
};

struct tagTextStyle {
  int32_t id = 0;
};

struct tagStyleColor {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

class IVStyleInterface : public IVInterface {
 public:
  virtual void SetInstanceType(int type) = 0;
  virtual void SetStylePath(const CVString& folder, int ndpi, int second, float scale) = 0;
  virtual int LoadResPack(const CVString& folder) = 0;
  virtual void SetCustomStylePath(const CVString& path) = 0;
  virtual int LoadCustomStyle(const CVString& folder, const CVString& path) = 0;
  virtual int ReloadStyles(int withCustom) = 0;
  virtual int ResetStyles(const CVString& folder, int ndpi, int second, float scale) = 0;
  virtual int CommitReload() = 0;
  virtual void ClearVectorStyles() = 0;
  virtual tagStyleBase* GetStyle(uint32_t styleId, int level, int kind, int row, int styleMode) = 0;
  virtual tagStyleColor GetBackgroundColor(int row) = 0;
  virtual bool GetEmptyHeatMapImage(uint8_t** bytes, int* length) = 0;
  virtual bool GetEmptySatelliteImage(uint8_t** bytes, int* length) = 0;
  virtual void GetPowerOfTwoSize(int width, int height, int* outWidth, int* outHeight) = 0;
  // 1 when the record holds pixels afterwards.
  virtual int LoadStyleImage(tagStyleImage* record, int styleMode) = 0;
  virtual int LoadResourceBytes(tagStyleImage* record) = 0;
  virtual int LoadResourceBitmap(tagStyleImage* record) = 0;
  virtual int LoadStyleTables() = 0;
  virtual void ClearStyleTables() = 0;
  virtual tagStyleImage* GetPointImage(int n) = 0;
  virtual tagLineStyle* GetLineStyle(int styleId) = 0;
  virtual tagSurfaceStyle* GetSurfaceStyle(int styleId) = 0;
  virtual tagTextStyle* GetTextStyle(int styleId) = 0;
  // The loaded flag after first-use loading.
  virtual int EnsureLoaded() = 0;
};

}  // namespace _zenmo_framework
