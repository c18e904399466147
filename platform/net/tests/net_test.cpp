/*
 * Drives the process-wide link flags through the setters and checks what each watcher's callback
 * saw, what GetFlags reports and how many change notifications were posted. The fixture resets the
 * link around each case and collects the posts, while a small helper ties one watcher to one queue
 * and records its calls there. Posts arrive on the thread that sets the flags but callbacks go
 * through queues, so a test reads posts directly and must drain a queue before looking at what a
 * watcher saw.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace net = plat::net;
namespace d = plat::dispatch;

namespace {

// Gives the raw bytes of a sockaddr_in with the port left zero, the form ForAddress takes: the
// family in host byte order, the address in network order.
std::vector<uint8_t> Ipv4(const char* text) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, text, &in.sin_addr);
  std::vector<uint8_t> out(sizeof in);
  std::memcpy(out.data(), &in, sizeof in);
  return out;
}

net::Flags Cellular() {
  net::Flags f;
  f.reachable = true;
  f.cellular = true;
  return f;
}

net::Flags Down() { return net::Flags{}; }

// One watcher with the flags its callback saw and whether each call came on
// its own queue.
struct Watch {
  std::shared_ptr<net::Reachability> w;
  d::QueuePtr queue;
  std::vector<std::optional<net::Flags>> seen;  // touched on queue only
  bool offQueue = false;

  // The callback is set before scheduling, so no change can arrive without a recorder. It captures
  // this, so a Watch must stay where it was built and not be copied or moved.
  Watch(std::shared_ptr<net::Reachability> watcher, d::QueuePtr q) : w(std::move(watcher)), queue(std::move(q)) {
    EXPECT_TRUE(w->SetCallback([this](const std::optional<net::Flags>& f) {
      if (!queue->IsCurrent()) offQueue = true;
      seen.push_back(f);
    }));
    EXPECT_TRUE(w->Schedule(queue));
  }
  std::vector<std::optional<net::Flags>> Seen() {
    // Main-queue work waits until this thread pumps it, after which seen can be read directly. On
    // a serial queue Sync lines up behind the callbacks already queued, so the copy includes them
    // and does not race with them.
    if (queue == d::Main()) {
      d::RunUntilIdle();
      return seen;
    }
    std::vector<std::optional<net::Flags>> copy;
    queue->Sync([&] { copy = seen; });
    return copy;
  }
};

class ReachabilityTest : public ::testing::Test {
 protected:
  // The link's flags are the process's: every case starts and ends on the
  // default link.
  ReachabilityTest() {
    // The reset comes before the observer is added, so clearing up after an earlier case is not
    // counted in posts_.
    net::ResetFlags();
    token_ = plat::foundation::NotificationCenter::Default().AddObserver(
        net::kReachabilityChangedNotification, nullptr,
        [this](const plat::foundation::Notification& n) { posts_.push_back(n.user_info.value("host", nlohmann::json())); });
  }
  ~ReachabilityTest() override {
    // Removing the observer first keeps the reset's own post out of a fixture that is being torn
    // down.
    plat::foundation::NotificationCenter::Default().RemoveObserver(token_);
    net::ResetFlags();
  }
  std::vector<nlohmann::json> posts_;
  plat::foundation::NotificationCenter::Token token_;
};

TEST_F(ReachabilityTest, ChangesReachEveryScheduledWatcherOnItsQueueOnceWithOneNotification) {
  Watch host(net::Reachability::ForHostName("map.example.com"), d::CreateSerial("a"));
  Watch internet(net::Reachability::ForInternet(), d::Main());
  Watch address(net::Reachability::ForAddress(Ipv4("10.1.2.3")), d::CreateSerial("b"));
  EXPECT_EQ(internet.w->host(), "0.0.0.0");
  EXPECT_EQ(address.w->host(), "10.1.2.3");
  EXPECT_EQ(host.w->GetFlags(), net::DefaultFlags());

  struct Step {
    std::optional<net::Flags> flags;
    size_t calls;  // per watcher, after the step
    size_t posts;
  };
  // Six settings hold four real changes, so each watcher ends with 4 calls and the centre with 4
  // posts, not 12: a post belongs to the change, not to a watcher.
  const Step steps[] = {
      {Cellular(), 1, 1},
      {Cellular(), 1, 1},  // same flags: nothing
      {Down(), 2, 2},
      {std::nullopt, 3, 3},  // unreadable
      {std::nullopt, 3, 3},
      {net::DefaultFlags(), 4, 4},
  };
  for (const Step& s : steps) {
    net::SetFlags(s.flags);
    for (Watch* w : {&host, &internet, &address}) {
      auto seen = w->Seen();
      ASSERT_EQ(seen.size(), s.calls) << w->w->host();
      EXPECT_EQ(seen.back(), s.flags);
      EXPECT_EQ(w->w->GetFlags(), s.flags);
      EXPECT_FALSE(w->offQueue);
    }
    EXPECT_EQ(posts_.size(), s.posts);
  }
}

TEST_F(ReachabilityTest, HostOverrideChangesOnlyThatHost) {
  Watch host(net::Reachability::ForHostName("map.example.com"), d::CreateSerial("a"));
  Watch other(net::Reachability::ForHostName("other.example.com"), d::CreateSerial("b"));

  net::SetHostFlags("map.example.com", Down());
  EXPECT_EQ(host.Seen(), (std::vector<std::optional<net::Flags>>{Down()}));
  EXPECT_TRUE(other.Seen().empty());
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0], "map.example.com");

  // Posts so far: 1 for the override, 2 after this common change. Repeating the override adds
  // none, clearing it makes 3 as the host moves from Down to Cellular, and a second clear finds
  // nothing to remove.
  net::SetFlags(Cellular());  // the overridden host keeps its own flags
  EXPECT_EQ(host.Seen().size(), 1u);
  EXPECT_EQ(other.Seen(), (std::vector<std::optional<net::Flags>>{Cellular()}));
  EXPECT_EQ(host.w->GetFlags(), Down());

  net::SetHostFlags("map.example.com", Down());  // no change
  EXPECT_EQ(posts_.size(), 2u);
  net::ClearHostFlags("map.example.com");  // back to the common flags
  EXPECT_EQ(host.Seen(), (std::vector<std::optional<net::Flags>>{Down(), Cellular()}));
  EXPECT_EQ(other.Seen().size(), 1u);
  EXPECT_EQ(posts_.size(), 3u);
  net::ClearHostFlags("map.example.com");
  EXPECT_EQ(posts_.size(), 3u);
}

TEST_F(ReachabilityTest, UnscheduledWatchersHearNothingEvenWhenAlreadyQueued) {
  Watch internet(net::Reachability::ForInternet(), d::Main());
  net::SetFlags(Cellular());  // queued on the main queue, not yet run
  internet.w->Unschedule();
  net::SetFlags(Down());
  EXPECT_TRUE(internet.Seen().empty());
  EXPECT_EQ(posts_.size(), 2u);
  EXPECT_EQ(internet.w->GetFlags(), Down());

  // After rescheduling only the next change arrives: the Cellular queued earlier and the Down set
  // while unscheduled are not replayed, hence 1 call.
  ASSERT_TRUE(internet.w->Schedule(d::Main()));
  EXPECT_FALSE(internet.w->Schedule(d::CreateSerial("x"))) << "scheduled on two queues";
  net::SetFlags(Cellular());
  EXPECT_EQ(internet.Seen().size(), 1u);
}

TEST_F(ReachabilityTest, ResetReturnsEveryWatcherToTheDefaultLinkOnce) {
  Watch host(net::Reachability::ForHostName("map.example.com"), d::Main());
  Watch internet(net::Reachability::ForInternet(), d::Main());
  net::SetFlags(Down());
  net::SetHostFlags("map.example.com", Cellular());
  // Both watchers change here, one by losing its override, yet the reset posts once: Down, the
  // override and the reset make 3.
  net::ResetFlags();
  EXPECT_EQ(host.Seen(), (std::vector<std::optional<net::Flags>>{Down(), Cellular(), net::DefaultFlags()}));
  EXPECT_EQ(internet.Seen(), (std::vector<std::optional<net::Flags>>{Down(), net::DefaultFlags()}));
  EXPECT_EQ(posts_.size(), 3u);
  net::ResetFlags();  // already there
  EXPECT_EQ(posts_.size(), 3u);
  EXPECT_EQ(host.Seen().size(), 3u);
  net::SetFlags(Down());  // the host follows the common flags again
  EXPECT_EQ(host.w->GetFlags(), Down());
}

TEST(ReachabilityFactory, RefusesWhatNamesNoHostOrAddress) {
  EXPECT_EQ(net::Reachability::ForHostName(""), nullptr);
  EXPECT_EQ(net::Reachability::ForAddress({}), nullptr);
  EXPECT_EQ(net::Reachability::ForAddress({2, 0, 0}), nullptr);  // too short
  auto bad = Ipv4("1.2.3.4");
  bad[0] = 99;  // unknown family
  bad[1] = 0;
  EXPECT_EQ(net::Reachability::ForAddress(bad), nullptr);

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::1", &in6.sin6_addr);
  std::vector<uint8_t> bytes(sizeof in6);
  std::memcpy(bytes.data(), &in6, sizeof in6);
  auto w = net::Reachability::ForAddress(bytes);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->host(), "::1");
  EXPECT_EQ(w->kind(), net::Reachability::Kind::kAddress);
}

}  // namespace
