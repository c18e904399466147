// The kit's utilities: time texts, digests, notice texts, the notification
// payload, images and the local-notification poster. Texts of the strings
// table read as their keys unless a test installs the table.
#include <gtest/gtest.h>

#include <filesystem>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/local_notification.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/app/app.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace kitutility_test {

std::shared_ptr<TLUserInfo> Person(const std::string& id, TLText name) {
  return std::make_shared<TLUserInfo>(id, std::move(name), std::nullopt);
}

// Spaces and tabs go from both ends; line breaks and inner blanks stay.
// Only http and https (any case) count as web links.
TEST(KitFormat, TrimmingAndWebLinks) {
  const std::pair<std::string, std::string> trims[] = {
      {"", ""}, {" \t ", ""}, {"  a b\t", "a b"}, {"\nx\n", "\nx\n"}, {"\t中 文 ", "中 文"}};
  for (const auto& [in, out] : trims) EXPECT_EQ(tlkit::TrimSpaces(in), out) << in;
  const std::pair<const char*, bool> links[] = {{"http://a", true},      {"HTTPS://a/b", true}, {"https:", false},
                                                {"javascript:x", false}, {"file:///etc", false}, {"", false},
                                                {" http://a", false},    {"httpx://a", false}};
  for (const auto& [url, web] : links) EXPECT_EQ(tlkit::IsHttpUrl(url), web) << url;
}

// FillPlaceholders replaces each %@ from left to right with the next argument. A placeholder left
// without an argument becomes empty, as in "%@ and %@" with only "a", and an argument left without
// a placeholder is dropped.
TEST(KitFormat, TableTextsFillOnlyTheirPlaceholders) {
  struct Row {
    std::string format;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"%@ 请求添加你为好友", {"Ann"}, "Ann 请求添加你为好友"},
      {"%@ and %@", {"a"}, "a and "},
      {"no placeholder", {"x"}, "no placeholder"},
      // Directives of printf are text here, also inside the arguments.
      {"%s%n%d %@ 100%", {"%s%n"}, "%s%n%d %s%n 100%"},
      {"%", {}, "%"},
  };
  for (const auto& r : rows) EXPECT_EQ(tlkit::FillPlaceholders(r.format, r.args), r.expected) << r.format;
}

// Fixes what the expected texts depend on: the clock, the UTC offset, the signed-in user "me" and
// two cached names, Ann and Bob. Ids such as "zed" and "nobody" are left out of the cache on
// purpose of the rows that test the fallback for an unknown user.
class Utility : public ::testing::Test {
 protected:
  void SetUp() override {
    // 480 minutes is UTC+8. Without a fixed offset the expected hours and the border between today
    // and yesterday would follow the machine's setting.
    plat::settings::Set("device.utc_offset_minutes", 480);
    TLIMClient::sharedTLIMClient().setCurrentUserId(std::string("me"));
    TLIMClient::sharedTLIMClient().refreshCurrentUserInfo(std::string("me"));
    auto& cache = TLUserInfoCacheManager::sharedManager();
    cache.updateUserInfo(Person("ann", std::string("Ann")), std::string("ann"));
    cache.updateUserInfo(Person("bob", std::string("Bob")), std::string("bob"));
    // The empty block makes SetUp wait for the cache's queue, so that work the updates put there
    // ahead of it does not run on into the test.
    cache.dbQueue()->Sync([] {});
  }
  // 2016-03-10 12:00 at UTC+8.
  testsupport::VirtualTime vt_{1457582400000LL};
};

TEST_F(Utility, TimeTextsOfTodayYesterdayAndEarlier) {
  struct Row {
    int64_t seconds;
    std::string list, chat;
  };
  // The clock stands at 1457582400, and the local day began twelve hours earlier, at 1457539200.
  // The first time lies after that midnight. The second lies 9000 seconds before it, which gives
  // 21:30 of the day before, and the third is a week before today's 08:00. The list form drops the
  // clock time for anything older than today, while the chat form keeps it.
  const Row rows[] = {
      {1457571900, "09:05", "09:05"},                          // today
      {1457530200, "Yesterday", "Yesterday 21:30"},            // yesterday
      {1456963200, "2016-03-03", "2016-03-03 08:00"},          // earlier
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TLKitUtility::ConvertMessageTime(r.seconds), r.list) << r.seconds;
    EXPECT_EQ(TLKitUtility::ConvertChatMessageTime(r.seconds), r.chat) << r.seconds;
  }
}

// What ext holds depends on the type: user ids separated by commas for an invitation (1), the
// removed user's id for a removal (4), the new name for a rename (3), and for type 5 a flag where
// "1" closes invitations and "0" opens them. Quitting (2) needs none.
std::shared_ptr<TLDiscussionNotificationMessage> Notice(int64_t type, TLText op, TLText ext) {
  auto n = std::make_shared<TLDiscussionNotificationMessage>();
  n->type = type;
  n->operatorId = std::move(op);
  n->extension = std::move(ext);
  return n;
}

// The strings table is not installed here, so words such as Invite and JoinDiscussion are table
// keys standing in the result. An image has no text of its own and gives its object name, which is
// a key as well.
TEST_F(Utility, DigestsAndNoticeTexts) {
  auto contact = std::make_shared<TLContactNotificationMessage>();
  // "zed" is not in the cache, so the contact digest falls back to a wording without a name. A
  // discussion notice treats the same user differently and shows "user<zed>".
  contact->sourceUserId = "zed";
  struct Row {
    const char* what;
    TLMessageContentPtr content;
    std::string expected;
  };
  // One id is shown by name, or as You for the current user, while several ids are shown only as a
  // count. " ann,bob,cat\n" gives 3, with the operator bob counted too. An extension of blanks
  // alone reads like a missing one, and the sentence is then built without the name.
  const std::vector<Row> rows = {
      {"text", TLTextMessage::messageWithContent(std::string("hello")), "hello"},
      {"image", std::make_shared<TLImageMessage>(), "TL:ImgMsg"},
      {"information", TLInformationNotificationMessage::notificationWithMessage(std::string("info"), std::nullopt),
       "info"},
      {"contact from someone uncached", contact, "AddFriendInvitation"},
      {"none", nullptr, ""},
      {"invite one", Notice(1, std::string("bob"), std::string("ann")), "Bob Invite Ann JoinDiscussion"},
      {"invite three", Notice(1, std::string("bob"), std::string(" ann,bob,cat\n")),
       "Bob Invite 3 MemberNumber JoinDiscussion"},
      {"invite me", Notice(1, std::string("bob"), std::string("me")), "Bob Invite You JoinDiscussion"},
      {"operator uncached", Notice(1, std::string("zed"), std::string("ann")), "user<zed> Invite Ann JoinDiscussion"},
      {"invite without ids", Notice(1, std::string("bob"), std::nullopt), "Bob Invite JoinDiscussion"},
      {"quit", Notice(2, std::string("ann"), std::nullopt), "Ann QuitDiscussion"},
      {"rename", Notice(3, std::string("me"), std::string("新名字")), "You ModifyDiscussion \"新名字\""},
      {"remove", Notice(4, std::string("me"), std::string("ann")), "You By Ann RemoveDiscussion"},
      {"remove without ids", Notice(4, std::string("me"), std::string("  ")), "You By RemoveDiscussion"},
      {"invitations closed", Notice(5, std::string("bob"), std::string("1")), "Bob Close InviteStatus"},
      {"invitations open", Notice(5, std::string("bob"), std::string("0")), "Bob Open InviteStatus"},
      {"unknown type", Notice(9, std::string("bob"), std::string("ann")), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(TLKitUtility::formatMessage(r.content), r.expected) << r.what;
  // The inner function gives no text at all for an unknown type or a null notice. In the rows
  // above, formatMessage gives an empty string for both type 9 and null content, so its callers
  // need no such check.
  EXPECT_FALSE(TLKitUtility::__formatDiscussionNotificationMessageContent(Notice(9, std::string("bob"), {})));
  EXPECT_FALSE(TLKitUtility::__formatDiscussionNotificationMessageContent(nullptr));
}

TEST_F(Utility, TheContactNoticeFillsTheTableFormatWithTheName) {
  // From here on the keys resolve to the table's Chinese texts, so this case checks the real
  // format together with the code that fills it.
  kittest::InstallKitResources(true);
  auto contact = std::make_shared<TLContactNotificationMessage>();
  // A name with printf directives stays text.
  TLUserInfoCacheManager::sharedManager().updateUserInfo(Person("pat", std::string("%s%n%@")), std::string("pat"));
  contact->sourceUserId = "pat";
  // The name itself contains %@. It survives because the filled-in text is not scanned for
  // placeholders again; a second pass would replace it.
  EXPECT_EQ(TLKitUtility::formatMessage(contact), "%s%n%@ 请求添加你为好友");
  // Without a cached name a different table text is used, one that has no placeholder to fill.
  contact->sourceUserId = "nobody";
  EXPECT_EQ(TLKitUtility::formatMessage(contact), "有人请求添加你为好友");
  EXPECT_EQ(TLKitUtility::localizedDescription(std::make_shared<TLImageMessage>()), "[图片]");
}

TEST(KitPayload, PerConversationType) {
  // Types 0, 4 and 10 have no kind and therefore give no payload at all, rather than a payload
  // with an empty cType.
  const std::vector<std::pair<uint32_t, std::optional<std::string>>> kinds = {
      {0, std::nullopt}, {1, "PR"}, {2, "DS"},  {3, "GRP"}, {4, std::nullopt}, {5, "CS"},
      {6, "SYS"},        {7, "MC"}, {8, "MP"},  {9, "PH"},  {10, std::nullopt}};
  for (const auto& [type, kind] : kinds) {
    SCOPED_TRACE(type);
    auto m = std::make_shared<TLMessage>();
    m->conversationType = type;
    m->senderUserId = "ann";
    m->targetId = "t1";
    m->objectName = "TL:TxtMsg";
    m->messageId = 42;
    auto payload = TLKitUtility::getNotificationUserInfoDictionary(m);
    // This overload is given a content object instead of a message. It takes oName from the
    // content and, having no message id to report, leaves mId out.
    auto byContent = TLKitUtility::getNotificationUserInfoDictionary(type, std::string("ann"), std::string("t1"),
                                                                     std::make_shared<TLImageMessage>());
    // Both presence checks are fatal because the payloads are dereferenced below.
    ASSERT_EQ(payload.has_value(), kind.has_value());
    ASSERT_EQ(byContent.has_value(), kind.has_value());
    if (!kind) continue;
    // The message id travels as the string "42", not as a number, so whoever reads the payload has
    // to parse it.
    EXPECT_EQ(*payload, (nlohmann::json{{"tl",
                                         {{"cType", *kind},
                                          {"fId", "ann"},
                                          {"oName", "TL:TxtMsg"},
                                          {"tId", "t1"},
                                          {"mId", "42"}}}}));
    EXPECT_EQ(*byContent,
              (nlohmann::json{{"tl", {{"cType", *kind}, {"fId", "ann"}, {"oName", "TL:ImgMsg"}, {"tId", "t1"}}}}));
  }
  // With an object name in place of the content, mId is present and defaults to "0". This is
  // unlike the content overload, which has no mId key.
  auto zero = TLKitUtility::getNotificationUserInfoDictionary(1, std::string("a"), std::string("b"),
                                                              TLText(std::string("TL:VcMsg")));
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)["tl"]["mId"], "0");
}

TEST(KitImages, OneObjectWhileHeldReadAgainAfterRelease) {
  kittest::InstallKitResources(false);
  const std::string dir = plat::foundation::MainBundle::ResourcePath() + "/Teluma.bundle";
  auto first = TLKitUtility::imageNamed("test_dot", "Teluma.bundle");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), (plat::ui::Size{4, 4}));
  // This compares pointers: while somebody holds the image, a second request returns the same
  // object.
  EXPECT_EQ(TLKitUtility::imageNamed("test_dot", "Teluma.bundle"), first);

  // Once released, a changed file is read again.
  std::weak_ptr<plat::ui::Image> gone = first;
  first.reset();
  // Expiry proves that the lookup keeps no strong reference of its own. If it did, the changed
  // file below would go unnoticed.
  EXPECT_TRUE(gone.expired());
  // Only the copy in the sandbox is overwritten. The sizes tell the two files apart: the dot was 4
  // by 4 and the square is 8 by 8.
  std::filesystem::copy_file(dir + "/test_square.png", dir + "/test_dot.png",
                             std::filesystem::copy_options::overwrite_existing);
  auto again = TLKitUtility::imageNamed("test_dot", "Teluma.bundle");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), (plat::ui::Size{8, 8}));
  EXPECT_FALSE(TLKitUtility::imageNamed("missing", "Teluma.bundle"));

  auto red = TLKitUtility::createImageWithColor(plat::ui::Color::Red());
  ASSERT_TRUE(red);
  EXPECT_EQ(red->size(), (plat::ui::Size{1, 1}));
  const auto& px = red->bitmap().rgba;
  // Four bytes make one pixel, in the order red, green, blue, alpha. The check is fatal because
  // the next line reads that far into the buffer.
  ASSERT_GE(px.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(KitLocalNotification, PresentsAtOnceWithTheKitsActionAndTheDefaultSoundInAFreshProcess) {
  auto& center = TLLocalNotification::defaultCenter();
  EXPECT_EQ(&center, &TLLocalNotification::defaultCenter());
  // The centre and the presented list are the process's: empty only when
  // no earlier case (or repetition) posted.
  if (testsupport::FreshProcess()) {
    EXPECT_FALSE(center.localNotification());
  }
  // Later checks index from this count, since FreshKit does not empty the presented list and
  // earlier posts may still be in it.
  const size_t before = plat::app::PresentedLocalNotifications().size();
  const nlohmann::json payload = {{"tl", {{"cType", "PR"}}}};
  center.postLocalNotification("Ann:hi", payload);
  center.postLocalNotification("Bob:yo", std::nullopt);
  const auto shown = plat::app::PresentedLocalNotifications();
  ASSERT_EQ(shown.size(), before + 2);
  // The centre reuses one notification for both posts, yet the first entry still reads "Ann:hi",
  // because presenting stores a copy.
  EXPECT_EQ(shown[before].alert_body, "Ann:hi");
  // With no strings table installed, the action's title reads as its key.
  EXPECT_EQ(shown[before].alert_action, "LocalNotificationShow");
  EXPECT_EQ(shown[before].sound_name, plat::app::kDefaultSoundName);
  EXPECT_EQ(shown[before].user_info, payload);
  EXPECT_EQ(shown[before + 1].alert_body, "Bob:yo");
  // A post without user info must clear what the reused notification carried before; otherwise
  // Bob's entry would show Ann's payload.
  EXPECT_TRUE(shown[before + 1].user_info.is_null());
  ASSERT_TRUE(center.localNotification());
  EXPECT_EQ(center.localNotification()->alert_body, "Bob:yo");
}

}  // namespace kitutility_test
