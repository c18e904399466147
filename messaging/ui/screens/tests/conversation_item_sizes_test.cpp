/*
 * Pins the heights sizeForItem returns for single messages on a 320-point-wide screen. The fixture
 * loads one private conversation; each case builds a model, makes it the whole repository and asks
 * for item 0. Text heights are measured with the platform's own text engine, so the expectations
 * fix the wrapping width, the font size and the added margins, but no font metrics. The portrait
 * size is shared through TLIM, so a test that changes it sets it back to 40x40 for the tests that
 * run after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/settings/settings.h"
#include "platform/ui/text.h"

namespace chatsizes_test {

using plat::ui::Size;

TLImagePtr Picture(int w, int h) { return celltest::SolidPicture(w, h); }

class ItemSizes : public ::testing::Test {
 protected:
  ItemSizes() {
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 568);
    plat::settings::Set("device.screen_scale", 1);
    kittest::InstallKitResources(true);
    screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "u2");
    screen->view();
  }
  // Time and nickname flags are set straight on the model, so a case can ask for a time row
  // without a neighbouring message that would bring one.
  TLMessageModelPtr Model(TLMessageContentPtr content, uint32_t direction = TLMessageDirectionSend,
                          bool time = false, bool nickname = false, uint32_t type = TLConversationTypePrivate) {
    auto model = TLMessageModel::modelWithMessage(celltest::CellHost::Message(type, direction, std::move(content)));
    model->isDisplayMessageTime = time;
    model->isDisplayNickname = nickname;
    return model;
  }
  // Each call replaces the repository, so item 0 is always the given model and nothing is left
  // over from an earlier case.
  double Height(const TLMessageModelPtr& model) {
    screen->conversationDataRepository = {model};
    const Size s = screen->sizeForItem(*screen->conversationMessageCollectionView, plat::ui::IndexPath::ForItem(0, 0));
    EXPECT_EQ(s.width, 320);
    return s.height;
  }
  static double Measured(const std::string& text, double width, double height, double font) {
    const double t =
        plat::ui::BoundingRectWithSize(text, Size{width, height}, 35, {.font = plat::ui::Font::SystemFont(font)})
            .size.height;
    // Narrowing to float before rounding up drops tiny double noise: 20.000000001 becomes 20.0f
    // and stays 20, where ceil on the double would give 21.
    return std::ceil(static_cast<float>(t));
  }

  std::shared_ptr<TLConversationViewController> screen;
};

TEST_F(ItemSizes, BuiltInContents) {
  auto text = [](const std::string& t) { return TLTextMessage::messageWithContent(t); };
  auto image = [](int w, int h) {
    auto c = std::make_shared<TLImageMessage>();
    c->setThumbnailImage(Picture(w, h));
    return c;
  };
  auto location = TLLocationMessage::messageWithLocationImage(Picture(10, 10), {31.2, 121.5}, std::string("here"));
  auto voice = std::make_shared<TLVoiceMessage>();
  const std::string title = "A rich title long enough to wrap onto a second line of the card";
  // The numbers are sums. Empty text is the 40-point portrait plus 20, a time row adds 30, and a
  // received nickname adds 20. A picture 121 wide keeps its height, 100 + 20 = 120, while one 122
  // wide is halved, 50 + 20 = 70.
  struct Case {
    const char* name;
    TLMessageModelPtr model;
    double height;
  } cases[] = {
      {"empty text", Model(text("")), 60},
      {"empty text, time", Model(text(""), TLMessageDirectionSend, true), 90},
      {"received voice, nickname", Model(voice, TLMessageDirectionReceive, false, true), 80},
      {"sent voice, nickname flag ignored", Model(voice, TLMessageDirectionSend, false, true), 60},
      {"location", Model(location), 162},
      {"location, time", Model(location, TLMessageDirectionSend, true), 192},
      {"thumbnail 240x180", Model(image(240, 180)), 90 + 20},
      {"thumbnail 120x90", Model(image(120, 90)), 90 + 20},
      {"thumbnail 121 wide kept", Model(image(121, 100)), 100 + 20},
      {"thumbnail 122 wide halved", Model(image(122, 100)), 50 + 20},
      {"rich title", Model(TLRichContentMessage::messageWithTitle(title, std::string("digest"), std::nullopt,
                                                                  std::nullopt)),
       Measured(title, 200, plat::ui::kUnlimited, 16) + 90 + 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Height(c.model), c.height);
  }
}

TEST_F(ItemSizes, TextMeasuredAtListWidthLessPortraits) {
  const std::string long_text(400, 'w');
  const double at160 = Measured(long_text, 160, 8000, 16);
  // Makes sure the text, and not the 40-point portrait, decides the row's height; a shorter text
  // would give 60 at any measuring width.
  ASSERT_GT(at160 + 15, 40);
  EXPECT_EQ(Height(Model(TLTextMessage::messageWithContent(long_text))), at160 + 15 + 20);

  // 50-point portraits: measured at 320 - 140 - 40 = 140; a tall portrait lifts c.
  TLIM::sharedTLIM().setGlobalMessagePortraitSize({50, 50});
  const double at140 = Measured(long_text, 140, 8000, 16);
  // If both widths wrapped to the same height, the next expectation could not tell which one the
  // screen used.
  ASSERT_NE(at140, at160);
  EXPECT_EQ(Height(Model(TLTextMessage::messageWithContent(long_text))), at140 + 15 + 20);
  EXPECT_EQ(Height(Model(TLTextMessage::messageWithContent(""))), 50 + 20);
  TLIM::sharedTLIM().setGlobalMessagePortraitSize({40, 40});
}

// Both models share one content and differ only in extra, so the base height cancels out and just
// the 15 points remain.
TEST_F(ItemSizes, RatedCustomerServiceTextIsFifteenTaller) {
  auto content = TLTextMessage::messageWithContent(std::string("How may I help?"));
  auto plain = Model(content, TLMessageDirectionReceive, false, false, TLConversationTypeCustomerService);
  auto rated = Model(content, TLMessageDirectionReceive, false, false, TLConversationTypeCustomerService);
  rated->extra = std::string(R"({"robotEva":true,"sid":"s1"})");
  EXPECT_EQ(Height(rated), Height(plain) + 15);
}

TEST_F(ItemSizes, NotificationNotices) {
  const std::string notice = "Ann joined the discussion";
  auto content = TLInformationNotificationMessage::notificationWithMessage(notice, std::nullopt);
  const std::string shown = TLKitUtility::formatMessage(content);
  const double t = Measured(shown, 320 - 60, plat::ui::kUnlimited, 12.5);
  // An empty formatted notice would measure 0 and leave only the margins under test.
  ASSERT_GT(t, 0);
  EXPECT_EQ(Height(Model(content)), t + 5 + 10 + 10);
  // With the time row the middle margin goes from 10 to 40, the same 30 points that other contents
  // gain.
  EXPECT_EQ(Height(Model(content, TLMessageDirectionSend, true)), t + 5 + 40 + 10);
}

}  // namespace chatsizes_test
