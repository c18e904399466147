/*
 * Turns the line features of a vector tile into vertex arrays and draws them with fixed-function
 * OpenGL ES. Build sorts the sets by style width: width 1 becomes indexed GL_LINES, anything wider
 * becomes triangle strips, and each stretch sharing a look is kept as a tagDrawKey range. Draw
 * then replays the ranges by pass: thin lines and casings when m_nPass is 1, fills and arrow
 * patterns otherwise. Ranges with a texture key hold a texture reference taken while building,
 * which Clear gives back together with the vertex buffers.
 */
#include "mapkit/engine/control/LineDrawObj.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstdint>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVLog;

namespace {

constexpr int kLineGrowth = 1024;
// Lower bound for a segment length, which is used as a divisor when strips are built.
constexpr float kStripMinLength = 1e-5f;

int StyleModeIndex(CBaseLayer* layer) { return layer ? layer->StyleIndex() : 0; }

bool IsGL11(CBaseLayer* layer) {
  // Without a layer or a context the answer is false, which makes BindArrayBuffer fall back to
  // client memory.
  _zenmo_vi::CBGLContext* gl = layer ? layer->GetGLContext() : nullptr;
  return gl && gl->IsGL11();
}

uint32_t SharedTexture(CBaseLayer* layer, int index) {
  IDrawObjOwner* owner = DrawObjOwner(layer);
  return owner ? owner->GetFrameTexture(index) : 0;
}

// Gives back the texture references held by the ranges before dropping them. Without a layer there
// is nowhere to return them and the ranges are just emptied.
void ReleaseRanges(CBaseLayer* layer, CDrawKeyArray& keys) {
  if (layer) {
    for (int i = 0; i < keys.GetSize(); ++i) {
      layer->ReleaseTexture(keys[i].strTexKey);
      layer->ReleaseTexture(keys[i].strTexKey2);
    }
  }
  keys.RemoveAll();
}

// Appends a strip range over [first, end of the strip arrays).
void AddRange(CDrawKeyArray& list, uint64_t color, int first, int end) {
  tagDrawKey key;
  SetDrawKeyColor(key, static_cast<uint32_t>(color));
  key.nStart = first;
  key.nCount = end - first;
  list.Add(key);
}

}  // namespace

void CollectLinePoints(CZVDBGeoObj* obj, std::vector<_VPointF3>& out) {
  // Clearing first means a null object, another geometry type or an arc without points yields an
  // empty list, never the previous line's points. Callers rely on this and test the size.
  out.clear();
  if (!obj || obj->m_sType != kGeoLine) return;
  const auto* arc = static_cast<const CZVDBGeoBArc*>(obj);
  const int n = arc->GetPointCount();
  if (const _VPointF3* f = arc->GetPoints3D()) {
    out.assign(f, f + n);
  } else if (const _VPointS3* p = arc->GetPoints()) {
    out.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) out[k] = {static_cast<float>(p[k].x), static_cast<float>(p[k].y), static_cast<float>(p[k].z)};
  }
}

void CollectPolygonPoints(CZVDBGeoObj* obj, std::vector<_VPointF3>& out) {
  out.clear();
  if (!obj || (obj->m_sType != kGeoPolygon && obj->m_sType != kGeoPolygon3D)) return;
  const auto* poly = static_cast<const CZVDBGeoBRegion2D*>(obj);
  const int n = poly->GetPointCount();
  if (const _VPointF3* f = poly->GetPoints3D()) {
    out.assign(f, f + n);
  } else if (const _VPointS3* p = poly->GetPoints()) {
    // The binary form keeps polygons in sixteenths of a tile unit.
    out.resize(static_cast<size_t>(n));
    // A stored x of 40 becomes 2.5; z is taken over unscaled.
    for (int k = 0; k < n; ++k) out[k] = {p[k].x * 0.0625f, p[k].y * 0.0625f, static_cast<float>(p[k].z)};
  }
}

const void* BindArrayBuffer(CBaseLayer* layer, const CVString& key, const void* data, int byteSize) {
  // The result is meant for a gl*Pointer call: null when a buffer is bound, since the pointer then
  // counts as an offset into it, or data itself when it is not. A buffer found under the key is
  // reused without passing data again, so the contents behind a key must not change while its
  // buffer lives.
  if (IsGL11(layer) && !key.IsEmpty() && byteSize > 0) {
    unsigned buffer = layer->FindVertexBuffer(key);
    if (buffer == 0) buffer = layer->AddVertexBuffer(key, data, byteSize);
    if (buffer != 0 && layer->IsVertexBufferValid(buffer, static_cast<unsigned>(byteSize), __FILE__, __LINE__)) {
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      return nullptr;
    }
  }
  // With a buffer still bound, GL would read the client address as an offset.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return data;
}

CLineDrawObj::CLineDrawObj() {
  m_arrStripVertices.SetSize(0, kLineGrowth);
  m_arrStripTexCoords.SetSize(0, kLineGrowth);
  m_arrFillKeys.SetSize(0, kLineGrowth);
  m_arrPatternKeys.SetSize(0, kLineGrowth);
  m_arrCasingKeys.SetSize(0, kLineGrowth);
  m_arrThinKeys.SetSize(0, kLineGrowth);
  m_arrThinVertices.SetSize(0, kLineGrowth);
  m_arrThinIndices.SetSize(0, kLineGrowth);
}

CLineDrawObj::~CLineDrawObj() { Clear(); }

// Needs m_pLayer to be alive still, as buffers and textures are returned to it; the destructor
// comes through here too. Emptying each key after its release keeps a second Clear from releasing
// that buffer twice.
void CLineDrawObj::Clear() {
  m_arrStripVertices.RemoveAll();
  m_arrStripTexCoords.RemoveAll();
  m_arrThinVertices.RemoveAll();
  m_arrThinIndices.RemoveAll();
  for (CVString* key : {&m_strStripVertexKey, &m_strStripTexKey, &m_strThinKey}) {
    if (m_pLayer) m_pLayer->ReleaseVertexBuffer(*key);
    key->Empty();
  }
  ReleaseRanges(m_pLayer, m_arrFillKeys);
  ReleaseRanges(m_pLayer, m_arrPatternKeys);
  ReleaseRanges(m_pLayer, m_arrCasingKeys);
  ReleaseRanges(m_pLayer, m_arrThinKeys);
}

tagStyleBase* CLineDrawObj::Style(uint32_t id, int level, int kind, int row, int styleMode) {
  IVStyleInterface* engine = m_pLayer ? m_pLayer->GetStyleEngine() : nullptr;
  tagStyleBase* r = engine ? engine->GetStyle(id, level, kind, row, styleMode) : nullptr;
  // Callers cast the result to the struct of the kind they asked for, so a record of another kind
  // must come back as null.
  return r && r->nKind == kind ? r : nullptr;
}

void CLineDrawObj::Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) {
  m_id = id;
  m_fOrder = order;
  // Vertices, texture coordinates and thin lines each get a key of their own, because each array
  // goes into a separate buffer.
  m_strStripVertexKey = MakeDrawObjBufferKey(id, level, order, u"PolyLine_pt");
  m_strStripTexKey = MakeDrawObjBufferKey(id, level, order, u"PolyLine_tx");
  m_strThinKey = MakeDrawObjBufferKey(id, level, order, u"SimpleLine");
  if (!layer) return;
  BuildThinLines(layer, level, row, styleMode);
  BuildWideLines(layer, level, row, styleMode);
}

void CLineDrawObj::BuildThinLines(CZVDBGeoLayer* layer, int level, int row, int styleMode) {
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  std::vector<_VPointF3> pts;
  // Index of the vertex that the 16-bit indices currently count from. It carries over from set to
  // set and moves only when BatchBaseFor returns a different base.
  int batch = m_arrThinVertices.GetSize();
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    auto* r = static_cast<tagVectorLineStyle*>(
        Style(static_cast<uint32_t>(sets[s]->GetStyleID()), level, kStyleLine, row, styleMode));
    // Sets wider than 1 are left to BuildWideLines, so no set is built by both.
    if (!r || r->width != 1) continue;
    tagDrawKey key;
    SetDrawKeyColor(key, static_cast<uint32_t>(r->uFillColor));
    key.fWidth = 1.0f;
    auto open = [&] {
      key.nStart = m_arrThinIndices.GetSize();
      // nReserved carries the first vertex of the batch to DrawThinLines, which shifts the vertex
      // pointer by it.
      key.nReserved = batch;
    };
    auto close = [&] {
      key.nCount = m_arrThinIndices.GetSize() - key.nStart;
      // A range that gathered no indices is dropped, for instance when every line of the set was
      // too short.
      if (key.nCount > 0) m_arrThinKeys.Add(key);
    };
    open();
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      CollectLinePoints(objs[o], pts);
      const int n = static_cast<int>(pts.size());
      // A single point makes no segment, and 2 * (n - 1) below would ask for no indices.
      if (n < 2) continue;
      const int vertices = m_arrThinVertices.GetSize();
      const int base = BatchBaseFor(batch, vertices, n);
      if (base < 0) {
        CVLog::LogFormat(CVLog::kLevelConsole, "line draw: thin line of %d points left out (16-bit indices)", n);
        continue;
      }
      if (base != batch) {
        // The running range must end here, since one draw call has one vertex base. The new base
        // is set before open(), which copies it into the key.
        close();
        batch = base;
        open();
      }
      const int indices = m_arrThinIndices.GetSize();
      // If either array fails to grow, both return to their old sizes, so the line is left out
      // whole and the next one starts at the expected positions.
      if (m_arrThinVertices.Append(pts.data(), n) != vertices || m_arrThinVertices.GetSize() != vertices + n ||
          !m_arrThinIndices.SetSize(indices + 2 * (n - 1), -1)) {
        m_arrThinVertices.SetSize(vertices, -1);
        m_arrThinIndices.SetSize(indices, -1);
        continue;
      }
      for (int k = 0; k + 1 < n; ++k) {
        // Indices are relative to the batch: with batch 60000, vertices 60100 and three points,
        // the pairs are 100, 101 and 101, 102. The absolute numbers could pass the 16-bit limit.
        m_arrThinIndices[indices + 2 * k] = static_cast<uint16_t>(vertices - batch + k);
        m_arrThinIndices[indices + 2 * k + 1] = static_cast<uint16_t>(vertices - batch + k + 1);
      }
    }
    // Each set ends its range because the colour comes from the set's style.
    close();
  }
}

void CLineDrawObj::BuildWideLines(CZVDBGeoLayer* layer, int level, int row, int styleMode) {
  // Scale from style widths to tile units: data level 14 drawn at level 16 gives 0.25, so a width
  // of 8 becomes a half width of 1.
  const float s = std::exp2(static_cast<float>(m_id.m_cDataLevel - level));
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  std::vector<_VPointF3> pts;
  for (int set = 0; set < setCount; ++set) {
    if (!sets[set]) continue;
    const uint32_t styleId = static_cast<uint32_t>(sets[set]->GetStyleID());
    auto* r = static_cast<tagVectorLineStyle*>(Style(styleId, level, kStyleLine, row, styleMode));
    if (!r || r->width <= 1) continue;
    CZVDBGeoObjPtrArray& objs = sets[set]->GetData();
    auto forEachLine = [&](auto fn) {
      for (int o = 0; o < objs.GetSize(); ++o) {
        CollectLinePoints(objs[o], pts);
        if (pts.size() >= 2) fn(pts.data(), static_cast<int>(pts.size()));
      }
    };
    auto stripSize = [&] { return m_arrStripVertices.GetSize(); };

    // The arrow pattern comes on top of the line's own fill: it gets its own strip and range, and
    // DrawStrips paints it after all fills.
    auto* a = static_cast<tagStyleImage*>(Style(styleId, level, kStyleArrowImage, row, styleMode));
    if (a && m_pLayer) {
      const CVString k = MakeStyleTextureKey(a);
      tagTextureEntry* e = m_pLayer->RequestTexture(k, a, nullptr, styleMode);
      if (e) {
        const int first = stripSize();
        // One texture height along the line is one repeat. A height of 0 makes AppendPatternStrip
        // refuse every line, which leads to the release below.
        const float repeat = s * static_cast<float>(e->nHeight);
        const float w = s * static_cast<float>(e->nWidth) / 2;
        forEachLine([&](const _VPointF3* p, int n) { AppendPatternStrip(p, n, repeat, w); });
        if (stripSize() > first) {
          tagDrawKey key;
          SetDrawKeyColor(key, static_cast<uint32_t>(a->uColor));
          key.nStyleID = static_cast<int32_t>(styleId);
          key.nLevel = level;
          // Holds the row, not the style mode: DrawStrips passes it back to Style as the row
          // argument.
          key.nStyleMode = row;
          key.strTexKey = k;
          key.nStart = first;
          key.nCount = stripSize() - first;
          m_arrPatternKeys.Add(key);
        } else {
          // The reference from RequestTexture normally passes to the range and is returned by
          // Clear. With no range to hold it, it has to go back here.
          m_pLayer->ReleaseTexture(k);
        }
      }
    }

    // Taken after the pattern strip, so the fill range does not cover the arrow vertices.
    const int first = stripSize();
    if (r->flags & 0x01) {
      const int cap = r->cap1 == 0 || r->cap2 == 0;
      const float w = s * static_cast<float>(r->casingWidth) / 2;
      forEachLine([&](const _VPointF3* p, int n) { AppendLineStrip(p, n, cap, w); });
      if (stripSize() > first) {
        // Fill and casing share one strip built at the casing width. They differ only in colour
        // and in the texture DrawStrips binds, so the vertices are stored once.
        AddRange(m_arrFillKeys, r->uFillColor, first, stripSize());
        AddRange(m_arrCasingKeys, r->uBorderColor, first, stripSize());
      }
    } else if (r->flags & 0x10) {
      // A plain line without casing: here cap1 alone decides the cap and the strip has the line's
      // own width.
      const int cap = r->cap1 == 0;
      const float w = s * static_cast<float>(r->width) / 2;
      forEachLine([&](const _VPointF3* p, int n) { AppendLineStrip(p, n, cap, w); });
      if (stripSize() > first) AddRange(m_arrFillKeys, r->uFillColor, first, stripSize());
    } else if (m_pLayer) {
      tagStyleImage request;
      request.nKind = kStylePointIcon;
      request.strName = r->strTexture1;
      tagTextureEntry* e = m_pLayer->RequestTexture(r->strTexture1, &request, nullptr, styleMode);
      // Skips just the fill; an arrow range added above for this set stays.
      if (!e) continue;
      const float repeat = s * static_cast<float>(e->nHeight);
      const float w = s * static_cast<float>(r->width) / 2;
      forEachLine([&](const _VPointF3* p, int n) { AppendPatternStrip(p, n, repeat, w); });
      // Same ownership rule as for the arrows: the range keeps the texture reference, or it is
      // returned at once.
      if (stripSize() > first) {
        tagDrawKey key;
        key.strTexKey = r->strTexture1;
        key.nStart = first;
        key.nCount = stripSize() - first;
        m_arrFillKeys.Add(key);
      } else {
        m_pLayer->ReleaseTexture(r->strTexture1);
      }
    }
  }
}

bool CLineDrawObj::AppendLineStrip(const _VPointF3* points, int count, int cap, float halfWidth) {
  return AppendThickBandF(m_arrStripVertices, m_arrStripTexCoords, nullptr, points, count, cap, halfWidth);
}

bool CLineDrawObj::AppendPatternStrip(const _VPointF3* points, int count, float repeatLength, float halfWidth) {
  // A repeat of no length (a texture of height 0) would divide by zero.
  if (!points || count < 2 || !(repeatLength > 0) || !std::isfinite(repeatLength)) return false;
  const int vertexStart = m_arrStripVertices.GetSize();
  const int texStart = m_arrStripTexCoords.GetSize();
  std::vector<float> lengths(static_cast<size_t>(count - 1));
  double total = 0;
  for (int k = 0; k + 1 < count; ++k) {
    const float l = std::hypot(points[k + 1].x - points[k].x, points[k + 1].y - points[k].y);
    // Two equal points would give length 0 and a division by zero in normal(); with the minimum
    // their offset is simply zero.
    lengths[k] = l < kStripMinLength ? kStripMinLength : l;
    total += lengths[k];
  }
  const double ratio = total / repeatLength;
  // The end coordinate drops a last partial repeat shorter than half: a ratio of 3.3 ends at 3,
  // while 3.7 stays 3.7. A line shorter than half a repeat gets 0 throughout.
  const float t = static_cast<float>(ratio - std::floor(ratio) < 0.5 ? std::floor(ratio) : ratio);
  bool ok = true;
  auto vertex = [&](const _VPointF3& p, float nx, float ny, float u, float v) {
    if (!ok) return;
    _VPointF3 q{p.x + nx, p.y + ny, p.z};
    m_arrStripVertices.Add(q);
    m_arrStripTexCoords.Add(u);
    m_arrStripTexCoords.Add(v);
  };
  auto normal = [&](int k, float& nx, float& ny) {
    // The segment's direction turned by a quarter and scaled to the half width: from (0, 0) to
    // (10, 0) with half width 2 it is (0, 2), putting the edges at y = -2 and y = 2.
    nx = -(points[k + 1].y - points[k].y) * halfWidth / lengths[k];
    ny = (points[k + 1].x - points[k].x) * halfWidth / lengths[k];
  };
  float nx = 0, ny = 0;
  normal(0, nx, ny);
  // The first position is doubled here and the last one at the end. Lines of a set lie one after
  // another in a single triangle strip, and the repeats make the triangles joining two lines
  // degenerate, so nothing shows between them.
  vertex(points[0], -nx, -ny, 0, 0);
  vertex(points[0], -nx, -ny, 0, 0);
  vertex(points[0], nx, ny, 1, 0);
  double along = 0;
  for (int i = 1; i + 1 < count; ++i) {
    along += lengths[i - 1];
    // Held at t so that the coordinate never runs backwards near the end: with t rounded down to
    // 3, an inner point at 3.1 gets 3.
    const float v = std::fmin(static_cast<float>(along / repeatLength), t);
    // An inner point is written twice, once with the normal of the segment before it and once with
    // that of the one after, so each segment keeps its full width and the strip covers the bend.
    for (int k : {i - 1, i}) {
      normal(k, nx, ny);
      vertex(points[i], -nx, -ny, 0, v);
      vertex(points[i], nx, ny, 1, v);
    }
  }
  normal(count - 2, nx, ny);
  vertex(points[count - 1], -nx, -ny, 0, t);
  vertex(points[count - 1], nx, ny, 1, t);
  vertex(points[count - 1], nx, ny, 0, t);
  const int added = m_arrStripVertices.GetSize() - vertexStart;
  // Three vertices at each end and four per inner point: 3 points make 10. Any other count means
  // an Add failed, and both arrays are cut back to keep two texture floats per vertex.
  if (added != 2 * count + 2 + 2 * (count - 2) || m_arrStripTexCoords.GetSize() - texStart != 2 * added) {
    m_arrStripVertices.SetSize(vertexStart, -1);
    m_arrStripTexCoords.SetSize(texStart, -1);
    return false;
  }
  return true;
}

void CLineDrawObj::Draw(const CMapStatus& status) {
  // Pushes the tile's matrix; the glPopMatrix at the end balances it, so no path may return in
  // between.
  PushTileTransform(m_id, status, true);
  if (m_nPass == 1) {
    DrawThinLines();
    if (m_arrCasingKeys.GetSize() > 0) DrawStrips(true);
  } else if (m_arrFillKeys.GetSize() > 0 || m_arrPatternKeys.GetSize() > 0) {
    DrawStrips(false);
  }
  glPopMatrix();
}

void CLineDrawObj::DrawThinLines() {
  const int n = m_arrThinVertices.GetSize();
  if (m_arrThinKeys.GetSize() == 0 || n == 0) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  // Twelve bytes per vertex, three floats. The whole array is bound once and the ranges differ
  // only in their offset.
  const void* base = BindArrayBuffer(m_pLayer, m_strThinKey, m_arrThinVertices.GetData(), n * 12);
  for (int i = 0; i < m_arrThinKeys.GetSize(); ++i) {
    const tagDrawKey& k = m_arrThinKeys[i];
    glLineWidth(k.fWidth);
    glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]);
    // Moves vertex 0 to the start of the batch, matching the relative indices: base 60000 means
    // 720000 bytes.
    glVertexPointer(3, GL_FLOAT, 0, BufferOffset(base, static_cast<size_t>(k.nReserved) * 12));
    // The indices are read from client memory even when the vertices come from a buffer.
    glDrawElements(GL_LINES, k.nCount, GL_UNSIGNED_SHORT, m_arrThinIndices.GetData() + k.nStart);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glLineWidth(1.0f);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void CLineDrawObj::DrawStrips(bool casing) {
  const int n = m_arrStripVertices.GetSize();
  if (n == 0) return;
  glEnable(GL_TEXTURE_2D);
  // Without a depth test, later ranges paint over earlier ones, so the order of the loops below
  // decides what lies on top.
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // GL remembers the buffer bound at the moment of the pointer call, so the second BindArrayBuffer
  // does not disturb the vertices.
  glVertexPointer(3, GL_FLOAT, 0, BindArrayBuffer(m_pLayer, m_strStripVertexKey, m_arrStripVertices.GetData(), n * 12));
  glTexCoordPointer(2, GL_FLOAT, 0,
                    BindArrayBuffer(m_pLayer, m_strStripTexKey, m_arrStripTexCoords.GetData(), n * 2 * 4));
  auto strip = [](const tagDrawKey& k) { glDrawArrays(GL_TRIANGLE_STRIP, k.nStart, k.nCount); };
  auto colour = [](const tagDrawKey& k) { glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]); };
  if (casing) {
    glBindTexture(GL_TEXTURE_2D, SharedTexture(m_pLayer, kFrameRoadHaloHat));
    for (int i = 0; i < m_arrCasingKeys.GetSize(); ++i) {
      colour(m_arrCasingKeys[i]);
      strip(m_arrCasingKeys[i]);
    }
  } else {
    const uint32_t hat = SharedTexture(m_pLayer, kFrameRoadHat);
    const int mode = StyleModeIndex(m_pLayer);
    auto bindRepeat = [](uint32_t name) {
      glBindTexture(GL_TEXTURE_2D, name);
      // Pattern coordinates run past 1 along the line, one unit per repeat, so T has to wrap.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    };
    glBindTexture(GL_TEXTURE_2D, hat);
    for (int i = 0; i < m_arrFillKeys.GetSize(); ++i) {
      const tagDrawKey& k = m_arrFillKeys[i];
      // Ranges without a texture key are solid lines, drawn with the shared hat texture in their
      // own colour.
      if (k.strTexKey.IsEmpty()) {
        colour(k);
        strip(k);
        continue;
      }
      tagTextureEntry* e = m_pLayer ? m_pLayer->FindTexture(k.strTexKey) : nullptr;
      if (!e) continue;
      // The entry exists but has no GL texture yet, so it is loaded at its first draw with the
      // same kind of request BuildWideLines made. If that fails, the range is skipped for this
      // draw.
      if (e->nTextureName == 0) {
        tagStyleImage request;
        request.nKind = kStylePointIcon;
        request.strName = k.strTexKey;
        e = m_pLayer->LoadTexture(k.strTexKey, &request, nullptr, mode);
        if (!e || e->nTextureName == 0) continue;
      }
      bindRepeat(e->nTextureName);
      // White keeps the colour of an earlier solid range from tinting the texture.
      glColor4f(1, 1, 1, 1);
      strip(k);
      // The next solid range expects the hat to be bound and does not bind it itself.
      glBindTexture(GL_TEXTURE_2D, hat);
    }
    for (int i = 0; i < m_arrPatternKeys.GetSize(); ++i) {
      const tagDrawKey& k = m_arrPatternKeys[i];
      tagTextureEntry* e = m_pLayer ? m_pLayer->FindTexture(k.strTexKey) : nullptr;
      if (!e) continue;
      if (e->nTextureName == 0) {
        // The range stores only the style's numbers, so the record is looked up again when the
        // texture must be loaded; without one the range is skipped.
        tagStyleBase* record = Style(static_cast<uint32_t>(k.nStyleID), k.nLevel, kStyleArrowImage, k.nStyleMode, mode);
        e = record ? m_pLayer->LoadTexture(k.strTexKey, record, nullptr, mode) : nullptr;
        if (!e || e->nTextureName == 0) continue;
      }
      bindRepeat(e->nTextureName);
      colour(k);
      strip(k);
    }
  }
  // Left bound, the buffer would turn the client pointers of later drawing code into offsets.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

}  // namespace _zenmo_framework
