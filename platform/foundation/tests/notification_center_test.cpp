/*
 * Checks which observers a post reaches, on which thread, and what happens when handlers change
 * the observer list during delivery. Each case has a center of its own, so no observers carry
 * over.
 */
#include "platform/foundation/notification_center.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using plat::foundation::Notification;
using plat::foundation::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSenderOnThePostingThread) {
  NotificationCenter c;
  int a = 0, b = 0, any = 0;
  // Senders are told apart by address alone; the values are not used.
  int s1 = 0, s2 = 0;
  c.AddObserver("A", nullptr, [&](const Notification& n) {
    a++;
    EXPECT_EQ(n.user_info["k"], 7);
  });
  c.AddObserver("B", &s1, [&](const Notification&) { b++; });
  c.AddObserver("", nullptr, [&](const Notification&) { any++; });
  c.Post("A", &s2, {{"k", 7}});
  c.Post("B", &s2);  // other sender: not for the B observer
  c.Post("B", &s1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  // The observer without name or sender sees all three posts.
  EXPECT_EQ(any, 3);

  std::thread::id seen;
  c.AddObserver("T", nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
  std::thread poster([&] { c.Post("T"); });
  // Taken before join, after which the thread object no longer has the id. The join also makes
  // reading seen afterwards free of a race.
  auto poster_id = poster.get_id();
  poster.join();
  EXPECT_EQ(seen, poster_id);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalled) {
  NotificationCenter c;
  int first = 0, second = 0;
  // Declared ahead and captured by reference, because the handler needs tokens that are assigned
  // after it is created.
  NotificationCenter::Token t2 = 0, t1 = 0;
  t1 = c.AddObserver("N", nullptr, [&](const Notification&) {
    first++;
    c.RemoveObserver(t1);  // itself
    c.RemoveObserver(t2);  // the next one, already picked for this post
  });
  t2 = c.AddObserver("N", nullptr, [&](const Notification&) { second++; });
  c.Post("N");
  c.Post("N");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ObserverAddedDuringDeliveryWaitsForTheNextPost) {
  NotificationCenter c;
  int late = 0;
  c.AddObserver("N", nullptr, [&](const Notification&) {
    // At the second post late is still 0, so another observer is added, but it waits too; the one
    // from the first post runs and makes late 1.
    if (late == 0) c.AddObserver("N", nullptr, [&](const Notification&) { late++; });
  });
  c.Post("N");
  EXPECT_EQ(late, 0);
  c.Post("N");
  EXPECT_EQ(late, 1);
}

}  // namespace
