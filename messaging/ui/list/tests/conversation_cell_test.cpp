// The conversation row: every row kind filled from the cache, the client's
// records and the strings table; the layout from constraints; the cache's
// notifications, late answers after reuse, and the portrait's touches.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "messaging/ui/list/tests/list_fixture.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"

namespace {

using listtest::ListFixture;
using tlim_test::Cache;
using plat::ui::Color;
using plat::ui::Rect;

const Color kDraft = Color::RGB255(204, 33, 33);
const Color kGrey = Color::RGB255(140, 140, 140);

class ConversationCellTest : public ListFixture {};

TEST_F(ConversationCellTest, RowKinds) {
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u1", "Alice", std::nullopt), std::string("u1"));
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("cs1", "Helper", std::nullopt), std::string("cs1"));
  Cache().updateGroupInfo(TLGroup::initWithGroupId("g1", "Team", std::nullopt), std::string("g1"));
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u2", "Bob", std::nullopt), std::string("u2"),
                         std::string("g1"));
  Teluma::CMessageStore::Instance().SavePublicService("ps1", 7, 1, "", "服务号", "{}");
  DrainCache();
  struct Row {
    const char* what;
    std::function<TLConversationModelPtr()> model;
    const char* title;
    std::string type;
    Color typeColor;
    std::string content;
    bool time;
    const char* placeholder;
    bool readMark = false;
  };
  const std::string L = "";
  Row rows[] = {
      {"private with a draft, read",
       [] {
         auto m = Model(1, 1, "u1", "me");
         m->draft = "later";
         m->sentStatus = TLSentStatusRead;
         return m;
       },
       "Alice", tlkit::Localized("Draft"), kDraft, "later", true, "default_portrait_msg"},
      {"private, own and read",
       [] {
         auto m = Model(1, 1, "u1", "me");
         m->sentStatus = TLSentStatusRead;
         return m;
       },
       "Alice", "", kGrey, "hi", true, "default_portrait_msg", true},
      {"private, own and only sent", [] { return Model(1, 1, "u1", "me"); }, "Alice", "", kGrey, "hi", true,
       "default_portrait_msg"},
      {"private, the other's and read",
       [] {
         auto m = Model(1, 1, "u1", "u1");
         m->sentStatus = TLSentStatusRead;
         return m;
       },
       "Alice", "", kGrey, "hi", true, "default_portrait_msg"},
      {"customer service", [] { return Model(1, 5, "cs1", "cs1"); }, "Helper", "", kGrey, "hi", true,
       "default_portrait_msg"},
      {"group with a cached member", [] { return Model(1, 3, "g1"); }, "Team", "", kGrey, "Bob:hi", true,
       "default_group_portrait"},
      {"group with a draft",
       [] {
         auto m = Model(1, 3, "g1");
         m->draft = "note";
         return m;
       },
       "Team", tlkit::Localized("Draft"), kDraft, "note", true, "default_group_portrait"},
      {"group without a message",
       [] {
         auto m = Model(1, 3, "g1");
         m->lastestMessageId = 0;
         return m;
       },
       "Team", "", kGrey, "", true, "default_group_portrait"},
      {"collection of private", [] { return Model(2, 1, "u1"); },
       "conversation_private_collection_title", "", kGrey, "hi", true, "default_portrait"},
      {"collection of system", [] { return Model(2, 6, "s1"); },
       "conversation_systemMessage_collection_title", "", kGrey, "hi", true, "default_portrait"},
      {"collection of customer service", [] { return Model(2, 5, "cs1"); },
       "conversation_customer_collection_title", "", kGrey, "hi", true, "portrait_kefu"},
      {"collection of groups", [] { return Model(2, 3, "g1"); }, "conversation_group_collection_title", "",
       kGrey, "Team:hi", true, "default_collection_portrait"},
      {"public service from the store", [] { return Model(4, 7, "ps1"); }, "服务号", "", kGrey, "hi", true,
       "default_portrait"},
      {"row the application draws", [] { return Model(3, 1, "u1"); }, "", "", kGrey, "", false,
       "default_portrait"},
  };
  TLIM::sharedTLIM().setEnableReadReceipt(true);
  auto cell = Cell();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto model = row.model();
    cell->setDataModel(model);
    std::string title = row.title;
    if (title.rfind("conversation_", 0) == 0) title = tlkit::Localized(title);
    EXPECT_EQ(cell->conversationTitle()->text(), title);
    EXPECT_EQ(model->conversationTitle, title);
    EXPECT_EQ(cell->messageTypeLabel()->text(), row.type);
    EXPECT_EQ(cell->messageTypeLabel()->textColor(), row.typeColor);
    EXPECT_EQ(cell->messageContentLabel()->text(), row.content);
    EXPECT_EQ(cell->messageCreatedTimeLabel()->text(), row.time ? Time() : "");
    EXPECT_EQ(cell->headerImageView()->image(), KitImage(row.placeholder));
    EXPECT_EQ(cell->lastSendMessageStatusView()->image() != nullptr, row.readMark);
  }
  // The read mark needs the facade's receipts on.
  TLIM::sharedTLIM().setEnableReadReceipt(false);
  auto read = Model(1, 1, "u1", "me");
  read->sentStatus = TLSentStatusRead;
  cell->setDataModel(read);
  EXPECT_EQ(cell->lastSendMessageStatusView()->image(), nullptr);
}

TEST_F(ConversationCellTest, UnknownContentAndDiscussions) {
  auto cell = Cell();
  auto unknown = Model(1, 1, "u1");
  unknown->lastestMessage = nullptr;
  cell->setDataModel(unknown);
  EXPECT_EQ(cell->messageContentLabel()->text(), "");
  TLIM::sharedTLIM().setShowUnkownMessage(true);
  cell->setDataModel(unknown);
  EXPECT_EQ(cell->messageContentLabel()->text(), tlkit::Localized("unknown_message_cell_tip"));

  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u2", "Bob", std::nullopt), std::string("u2"));
  DrainCache();
  AnswerDiscussion("d1", "Plans");
  auto discussion = Model(1, 2, "d1");
  cell->setDataModel(discussion);
  EXPECT_EQ(cell->headerImageView()->image(), KitImage("default_discussion_portrait"));
  ASSERT_TRUE(Pump([&] { return cell->conversationTitle()->text() == "Plans"; }));
  EXPECT_EQ(cell->messageContentLabel()->text(), "Bob:hi");
  // The texts that came late are laid out too.
  EXPECT_GT(cell->messageContentLabel()->frame().width(), 0);
  EXPECT_EQ(cell->messageCreatedTimeLabel()->text(), Time());
  EXPECT_EQ(discussion->conversationTitle, "Plans");

  RefuseDiscussion();
  auto refused = Model(1, 2, "d2");
  cell->setDataModel(refused);
  ASSERT_TRUE(Pump([&] { return cell->conversationTitle()->text() == tlkit::Localized("DISCUSSION"); }));
  EXPECT_EQ(cell->messageContentLabel()->text(), "");
  EXPECT_EQ(cell->messageCreatedTimeLabel()->text(), "");

  // A collection of discussions shows the digest, then names it.
  AnswerDiscussion("d3", "Trip");
  cell->setDataModel(Model(2, 2, "d3"));
  EXPECT_EQ(cell->conversationTitle()->text(), tlkit::Localized("conversation_discussion_collection_title"));
  EXPECT_EQ(cell->messageContentLabel()->text(), "hi");
  ASSERT_TRUE(Pump([&] { return cell->messageContentLabel()->text() == "Trip:hi"; }));
}

TEST_F(ConversationCellTest, NotificationsPinningAndLayout) {
  auto cell = Cell();
  struct Case {
    bool enabled, top;
    bool bellHidden;
    double markX;
    Color background;
  } cases[] = {
      {true, false, true, 41, Color::WhiteColor()},
      {false, false, false, 25, Color::WhiteColor()},
      {true, true, true, 41, Color::RGB255(240, 240, 246)},
  };
  for (const auto& c : cases) {
    cell->setEnableNotification(c.enabled);
    auto m = Model(1, 1, "u1");
    m->isTop = c.top;
    cell->setDataModel(m);
    EXPECT_EQ(cell->conversationStatusImageView()->hidden(), c.bellHidden);
    EXPECT_EQ(cell->conversationStatusImageView()->frame(), Rect(38, 3, 14, 14));
    EXPECT_EQ(cell->lastSendMessageStatusView()->frame(), Rect(c.markX, 7, 10, 10));
    EXPECT_EQ(cell->contentView()->backgroundColor(), c.background);
  }
  // Frames from the constraints at 375 x 66 with 46 x 46 portraits.
  EXPECT_EQ(cell->headerImageViewBackgroundView()->frame(), Rect(13, 10, 46, 46));
  EXPECT_EQ(cell->headerImageView()->frame(), Rect(0, 0, 46, 46));
  EXPECT_EQ(cell->conversationTitle()->frame().x(), 67);
  EXPECT_EQ(cell->conversationTitle()->frame().y(), 11);
  EXPECT_EQ(cell->conversationTitle()->frame().width(), 194);
  EXPECT_EQ(cell->messageCreatedTimeLabel()->frame(), Rect(266, 11, 100, 30));
  EXPECT_EQ(cell->rightContentView()->frame().x(), 375 - 5 - 55);
  EXPECT_EQ(cell->rightContentView()->frame().width(), 55);
  EXPECT_EQ(cell->rightContentView()->frame().MaxY(), 36);
  EXPECT_EQ(cell->messageTypeLabel()->frame().x(), 67);
  auto longText = Model(1, 1, "u1", "u1", std::string(200, 'w'));
  cell->setDataModel(longText);
  EXPECT_LE(cell->messageContentLabel()->frame().width(), 200);
  EXPECT_EQ(cell->messageContentLabel()->frame().MaxY(), 56);
  // The badge hangs on the portrait's top right corner.
  ASSERT_NE(cell->bubbleTipView(), nullptr);
  cell->setIsShowNotificationNumber(true);
  auto unread = Model(1, 1, "u1");
  unread->unreadMessageCount = 42;
  cell->setDataModel(unread);
  EXPECT_EQ(cell->bubbleTipView()->superview(), cell->headerImageViewBackgroundView().get());
  EXPECT_EQ(cell->bubbleTipView()->bubbleTipText(), "42");
  EXPECT_EQ(cell->bubbleTipView()->frame(), Rect(31, -6, 24, 18));
  unread->unreadMessageCount = 0;
  cell->setDataModel(unread);
  EXPECT_TRUE(cell->bubbleTipView()->hidden());
}

TEST_F(ConversationCellTest, PortraitStyles) {
  struct Case {
    int64_t style;
    double radius;
  } cases[] = {{1, 23}, {0, 9}, {7, 9}};
  TLIM::sharedTLIM().setPortraitImageViewCornerRadius(9);
  for (const auto& c : cases) {
    TLIM::sharedTLIM().setGlobalConversationAvatarStyle(c.style);
    auto cell = Cell();
    EXPECT_EQ(cell->portraitStyle(), c.style);
    // Any other style keeps the radius of 4 set at creation.
    EXPECT_EQ(cell->headerImageView()->layer().cornerRadius(), c.style == 7 ? 4 : c.radius);
  }
}

TEST_F(ConversationCellTest, CacheUpdatesReachOnlyTheirRow) {
  auto cell = Cell();
  auto group = Model(1, 3, "g1");
  cell->setDataModel(group);
  EXPECT_EQ(cell->messageContentLabel()->text(), "hi");
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  // Another group's member and another sender change nothing.
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u2", "Else", std::nullopt), std::string("u2"),
                         std::string("g9"));
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u3", "Carol", std::nullopt), std::string("u3"),
                         std::string("g1"));
  Cache().updateGroupInfo(TLGroup::initWithGroupId("g9", "Other", std::nullopt), std::string("g9"));
  Land();
  EXPECT_EQ(cell->messageContentLabel()->text(), "hi");
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u2", "Bob", std::nullopt), std::string("u2"),
                         std::string("g1"));
  Cache().updateGroupInfo(TLGroup::initWithGroupId("g1", "Team", std::nullopt), std::string("g1"));
  Land();
  EXPECT_EQ(cell->messageContentLabel()->text(), "Bob:hi");
  EXPECT_EQ(cell->conversationTitle()->text(), "Team");
  EXPECT_EQ(group->conversationTitle, "Team");

  // A private row takes its user's name; another user's changes nothing.
  auto priv = Model(1, 1, "u5");
  cell->setDataModel(priv);
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u6", "Zed", std::nullopt), std::string("u6"));
  Land();
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u5", "Eve", std::nullopt), std::string("u5"));
  Land();
  EXPECT_EQ(cell->conversationTitle()->text(), "Eve");
  EXPECT_EQ(priv->conversationTitle, "Eve");
}

TEST_F(ConversationCellTest, ReusedCellKeepsItsNewRow) {
  auto cell = Cell();
  // The old row's notification is posted, then the cell shows another row
  // before main runs the queued change.
  cell->setDataModel(Model(1, 1, "u5"));
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u5", "Eve", std::nullopt), std::string("u5"));
  DrainCache();
  cell->setDataModel(Model(1, 1, "u7"));
  Flush();
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  // A discussion answer for the old row comes after reuse.
  AnswerDiscussion("d1", "Plans");
  cell->setDataModel(Model(1, 2, "d1"));
  auto now = Model(1, 3, "g2");
  cell->setDataModel(now);
  ASSERT_TRUE(Pump([&] { return Quiet(); }));
  Land();
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  EXPECT_EQ(now->conversationTitle, "");
  EXPECT_EQ(cell->headerImageView()->image(), KitImage("default_group_portrait"));
}

TEST_F(ConversationCellTest, UpdatesRacingNewRowsLandOnlyOnTheirRow) {
  auto cell = Cell();
  std::atomic<bool> stop{false};
  // The cache announces on its database queue while main swaps rows.
  std::thread poster([&] {
    for (int i = 0; !stop && i < 400; ++i) {
      Cache().updateUserInfo(std::make_shared<TLUserInfo>("u1", "A" + std::to_string(i), std::nullopt),
                             std::string("u1"));
      Cache().updateUserInfo(std::make_shared<TLUserInfo>("u2", "B" + std::to_string(i), std::nullopt),
                             std::string("u2"), std::string("g1"));
    }
  });
  for (int i = 0; i < 100; ++i) {
    cell->setDataModel(i % 2 ? Model(1, 3, "g1") : Model(1, 1, "u1"));
    plat::dispatch::RunUntilIdle();
  }
  stop = true;
  poster.join();
  auto last = Model(1, 3, "g9");
  cell->setDataModel(last);
  Land();
  // Another group's row: no name from the u1 or g1 announcements.
  EXPECT_EQ(cell->conversationTitle()->text(), "");
  EXPECT_EQ(last->conversationTitle, "");
}

TEST_F(ConversationCellTest, OnlyWebPortraitsLoad) {
  std::vector<uint8_t> png;
  plat::graphics::Image bm;
  bm.width = bm.height = 4;
  bm.rgba.assign(4 * 4 * 4, 200);
  ASSERT_TRUE(plat::graphics::EncodePng(bm, &png));
  http_.Set("/p.png", peer_http::Answer{.body = std::string(png.begin(), png.end())});
  auto cell = Cell();
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u1", "Alice", std::string("file:///etc/hostname")),
                         std::string("u1"));
  DrainCache();
  cell->setDataModel(Model(1, 1, "u1"));
  Land();
  EXPECT_EQ(cell->headerImageView()->image(), KitImage("default_portrait_msg"));
  Cache().updateUserInfo(std::make_shared<TLUserInfo>("u1", "Alice", http_.Url("/p.png")), std::string("u1"));
  ASSERT_TRUE(Pump([&] { return cell->headerImageView()->image() != KitImage("default_portrait_msg"); }));
  ASSERT_TRUE(cell->headerImageView()->image());
  EXPECT_EQ(cell->headerImageView()->image()->bitmap().width, 4);
}

TEST_F(ConversationCellTest, PortraitTouchesTellTheDelegate) {
  auto cell = Cell();
  auto recorder = std::make_shared<listtest::PortraitRecorder>();
  cell->setDelegate(recorder);
  cell->setDataModel(Model(1, 1, "u1"));
  const auto at = cell->headerImageView()->ConvertPointToView({20, 20}, nullptr);
  plat::ui::InjectTap(*window, at);
  Flush();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"tap u1"}));
  recorder->calls.clear();
  plat::ui::InjectLongPress(*window, at);
  Flush();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"long u1"}));
}

}  // namespace
