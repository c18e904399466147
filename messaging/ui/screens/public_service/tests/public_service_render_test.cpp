// The public-service profile (not followed, and followed with every row),
// the list with its section index, and a three-article message cell, drawn
// at 320 x 480.
#include <gtest/gtest.h>

#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/cells/public_service_multi_cell.h"
#include "messaging/ui/screens/public_service/public_service_list_view_controller.h"
#include "messaging/ui/screens/public_service/public_service_profile_view_controller.h"
#include "messaging/ui/screens/tests/screens_render_fixture.h"

namespace {

class PublicServiceRender : public screensrender::ScreensRender {
 protected:
  PublicServiceRender() : ScreensRender(320, 480, "public_service") {}
};

// Fills the optional texts and links as well, since the followed profile is to be drawn with every
// row.
std::shared_ptr<TLPublicServiceProfile> Account(bool followed) {
  auto p = std::make_shared<TLPublicServiceProfile>();
  p->publicServiceId = "hejudao_news";
  p->publicServiceType = 8;
  p->name = "社区新闻";
  p->followed = followed;
  p->introduction = "每日社区新闻、活动通知和便民信息。";
  p->owner = "和居道社区服务中心";
  p->ownerUrl = "http://127.0.0.1:1/owner";
  p->publicServiceTel = "010-6552-1234";
  p->scope = "新闻资讯";
  p->histroyMsgUrl = "http://127.0.0.1:1/history";
  return p;
}

TEST_F(PublicServiceRender, TheProfileNotFollowedAndFollowed) {
  for (const bool followed : {false, true}) {
    auto screen = TLPublicServiceProfileViewController::init();
    // The account is set before the screen becomes the root, so it is there when the view is first
    // shown.
    screen->setServiceProfile(Account(followed));
    window->SetRootViewController(screen);
    Flush();
    // The switch cell can be absent, hence the test; where there is one it is set on, so that the
    // picture shows a fixed state.
    if (screen->rcvdMsgCell) screen->rcvdMsgCell->setOn(true);
    EXPECT_TRUE(Matches(followed ? "profile_followed" : "profile"));
  }
}

TEST_F(PublicServiceRender, TheListWithItsIndex) {
  auto screen = std::make_shared<TLPublicServiceListViewController>();
  window->SetRootViewController(screen);
  Flush();
  std::vector<TLPublicServiceProfilePtr> accounts;
  // These make eight sections: # for 1号线通知, then A, B and C with two accounts each, and D, S, T
  // and Z with one. A, B and C cover more than one row under a title, and A and B mix Chinese and
  // Latin names.
  for (const char* name : {"安居服务", "Art Club", "便民查询", "城市新闻", "1号线通知", "电影资讯", "Bike Share",
                           "餐饮优惠", "社区新闻", "体育频道", "Zoo"}) {
    auto p = std::make_shared<TLPublicServiceProfile>();
    p->name = name;
    p->introduction = std::string(name) + "的最新消息";
    accounts.push_back(p);
  }
  // As the load publishes them: grouped, then shown with titles and index.
  screen->friends = accounts;
  screen->hideSectionHeader = false;
  // The grouping sets allKeys on the screen and returns the groups, so both are in place before
  // ReloadData asks for the sections.
  screen->allFriends = *screen->sortedArrayWithPinYinDic(accounts);
  screen->tableView()->ReloadData();
  EXPECT_TRUE(Matches("list"));
}

TEST_F(PublicServiceRender, AThreeArticleCell) {
  auto host = window->rootViewController()->view();
  host->SetBackgroundColor(plat::ui::Color::RGBA(235 / 255.0, 235 / 255.0, 235 / 255.0, 1));
  auto content = std::make_shared<TLPublicServiceMultiRichContentMessage>();
  for (const char* title : {"周末人民广场音乐会：古典与流行的夜晚", "社区图书馆延长开放时间", "本周天气：晴转多云"})
    content->richConents.push_back(
        TLRichContentItem::messageWithTitle(std::string(title), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  auto m = std::make_shared<TLMessage>();
  m->conversationType = 8;
  m->targetId = "hejudao_news";
  m->messageDirection = TLMessageDirectionReceive;
  m->content = content;
  // The height comes from the same content and the same width of 320 that the cell gets; at
  // another width the titles could wrap differently and the frame would not fit them.
  auto cell = TLMessageBaseCell::Create<TLPublicServiceMultiImgTxtCell>(
      plat::ui::Rect(0, 40, 320, TLPublicServiceMultiImgTxtCell::getCellHeight(*content, 320) + 20));
  host->AddSubview(cell);
  cell->setDataModel(TLMessageModel::modelWithMessage(m));
  // The articles are rows of the cell's own table, which is laid out here so that they are in
  // place when the picture is compared.
  cell->tableView()->LayoutIfNeeded();
  EXPECT_TRUE(Matches("three_articles"));
}

}  // namespace
