// The map control's two threads: its share of the map data thread's pass,
// and the frame drawing with its textures, camera and screenshots; the
// redraw protocol (message 39) that keeps the view's frame loop running.
#include <GLES/gl.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVEventGroup;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

// The lParam of a start that is posted although the slot is awake: PostMapMessage sends it when no
// frame end was recorded within kAwakeWindowMs.
constexpr long kLoopRestart = 10000;
constexpr uint32_t kAwakeWindowMs = 1000;
// ServeDataPass tests for elapsed time below this value, so a view quiet for 1000 ms is not yet
// idle and one quiet for 1001 ms is.
constexpr uint32_t kIdleAfterMs = 1001;

// These index both kFrameTextureNames and m_textures, which run in parallel. PrepareFrameTextures
// uploads the entries below kSkyDay with levels and the others as plain bitmaps, so reordering the
// names means changing both constants too.
constexpr int kSkyDay = 5;
constexpr int kRoadHaloHat = 4;
const char* const kFrameTextureNames[7] = {"background_grid.png", "roadhat.png",  "road.png",    "roadhalo.png",
                                           "roadhalohat.png",     "daysky.png",   "nightsky.png"};

// The level-by-level upload shares one scratch buffer in the graphics
// library: controls drawing on two threads take turns.
std::mutex& TextureUploadMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Gives 1 for a successful post and 0 for a failed one. Callers test for a result above 0, which
// also rules out the -1 that PostMapMessage gives for a code it does not handle.
int Posted(int message, int wParam, long lParam, void* control) {
  return CVMsg::PostMessage(message, wParam, lParam, control) ? 1 : 0;
}

}  // namespace

// The activity tick is stamped before the message is looked at, so even an unhandled code puts off
// the idle report. Callers that need another tick value must store it after this call returns.
int CVMapControl::PostMapMessage(int message, int code, long argument) {
  const uint32_t now = _zenmo_vi::VGetTickCount();
  m_nLastActivity.store(now);
  if (message == static_cast<int>(kEngineDataMessage) && code == kEngineMapData) {
    if (argument != 0) MarkIfShown(m_pBaseLayer);
    MarkIfShown(m_pPoiLayer);
    return 1;
  }
  if (message != kMapMessageRedraw) return -1;
  const int event = RenderEvent();
  switch (code) {
    case kRedrawStop:
    case kRedrawAnimationEnded:
      return Posted(kMapMessageRedraw, code, argument, this);
    case kRedrawStart:
    case kRedrawAnimationStarted:
    case kRedrawDragged:
    case kRedrawNewData: {
      // The four codes are all posted as kRedrawStart. A plain start keeps its argument, while the
      // other three put their own code into lParam, so the receiver can still tell what asked for
      // the frame.
      const long lParam = code == kRedrawStart ? argument : code;
      // The look at the slot, the wake and the post are one step under the
      // slot's lock. A frame ending between the look and the wake would stop
      // the loop yet leave the slot awake, and every request of the next
      // second would be taken for one the running loop serves.
      const int r = CVEventGroup::Wake(event, [&](bool asleep) {
        if (asleep) return Posted(kMapMessageRedraw, kRedrawStart, lParam, this);
        // An unsigned difference stays right across the tick's wrap.
        if (now - m_nFrameEndTick.load() <= kAwakeWindowMs) return 1;
        // Stamping before the post keeps a burst of requests to one restart. With the slot awake
        // and the last frame end at 5000, a request at 5800 posts nothing; one at 6200 is 1200 ms
        // late, moves the tick to 6200 and posts; one at 6300 sees a difference of 100 and posts
        // nothing.
        m_nFrameEndTick.store(now);
        return Posted(kMapMessageRedraw, kRedrawStart, kLoopRestart, this);
      });
      RunRedrawPostHook();
      return r;
    }
    case kRedrawIdle: {
      // Posted under the slot's lock: a start asked meanwhile wakes the slot
      // after it, so its 39/1 is delivered after the report's stop.
      const int r =
          CVEventGroup::IfSleeping(event, [&] { return Posted(kMapMessageRedraw, kRedrawIdle, argument, this); });
      RunRedrawPostHook();
      return r;
    }
    case kRedrawFrame:
      if (argument == 1) {
        m_nFrameStartTick.store(now);
        return CVEventGroup::ResetEvent(event);
      }
      // The frame's end answers whether the slot is still awake. Draw passes this answer on as its
      // own result.
      if (argument == 0) {
        m_nFrameEndTick.store(now);
        return CVEventGroup::IsSleeping(event) ? 0 : 1;
      }
      return -1;
    case kRedrawRestart:
      return CVEventGroup::Wake(event, [&](bool) { return Posted(kMapMessageRedraw, kRedrawStart, argument, this); });
    case kRedrawRetrySoon:
      return CVEventGroup::SetAwake(event, 0);
    default:
      return -1;
  }
}

void CVMapControl::SetRedrawPostHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(m_hookMu);
  // The flag must be set before the move below, which leaves the parameter in an unspecified
  // state. RunRedrawPostHook reads the flag first and so skips the mutex when no hook is set.
  m_bRedrawPostHook.store(hook != nullptr);
  m_redrawPostHook = std::move(hook);
}

void CVMapControl::RunRedrawPostHook() {
  if (!m_bRedrawPostHook.load()) return;
  std::function<void()> hook;
  {
    // The hook is copied under the mutex and run after it is released, so a hook may call
    // SetRedrawPostHook itself without locking up. A hook being replaced can therefore still run
    // once more.
    std::lock_guard<std::mutex> g(m_hookMu);
    hook = m_redrawPostHook;
  }
  if (hook) hook();
}

// m_nLoopRequested is set only when the request was accepted. While it is set, ServeDataPass does
// not ask for the loop again.
void CVMapControl::RequestFrameLoop() {
  if (PostMapMessage(kMapMessageRedraw, kRedrawStart, reinterpret_cast<long>(this)) > 0) m_nLoopRequested.store(1);
}

// Returns 0 when the pass found something to draw and 1 otherwise, including when the control is
// paused, has no data engine or is not initialised. In those cases the results of the last pass
// stay as they were.
int CVMapControl::ServeDataPass() {
  int result = 0;
  {
    CVMutexGuard g(m_updateLock);
    if (m_nPaused.load() || !GetDataEngine() || !m_nInitialised.load()) return 1;
    _zenmo_framework::CStyleHold baseHold(GetBaseStyleEngine());
    _zenmo_framework::CStyleHold indoorHold(GetIndoorStyleEngine());
    CMapStatus local;
    {
      CVMutexGuard s(m_statusLock);
      // The layers get a private copy, so all of them update from one status and the frame thread
      // can write m_drawStatus meanwhile.
      local = m_drawStatus;
    }
    // The list changes only under the update lock as well.
    for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
      CBaseLayer* layer = m_layers.GetNext(pos);
      if (layer->IsShown()) result |= layer->Update(local);
    }
  }
  m_nUpdateResult.store(result);

  // New layer data asks for a frame only if the layers' last stored draw result was 0. A changed
  // status asks in either case.
  if ((result != 0 && m_nDrawResult.load() == 0) || m_nStatusChanged.load() != 0) {
    m_nDrawResult.store(0);
    m_nStatusChanged.store(0);
    if (m_nLoopRequested.load() == 0 && PostMapMessage(kMapMessageRedraw, kRedrawStart, reinterpret_cast<long>(this)) > 0)
      m_nLoopRequested.store(1);
    m_nLastActivity.store(_zenmo_vi::VGetTickCount());
    m_nIdleReported.store(0);
    return 0;
  }
  const uint32_t now = _zenmo_vi::VGetTickCount();
  if (m_nDrawResult.load() != 0 || now - m_nLastActivity.load() < kIdleAfterMs || m_nUpdateResult.load() != 0) {
    m_nIdleReported.store(0);
  } else if (m_nIdleReported.load() == 0) {
    if (PostMapMessage(kMapMessageRedraw, kRedrawIdle, static_cast<long>(now - m_nLastActivity.load())) > 0) {
      // PostMapMessage has just stamped the activity tick, and this replaces that stamp. Unsigned,
      // now - 0xFFFFFFFF is now + 1, so a tick of 50000 gives 50001 and the view still counts as
      // idle at the next pass. After a failed post the fresh stamp stays, and the next try waits
      // for another idle window.
      m_nLastActivity.store(0xFFFFFFFFu);
      m_nIdleReported.store(1);
    }
  }
  return 1;
}

int CVMapControl::PrepareFrameTextures() {
  // The exchange reads and clears the request in one step, so a reload asked for during this one
  // is kept for the next frame.
  if (m_nReloadIndoorTextures.exchange(0)) {
    if (m_pIndoorLayer) m_pIndoorLayer->DropGLObjects();
    if (m_pIndoorPoiLayer) m_pIndoorPoiLayer->DropGLObjects();
  }
  if (m_nReloadTextures.exchange(0)) {
    for (uint32_t& t : m_textures) t = 0;
    m_nSkyTextureHeight = 0;
    for (POSITION pos = m_layers.GetHeadPosition(); pos;) m_layers.GetNext(pos)->DropGLObjects();
  }
  IVStyleInterface* base = GetBaseStyleEngine();
  for (int i = 0; i < 7 && base; ++i) {
    if (m_textures[i]) continue;
    tagStyleImage image;
    image.nKind = kStylePointIcon;
    image.strName = CVString(kFrameTextureNames[i]);
    // A missing image leaves its entry at 0, which marks it as not loaded, so the next frame tries
    // again.
    if (!base->LoadStyleImage(&image, m_nStyleIndex) || !image.bits.pBits) continue;
    const tagImageBits& b = image.bits;
    unsigned name = 0;
    std::lock_guard<std::mutex> g(TextureUploadMutex());
    if (i < kSkyDay) {
      _zenmo_vi::BGLCreateTextureLevels(&name, b.nTexWidth, b.nTexHeight, b.nBitsPerPixel, b.pBits);
    } else {
      _zenmo_vi::BGLCreateTextureFromBitmap(&name, b.nTexWidth, b.nTexHeight, b.nBitsPerPixel, b.pBits);
      if (name) m_nSkyTextureHeight = static_cast<uint32_t>(b.nTexHeight);
    }
    m_textures[i] = name;
  }
  // Just these two textures decide whether Draw goes on. The others may still be 0.
  return m_textures[kSkyDay] != 0 && m_textures[kRoadHaloHat] != 0;
}

void CVMapControl::UpdateCamera(float dpiScale) {
  CMapStatus s = m_mapStatus;
  if (s == m_drawStatus) return;
  const float offset[2] = {s.centerXoffset / dpiScale, s.centerYoffset / dpiScale};
  // The scale halves with each level up to 18: level 18 gives 1, and level 16 gives 4, which
  // reaches the camera as 0.25.
  const double scale = std::pow(2.0, 18.0 - s.fLevel);
  const _zenmo_vi::CVRect& win = s.winRound;
  CVMutexGuard g(m_statusLock);
  m_glContext.SetCamera(offset, win.Width(), win.Height(), s.iExtra, s.iExtra2, s.fOverlooking, s.fRotation,
                        static_cast<float>(1.0 / scale));
  int32_t sky = 0;
  if (s.fOverlooking < -55) {
    // A NaN fails both comparisons and gives 0. The upper bound is 2147483648 as a float, so the
    // strict comparison keeps the cast within int32_t.
    const float y = m_glContext.GetSkyLineY(s.fOverlooking);
    sky = y > 0 && y < 2147483647.0f ? static_cast<int32_t>(y) : 0;
  }
  m_nSkyLineHeight = sky;
  // The upper corners are moved down to the sky line, since the sky has no ground point. With a
  // window top of 0 and a sky height of 300, mapRound covers the screen from y = 300 downwards.
  // The sum is made in 64 bits so that it cannot overflow before it is capped.
  const int32_t skyTop = static_cast<int32_t>(std::min<int64_t>(int64_t{win.top} + sky, 2147483647));
  const _zenmo_vi::_VPoint corners[4] = {{win.left, win.bottom}, {win.left, skyTop}, {win.right, win.bottom},
                                         {win.right, skyTop}};
  _zenmo_vi::_VPoint3 ground[4];
  const double centre[3] = {s.ptCenter.x, s.ptCenter.y, 0};
  // On failure m_drawStatus keeps its old value, so the comparison at the top still sees a
  // difference and the next frame tries again.
  if (!m_glContext.ScreenToWorldPoints(ground, corners, 4, centre)) return;
  s.mapRound.lb = CVPoint(ground[0].x, ground[0].y);
  s.mapRound.lt = CVPoint(ground[1].x, ground[1].y);
  s.mapRound.rb = CVPoint(ground[2].x, ground[2].y);
  s.mapRound.rt = CVPoint(ground[3].x, ground[3].y);
  // Both statuses get the same ground corners, so an unmoved map compares equal at the next frame
  // and this work is skipped.
  m_mapStatus.mapRound = s.mapRound;
  m_drawStatus = s;
}

int CVMapControl::TakeFrameScreenshot(const CMapStatus& frame) {
  int32_t rect[4];
  {
    CVMutexGuard g(m_screenshotLock);
    // The rectangle is used up even if the shot fails later. A width or height of 0 means the
    // window's own: all zeros on a 1080 by 1920 window give 8294400 bytes, while x = 100 with
    // width 0 reaches 1180 and is refused.
    for (int i = 0; i < 4; ++i) {
      rect[i] = m_screenshotRect[i];
      m_screenshotRect[i] = 0;
    }
  }
  const int64_t winWidth = frame.winRound.Width(), winHeight = frame.winRound.Height();
  const int64_t x = rect[0], y = rect[1];
  const int64_t width = rect[2] ? rect[2] : winWidth;
  const int64_t height = rect[3] ? rect[3] : winHeight;
  std::free(m_pScreenshotPixels.exchange(nullptr));
  // A rectangle that leaves the window would leave part of the buffer
  // unwritten: it is refused like a failed allocation.
  const bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= winWidth && y + height <= winHeight;
  auto* pixels = inside ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width * height * 4))) : nullptr;
  if (pixels) {
    _zenmo_vi::BGLClearGLErrors();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
      std::free(pixels);
      pixels = nullptr;
    }
  }
  {
    // The path is the mark of a pending request. It is cleared on failure too, or each later frame
    // would try the same shot again.
    CVMutexGuard g(m_screenshotLock);
    m_strScreenshotPath.Empty();
  }
  if (!pixels) {
    Posted(kMapMessageScreenshot, 0, 0, this);
    return 0;
  }
  // The pixels are stored before the message is posted, so its receiver finds them in place.
  // Pixels still held at the next shot are freed there.
  m_pScreenshotPixels.store(pixels);
  Posted(kMapMessageScreenshot, 0, 1, this);
  return 1;
}

// Draws one frame under the frame lock, which makes changes to the draw list wait until it is
// done. If the textures are not ready, it returns 0 without reporting a frame end.
int CVMapControl::Draw() {
  _zenmo_vi::CVThread::SetName(m_nSecondary ? "Davur-MapDRender" : "Davur-MapRender");
  PostMapMessage(kMapMessageRedraw, kRedrawFrame, 1);
  m_frameLock.Lock();
  int result = 0;
  bool drawn = false;
  bool shot = false;
  {
    CStyleHold baseHold(GetBaseStyleEngine());
    CStyleHold indoorHold(GetIndoorStyleEngine());
    if (PrepareFrameTextures()) {
      drawn = true;
      // Without "fdpi" the scale is 0: such a scale counts as 1.
      float dpi = _zenmo_vi::BGLGetDpiScale();
      if (!(dpi > 0)) dpi = 1;
      glTranslatef(m_mapStatus.centerXoffset / dpi, m_mapStatus.centerYoffset / dpi, 0);
      if (m_animation.IsRunning()) {
        CMapStatus s = m_mapStatus;
        m_animation.Step(s);
        {
          CVMutexGuard g(m_statusLock);
          m_mapStatus = s;
        }
        // Makes the next data pass update the layers' view of the moved map and ask for the frame
        // loop.
        m_nStatusChanged.store(1);
      }
      UpdateCamera(dpi);
      const CMapStatus frame = m_drawStatus;
      for (POSITION pos = m_drawList.GetHeadPosition(); pos;) {
        const DrawElement& e = m_drawList.GetNext(pos);
        glPushMatrix();
        e.pLayer->BeginDraw();
        const int r = (e.pLayer->*e.pDraw)(frame, e.nPass);
        const int end = e.pLayer->EndDraw();
        glPopMatrix();
        result |= r | end;
      }
      bool pending;
      {
        CVMutexGuard g(m_screenshotLock);
        pending = !m_strScreenshotPath.IsEmpty();
      }
      if (pending) shot = TakeFrameScreenshot(frame) != 0;
      // A frame with a shot leaves the previous draw result in place.
      if (!shot) m_nDrawResult.store(result);
    }
  }
  m_frameLock.Unlock();
  if (!drawn) return 0;
  // This frame answers 1 even if the control is paused or the slot is asleep, unlike the normal
  // path below.
  if (shot) {
    PostMapMessage(kMapMessageRedraw, kRedrawFrame, 0);
    return 1;
  }
  const int r = PostMapMessage(kMapMessageRedraw, kRedrawFrame, 0);
  return r != 0 && !m_nPaused.load() ? 1 : 0;
}

// The request is served by a later Draw. A null rect leaves the stored rectangle alone, and
// TakeFrameScreenshot resets that to zeros, which stand for the whole window.
int CVMapControl::TakeScreenshot(const CVString& path, const CVBundle* rect) {
  {
    CVMutexGuard g(m_screenshotLock);
    m_strScreenshotPath = path;
    if (rect) {
      m_screenshotRect[0] = rect->GetInt(CVString("x"));
      m_screenshotRect[1] = rect->GetInt(CVString("y"));
      m_screenshotRect[2] = rect->GetInt(CVString("width"));
      m_screenshotRect[3] = rect->GetInt(CVString("height"));
    }
  }
  return PostMapMessage(kMapMessageRedraw, kRedrawDragged, 0);
}

// Adds the layer's passes at the end of the draw list and sets no named member, unlike AddLayer.
// With a passCount of 0 the layer is updated by the data pass but not drawn.
void CVMapControl::AppendLayer(CBaseLayer* layer, const int* passes, int passCount) {
  if (!layer) return;
  layer->SetGLContext(&m_glContext);
  layer->SetMapControl(this);
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  m_layers.AddTail(layer);
  for (int i = 0; i < passCount; ++i) {
    DrawElement e;
    e.pDraw = &CBaseLayer::Draw;
    e.pLayer = layer;
    e.nPass = passes[i];
    m_drawList.AddTail(e);
  }
}

}  // namespace _zenmo_framework
