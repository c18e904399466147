// The conversation list drawn: the unread badges and rows of each kind.
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/list/conversation_cell.h"
#include "messaging/ui/list/message_bubble_tip_view.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/settings/settings.h"
#include <nlohmann/json.hpp>
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

#include <vector>

namespace {

using plat::ui::Rect;

TEST(ChatKitListRender, Badges) {
  plat::settings::Set("device.screen_scale", 2);
  testsupport::VirtualTime time;
  auto sheet = plat::ui::View::Create(Rect(0, 0, 200, 40));
  sheet->SetBackgroundColor(plat::ui::Color::White(0.9));
  // "7", "42", "···" and the dot, each hanging on a grey square's corner.
  const int counts[] = {7, 42, 100, 7};
  for (int i = 0; i < 4; ++i) {
    auto square = plat::ui::View::Create(Rect(10 + 48 * i, 12, 24, 24));
    square->SetBackgroundColor(plat::ui::Color::Gray());
    sheet->AddSubview(square);
    auto badge = TLMessageBubbleTipView::initWithParentView(square, 1);
    badge->setIsShowNotificationNumber(i < 3);
    badge->setBubbleTipNumber(counts[i]);
  }
  auto image = sheet->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "badges", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/list"));
}

TLConversationModelPtr Row(int64_t modelType, uint32_t type, const std::string& target, const std::string& text) {
  auto m = std::make_shared<TLConversationModel>();
  m->conversationModelType = modelType;
  m->conversationType = type;
  m->targetId = target;
  m->senderUserId = "u2";
  m->lastestMessage = TLTextMessage::messageWithContent(text);
  m->lastestMessageId = 3;
  m->sentTime = 1700000000000;
  return m;
}

TEST(ChatKitListRender, Rows) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.utc_offset_minutes", 480);
  testsupport::VirtualTime time;
  kittest::InstallKitResources(true);
  TLIM::sharedTLIM().setEnableReadReceipt(true);
  TLIMClient::sharedTLIMClient().setCurrentUserInfo(std::make_shared<TLUserInfo>("me", "Me", std::nullopt));
  auto sheet = plat::ui::View::Create(Rect(0, 0, 375, 264));
  sheet->SetBackgroundColor(plat::ui::Color::White(0.9));
  std::vector<TLConversationCellPtr> cells;
  auto add = [&](const TLConversationModelPtr& m, bool muted) {
    auto cell = TLConversationCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "row");
    cell->SetFrame(Rect(0, 66.0 * cells.size(), 375, 66));
    cell->contentView()->SetFrame(Rect(0, 0, 375, 66));
    cell->setIsShowNotificationNumber(true);
    cell->setEnableNotification(!muted);
    sheet->AddSubview(cell);
    cell->setDataModel(m);
    cells.push_back(cell);
    return cell;
  };
  // Private, the user's own newest message read, with three unread.
  auto priv = Row(1, 1, "u1", "See you at 8");
  priv->senderUserId = "me";
  priv->sentStatus = TLSentStatusRead;
  priv->unreadMessageCount = 3;
  add(priv, false)->onUserInfoUpdate(TLKitInfoUpdate{.userId = std::string("u1"),
                                                     .userInfo = TLUserInfo::initWithUserId("u1", "Alice", std::nullopt)});
  // Group with a draft, pinned.
  auto group = Row(1, 3, "g1", "hello");
  group->draft = "还没写完";
  group->isTop = true;
  auto g = add(group, false);
  g->setTopCellBackgroundColor(plat::ui::Color::RGB255(240, 240, 246));
  g->setDataModel(group);
  g->onGroupInfoUpdate(TLKitInfoUpdate{.groupId = std::string("g1"),
                                       .groupInfo = TLGroup::initWithGroupId("g1", "Team", std::nullopt)});
  // Muted discussion, filled from its record.
  auto discussion = Row(1, 2, "d1", "Tickets booked");
  discussion->unreadMessageCount = 120;
  add(discussion, true)->setDiscussionData(
      TLDiscussion::initWithDiscussionId("d1", "Trip", std::string("me"), 2, {"me", "u2"}, 0, 1), discussion);
  // A collection of customer-service conversations.
  add(Row(2, 5, "cs", "Your order shipped"), false);
  auto image = sheet->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "rows", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/list"));
}

}  // namespace
