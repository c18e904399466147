// The layer caches on a real GL ES 1.1 context: icon, text and tile
// textures, vertex buffers with their sizes, dropping and releasing.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"

namespace {

using namespace _zenmo_framework;
using mapframe::CountingLayer;
using mapframe::RecordingStyle;

// Each test drives the layer's texture and vertex buffer caches and asks GL directly whether the
// names they hold are real. For textures, RequestTexture or AddTexture makes the entry and counts
// a use, and LoadTexture or CreateTexture then gives that entry its GL texture; AddVertexBuffer
// does both steps at once. Release calls take uses away, and ReleaseUnused deletes what has none
// left. DropGLObjects clears the GL names but leaves texture entries in place to be filled again.
// Icons come from a recording style whose next image the test chooses with SetIcon.
class BaseLayerGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(32, 32, &error);
    ASSERT_TRUE(gl_) << error;
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(RecordingStyle::Register(), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kStyleLibName), CVString(kStyleInterface), &out), VI_S_OK);
    // The style just created is the last one recorded; the reference CreateInstance handed out is
    // the one TearDown releases.
    style_ = RecordingStyle::Made().back();
    layer_ = new CountingLayer;
    layer_->AddRef();
    layer_->SetStyleEngine(style_);
  }
  void TearDown() override {
    // Null after the destruction test, which releases the layer itself.
    if (layer_) layer_->Release();
    if (style_) style_->Release();
  }

  // uStyle packs the font size into the low bits and the halo from bit 24 up: size 16 with halo 2
  // gives 0x02000010.
  static tagVectorTextStyle Text(unsigned fontSize, unsigned halo) {
    tagVectorTextStyle t;
    t.nKind = kStyleText;
    t.uStyle = fontSize | (halo << 24);
    t.uTextColor = 0xFF000000;
    t.uHaloColor = 0xFFFFFFFF;
    return t;
  }

  // Destroyed with the fixture, after TearDown has run, so the context outlives the layer.
  std::unique_ptr<plat::gl::Context> gl_;
  CountingLayer* layer_ = nullptr;
  RecordingStyle* style_ = nullptr;
};

TEST_F(BaseLayerGLTest, IconTexturesAreMadeOnceTheEntryExists) {
  RecordingStyle::SetIcon(16, 8, 32, 0xFF0000FF);
  tagStyleImage icon;
  icon.nKind = kStylePointIcon;
  const CVString key("icon");
  EXPECT_EQ(layer_->LoadTexture(key, &icon, nullptr, 0), nullptr) << "not requested: no entry";
  EXPECT_EQ(style_->imageThreads.size(), 1u) << "the image was loaded all the same";
  tagTextureEntry* e = layer_->RequestTexture(key, &icon, nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(layer_->LoadTexture(key, &icon, nullptr, 0), e);
  EXPECT_NE(e->nTextureName, 0u);
  EXPECT_TRUE(glIsTexture(e->nTextureName));
  EXPECT_EQ(e->nTexWidth, 16);
  // The single use is RequestTexture's; loading the texture added none.
  EXPECT_EQ(e->nUseCount, 1);

  // An 8-bit record gets no texture; the entry stays and a later call retries.
  tagStyleImage grey;
  grey.nKind = kStylePointIcon;
  RecordingStyle::SetIcon(8, 8, 8, 0x80808080);
  tagTextureEntry* g = layer_->RequestTexture(CVString("grey"), &grey, nullptr, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(layer_->LoadTexture(CVString("grey"), &grey, nullptr, 0), nullptr);
  EXPECT_EQ(g->nTextureName, 0u);
  EXPECT_EQ(g->nUseCount, 1);
  // The 8-bit pixels are still in the record after the failed load. They are freed and the pointer
  // cleared so that the retry picks up the 32-bit icon set next.
  _zenmo_vi::CVMem::Deallocate(grey.bits.pBits);
  grey.bits.pBits = nullptr;
  RecordingStyle::SetIcon(8, 8, 32, 0xFF00FF00);
  EXPECT_EQ(layer_->LoadTexture(CVString("grey"), &grey, nullptr, 0), g);
  EXPECT_NE(g->nTextureName, 0u);

  // Released and unused: ReleaseUnused deletes the texture and the entry.
  const unsigned name = e->nTextureName;
  layer_->ReleaseTexture(key);
  // Deletes the entry e points to, which is why its texture name was copied first. The grey entry
  // still has its use and survives.
  layer_->ReleaseUnused();
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(layer_->GetTextureCount(), 1);
  EXPECT_TRUE(glIsTexture(g->nTextureName));
}

TEST_F(BaseLayerGLTest, TextTexturesAreSizedInPointsOfTheDpiScale) {
  // divisor is the scale expected to apply: at 2.0 a 16-point label is rendered at 32 and its
  // sizes are halved, while a scale of 0 is treated as 1.
  struct Row {
    float dpi;
    float divisor;
    bool withText;
  } rows[] = {{2.0f, 2.0f, false}, {2.0f, 2.0f, true}, {1.0f, 1.0f, false}, {0.0f, 1.0f, false}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dpi);
    _zenmo_vi::BGLSetDpiScale(r.dpi);
    tagVectorTextStyle t = Text(16, 2);
    // A new key for each row, so no row is served the texture of an earlier one.
    const CVString key(std::string("label" + std::to_string(n++)).c_str());
    const CVString shown("Map text");
    ASSERT_NE(layer_->RequestTexture(key, &t, r.withText ? &shown : nullptr, 0), nullptr);
    tagTextureEntry* e = layer_->LoadTexture(key, &t, r.withText ? &shown : nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(glIsTexture(e->nTextureName));
    // The same text rendered directly at the scaled font size.
    const unsigned halo = r.withText ? static_cast<unsigned>(2 * r.divisor) : 2;
    // Without a separate text the key itself is drawn and the halo stays 2; with one, the halo is
    // scaled too, to 4 at a scale of 2.
    unsigned direct = 0;
    int tw = 0, th = 0, txw = 0, txh = 0;
    const CVString& text = r.withText ? shown : key;
    ASSERT_NE(_zenmo_vi::BGLCreateTextTexture(&direct, text.GetBuffer(), static_cast<unsigned>(16 * r.divisor), 0,
                                              &tw, &th, &txw, &txh, 0xFF000000, 0xFFFFFFFF, 0, halo),
              0u);
    // The division is cut to a whole number, so a rendered width of 45 at scale 2 is recorded as
    // 22.
    EXPECT_EQ(e->nWidth, static_cast<int>(tw / r.divisor));
    EXPECT_EQ(e->nHeight, static_cast<int>(th / r.divisor));
    EXPECT_EQ(e->nTexWidth, static_cast<int>(txw / r.divisor));
    EXPECT_EQ(e->nTexHeight, static_cast<int>(txh / r.divisor));
    glDeleteTextures(1, &direct);
  }
  // A text entry that has its texture is handed back with one use.
  tagVectorTextStyle t = Text(16, 2);
  tagTextureEntry* e = layer_->FindTexture(CVString("label0"));
  ASSERT_NE(e, nullptr);
  layer_->ReleaseTexture(CVString("label0"));
  // From -1, adding a use would give 0; the 1 expected below shows that the count is set, not
  // raised.
  e->nUseCount = -1;
  EXPECT_EQ(layer_->RequestTexture(CVString("label0"), &t, nullptr, 0), e);
  EXPECT_EQ(e->nUseCount, 1);
}

TEST_F(BaseLayerGLTest, ImageTilesGetTheirTextureWithoutAnotherUse) {
  tagImageBits bits;
  bits.nWidth = bits.nTexWidth = 4;
  bits.nHeight = bits.nTexHeight = 4;
  bits.nBitsPerPixel = 32;
  // 4 x 4 pixels at 4 bytes each make the 64 bytes.
  bits.pBits = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(64, __FILE__, __LINE__));
  std::fill(bits.pBits, bits.pBits + 64, 0x7F);
  EXPECT_EQ(layer_->CreateTexture(CVString("tile"), &bits), nullptr) << "no entry yet";
  tagTextureEntry* e = layer_->AddTexture(CVString("tile"), &bits);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(layer_->CreateTexture(CVString("tile"), &bits), e);
  EXPECT_TRUE(glIsTexture(e->nTextureName));
  EXPECT_EQ(e->nUseCount, 1);
}

TEST_F(BaseLayerGLTest, VertexBuffersKeepTheirSizesAndFollowGL) {
  std::vector<float> data(300, 1.0f);  // 1200 bytes
  const CVString key("tile-lines");
  const unsigned name = layer_->AddVertexBuffer(key, data.data(), 1200);
  ASSERT_NE(name, 0u);
  EXPECT_TRUE(glIsBuffer(name));
  EXPECT_TRUE(layer_->IsVertexBufferValid(name, 1200, __FILE__, __LINE__));
  // The buffer was filled with 1200 bytes, so a draw that needs 1212 must be turned down.
  EXPECT_FALSE(layer_->IsVertexBufferValid(name, 1212, __FILE__, __LINE__));
  EXPECT_EQ(layer_->AddVertexBuffer(key, data.data(), 1200), name) << "one more use";
  EXPECT_EQ(layer_->FindVertexBuffer(key), name);

  // A negative size is refused by GL: no buffer, no entry.
  EXPECT_EQ(layer_->AddVertexBuffer(CVString("bad"), data.data(), -4), 0u);
  EXPECT_EQ(layer_->GetVertexBufferCount(), 1);

  // An error left by an earlier call is not taken for the fill's.
  glEnable(0xFFFF);
  // The bad glEnable above leaves an error flag that GL keeps until it is read. The add has to
  // clear it before its own upload, or this good buffer would be refused.
  const unsigned other = layer_->AddVertexBuffer(CVString("other"), data.data(), 16);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A buffer deleted behind the cache is dropped from it.
  GLuint gone = other;
  glDeleteBuffers(1, &gone);
  // The lookup finds that the name is no longer a buffer and drops the entry, taking the count
  // from 2 back to 1.
  EXPECT_EQ(layer_->FindVertexBuffer(CVString("other")), 0u);
  EXPECT_EQ(layer_->GetVertexBufferCount(), 1);
  EXPECT_FALSE(layer_->IsVertexBufferValid(other, 16, __FILE__, __LINE__));

  // After the context is lost: names forgotten, uses kept; the next add
  // makes a new buffer with one use.
  layer_->DropGLObjects();
  EXPECT_FALSE(glIsBuffer(name));
  EXPECT_EQ(layer_->FindVertexBuffer(key), 0u);
  const unsigned fresh = layer_->AddVertexBuffer(key, data.data(), 1200);
  ASSERT_NE(fresh, 0u);
  EXPECT_TRUE(layer_->IsVertexBufferValid(fresh, 1200, __FILE__, __LINE__));
  layer_->ReleaseVertexBuffer(key);
  // The key had two uses before the drop. Had they carried over, the new add would make three and
  // two releases would leave one, so the lookup below would still find the buffer.
  layer_->ReleaseVertexBuffer(key);
  EXPECT_EQ(layer_->FindVertexBuffer(key), 0u) << "one use only after the drop";
  layer_->ReleaseUnused();
  EXPECT_FALSE(glIsBuffer(fresh));
  EXPECT_EQ(layer_->GetVertexBufferCount(), 0);
}

TEST_F(BaseLayerGLTest, DroppedTexturesAreRecreatedOnTheNextLoad) {
  RecordingStyle::SetIcon(4, 4, 32, 0xFF0000FF);
  tagStyleImage icon;
  icon.nKind = kStylePointIcon;
  const CVString key("icon");
  ASSERT_NE(layer_->RequestTexture(key, &icon, nullptr, 0), nullptr);
  tagTextureEntry* e = layer_->LoadTexture(key, &icon, nullptr, 0);
  ASSERT_NE(e, nullptr);
  const unsigned before = e->nTextureName;
  // Gives the array something to lose, so that the empty size after the drop means it was cleared.
  e->arrValues.Add(7);
  layer_->DropGLObjects();
  EXPECT_EQ(e->nTextureName, 0u);
  EXPECT_FALSE(glIsTexture(before));
  EXPECT_EQ(e->arrValues.GetSize(), 0);
  EXPECT_EQ(e->nUseCount, 1);
  // The same entry is filled again, so pointers to it stay good across a drop.
  EXPECT_EQ(layer_->LoadTexture(key, &icon, nullptr, 0), e);
  EXPECT_TRUE(glIsTexture(e->nTextureName));
}

TEST_F(BaseLayerGLTest, ATriangleDrawsFromAnAddedBuffer) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel, with the origin at the bottom left.
  glOrthof(0, 32, 0, 32, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const float triangle[] = {0, 0, 32, 0, 0, 32};
  const unsigned name = layer_->AddVertexBuffer(CVString("tri"), triangle, sizeof triangle);
  ASSERT_NE(name, 0u);
  ASSERT_TRUE(layer_->IsVertexBufferValid(name, sizeof triangle, __FILE__, __LINE__));
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glEnableClientState(GL_VERTEX_ARRAY);
  // With a buffer bound, the pointer argument is a byte offset into it, so null means its start.
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glColor4f(0, 1, 0, 1);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const plat::gl::Bitmap frame = gl_->ReadPixels();
  // Bitmap rows count from the top, so row 27 of 32 is GL row 4. The point (4, 4) lies under the
  // slanted edge x + y = 32, and the top right corner lies beyond it.
  EXPECT_EQ(frame.Pixel(4, 27), 0xFF00FF00u) << "inside, near the bottom left";
  EXPECT_EQ(frame.Pixel(31, 0), 0xFF000000u) << "outside, top right";
}

// Destruction frees the entries and leaves the GL names alone (the GL
// thread releases them beforehand).
TEST_F(BaseLayerGLTest, DestructionFreesEntriesWithoutTouchingGL) {
  RecordingStyle::SetIcon(4, 4, 32, 0xFF0000FF);
  tagStyleImage icon;
  icon.nKind = kStylePointIcon;
  ASSERT_NE(layer_->RequestTexture(CVString("icon"), &icon, nullptr, 0), nullptr);
  tagTextureEntry* e = layer_->LoadTexture(CVString("icon"), &icon, nullptr, 0);
  ASSERT_NE(e, nullptr);
  // Both names are kept in locals because the entries are gone once the layer is released.
  const unsigned texture = e->nTextureName;
  const float data[4] = {};
  const unsigned buffer = layer_->AddVertexBuffer(CVString("b"), data, sizeof data);
  layer_->Release();
  // Keeps TearDown from releasing the layer a second time.
  layer_ = nullptr;
  EXPECT_TRUE(glIsTexture(texture));
  EXPECT_TRUE(glIsBuffer(buffer));
}

}  // namespace
