/*
 * Keeps the host's ground items and their images, and draws them as textured rectangles on the map
 * plane. Host calls change m_items under the data lock; Update copies the items into the back
 * buffer, and Draw works on the front one, so drawing does not read the list being edited. Images
 * and texture entries are found by image index under the layer lock, which is taken inside the
 * data lock. Dropped textures wait in a release list until Draw deletes them, because GL calls
 * need the GL thread.
 */
#include "mapkit/engine/control/GroundLayer.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstdio>
#include <new>

#include "mapkit/engine/control/OverlayImage.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

constexpr char kGroundInterface[] = "zenmo_map_vgroundlayer_control";

// The decimal text of the index, 12 giving "12". Build, DropGroundImage and DrawItem must form the
// key alike to reach the same texture entry.
CVString TextureKey(int64_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(index));
  return CVString(text);
}

// The index itself is stored as the pointer value; it is not an address and must not be
// dereferenced.
void* IndexKey(int64_t index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index)); }

}  // namespace

void CGroundData::Clear() {
  // Names are always empty: textures are released only when an image goes.
  for (int i = 0; i < m_items.GetSize(); ++i)
    if (!m_items[i].name.IsEmpty() && m_pLayer) m_pLayer->ReleaseTexture(m_items[i].name);
  m_items.RemoveAll();
}

// Called by Update with the data lock held, so the layer lock comes second. Taking the two in the
// other order elsewhere could deadlock.
void CGroundData::Build(CGroundLayer* layer, const CVArray<tagGroundDrawParam>& items) {
  m_items.Copy(items);
  CVMutexGuard g(layer->m_layerLock);
  for (int i = 0; i < m_items.GetSize(); ++i) {
    // Looked up by index rather than through the item's image pointer, which may be stale once
    // DropGroundImage has deleted the image. Index 0 is never stored, so items without an image
    // register nothing.
    tagImageBits* image = layer->ImageLocked(m_items[i].imageIndex);
    if (image && image->pBits) layer->AddTexture(TextureKey(m_items[i].imageIndex), image);
  }
}

CGroundLayer::CGroundLayer() {
  for (CGroundData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], nullptr);
  // The layer starts hidden, and AddGroundData does not show it.
  SetShow(0);
  SetUpdateFlags(0, 0);
}

CGroundLayer::~CGroundLayer() {
  m_items.RemoveAll();
  for (CGroundData& d : m_data) d.Clear();
  CVMutexGuard g(m_layerLock);
  // The image map owns the images; the pointers in the items are only copies and are not deleted.
  for (POSITION pos = m_imageMap.GetStartPosition(); pos;) {
    void* key = nullptr;
    void* value = nullptr;
    m_imageMap.GetNextAssoc(pos, key, value);
    delete static_cast<tagImageBits*>(value);
  }
  m_imageMap.RemoveAll();
  for (POSITION pos = m_releaseMap.GetStartPosition(); pos;) {
    CVString key;
    void* value = nullptr;
    m_releaseMap.GetNextAssoc(pos, key, value);
    delete static_cast<tagTextureEntry*>(value);
  }
  m_releaseMap.RemoveAll();
  for (tagTextureEntry* e : m_releaseExtra) delete e;
}

// On success the caller receives a reference of its own and must release it; on failure out is
// left untouched.
VRESULT CGroundLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kGroundInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CGroundLayer::Release() {
  // The count is kept in a local because the object is gone after the delete.
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

void CGroundLayer::SetDataCallback(LayerDataCallback callback) {
  if (callback) m_callback = callback;
}

// Empties only the drawing buffers. The items and images stay, so a later Update can build the
// buffers again.
void CGroundLayer::ClearData() {
  for (CGroundData& d : m_data) d.Clear();
}

tagImageBits* CGroundLayer::ImageLocked(int64_t index) {
  return static_cast<tagImageBits*>(m_imageMap.GetValueAt(IndexKey(index)));
}

int CGroundLayer::ItemCount() {
  CVMutexGuard g(m_dataControl.DataLock());
  return m_items.GetSize();
}

int CGroundLayer::ImageCount() {
  CVMutexGuard g(m_layerLock);
  return m_imageMap.GetCount();
}

// Fills in the item's image. When the index is 0 or already has an image, the new pixels are freed
// and the item keeps index 0, which DrawItem finds no image for.
void CGroundLayer::MakeGroundImage(tagGroundDrawParam& item, const CVBundle& bundle) {
  const int64_t index = bundle.GetInt(CVString("imgindex"));
  auto* pixels = static_cast<uint8_t*>(bundle.GetHandle(CVString("imgdata")));
  const float alpha = bundle.GetFloat(CVString("alpha"));
  item.imageIndex = 0;
  item.image = nullptr;
  bool taken = false;
  {
    CVMutexGuard g(m_layerLock);
    taken = index == 0 || ImageLocked(index) != nullptr;
  }
  if (taken) {
    _zenmo_vi::CVMem::Deallocate(pixels);
    return;
  }
  // Moves away any texture entry still under this key, so DrawItem cannot pick up an old texture
  // for the new image. The lock above is released by now, as DropGroundImage takes it itself.
  DropGroundImage(index);
  if (!pixels) return;
  tagImageBits* image = MakeOverlayImage(GetStyleEngine(), pixels, bundle.GetInt(CVString("w")),
                                         bundle.GetInt(CVString("h")), &alpha);
  if (!image) return;
  CVMutexGuard g(m_layerLock);
  item.imageIndex = index;
  item.image = image;
  m_imageMap.SetAt(IndexKey(index), image);
}

// Deletes the image at once but only queues its texture, since the call may come from outside the
// GL thread. FlushReleased does the GL part.
void CGroundLayer::DropGroundImage(int64_t index) {
  CVMutexGuard g(m_layerLock);
  if (tagImageBits* image = ImageLocked(index)) {
    delete image;
    m_imageMap.RemoveKey(IndexKey(index));
  }
  const CVString key = TextureKey(index);
  tagTextureEntry* e = DetachTexture(key);
  if (!e) return;
  if (e->nUseCount > 0) --e->nUseCount;
  void* earlier = nullptr;
  // The map holds one entry per key, and storing a second would lose the first. If key "5" is
  // dropped twice between two draws, the first entry is in the map and the second goes to the
  // vector.
  if (m_releaseMap.Lookup(key.GetBuffer(), earlier))
    m_releaseExtra.push_back(e);
  else
    m_releaseMap.SetAt(key.GetBuffer(), e);
}

tagGroundDrawParam CGroundLayer::MakeItem(const CVBundle& bundle) {
  tagGroundDrawParam item;
  MakeGroundImage(item, bundle);
  item.level = static_cast<float>(bundle.GetInt(CVString("level")));
  item.x = bundle.GetDouble(CVString("x"));
  item.y = bundle.GetDouble(CVString("y"));
  item.distancex = bundle.GetDouble(CVString("distancex"));
  item.distancey = bundle.GetDouble(CVString("distancey"));
  item.center = bundle.GetBool(CVString("center"));
  item.id = bundle.GetInt(CVString("id"));
  return item;
}

// Ids are not checked for duplicates when items are added; the earliest match wins.
int CGroundLayer::FindItemLocked(int id) {
  for (int i = 0; i < m_items.GetSize(); ++i)
    if (m_items[i].id == id) return i;
  return -1;
}

int CGroundLayer::AddGroundData(const CVBundle& bundle) {
  CVMutexGuard g(m_dataControl.DataLock());
  // The item reaches the screen only after an Update with a nonzero reason has copied it into a
  // buffer.
  m_items.Add(MakeItem(bundle));
  return 1;
}

int CGroundLayer::RemoveGroundData(const CVBundle& bundle) {
  const int id = bundle.GetInt(CVString("id"));
  CVMutexGuard g(m_dataControl.DataLock());
  const int at = FindItemLocked(id);
  if (at < 0) return 0;
  m_items.RemoveAt(at);
  // The other overlays stay visible; the layer hides with its last item.
  if (m_items.GetSize() == 0) SetShow(0);
  // The item id is used as the image index here, so the image is found only when the bundle gave
  // the same number for id and imgindex.
  DropGroundImage(id);
  return 1;
}

int CGroundLayer::UpdateGroundData(const CVBundle& bundle) {
  const int id = bundle.GetInt(CVString("id"));
  CVMutexGuard g(m_dataControl.DataLock());
  const int at = FindItemLocked(id);
  if (at < 0) return 0;
  // Must come before MakeItem: while the old image is still in the map, MakeGroundImage would take
  // the index as used and free the new pixels.
  DropGroundImage(id);
  m_items[at] = MakeItem(bundle);
  return 1;
}

int CGroundLayer::Update(const CMapStatus& status) {
  if (GetUpdateReason(status) == 0) return 0;
  // Cleared before the items are read, so a state set by another thread during the build is kept
  // for the next Update.
  SetUpdateState(0);
  CVMutexGuard g(m_dataControl.DataLock());
  auto* back = static_cast<CGroundData*>(m_dataControl.GetBuffer(1));
  if (!back) return 0;
  back->Clear();
  m_dataControl.ResetNewDataFlag();
  back->Build(this, m_items);
  m_dataControl.CommitData();
  return 1;
}

int CGroundLayer::Draw(const CMapStatus& status, int) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* front = static_cast<CGroundData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!front) return wait;
  // GL applies the last rotation to the vertices first: the map is turned about z, then tilted
  // about x.
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  for (int i = 0; i < front->m_items.GetSize(); ++i) DrawItem(front->m_items[i], status);
  // After the items, so no texture used in this pass is deleted before it has been drawn.
  FlushReleased();
  return wait;
}

void CGroundLayer::DrawItem(const tagGroundDrawParam& item, const CMapStatus& status) {
  const CVString key = TextureKey(item.imageIndex);
  unsigned texture = 0;
  float w = 0, h = 0, tw = 1, th = 1;
  {
    // The image may be dropped on the main thread: looked up and uploaded
    // under the lock that guards the image map.
    CVMutexGuard g(m_layerLock);
    tagTextureEntry* e = FindTexture(key);
    if (!e || e->nTextureName == 0) {
      tagImageBits* image = ImageLocked(item.imageIndex);
      if (!image) return;
      e = CreateTexture(key, image);
      if (!e) return;
    }
    // The values are copied so that drawing can go on without the lock. The texture name stays
    // valid even if the entry is dropped meanwhile, because only FlushReleased deletes it, later
    // in this same Draw.
    texture = e->nTextureName;
    w = static_cast<float>(e->nWidth);
    h = static_cast<float>(e->nHeight);
    tw = static_cast<float>(e->nTexWidth);
    th = static_cast<float>(e->nTexHeight);
  }
  if (tw <= 0 || th <= 0) return;
  // The image may fill only part of its texture: 100 by 60 pixels in a 128 by 64 texture end at
  // 0.78 and 0.94. The order matches the corners below, and v is 0 at the top edge.
  const float coords[8] = {0, h / th, 0, 0, w / tw, 0, w / tw, h / th};
  const double L = status.fLevel;
  // Map units per drawing unit: 1 at level 18, 4 at level 16.
  const double c = std::pow(2.0, 18.0 - L);
  float left, bottom, right, top;
  glPushMatrix();
  if (item.center) {
    // The image has its own size at item.level and doubles with each level above it: level 17
    // shown at 18 gives 2. The point is the corner with the smallest x and y.
    const double b = std::pow(2.0, L - item.level);
    const double cx = static_cast<float>(status.ptCenter.x);
    const double cy = static_cast<float>(status.ptCenter.y);
    glTranslatef(static_cast<float>((item.x - cx) / c), static_cast<float>((item.y - cy) / c), 0);
    left = 0;
    bottom = 0;
    right = static_cast<float>(b * w);
    top = static_cast<float>(b * h);
  } else {
    const float s = static_cast<float>(1.0 / c);
    glScalef(s, s, s);
    // Subtracted as double before the cast: near 12 million a float holds only whole numbers, so
    // fractions would be lost.
    left = static_cast<float>(item.x - status.ptCenter.x);
    bottom = static_cast<float>(item.y - status.ptCenter.y);
    right = static_cast<float>(item.x - status.ptCenter.x + item.distancex);
    top = static_cast<float>(item.y - status.ptCenter.y + item.distancey);
  }
  const float corners[12] = {left, bottom, 0, left, top, 0, right, top, 0, right, bottom, 0};
  _zenmo_vi::BGLDrawTexturedFan(texture, corners, coords, 4, 0, 1.0f);
  glPopMatrix();
}

void CGroundLayer::FlushReleased() {
  CVMutexGuard g(m_layerLock);
  if (m_releaseMap.GetCount() == 0 && m_releaseExtra.empty()) return;
  auto drop = [](tagTextureEntry* e) {
    if (e->nTextureName != 0) glDeleteTextures(1, &e->nTextureName);
    delete e;
  };
  for (POSITION pos = m_releaseMap.GetStartPosition(); pos;) {
    CVString key;
    void* value = nullptr;
    m_releaseMap.GetNextAssoc(pos, key, value);
    drop(static_cast<tagTextureEntry*>(value));
  }
  // The entries are deleted by now; leaving them listed would make the next flush or the
  // destructor delete them again.
  m_releaseMap.RemoveAll();
  for (tagTextureEntry* e : m_releaseExtra) drop(e);
  m_releaseExtra.clear();
}

VRESULT CreateGroundLayer(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CGroundLayer>(kGroundInterface, interfaceName, out);
}

}  // namespace _zenmo_framework
