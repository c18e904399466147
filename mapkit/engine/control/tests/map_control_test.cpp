// The map control component: creation through the registry, Init on the
// recording engines, pause, resume, background and foreground, and the
// destruction of one or several controls with the shared engines and the
// map data thread.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/mapframe/mapframe.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVEventGroup;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVWakeEvent;
using mapframe::RecordingFacade;
using mapframe::RecordingStyle;

constexpr float kPi = 3.14159265358979f;
// The events whose states the tests compare before and after OnBackground. The expected result of
// 5 in the background test is the length of this list, so a changed list needs a changed number
// there.
const int kBackgroundEvents[] = {100, 101, 200, 201, 300};

// Collects message 39 as the view would see it on the main queue.
class FrameLoopObserver : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  // One received message, kept whole so that the tests can tell who sent it (ptr), whether the
  // loop goes on or off (wParam 1 or 0) and which value came along (lParam).
  struct Seen {
    void* ptr;
    int wParam;
    long lParam;
  };
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    if (msgId == 39) seen.push_back(Seen{ptr, wParam, lParam});
    return 0;
  }
  // Runs the queued work first, then swaps the collected messages out. A call therefore returns
  // just what arrived since the previous call, and an empty result means that nothing new was
  // posted.
  std::vector<Seen> Pump() {
    plat::dispatch::RunUntilIdle();
    std::vector<Seen> out;
    out.swap(seen);
    return out;
  }
  std::vector<Seen> seen;
};

// Stands in for the facade's creation function and refuses without making anything, which leaves
// the control with no data engine.
VRESULT NoFacade(const CVString&, IVInterface**) { return VI_E_NOTIMPL; }

// The states of the events selector 1 addresses.
std::vector<int> BackgroundStates() {
  std::vector<int> states;
  for (int id : kBackgroundEvents) states.push_back(CVEventGroup::GetState(id));
  return states;
}

// After ResetEvent(1): the running events are about to sleep, the others
// as they were; the result counts the changed ones.
void ExpectPutToSleep(const std::vector<int>& before, int result) {
  // The caller takes the snapshot before OnBackground. The second snapshot is taken here, after
  // the call, because the result argument is evaluated before this body runs.
  int running = 0;
  const std::vector<int> after = BackgroundStates();
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == CVWakeEvent::kRunning) {
      ++running;
      EXPECT_EQ(after[i], CVWakeEvent::kAboutToSleep) << kBackgroundEvents[i];
    } else {
      EXPECT_EQ(after[i], before[i]) << kBackgroundEvents[i];
    }
  }
  // Without this check the test would pass with nothing to do: if no event was running, unchanged
  // states and a result of 0 would satisfy the rest.
  EXPECT_GT(running, 0);
  EXPECT_EQ(result, running);
}

// Prepares the message system and the registry for each case but leaves the engines to the case:
// UseFakes, or NoFacade in its place, must run before the first control is made, since creating
// that control already creates the engines.
class MapControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wake-up slots as a fresh process has them: an earlier case may
    // have put the background ones to sleep.
    CVEventGroup::Destroy();
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance), VI_S_OK);
    CVComRegistry::Register(CVString(kHttpClientPoolLibName), CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(CVString(kCommonMemCacheLibName), CVCommonMemCacheEngine::CreateFunc);
    CVMsg::AttachMsgObserver(39, &frames);
  }
  void TearDown() override {
    // The observer is a member of the fixture, so it has to be detached before the fixture is
    // destroyed, or the message system would keep a dangling pointer.
    CVMsg::DetachMsgObserver(39, &frames);
    CVMsg::GlobalUnInit();
  }
  // The HTTP client pool of listed controls needs the network threads; they
  // sleep on the same event group as the map data thread.
  static void Network() { CVHttpClient::StartNetwork(); }
  // Kept out of SetUp so that a case can register a facade that refuses instead.
  void UseFakes() {
    ASSERT_EQ(RecordingFacade::Register(), VI_S_OK);
    ASSERT_EQ(RecordingStyle::Register(), VI_S_OK);
  }
  // Asks the registry for the control, as a client would. While a first control exists the same
  // object comes back with one more reference, so each successful call needs its own Release.
  // Answers null when creation fails.
  static CVMapControl* First() {
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out) != VI_S_OK)
      return nullptr;
    // The cast goes through IVMapbaseInterface, the interface that was requested, and from there
    // down to the class; the two steps follow the inheritance path.
    return static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
  }
  // Makes a further control from an existing one. It is a separate object with its own reference
  // count, unlike a second call of First.
  static CVMapControl* Second(CVMapControl* first) {
    return static_cast<CVMapControl*>(first->CreateMapControl());
  }
  // Builds the Init bundle. A negative ndpi, an fdpi of 0 or less, or viewSize false leaves the
  // key out, which is different from storing a zero. Each path has its own text, so a mixed-up key
  // shows in the recorded facade call.
  static CVBundle Bundle(int ndpi, float fdpi, float angle, bool viewSize) {
    CVBundle b;
    b.SetString(CVString("cfgdataroot"), CVString("/cfg/"));
    b.SetString(CVString("vmpdataroot"), CVString("/vmp/"));
    b.SetString(CVString("tmpdataroot"), CVString("/tmp/"));
    b.SetString(CVString("tmpdatapast"), CVString("/past/"));
    b.SetString(CVString("importroot"), CVString("/import/"));
    b.SetString(CVString("stylerespath"), CVString("/style/"));
    b.SetString(CVString("idrdataroot"), CVString("/idr/"));
    if (viewSize) {
      CVBundle size;
      size.SetInt(CVString("cx"), 375);
      size.SetInt(CVString("cy"), 667);
      b.SetBundle(CVString("viewsize"), size);
    }
    if (ndpi >= 0) b.SetInt(CVString("ndpi"), ndpi);
    if (fdpi > 0) b.SetFloat(CVString("fdpi"), fdpi);
    b.SetFloat(CVString("streetlookangle"), angle);
    b.SetInt(CVString("maptmpmax"), 0x1400000);
    b.SetInt(CVString("domtmpmax"), 0x3200000);
    b.SetInt(CVString("itstmpmax"), 0x500000);
    b.SetInt(CVString("ssgtmpmax"), 0x3200000);
    return b;
  }
  // True when the facade and the shared engine pointers are gone. Indexes 0 and 1 name the first
  // two style engines made in a case; for pairs made later the null pointers of the control class
  // give the answer.
  static bool AllGone() {
    return RecordingFacade::Instance() == nullptr && !RecordingStyle::Alive(0) && !RecordingStyle::Alive(1) &&
           CVMapControl::GetDataEngine() == nullptr && CVMapControl::GetBaseStyleEngine() == nullptr &&
           CVMapControl::GetIndoorStyleEngine() == nullptr;
  }

  FrameLoopObserver frames;
};

TEST_F(MapControlTest, CreationHandsOutOneFirstControlAndSharesTheEngines) {
  UseFakes();
  IVInterface* out = reinterpret_cast<IVInterface*>(0x1);
  // Two requests that must be refused: an interface the control does not offer, and a null place
  // for the result.
  EXPECT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kVMapDataInterface), &out),
            VI_E_NOTIMPL);
  EXPECT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), nullptr),
            VI_E_NOTIMPL);
  EXPECT_TRUE(RecordingStyle::Made().empty()) << "a refused request makes nothing";
  EXPECT_EQ(RecordingFacade::Instance(), nullptr);

  CVMapControl* first = First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, CVMapControl::GetFirstMapControl());
  EXPECT_EQ(first->GetRefCount(), 1);
  // Asking again gives the same control and raises its count to 2, which is why this case releases
  // it twice below.
  EXPECT_EQ(First(), first);
  EXPECT_EQ(first->GetRefCount(), 2);
  EXPECT_EQ(first->GetControlKind(), 2);
  EXPECT_EQ(first->GetStyleMode(), 1);
  EXPECT_EQ(first->GetMapMode(), 1);
  EXPECT_EQ(first->IsSecondary(), 0);
  EXPECT_EQ(first->IsPaused(), 1);
  EXPECT_NEAR(first->GetGLContext()->fovFactor, kPi / 3, 1e-6);
  EXPECT_EQ(first->GetMapLimit().fMaxLevel, 21);
  EXPECT_EQ(first->GetMapLimit().nBoundBottom, -15955043);
  EXPECT_EQ(first->GetMapScene(), 1);
  // The base style engine is made first and the indoor one second. Other cases rely on this order
  // when they index Made().
  ASSERT_EQ(RecordingStyle::Made().size(), 2u);
  RecordingStyle* base = RecordingStyle::Made()[0];
  RecordingStyle* indoor = RecordingStyle::Made()[1];
  EXPECT_EQ(base->Calls(), std::vector<std::string>{"SetInstanceType 1"});
  EXPECT_EQ(indoor->Calls(), std::vector<std::string>{"SetInstanceType 2"});
  ASSERT_NE(RecordingFacade::Instance(), nullptr);
  // The control has two references here but holds the facade once: engine references go with
  // controls, not with the references to a control.
  EXPECT_EQ(RecordingFacade::Instance()->RefCount(), 1);
  EXPECT_EQ(base->RefCount(), 1);

  CVMapControl* second = Second(first);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->IsSecondary(), 1);
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_NE(second->GetGLContext(), first->GetGLContext());
  EXPECT_EQ(RecordingStyle::Made().size(), 2u) << "the second control shares the engines";
  EXPECT_EQ(RecordingFacade::Instance()->RefCount(), 2);
  EXPECT_EQ(base->RefCount(), 2);
  EXPECT_EQ(indoor->RefCount(), 2);

  // The first control's count goes 2, 1, 0. Only at 0 does it give back its engine references, so
  // the base engine falls from 2 to 1 and lives on until the second control is released.
  EXPECT_EQ(first->Release(), 1);
  EXPECT_EQ(first->Release(), 0);
  EXPECT_EQ(base->RefCount(), 1);
  EXPECT_EQ(second->Release(), 0);
  EXPECT_TRUE(AllGone());
  EXPECT_EQ(RecordingFacade::Destroyed(), 1);
}

// One set of Init inputs (ndpi, fdpi, angle, viewSize) followed by the values expected from it
// (phoneClass, density, dpi, fov).
struct InitRow {
  int ndpi;  // -1: absent
  float fdpi;
  float angle;
  bool viewSize;
  int phoneClass;
  float density, dpi, fov;
};

TEST_F(MapControlTest, InitPassesTheKeysToTheFacadeAndTheStyleEngines) {
  Network();
  UseFakes();
  // The first two rows lie on either side of a step: ndpi 180 against 181 for the phone class and
  // density, and angle 0 against 4 for the field of view. The dpi scale fits fdpi / 326, as 489 /
  // 326 = 1.5. The third row leaves out ndpi and the view size and expects the same values as the
  // first.
  const InitRow rows[] = {
      {180, 326, 0, true, 1, 1.2f, 1.0f, kPi / 3},
      {181, 489, 4, true, 2, 1.3f, 1.5f, kPi / 2},
      {-1, 326, 0, false, 1, 1.2f, 1.0f, kPi / 3},
  };
  // The number of style engines made by earlier rows. Made() keeps growing through the case, so
  // this row's pair is at engines and engines + 1.
  int engines = 0;
  for (const InitRow& row : rows) {
    SCOPED_TRACE(row.ndpi);
    CVMapControl* c = First();
    ASSERT_NE(c, nullptr);
    CVBundle b = Bundle(row.ndpi, row.fdpi, row.angle, row.viewSize);
    b.SetString(CVString("customconfigfilepath"), CVString("/custom.json"));
    EXPECT_EQ(c->Init(b), 1);
    RecordingFacade* facade = RecordingFacade::Instance();
    // One call in every row, because the release at the end of the previous row destroyed the
    // facade and this row works with a new one.
    ASSERT_EQ(facade->initCalls.size(), 1u);
    const RecordingFacade::InitCall& call = facade->initCalls[0];
    EXPECT_EQ(call.cfg, "/cfg/");
    EXPECT_EQ(call.style, "/style/");
    EXPECT_EQ(call.idr, "/idr/");
    EXPECT_EQ(call.vmp, "/vmp/");
    EXPECT_EQ(call.tmp, "/tmp/");
    EXPECT_EQ(call.past, "/past/");
    EXPECT_EQ(call.import, "/import/");
    EXPECT_EQ(call.cx, row.viewSize ? 375 : 0);
    EXPECT_EQ(call.cy, row.viewSize ? 667 : 0);
    EXPECT_EQ(call.phoneClass, row.phoneClass);
    EXPECT_EQ(call.mapMax, 0x1400000);
    EXPECT_EQ(call.domMax, 0x3200000);
    EXPECT_EQ(call.itsMax, 0x500000);
    EXPECT_EQ(call.ssgMax, 0x3200000);
    EXPECT_FLOAT_EQ(_zenmo_vi::BGLGetDensityFactor(), row.density);
    EXPECT_FLOAT_EQ(_zenmo_vi::BGLGetDpiScale(), row.dpi);
    // The factor is held both by the control and by its GL context, and the two have to agree.
    EXPECT_NEAR(c->GetFovFactor(), row.fov, 1e-6);
    EXPECT_NEAR(c->GetGLContext()->fovFactor, row.fov, 1e-6);
    EXPECT_TRUE(c->GetTmpDataRoot() == CVString("/tmp/"));
    char path[64];
    // The tail of the recorded SetStylePath text. The first row gives " 180 0 1.000"; the third,
    // with ndpi absent, gives " 0 0 1.000".
    std::snprintf(path, sizeof path, " %d 0 %.3f", row.ndpi < 0 ? 0 : row.ndpi, row.dpi);
    std::vector<RecordingStyle*> made = RecordingStyle::Made();
    ASSERT_EQ(made.size(), static_cast<size_t>(engines + 2));
    // The base engine gets the path from stylerespath and then the custom file. The indoor engine
    // gets the path from idrdataroot, is told to load, and never sees the custom file.
    EXPECT_EQ(made[engines]->Calls(), (std::vector<std::string>{"SetInstanceType 1",
                                                                std::string("SetStylePath /style/") + path,
                                                                "SetCustomStylePath /custom.json"}));
    EXPECT_EQ(made[engines + 1]->Calls(),
              (std::vector<std::string>{"SetInstanceType 2", std::string("SetStylePath /idr/") + path,
                                        "EnsureLoaded"}));
    EXPECT_EQ(CVMapControl::GetControlCount(), 1);
    EXPECT_EQ(c->IsInitialised(), 1);
    // This must be the last reference: the control, the engines and the stored Init result have to
    // be gone before the next row starts.
    EXPECT_EQ(c->Release(), 0);
    EXPECT_TRUE(AllGone());
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
    engines += 2;
  }
}

TEST_F(MapControlTest, InitStoresTheFacadeResultForLaterControls) {
  Network();
  UseFakes();
  // Has to be set before a->Init, so that the first attempt fails; it is changed to 7 further down
  // for the retry.
  RecordingFacade::SetInitResult(0);
  CVMapControl* a = First();
  EXPECT_EQ(a->Init(Bundle(160, 326, 0, true)), 0);
  RecordingStyle* base = RecordingStyle::Made()[0];
  RecordingStyle* indoor = RecordingStyle::Made()[1];
  // The one entry is SetInstanceType from the creation of the control.
  EXPECT_EQ(base->Calls().size(), 1u) << "no scale or style calls after a failed facade Init";
  EXPECT_EQ(indoor->Calls().size(), 1u);
  // A failed facade Init still puts the control on the list.
  EXPECT_EQ(CVMapControl::GetControlCount(), 1);
  EXPECT_EQ(CVMapControl::GetEnginesInitialised(), 0);

  RecordingFacade::SetInitResult(7);
  CVMapControl* b = Second(a);
  CVBundle custom = Bundle(160, 326, 0, true);
  custom.SetString(CVString("customconfigfilepath"), CVString("/b.json"));
  // The stored result is 0, so b calls the facade again and its answer of 7 replaces the 0. From
  // then on controls get 7 without another call.
  EXPECT_EQ(b->Init(custom), 7) << "the next control retries";
  EXPECT_EQ(RecordingFacade::Instance()->initCalls.size(), 2u);
  EXPECT_EQ(base->Calls(), (std::vector<std::string>{"SetInstanceType 1", "SetInstanceType 1",
                                                       "SetStylePath /style/ 160 0 1.000",
                                                       "SetCustomStylePath /b.json"}));

  CVMapControl* c = Second(a);
  custom.SetString(CVString("customconfigfilepath"), CVString("/c.json"));
  EXPECT_EQ(c->Init(custom), 7) << "the stored result";
  EXPECT_EQ(RecordingFacade::Instance()->initCalls.size(), 2u);
  EXPECT_EQ(base->Calls().back(), "SetCustomStylePath /c.json") << "a custom path on every control";
  // Four entries were logged before c. Its creation and Init add two, the last of them its custom
  // path, and 4 + 2 = 6.
  EXPECT_EQ(base->Calls().size(), 6u) << "no further style path";

  EXPECT_EQ(CVMapControl::GetControlCount(), 3);
  // A second Init of the same control answers the stored 7. The list goes from a, b, c to b, c, a,
  // and the pool count stays at one for a.
  EXPECT_EQ(a->Init(Bundle(160, 326, 0, true)), 7);
  // Stops the case here on a wrong count, since the lines below index the list.
  ASSERT_EQ(CVMapControl::GetControlCount(), 3) << "listed once";
  EXPECT_EQ(CVMapControl::GetControlAt(0), b);
  EXPECT_EQ(CVMapControl::GetControlAt(1), c);
  EXPECT_EQ(CVMapControl::GetControlAt(2), a) << "moved to the end";
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 3) << "one pool client per listed control";

  // Released in an order that matches neither creation (a, b, c) nor the list (b, c, a), so the
  // cleanup cannot depend on either.
  for (CVMapControl* x : {b, a, c}) x->Release();
  EXPECT_TRUE(AllGone());
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 0);
}

TEST_F(MapControlTest, WithoutAFacadeInitAnswersZeroAndStillLists) {
  Network();
  // Registered in place of UseFakes, while the style engines are still the recording ones; a
  // missing facade must not keep the control from being made.
  ASSERT_EQ(CVComRegistry::Register(CVString(kVMapDataLibName), NoFacade), VI_S_OK);
  ASSERT_EQ(RecordingStyle::Register(), VI_S_OK);
  CVMapControl* c = First();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CVMapControl::GetDataEngine(), nullptr);
  EXPECT_EQ(c->Init(Bundle(200, 326, 0, true)), 0);
  EXPECT_EQ(CVMapControl::GetControlCount(), 1);
  // The idle socket thread puts its own event to sleep after it starts;
  // the snapshot must not race that.
  ASSERT_TRUE(testsupport::Eventually([] { return CVEventGroup::GetState(201) == CVWakeEvent::kSleeping; }));
  // Event 201 is already asleep at this point, so it must stay as it is and not be counted. If the
  // other four are running, the result is 4.
  const std::vector<int> before = BackgroundStates();
  ExpectPutToSleep(before, c->OnBackground());
  EXPECT_EQ(c->Release(), 0);
}

TEST_F(MapControlTest, PauseResumeAndForegroundDriveTheFrameLoop) {
  UseFakes();
  testsupport::VirtualTime time;
  CVMapControl* c = First();
  // The address cut to int and widened again, the same value the control sends as lParam. With a
  // 64-bit long, the full address would not compare equal once it needs more than 32 bits.
  const long self = static_cast<int>(reinterpret_cast<intptr_t>(c));
  c->OnPause();
  EXPECT_TRUE(frames.Pump().empty()) << "a new control is paused already";

  c->OnResume();
  EXPECT_TRUE(CVMapControl::IsDataThreadRunning());
  EXPECT_EQ(c->IsPaused(), 0);
  EXPECT_EQ(c->GetLoopRequested(), 1);
  // An exact comparison is possible because the clock is virtual and does not move between the two
  // readings.
  EXPECT_EQ(c->GetLastActivityTick(), _zenmo_vi::VGetTickCount());
  auto seen = frames.Pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].ptr, c);
  EXPECT_EQ(seen[0].wParam, 1);
  EXPECT_EQ(seen[0].lParam, self);

  c->OnPause();
  c->OnPause();
  seen = frames.Pump();
  // Two calls of OnPause but one message: pausing a paused control posts nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, 0);
  EXPECT_EQ(seen[0].lParam, self);
  EXPECT_EQ(c->GetLoopRequested(), 0);
  // A paused control holds the largest 32-bit value in place of a real tick.
  EXPECT_EQ(c->GetLastActivityTick(), 0xFFFFFFFFu);

  // A worker asleep on 101 is woken, and counted, by the foreground.
  ASSERT_EQ(CVEventGroup::ResetEvent(101), 1);
  // The thread blocks on event 101 until the foreground call wakes it. A join that never returns
  // would mean the wake-up was lost.
  std::thread sleeper([] { CVEventGroup::WaitEvent(101); });
  // Waits until the thread really sleeps. Before that the event is just marked as about to sleep,
  // and OnForeground would be tried on a different state.
  ASSERT_TRUE(testsupport::Eventually([] { return CVEventGroup::GetState(101) == CVWakeEvent::kSleeping; }));
  EXPECT_EQ(c->OnForeground(), 1);
  sleeper.join();
  seen = frames.Pump();
  ASSERT_EQ(seen.size(), 1u);
  // The foreground starts the loop of a paused control too, but with lParam 0 where OnResume sends
  // the control's own value.
  EXPECT_EQ(seen[0].wParam, 1);
  EXPECT_EQ(seen[0].lParam, 0);

  // Refused messages answer -1: here an unsupported wParam for message 39, and then a message
  // other than 39.
  EXPECT_EQ(c->PostMapMessage(39, 5, 0), -1);
  EXPECT_EQ(c->PostMapMessage(40, 1, 0), -1);
  EXPECT_EQ(c->Release(), 0);
  EXPECT_FALSE(CVMapControl::IsDataThreadRunning());
}

TEST_F(MapControlTest, BackgroundSleepsUnlessAnOfflineCityDownloads) {
  UseFakes();
  // The statuses of the offline records and whether they count as a download in progress. Status 1
  // among them is enough, as {0, 1} shows; 0, 2, 3 and 4 alone, or no record, let the events
  // sleep.
  struct Row {
    const char* name;
    bool records;
    std::vector<int> statuses;
    bool downloading;
  } rows[] = {
      {"downloading", true, {0, 1}, true}, {"status 0", true, {0}, false}, {"status 2", true, {2}, false},
      {"status 3", true, {3}, false},      {"status 4", true, {4}, false}, {"no record", false, {}, false},
  };
  CVMapControl* c = First();
  for (const Row& row : rows) {
    // Gives every row running events again. After a row that put them to sleep nothing would be
    // left to change, and the result could not be 5.
    CVEventGroup::Destroy();
    if (row.records)
      RecordingFacade::SetOfflineRecords(row.statuses);
    else
      RecordingFacade::ClearOfflineRecords();
    const int r = c->OnBackground();
    // OnBackground asks the facade through command 200 before it decides, and it does so in both
    // outcomes.
    EXPECT_EQ(RecordingFacade::Instance()->commands.back(), 200) << row.name;
    for (int id : kBackgroundEvents) {
      EXPECT_EQ(CVEventGroup::GetState(id), row.downloading ? CVWakeEvent::kRunning : CVWakeEvent::kAboutToSleep)
          << row.name << " " << id;
    }
    // With a download the result is a plain 1 although no event changed; otherwise it is the
    // number of events put to sleep, here all five.
    EXPECT_EQ(r, row.downloading ? 1 : 5) << row.name;
  }
  c->Release();
}

TEST_F(MapControlTest, TheLastReleaseStopsTheThreadAndGivesEverythingBack) {
  Network();
  UseFakes();
  testsupport::VirtualTime time;
  CVMapControl* c = First();
  c->Init(Bundle(160, 326, 0, true));
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 1);
  EXPECT_NE(c->GetHttpClient(), nullptr);
  EXPECT_NE(CVSharedInstance<CVCommonMemCacheEngine>::Current(), nullptr);
  c->OnResume();
  ASSERT_TRUE(CVMapControl::IsDataThreadRunning());
  // The answer tells whether anyone observes the message: 1 while the control is attached, 0 after
  // its release.
  EXPECT_EQ(CVMsg::SendMessage(kEngineDataMessage, 11, 1, nullptr), 1) << "observing the engines' message";

  EXPECT_EQ(c->Release(), 0);
  // The clock stands still during Release, so the thread must be woken to end; a timed wait would
  // not run out.
  EXPECT_FALSE(CVMapControl::IsDataThreadRunning()) << "ended without moving the clock";
  EXPECT_EQ(CVMsg::SendMessage(kEngineDataMessage, 11, 1, nullptr), 0) << "detached";
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), 0);
  EXPECT_EQ(CVSharedInstance<CVCommonMemCacheEngine>::Current(), nullptr);
  EXPECT_TRUE(AllGone());
  EXPECT_EQ(CVMapControl::GetEnginesInitialised(), 0);

  // A later control starts the thread again and gets fresh engines.
  CVMapControl* d = First();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Init(Bundle(160, 326, 0, true)), 1) << "initialised anew";
  d->OnResume();
  EXPECT_TRUE(CVMapControl::IsDataThreadRunning());
  EXPECT_EQ(d->Release(), 0);
  EXPECT_FALSE(CVMapControl::IsDataThreadRunning());
}

TEST_F(MapControlTest, TwoControlsKeepTheEnginesToTheLastInEitherOrder) {
  Network();
  UseFakes();
  // Both orders run in one case, so the second pass also shows that the first left no control,
  // engine or thread behind.
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst);
    CVMapControl* first = First();
    CVMapControl* second = Second(first);
    first->Init(Bundle(160, 326, 0, true));
    second->Init(Bundle(160, 326, 0, true));
    first->OnResume();
    RecordingFacade* facade = RecordingFacade::Instance();
    // The total made so far in the case, 2 in the first pass and 4 in the second, kept to show
    // that later controls add none.
    const size_t engines = RecordingStyle::Made().size();
    if (firstGoesFirst) {
      first->Release();
      EXPECT_EQ(facade->RefCount(), 1);
      EXPECT_TRUE(CVMapControl::IsDataThreadRunning()) << "the second control is still listed";
      // A first control made meanwhile shares what is left.
      CVMapControl* again = First();
      ASSERT_NE(again, nullptr);
      // The new first control takes its own reference on the facade the second control kept alive,
      // so the count goes from 1 to 2.
      EXPECT_EQ(facade->RefCount(), 2);
      EXPECT_EQ(RecordingStyle::Made().size(), engines);
      again->Init(Bundle(160, 326, 0, true));
      // The engines were never torn down, so the stored Init result still holds and the facade is
      // not initialised again.
      EXPECT_EQ(facade->initCalls.size(), 1u);
      second->Release();
      EXPECT_EQ(facade->RefCount(), 1);
      again->Release();
    } else {
      second->Release();
      EXPECT_EQ(facade->RefCount(), 1);
      // The last engine made is this pass's indoor one, at index 1 or 3 depending on the pass.
      EXPECT_TRUE(RecordingStyle::Alive(static_cast<int>(engines) - 1));
      first->Release();
    }
    EXPECT_TRUE(AllGone());
    EXPECT_FALSE(CVMapControl::IsDataThreadRunning());
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
  }
}

TEST_F(MapControlTest, ANeverResumedControlFrees) {
  Network();
  UseFakes();
  testsupport::VirtualTime time;
  // One control ran the thread and ended it; the next is never resumed.
  CVMapControl* ran = First();
  ran->Init(Bundle(160, 326, 0, true));
  ran->OnResume();
  ran->Release();
  CVMapControl* idle = First();
  idle->Init(Bundle(160, 326, 0, true));
  // Release has no thread to stop here and must still return, even though an earlier control ran
  // one and ended it.
  EXPECT_EQ(idle->Release(), 0);
  // And a control that was never initialised either.
  CVMapControl* bare = First();
  EXPECT_EQ(bare->Release(), 0);
  EXPECT_TRUE(AllGone());
}

}  // namespace
