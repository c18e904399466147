/*
 * Drives a map manager and the engine behind it from init to shutdown against an HTTP peer on the
 * loopback address. The fixture installs a counting resolver, starts the peer and writes the
 * settings before it inits a manager, so a test begins with an engine that has started once. Tests
 * push events in through messages, host flags or notifications, run the dispatch queue where
 * delivery is queued, and read the effect from the engine's cache, the peer's request list or a
 * delegate. The engine and its counts are process-wide, so checks compare with values read earlier
 * and the teardown shuts the engine down.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/services/tests/storage_test_util.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/net.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

// A namespace of its own: the test sources share unity batches.
namespace map_manager_test {

using namespace _zenmo_framework;
using namespace storagetest;
using _zenmo_vi::CVDNSCache;
using _zenmo_vi::CVDNSParser;
using _zenmo_vi::CVMsg;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::CVHttpEventObserver;

// The reachability test polls this until it has grown by the number of cached hosts, so it has to
// bear being raised from another thread.
std::atomic<int> g_lookups{0};

// Names under .test resolve to the loopback address; nothing leaves the
// machine.
int CountingResolve(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
  ++g_lookups;
  // The caller's hints are const, so the numeric flag goes into a copy. hints must not be null
  // here.
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  (void)host;
  // The service is passed on unchanged, so a name under .test still reaches the port its URL gave.
  // The list comes from getaddrinfo and is freed the way the system's own would be.
  return getaddrinfo("127.0.0.1", service, &numeric, out);
}

// Each call allocates a list of its own, so the two hosts put in the DNS cache do not share one.
// The numeric flag makes getaddrinfo parse the address without asking a name server.
addrinfo* LoopbackList() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  getaddrinfo("127.0.0.1", "80", &hints, &list);
  return list;
}

// Counts event 1003, which Fetch takes as the end of a request, and ignores other events. The
// count is atomic because the test polls it while requests are in progress.
class Finished : public CVHttpEventObserver {
 public:
  int Update(CVHttpClient*, int eventId, void*, int, void*) override {
    if (eventId == 1003) ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

// Records every state it is given. With responds false it claims not to implement the callback but
// would still record a call, so a caller that skips the question shows up in states.
class Delegate : public ZMKGeneralDelegate {
 public:
  explicit Delegate(bool responds = true) : responds_(responds) {}
  bool respondsToOnGetNetworkState() const override { return responds_; }
  void onGetNetworkState(int error) override { states.push_back(error); }
  std::vector<int> states;

 private:
  bool responds_;
};

class MapManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVDNSParser::SetResolveFunction(&CountingResolve, nullptr);
    ASSERT_TRUE(peer.Start());
    peer_http::Answer ok;
    ok.body = "{\"status\":0}";
    // The hook captures the answer by value because ok is gone once SetUp returns, while the peer
    // keeps using the hook.
    peer.SetHook([ok](const peer_http::Request&, peer_http::Answer& a) { a = ok; });
    // Both settings are written before init. The first is where the failover sends a request
    // again, as in "/client/?qt=s"; the second names the host whose flags the reachability test
    // changes.
    plat::settings::Set("mapkit.client_endpoint_root", peer.Url("/client"));
    plat::settings::Set("mapkit.reachability_host", "map.host.test");
    // Process-wide counts: read against their values before this case's start.
    startsBefore = CAppMan::GetStartCount();
    sentBefore = CVHttpClient::GetTotalSent();
    receivedBefore = CVHttpClient::GetTotalReceived();
    manager = std::make_shared<ZMKMapManager>();
    ASSERT_EQ(manager->init(), manager.get());
  }
  void TearDown() override {
    // The request is cancelled first: finished is declared after client and so destroyed before
    // it, and a request still running by then would report to a dead observer.
    client.CancelRequest();
    manager->stop();
    // The engine outlives the manager object, so it is shut down explicitly; otherwise the next
    // init would meet a running engine.
    CAppMan::GetInstance()->Shutdown();
    manager.reset();
    // The notifier's delegate is process-wide too and would carry over into the next test.
    ZMKNotifier::initDelegate();
  }
  // Needs a running engine, since the cache pointer is used unchecked. The same value appears as
  // "&net=" in the URL parameters.
  std::string Net() {
    CVString v;
    CAppMan::GetInstance()->GetCommonMemCache()->GetString("net", v);
    return Utf8(v);
  }
  // Sends a GET to the peer; true when it was queued and answered.
  bool Fetch(const std::string& target) {
    // A later Fetch in the same test finds the client's sockets already made, so a refused
    // CreateSockets fails the fetch only when there are none.
    if (!client.CreateSockets(1, 204800) && client.GetSocketCount() == 0) return false;
    // Attached once per test, so that one event is not counted twice. If attaching fails the flag
    // stays false and the next Fetch tries again.
    if (!attached) attached = client.AttachHttpEventObserver(&finished) == 1;
    // Read before the request is queued. Read afterwards, it could already include a quick answer,
    // and the wait would time out.
    const int before = finished.count;
    if (client.RequestGet(peer.Url(target).c_str(), 5, 0, true) != 1) return false;
    return testsupport::Eventually([&] { return finished.count > before; });
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : peer.Requests()) out.push_back(r.target);
    return out;
  }

  // Declared first and so destroyed last, after the client and the manager that talk to it.
  peer_http::HttpPeer peer;
  int startsBefore = 0, sentBefore = 0, receivedBefore = 0;
  std::shared_ptr<ZMKMapManager> manager;
  CVHttpClient client;
  Finished finished;
  bool attached = false;
};

TEST_F(MapManagerTest, InitFillsTheRegistryAndTheCacheAndLeavesTheNetworkOff) {
  // A name that is taken is refused with VI_E_UNEXPECTED, so the refusal proves that init
  // registered the library. The factory passed here does not matter.
  for (const char* lib : {kDataStorageSqliteLibName, kHttpClientPoolLibName, kServerFailoverLibName,
                          kCommonMemCacheLibName}) {
    EXPECT_EQ(CVComRegistry::Register(lib, CVDataStorage::CreateInstance), VI_E_UNEXPECTED) << lib;
  }
  ASSERT_NE(CAppMan::GetInstance()->GetCommonMemCache(), nullptr);
  EXPECT_EQ(Net(), "0");
  CVString sv;
  CAppMan::GetInstance()->GetCommonMemCache()->GetString("sv", sv);
  EXPECT_EQ(Utf8(sv), "3.0.0");
  CVString params;
  ASSERT_EQ(CAppMan::GetInstance()->GetUrlParams(params, false), 1);
  EXPECT_NE(Utf8(params).find("&net=0"), std::string::npos);
  EXPECT_EQ(CAppMan::GetStartCount(), startsBefore + 1);
  // The failover exists but nothing listens to 2080 or 2000 yet.
  EXPECT_NE(CAppMan::GetInstance()->GetFailover(), nullptr);
  EXPECT_EQ(CVMsg::SendMessage(ServerFailoverMessage, 0, 77, &client), 0);
  // The same send answers 1 at the end of StartStopAndStartAgain, where the manager has been
  // started.
  EXPECT_EQ(CVMsg::SendMessage(SearchEngineMessage, 0, 3, nullptr), 0);
  // Equal to the counts from before init, so starting the engine moved no HTTP traffic.
  EXPECT_EQ(manager->getTotalSendFlaxLength(), sentBefore);
  EXPECT_EQ(manager->getTotalRecvFlaxLength(), receivedBefore);
}

TEST_F(MapManagerTest, StartStopAndStartAgain) {
  auto delegate = std::make_shared<Delegate>();
  ASSERT_TRUE(manager->start("any key", delegate));
  EXPECT_EQ(manager->generalDelegate(), delegate);
  ASSERT_TRUE(Fetch("/phpui/s?qt=s"));
  EXPECT_GT(manager->getTotalSendFlaxLength(), 0);
  EXPECT_GT(manager->getTotalRecvFlaxLength(), 0);
  // A posted 2080 makes the failover send the request again.
  const int done = finished.count;
  // A posted message waits in the queue until RunUntilIdle delivers it. The request it causes is
  // asynchronous, hence the second wait on the observer's count.
  ASSERT_TRUE(CVMsg::PostMessage(ServerFailoverMessage, 0, 77, &client));
  plat::dispatch::RunUntilIdle();
  ASSERT_TRUE(testsupport::Eventually([&] { return finished.count > done; }));
  // The failover keeps the query and replaces what stands before it with the endpoint root from
  // the settings: "/phpui/s?qt=s" becomes "/client/?qt=s".
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/phpui/s?qt=s", "/client/?qt=s"}));

  EXPECT_TRUE(manager->stop());
  const size_t seen = peer.RequestCount();
  // The client itself was not touched, yet it refuses requests once the manager has stopped.
  EXPECT_EQ(client.RequestGet(peer.Url("/phpui/s?qt=t").c_str(), 6, 0, true), 0);
  EXPECT_EQ(CVMsg::SendMessage(ServerFailoverMessage, 0, 77, &client), 0);
  EXPECT_EQ(CVMsg::SendMessage(SearchEngineMessage, 0, 3, nullptr), 0);
  // The queue is emptied before the counts are compared, so that a late resend could not go
  // unnoticed.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(peer.RequestCount(), seen);
  EXPECT_TRUE(delegate->states.empty());

  // The key does not decide the result: an empty one starts the engine just as "any key" did.
  ASSERT_TRUE(manager->start("", delegate));
  ASSERT_TRUE(Fetch("/phpui/s?qt=u"));
  const int again = finished.count;
  ASSERT_TRUE(CVMsg::PostMessage(ServerFailoverMessage, 0, 78, &client));
  plat::dispatch::RunUntilIdle();
  ASSERT_TRUE(testsupport::Eventually([&] { return finished.count > again; }));
  EXPECT_EQ(Targets().back(), "/client/?qt=u");
  EXPECT_EQ(CVMsg::SendMessage(SearchEngineMessage, 0, 3, nullptr), 1);
}

TEST_F(MapManagerTest, ReachabilityChangesReachTheRequestParameters) {
  testsupport::VirtualTime time;
  CVDNSCache* cache = CVDNSCache::GetInstance();
  cache->SetAddrInfo("a.test", LoopbackList(), 80, 0, 0);
  cache->SetAddrInfo("b.test", LoopbackList(), 80, 0, 0);
  // Taken from the cache rather than written as 2, because the cache is process-wide and may hold
  // other hosts as well.
  const int hosts = cache->GetCount();
  plat::net::Flags wifi = plat::net::DefaultFlags();
  wifi.reachable = true;
  wifi.cellular = false;
  plat::net::Flags cellular = wifi;
  cellular.cellular = true;
  plat::net::Flags none;
  plat::net::Flags needsConnection = wifi;
  needsConnection.connection_required = true;
  // Each row is applied on top of the one before. A host that needs a connection is still flagged
  // reachable and yet gives "0". The unreadable row follows another "0", so there only the start
  // count and the lookups show that the change was handled.
  const struct {
    const char* what;
    std::optional<plat::net::Flags> flags;
    const char* net;
  } cases[] = {
      {"mobile", cellular, "2"},
      {"not reachable", none, "0"},
      {"Wi-Fi", wifi, "1"},
      {"needs a connection", needsConnection, "0"},
      {"flags unreadable", std::nullopt, "0"},
      {"Wi-Fi again", wifi, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int count = CAppMan::GetStartCount();
    const int lookups = g_lookups;
    plat::net::SetHostFlags("map.host.test", c.flags);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(Net(), c.net);
    // One change of flags means exactly one more engine start.
    EXPECT_EQ(CAppMan::GetStartCount(), count + 1);
    CVString params;
    ASSERT_EQ(CAppMan::GetInstance()->GetUrlParams(params, false), 1);
    EXPECT_NE(Utf8(params).find(std::string("&net=") + c.net), std::string::npos);
    // Every cached host is resolved again.
    EXPECT_TRUE(testsupport::Eventually([&] { return g_lookups >= lookups + hosts; }));
  }
  // Another host's change is not the monitor's.
  const int count = CAppMan::GetStartCount();
  plat::net::SetHostFlags("other.host.test", cellular);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(CAppMan::GetStartCount(), count);
  // Still the last row's value; had the cellular flags been taken over, this would be "2".
  EXPECT_EQ(Net(), "1");
  // A sender that is no monitor is not read: no status, "net" "0".
  const int foreign = 0;
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(
      kZMKNetworkReachabilityChangedNotification, &foreign);
  // No queue run is needed here: the post has reached the engine by the time it returns. It counts
  // as a start like any other change.
  EXPECT_EQ(Net(), "0");
  EXPECT_EQ(CAppMan::GetStartCount(), count + 1);
}

TEST_F(MapManagerTest, SearchNetworkFailuresReachTheNotifiersDelegate) {
  // Started without a delegate, so whatever is recorded below came through the notifier's.
  ASSERT_TRUE(manager->start("", nullptr));
  auto delegate = std::make_shared<Delegate>();
  ZMKNotifier::setGeneralDelegate(delegate);
  // A relayed code is not passed on as it is: 2, 3, 5 and 404 all arrive as state 2, while 4, 0
  // and -1 arrive as nothing.
  const struct {
    int code;
    bool relayed;
  } cases[] = {{2, true}, {3, true}, {5, true}, {404, true}, {4, false}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // states only grows, so without this a row would also see the calls of the rows before it.
    delegate->states.clear();
    ASSERT_TRUE(CVMsg::PostMessage(SearchEngineMessage, 9, c.code, nullptr));
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(delegate->states, c.relayed ? std::vector<int>{2} : std::vector<int>{});
  }
  // A delegate that does not implement it, and no delegate: nothing.
  auto silent = std::make_shared<Delegate>(false);
  ZMKNotifier::setGeneralDelegate(silent);
  CVMsg::PostMessage(SearchEngineMessage, 9, 3, nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(silent->states.empty());
  ZMKNotifier::initDelegate();
  delegate->states.clear();
  CVMsg::PostMessage(SearchEngineMessage, 9, 3, nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(delegate->states.empty());
  // Other messages are not the relay's.
  ZMKNotifier::setGeneralDelegate(delegate);
  // Code 3 is relayed under SearchEngineMessage, so only the message number can hold this one
  // back.
  CVMsg::PostMessage(SearchEngineMessage + 1, 9, 3, nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(delegate->states.empty());
}

TEST_F(MapManagerTest, LogSwitchAndASecondManager) {
  EXPECT_FALSE(CAppMan::IsLogEnabled());
  // The second argument gates the first: the switch moves only when it is 0. So (true, 1) leaves
  // logging off and (false, 2) leaves it on.
  ZMKMapManager::logEnable(true, 1);
  EXPECT_FALSE(CAppMan::IsLogEnabled());
  ZMKMapManager::logEnable(true, 0);
  EXPECT_TRUE(CAppMan::IsLogEnabled());
  ZMKMapManager::logEnable(false, 2);
  EXPECT_TRUE(CAppMan::IsLogEnabled());
  ZMKMapManager::logEnable(false, 0);
  EXPECT_FALSE(CAppMan::IsLogEnabled());

  // A marker: the name can be registered a second time below only if the registry was emptied in
  // between.
  ASSERT_EQ(CVComRegistry::Register("test_library", CVDataStorage::CreateInstance), VI_S_OK);
  ASSERT_NE(CVSharedInstance<CVHttpClientPool>::Current(), nullptr);
  const int poolRefs = CVSharedInstance<CVHttpClientPool>::Current()->m_ref.Get();
  auto second = std::make_shared<ZMKMapManager>();
  // Runs while the fixture's manager is still in place. The engine takes the new manager as its
  // owner and starts again, which makes two starts with the fixture's own.
  second->init();
  EXPECT_EQ(CAppMan::GetInstance()->GetOwner(), second);
  EXPECT_EQ(CAppMan::GetStartCount(), startsBefore + 2);
  // The engine holds the client pool once, however often it starts.
  EXPECT_EQ(CVSharedInstance<CVHttpClientPool>::Current()->m_ref.Get(), poolRefs);
  // The registry was emptied and filled again.
  EXPECT_EQ(CVComRegistry::Register("test_library", CVDataStorage::CreateInstance), VI_S_OK);
  EXPECT_EQ(CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance), VI_E_UNEXPECTED);
  EXPECT_EQ(Net(), "0");
  // Shuts down while second is still alive. TearDown then stops the first manager and calls
  // Shutdown again, so both must bear an engine that is already down.
  CAppMan::GetInstance()->Shutdown();
}

TEST_F(MapManagerTest, FavouritesFileStoreKeepsItsDataAfterStart) {
  const std::string folder = testsupport::FreshDir("fav") + "/";
  // Registered after the fixture's init, because starting the engine empties the registry.
  CVComRegistry::Register(kDataStorageFileLibName, CVDataStorage::CreateInstance);
  // Hands out a store holding a single reference, which the caller must release.
  auto open = [&] {
    IVInterface* out = nullptr;
    EXPECT_EQ(CVComRegistry::CreateInstance(kDataStorageFileLibName, kDataStorageFileInterface, &out), VI_S_OK);
    auto* s = static_cast<IVDataStorageInterface*>(out);
    EXPECT_EQ(s->Open(folder.c_str(), "fav_poi", "fifo", -1, -1, -1), 1);
    return s;
  };
  IVDataStorageInterface* store = open();
  ASSERT_EQ(store->PutString("poi", CVString("place")), 1);
  // An answer of 0 means the last reference is gone, so no live store stands between the test and
  // the file it reads next.
  EXPECT_EQ(store->Release(), 0);
  EXPECT_EQ(Le32(ReadAll(folder + "fav_poi.idx"), 4), 1010u);
  // A new object on the same folder and name, so "place" can only have come from disk.
  store = open();
  CVString v;
  EXPECT_EQ(store->GetString("poi", v), 1);
  EXPECT_EQ(Utf8(v), "place");
  store->Release();
}

}  // namespace map_manager_test
