/*
 * Checks how menus and profiles are read from small JSON texts and hand-built records. Shape
 * flattens a menu tree into one string, so a whole tree can be compared at once and a mismatch
 * shows up as readable text. The menu tests cover item types, malformed entries and the depth
 * limit; the profile test follows one profile from each source and calls initContent a second time
 * on an existing one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "messaging/client/extension/internal_client.h"
#include "messaging/client/services/public_service_profile.h"
#include "messaging/core/store_records.h"

namespace {

using nlohmann::json;

// "name:sub1,sub2" for a group, "name" for a leaf, "name!" for a group with
// no sub-item list.
std::string Shape(const std::vector<TLPublicServiceMenuItemPtr>& items) {
  // An item with a sub-item list prints as name[a,b] and one without as the bare name; a missing
  // name prints as a question mark.
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ",";
    out += i->name.value_or("?");
    // Tests whether the list is set, not whether it has entries, so an empty group gives g[] and a
    // leaf gives l.
    if (i->subMenuItems) out += "[" + Shape(*i->subMenuItems) + "]";
  }
  return out;
}

TEST(PublicServiceMenu, ItemsFollowTheirTypes) {
  struct Case {
    const char* what;
    const char* menu;
    std::string shape;
  } cases[] = {
      {"group without children", R"([{"name":"g","type":0}])", "g[]"},
      {"leaf ignores children", R"([{"name":"l","type":1,"children":[{"name":"x","type":1}]}])", "l"},
      {"type as text is a group", R"([{"name":"g","type":"0","children":[{"name":"a","type":1}]}])", "g[a]"},
      {"two levels", R"([{"name":"g","type":0,"children":[{"name":"a","type":2},{"name":"b","type":1}]},{"name":"c","type":1}])",
       "g[a,b],c"},
      {"non-objects skipped", R"([1,"x",null,[],{"name":"a","type":1},{"name":"g","type":0,"children":[true,{"name":"b","type":1}]}])",
       "a,g[b]"},
      {"children not a list", R"([{"name":"g","type":0,"children":{"name":"a"}}])", "g[]"},
  };
  // Each case goes through the internal client and through TLPublicServiceMenu, so the two entry
  // points must agree on the same shape.
  auto& ic = TLIMInternalClient::sharedTLIMInternalClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shape(ic.generatePublicServiceMenuItems(json::parse(c.menu))), c.shape);
    TLPublicServiceMenu menu;
    menu.decodeWithJsonDictionaryArray(json::parse(c.menu));
    EXPECT_EQ(Shape(menu.menuItems), c.shape);
  }
  auto item = TLPublicServiceMenuItem::menuItemFromJsonDic(
      json::parse(R"({"id":"m1","name":"n","type":1,"url":"http://x/"})"));
  // Stops the test here on null, since the next lines dereference the item.
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "m1");
  EXPECT_EQ(item->url, "http://x/");
  EXPECT_EQ(item->type, 1u);
  EXPECT_FALSE(TLPublicServiceMenuItem::menuItemFromJsonDic(json::array()));
}

TEST(PublicServiceMenu, DeepMenusStopAtTheDepthLimit) {
  json menu = json::array({json{{"name", "leaf"}, {"type", 1}}});
  const int levels = 100000;
  // Each pass wraps the menu so far in one more group. Moving it avoids a recursive copy of
  // everything already built.
  for (int i = 0; i < levels; ++i) menu = json::array({json{{"name", "g"}, {"type", 0}, {"children", std::move(menu)}}});
  auto items = TLPublicServiceMenuItem::menuItemsFromJsonArray(menu);
  int depth = 0;
  // Follows the first item of each list and counts the lists that have entries. Lists at depths 0
  // to 15 hold one group each, and the group at depth 15 has an empty list, so the count ends at
  // 16 and the leaf is not reached.
  for (const auto* level = &items; level && !level->empty(); ++depth)
    level = (*level)[0]->subMenuItems ? &*(*level)[0]->subMenuItems : nullptr;
  EXPECT_EQ(depth, TLPublicServiceMenuItem::kMaxMenuDepth);
  // Pins the number itself, because the check above would also pass with another limit.
  EXPECT_EQ(TLPublicServiceMenuItem::kMaxMenuDepth, 16);
}

TEST(PublicServiceProfile, ProfilesFillFromRecordsSettingsAndProperties) {
  // Designated initializers must follow the order in which the fields are declared, so
  // account_type stands after name here, while conversation_type stands before it in the record
  // below. The number 1 for "follow" checks that a flag need not be a JSON boolean.
  Teluma::AccountRecord account{.account_id = "pub1", .name = "News", .account_type = 8,
                                .portrait_url = "http://p/1.png",
                                .settings = R"({"introduction":"hi","follow":1,"isGlobal":true,"menu":[]})"};
  auto p = TLPublicServiceProfile::FromRecord(account);
  EXPECT_EQ(p->publicServiceId, "pub1");
  EXPECT_EQ(p->name, "News");
  EXPECT_EQ(p->portraitUrl, "http://p/1.png");
  EXPECT_EQ(p->publicServiceType, 8u);
  EXPECT_EQ(p->introduction, "hi");
  EXPECT_TRUE(p->isFollowed());
  EXPECT_TRUE(p->isGlobal());
  EXPECT_FALSE(p->menu);  // an empty menu leaves it unset

  Teluma::ServiceProfileRecord record{.account_id = "app1", .conversation_type = 7, .name = "App",
                                      .portrait_url = "u", .block_status = 0, .settings = "not json"};
  // Settings that do not parse leave the fields copied from the record in place and the rest at
  // their defaults.
  auto q = TLPublicServiceProfile::FromRecord(record);
  EXPECT_EQ(q->publicServiceId, "app1");
  EXPECT_EQ(q->publicServiceType, 7u);
  EXPECT_FALSE(q->followed);
  EXPECT_EQ(q->introduction, std::nullopt);

  // Runs on the profile already filled, to show that later settings can add a menu while the name
  // from the record stays.
  q->initContent(R"({"followed":true,"menu":[{"name":"g","type":0,"children":[{"name":"a","type":1}]}]})");
  EXPECT_FALSE(q->followed);  // only "follow" counts
  ASSERT_TRUE(q->menu);
  EXPECT_EQ(Shape(q->menu->menuItems), "g[a]");
  EXPECT_EQ(q->name, "App");

  // Latitude comes as a number and longitude as text, so both ways of reading a coordinate are
  // used.
  auto w = TLPublicServiceProfile::publicServiceWithProperties(json::parse(
      R"({"name":"N","descriptions":"D","userID":"U","thumbnailUrl":"T","owner":"O","ownerUrl":"OU","serviceTel":"S",
          "histroyMsgUrl":"H","scope":"SC","followed":true,"isGlobal":0,"latitude":31.5,"longitude":"121.25"})"));
  EXPECT_EQ(w->name, "N");
  EXPECT_EQ(w->introduction, "D");
  EXPECT_EQ(w->publicServiceId, "U");
  EXPECT_EQ(w->portraitUrl, "T");
  EXPECT_EQ(w->owner, "O");
  EXPECT_EQ(w->ownerUrl, "OU");
  EXPECT_EQ(w->publicServiceTel, "S");
  EXPECT_EQ(w->histroyMsgUrl, "H");
  EXPECT_EQ(w->scope, "SC");
  EXPECT_TRUE(w->followed);
  EXPECT_FALSE(w->global);
  ASSERT_TRUE(w->location);
  EXPECT_DOUBLE_EQ(w->location->latitude, 31.5);
  EXPECT_DOUBLE_EQ(w->location->longitude, 121.25);
  EXPECT_EQ(w->jsonDict["userID"], "U");
  // The dictionary path sets no type, so the default 0 remains.
  EXPECT_EQ(w->publicServiceType, 0u);
  EXPECT_FALSE(w->menu);
}

}  // namespace
