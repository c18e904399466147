/*
 * Tests the component registry, which maps a library name to a create function and passes that
 * function the wanted interface name. A local Widget, new on every create, stands beside the
 * engine's shared services, whose creates return one counted instance until its last release. The
 * registry table is common to the whole process: the first test expects it uninitialised and ends
 * with UnInit, and each later test calls Init before registering. Reference counts and the number
 * of live widgets show whether every object made was also destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/net/VServerForwardFailover.h"

using namespace _zenmo_framework;

namespace {

// A component of which every create makes a new object.
class Widget : public IVInterface {
 public:
  // Atomic because the nested test creates widgets from two threads.
  static std::atomic<int> alive;
  Widget() { ++alive; }
  ~Widget() override { --alive; }
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, ref, "test_widget_interface", name, out);
  }
  int Release() override {
    // The count is copied first, since ref is a member and is gone once the object deletes itself.
    const int n = ref.Release();
    if (n == 0) delete this;
    return n;
  }
  int AddRef() override { return ref.AddRef(); }
  CVRefCount ref;
};
std::atomic<int> Widget::alive{0};

// Tell which of the two create functions the registry really called.
std::atomic<int> g_firstCalls{0}, g_secondCalls{0};

VRESULT CreateWidget(const CVString& name, IVInterface** out) {
  // Counted before any check, so refused calls count as well; the test reads the counter before it
  // makes such calls.
  ++g_firstCalls;
  if (out == nullptr) return VI_E_NOTIMPL;
  auto* w = new Widget;
  const VRESULT r = w->QueryInterface(name, out);
  // With the name refused no reference was handed out, so the widget is deleted directly, and out
  // is nulled so that the caller is not left with a dangling pointer.
  if (r != VI_S_OK) {
    delete w;
    *out = nullptr;
  }
  return r;
}

VRESULT CreateOther(const CVString&, IVInterface**) {
  // Reports success without setting out; the test expects this counter to stay 0, as its
  // registration comes second.
  ++g_secondCalls;
  return VI_S_OK;
}

// Registers and creates another library from inside its own create.
VRESULT CreateNested(const CVString&, IVInterface** out) {
  // Runs while the registry is already inside CreateInstance on this thread. The result is
  // ignored, as repeated calls register the same pair again; the create below shows whether the
  // name is usable.
  CVComRegistry::Register("test_widget_0", CreateWidget);
  return CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", out);
}

// A marker that is compared and never dereferenced. Being non-null, it separates an output left
// alone from one set to null.
IVInterface* const kUntouched = reinterpret_cast<IVInterface*>(0x1234);

TEST(ComRegistryTest, RegistrationAndLookup) {
  g_firstCalls = 0;
  g_secondCalls = 0;
  IVInterface* out = nullptr;
  // Before Init there is no table: the registration is refused and lost.
  EXPECT_EQ(CVComRegistry::Register("test_widget_0", CreateWidget), VI_E_UNEXPECTED);
  EXPECT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &out), VI_E_UNEXPECTED);
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  // Still unknown after Init, which shows that the refused registration was not kept for later.
  EXPECT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &out), VI_E_UNEXPECTED);
  EXPECT_EQ(CVComRegistry::Register("test_widget_0", CreateWidget), VI_S_OK);

  // A second function under the name is refused; the first stays.
  EXPECT_EQ(CVComRegistry::Register("test_widget_0", CreateOther), VI_E_UNEXPECTED);
  ASSERT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &out), VI_S_OK);
  EXPECT_EQ(g_firstCalls, 1);
  EXPECT_EQ(g_secondCalls, 0);
  // The create gave exactly one reference, so one release reaches 0 and deletes the widget.
  EXPECT_EQ(out->Release(), 0);

  // In order: a name differing only in letter case, two libraries not registered here, a
  // registered library asked for a foreign interface, and a null output. The first three fail in
  // the registry, the last two in CreateWidget.
  const struct {
    const char* lib;
    const char* iface;
    VRESULT code;
    bool nullOut;
  } cases[] = {
      {"Test_Widget_0", "test_widget_interface", VI_E_UNEXPECTED, false},
      {"zenmo_base_logstatistics_0", "zenmo_base_log_statistics_control", VI_E_UNEXPECTED, false},
      {"zenmo_base_cloudcontrol_0", "zenmo_base_cloudcontrol_control", VI_E_UNEXPECTED, false},
      {"test_widget_0", "zenmo_map_vmap_control", VI_E_NOTIMPL, false},
      {"test_widget_0", "test_widget_interface", VI_E_NOTIMPL, true},
  };
  for (const auto& c : cases) {
    out = kUntouched;
    EXPECT_EQ(CVComRegistry::CreateInstance(c.lib, c.iface, c.nullOut ? nullptr : &out), c.code) << c.lib;
    // Unregistered: untouched; refused by the create function: null.
    EXPECT_EQ(out, c.code == VI_E_UNEXPECTED || c.nullOut ? kUntouched : nullptr) << c.lib;
  }
  // CreateWidget made a widget for the foreign interface and must have deleted it on refusal.
  EXPECT_EQ(Widget::alive, 0);

  // After UnInit the registry answers as it did before Init, for lookups and registrations alike.
  EXPECT_EQ(CVComRegistry::UnInit(), VI_S_OK);
  EXPECT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &out), VI_E_UNEXPECTED);
  EXPECT_EQ(CVComRegistry::Register("test_widget_0", CreateWidget), VI_E_UNEXPECTED);
}

TEST(ComRegistryTest, SharedAndNewInstances) {
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(kServerFailoverLibName, CVServerForwardFailover::CreateFunc), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register("test_widget_0", CreateWidget), VI_S_OK);

  IVInterface *a = nullptr, *b = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &a), VI_S_OK);
  ASSERT_EQ(CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &b), VI_S_OK);
  EXPECT_EQ(a, b);
  // Two creates gave the same object, each adding a reference.
  EXPECT_EQ(CVSharedInstance<CVCommonMemCacheEngine>::Current()->m_ref.Get(), 2);
  // Its own interface name is answered through QueryInterface as well.
  IVInterface* c = nullptr;
  EXPECT_EQ(a->QueryInterface(kCommonMemCacheInterface, &c), VI_S_OK);
  EXPECT_EQ(c, a);
  EXPECT_EQ(a->QueryInterface(kHttpClientPoolInterface, &c), VI_E_NOTIMPL);
  // The successful query raised the count to 3. The refused one added nothing and left c as it
  // was, so this release returns 2.
  EXPECT_EQ(c->Release(), 2);

  // Released to 0, a shared instance is gone and the next create builds it.
  EXPECT_EQ(a->Release(), 1);
  EXPECT_EQ(b->Release(), 0);
  EXPECT_EQ(CVSharedInstance<CVCommonMemCacheEngine>::Current(), nullptr);
  ASSERT_EQ(CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &a), VI_S_OK);
  EXPECT_EQ(CVSharedInstance<CVCommonMemCacheEngine>::Current()->m_ref.Get(), 1);
  EXPECT_EQ(a->Release(), 0);

  // The other shared services answer only their own interface names. An
  // engine started earlier in the process keeps the client pool for good.
  const int poolHeld =
      CVSharedInstance<CVHttpClientPool>::Current() ? CVSharedInstance<CVHttpClientPool>::Current()->m_ref.Get() : 0;
  // held is the count before this test's two creates, so the releases return held + 1 and then
  // held. With 0 held the second release ends the instance; with 1 held the count goes 3, 2, 1.
  for (const auto& [lib, iface, held] : {std::tuple{kHttpClientPoolLibName, kHttpClientPoolInterface, poolHeld},
                                         std::tuple{kServerFailoverLibName, kServerFailoverInterface, 0}}) {
    IVInterface* x = nullptr;
    // A refused interface must not leave a reference behind, or the release counts below would be
    // one too high.
    EXPECT_EQ(CVComRegistry::CreateInstance(lib, kCommonMemCacheInterface, &x), VI_E_NOTIMPL);
    EXPECT_EQ(x, nullptr);
    ASSERT_EQ(CVComRegistry::CreateInstance(lib, iface, &x), VI_S_OK) << lib;
    ASSERT_EQ(CVComRegistry::CreateInstance(lib, iface, &c), VI_S_OK) << lib;
    EXPECT_EQ(x, c);
    EXPECT_EQ(x->Release(), held + 1);
    EXPECT_EQ(c->Release(), held);
  }

  // Unlike the shared services, each create gives a separate widget with its own count, so each
  // single release reaches 0.
  ASSERT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &a), VI_S_OK);
  ASSERT_EQ(CVComRegistry::CreateInstance("test_widget_0", "test_widget_interface", &b), VI_S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(Widget::alive, 2);
  EXPECT_EQ(a->Release(), 0);
  EXPECT_EQ(b->Release(), 0);
  EXPECT_EQ(Widget::alive, 0);
}

TEST(ComRegistryTest, CreateFunctionMayRegisterAndCreateOnItsThread) {
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register("test_nested_0", CreateNested), VI_S_OK);
  IVInterface* out = nullptr;
  // Two threads at once: the recursive lock lets each nest, and serialises them.
  std::vector<IVInterface*> made(2, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Each thread writes only its own element, and made has its full size beforehand, so the
    // vector needs no lock.
    threads.emplace_back([&made, i] {
      EXPECT_EQ(CVComRegistry::CreateInstance("test_nested_0", "test_widget_interface", &made[i]), VI_S_OK);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(CVComRegistry::CreateInstance("test_nested_0", "test_widget_interface", &out), VI_S_OK);
  ASSERT_NE(out, nullptr);
  // One widget from each thread and one from the create on the main thread.
  EXPECT_EQ(Widget::alive, 3);
  out->Release();
  for (IVInterface* m : made) {
    ASSERT_NE(m, nullptr);
    m->Release();
  }
  EXPECT_EQ(Widget::alive, 0);
}

// Creates racing the last release of a shared instance never hand out an
// instance that is being destroyed.
TEST(ComRegistryTest, SharedInstanceSurvivesRacingCreatesAndReleases) {
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(kServerFailoverLibName, CVServerForwardFailover::CreateFunc), VI_S_OK);
  std::vector<std::thread> threads;
  // Four threads make 8000 creates in all, with the count free to fall to 0 and the instance to be
  // rebuilt at any point between them.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        IVInterface* x = nullptr;
        ASSERT_EQ(CVComRegistry::CreateInstance(kServerFailoverLibName, kServerFailoverInterface, &x), VI_S_OK);
        // With the create's reference and this one the thread holds two, so the next release must
        // return at least 1 whatever the others do. The release after it may be the last, and that
        // is the one that races with creates elsewhere.
        x->AddRef();
        ASSERT_GE(x->Release(), 1);
        x->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every create and AddRef was matched by a release, so once the threads are joined no instance
  // may remain.
  EXPECT_EQ(CVSharedInstance<CVServerForwardFailover>::Current(), nullptr);
}

}  // namespace
