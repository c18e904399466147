/*
 * Creates, fills, draws and deletes OpenGL ES 1.x 2D textures, so a GL context must be current.
 * Creation generates and binds a name, sets filters and clamping on the bound texture, then
 * uploads pixels with the row alignment temporarily set to 1. Failures before the upload give 0
 * and leave *name at 0. A mipmap chain is either generated by GL or copied level by level from an
 * atlas through a shared scratch buffer. A new texture stays bound on return.
 */
#include "mapkit/vi/com/gdi/BGLTexture.h"

#include <GLES/gl.h>

#include <bit>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {
namespace {

// Bitmap rows are tightly packed; GL's default row alignment is 4 bytes,
// which would skew every 24-bit (and odd-width 16-bit) image.
class TightRows {
 public:
  TightRows() {
    // The caller's alignment is put back by the destructor, so an instance has to live until the
    // last upload of its scope.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  ~TightRows() { glPixelStorei(GL_UNPACK_ALIGNMENT, saved_); }

 private:
  // GL's initial value, which keeps the restore valid should the query store nothing.
  GLint saved_ = 4;
};

// For an unsupported depth the outputs stay unset, so they may be read only after a true result.
bool FormatOf(int bitsPerPixel, GLenum* format, GLenum* type) {
  switch (bitsPerPixel) {
    case 16:
      *format = GL_RGB;
      *type = GL_UNSIGNED_SHORT_5_6_5;
      return true;
    case 24:
      *format = GL_RGB;
      *type = GL_UNSIGNED_BYTE;
      return true;
    case 32:
      *format = GL_RGBA;
      *type = GL_UNSIGNED_BYTE;
      return true;
    default:
      return false;
  }
}

// Works on whichever texture is bound, so it must follow the bind.
void SetParameters(GLint minFilter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Generates and binds a name; on a GL error the name is deleted again (it
// would otherwise be lost) and 0 stored.
bool GenerateAndBind(unsigned* name) {
  *name = 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return false;
  glBindTexture(GL_TEXTURE_2D, id);
  // glGetError also reports errors recorded by earlier GL calls, so one left pending makes this
  // fail too; BGLClearGLErrors empties them.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &id);
    return false;
  }
  *name = id;
  return true;
}

unsigned Create(unsigned* name, int internalFormat, int width, int height, int format, int type, const void* pixels,
                bool mipmap) {
  if (!name) return 0;
  *name = 0;
  if (!pixels || !GenerateAndBind(name)) return 0;
  SetParameters(mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  if (mipmap) {
    // Must come before glTexImage2D, because GL builds the smaller levels when level 0 is
    // specified.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
    if (glGetError() != GL_NO_ERROR) {
      GLuint id = *name;
      glDeleteTextures(1, &id);
      *name = 0;
      return 0;
    }
  }
  TightRows rows;
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, pixels);
  return *name;
}

}  // namespace

unsigned BGLCreateTexture(unsigned* name, int internalFormat, int width, int height, int format, int type,
                          const void* pixels) {
  return Create(name, internalFormat, width, height, format, type, pixels, false);
}

unsigned BGLCreateMipmapTexture(unsigned* name, int internalFormat, int width, int height, int format, int type,
                                const void* pixels) {
  return Create(name, internalFormat, width, height, format, type, pixels, true);
}

unsigned BGLCreateTextureFromBitmap(unsigned* name, int width, int height, int bitsPerPixel, const void* pixels) {
  GLenum format, type;
  if (FormatOf(bitsPerPixel, &format, &type))
    return BGLCreateTexture(name, static_cast<int>(format), width, height, static_cast<int>(format),
                            static_cast<int>(type), pixels);
  // Any depth other than 16, 24 or 32 still gets a name with its parameters set, but no image.
  if (!name) return 0;
  *name = 0;
  if (!pixels || !GenerateAndBind(name)) return 0;
  SetParameters(GL_LINEAR);
  return *name;
}

// The atlas stacks the levels from top to bottom, left-aligned, and height is that of the whole
// atlas, twice that of level 0. With 64 x 128, level 0 is 64 x 64 at row 0, level 1 is 32 x 32 at
// row 64 and level 6 is 1 x 1 at row 126.
unsigned BGLCreateTextureLevels(unsigned* name, int width, int height, int bitsPerPixel, const void* atlas) {
  // Shared between calls, so two calls must not overlap.
  static CVBuffer scratch;  // process-wide, grown as needed
  if (!name) return 0;
  *name = 0;
  if (!atlas) return 0;
  // The last level is log2(width), rounded down; counted exactly on the bits,
  // since a single-precision logarithm falls just short at 8192 and the
  // chain would end one level early (an incomplete texture draws nothing).
  const int last = width > 0 ? static_cast<int>(std::bit_width(static_cast<unsigned>(width))) - 1 : -1;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return 0;
  const int bytesPerPixel = bitsPerPixel / 8;
  // Sized for the full atlas, which is more than any one level needs, so a single allocation
  // serves the whole loop.
  const long long scratchBytes = static_cast<long long>(width) * bytesPerPixel * height;
  unsigned char* buffer =
      (scratchBytes > 0 && scratchBytes <= 0x7fffffff) ? scratch.AllocBuffer(static_cast<int>(scratchBytes)) : nullptr;
  if (!buffer && last >= 0) {
    glDeleteTextures(1, &id);
    return 0;
  }
  glBindTexture(GL_TEXTURE_2D, id);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &id);
    return 0;
  }
  *name = id;
  SetParameters(GL_LINEAR_MIPMAP_LINEAR);
  GLenum format, type;
  // A width of 0 or less, or a depth without a GL format, ends here with a texture that has no
  // image.
  if (last < 0 || !FormatOf(bitsPerPixel, &format, &type)) return id;
  const unsigned char* src = static_cast<const unsigned char*>(atlas);
  const size_t atlasRow = static_cast<size_t>(width) * bytesPerPixel;
  size_t row = 0;  // atlas row where the level starts
  TightRows rows;
  for (int i = 0; i <= last; ++i) {
    const int w = width >> i;
    const int h = height >> (i + 1);
    const size_t levelRow = static_cast<size_t>(w) * bytesPerPixel;
    // Packs the level's rows together, since ES 1.x cannot be told a source row length. In a
    // 32-bit atlas 64 wide, level 1 takes the first 128 bytes of each 256-byte row.
    for (int y = 0; y < h; ++y) std::memcpy(buffer + y * levelRow, src + (row + y) * atlasRow, levelRow);
    glTexImage2D(GL_TEXTURE_2D, i, static_cast<GLint>(format), w, h, 0, format, type, buffer);
    row += static_cast<size_t>(h);
  }
  return id;
}

void BGLDeleteTexture(unsigned* name) {
  if (!name) return;
  // Name 0 is skipped and stored afterwards, so a second call does nothing.
  if (*name != 0) {
    GLuint id = *name;
    glDeleteTextures(1, &id);
  }
  *name = 0;
}

// Expects three floats per vertex and two per texture coordinate, tightly packed. Depth testing
// stays off on return, while blending, texturing and both client arrays are switched off again.
void BGLDrawTexturedFan(unsigned texture, const float* vertices, const float* texCoords, int count, unsigned tint,
                        float alpha) {
  if (texture == 0 || !vertices || !texCoords || count == 0 || !glIsTexture(texture)) return;
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (alpha != 1.0f) glColor4f(1, 1, 1, alpha);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindTexture(GL_TEXTURE_2D, texture);
  glVertexPointer(3, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
  // A tint replaces the colour set from alpha above, including its opacity. With tint 0 and alpha
  // 1 the current GL colour applies.
  if (tint != 0)
    glColor4f((tint & 0xFF) / 255.0f, ((tint >> 8) & 0xFF) / 255.0f, ((tint >> 16) & 0xFF) / 255.0f,
              ((tint >> 24) & 0xFF) / 255.0f);
  glDrawArrays(GL_TRIANGLE_FAN, 0, count);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisable(GL_BLEND);
  if (alpha != 1.0f || tint != 0) glColor4f(1, 1, 1, 1);
  glDisable(GL_TEXTURE_2D);
}

// For memory from CVMem::Allocate, such as the text bitmaps.
void BGLFreeBuffer(void* buffer) { CVMem::Deallocate(buffer); }

int BGLClearGLErrors() {
  // Each call returns and clears one recorded error, so it takes a loop to reach a clear state.
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}

}  // namespace _zenmo_vi
