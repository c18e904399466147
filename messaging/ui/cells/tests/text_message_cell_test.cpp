/*
 * Shows text cells in a host window and checks where the bubble, the label and the
 * customer-service evaluation row end up, then which delegate call a touch produces. Expected
 * frames are worked out from a separate measurement of the same text, so they hold for whatever
 * font is in use. Touches go through the window to the cell, and the host's recorder keeps each
 * resulting call as a short string such as "tap" or "robot yes". Take hands over the calls
 * gathered since the last Take, so a test that skips it would see earlier touches in its next
 * check.
 */
#include "messaging/ui/cells/text_message_cell.h"

#include <gtest/gtest.h>

#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "platform/app/app.h"

namespace {

using namespace celltest;

// The extra JSON is put on the message before the model is made from it. The evaluation test needs
// a customer-service conversation as well as this JSON to get its row.
TLMessageModelPtr TextModel(const std::string& text, uint32_t direction = TLMessageDirectionReceive,
                            uint32_t type = TLConversationTypePrivate, TLText extra = std::nullopt) {
  auto m = CellHost::Text(text, direction, type);
  m->extra = std::move(extra);
  return TLMessageModel::modelWithMessage(m);
}

// Ceil of a measure at 16 pt within 160 points.
Size Measure(const std::string& text) {
  const Rect r = plat::ui::BoundingRectWithSize(text, Size{160, 8000}, 35, {.font = plat::ui::Font::SystemFont(16)});
  // The size goes through float before the ceil, so a tiny excess in the double does not cost a
  // whole point: 42.00000001 becomes 42 as a float and stays 42, while 42.3 becomes 43. The width
  // is then capped at 160.
  return {std::min(160.0, static_cast<double>(std::ceil(static_cast<float>(r.width())))),
          static_cast<double>(std::ceil(static_cast<float>(r.height())))};
}

TEST(TLTextMessageCell, BubbleAndLabelGeometry) {
  CellHost host;
  // Empty text: the smallest bubble.
  auto cell = host.Show<TLTextMessageCell>(TextModel(""));
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(59, 10, 50, 40));
  EXPECT_EQ(cell->bubbleBackgroundView()->frame(), Rect(0, 0, 50, 40));
  // The label is the measured size plus 5 each way, so empty text gives 5 x 5. Centred in the
  // 40-point bubble it starts at 20 - 2.5 = 17.5.
  EXPECT_EQ(cell->textLabel()->frame(), Rect(20, 17.5, 5, 5));

  // A short received text.
  const std::string shortText = "你好 hello";
  const Size s = Measure(shortText);
  cell = host.Show<TLTextMessageCell>(TextModel(shortText));
  // The 37 is 20 before the label, the label's extra 5 and 12 after it. The minimums of 50 and 40
  // apply when the text is small: a width of 10 gives 47, so the bubble is 50 wide.
  const double W = std::max(s.width + 37, 50.0), H = std::max(s.height + 15, 40.0);
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(59, 10, W, H));
  EXPECT_EQ(cell->textLabel()->frame(), Rect(20, H / 2 - (s.height + 5) / 2, s.width + 5, s.height + 5));
  auto image = cell->bubbleBackgroundView()->image();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->capInsets(), (plat::ui::EdgeInsets{32, 32, 8, 8}));  // of a 40 x 40 picture

  // Sent: x = Bw - (W + 19 + Pw), label at 12, the status area 5 to the right.
  cell = host.Show<TLTextMessageCell>(TextModel(shortText, TLMessageDirectionSend));
  const Rect c = cell->messageContentView()->frame();
  EXPECT_EQ(c, Rect(320 - (W + 19 + 40), 10, W, H));
  EXPECT_EQ(cell->textLabel()->frame().x(), 12);
  // The status area is 25 wide and starts 30 before the bubble, which leaves the gap of 5. It is
  // centred on the bubble's height.
  EXPECT_EQ(cell->statusContentView()->frame(), Rect(c.x() - 30, c.y() + (H - 25) / 2, 25, 25));
  EXPECT_EQ(cell->bubbleBackgroundView()->image()->capInsets(), (plat::ui::EdgeInsets{32, 8, 8, 32}));

  // A text wider than 160 points wraps in a label 165 wide and a bubble 197 wide.
  const std::string longText = "这是一段很长的消息，它在一百六十点的宽度里一定会折行 and it goes on in Latin too";
  cell = host.Show<TLTextMessageCell>(TextModel(longText));
  // The text is measured at the full 160, so the label is 160 + 5 and the bubble 160 + 37.
  EXPECT_EQ(cell->textLabel()->frame().width(), 165);
  EXPECT_EQ(cell->bubbleBackgroundView()->frame().width(), 197);
  EXPECT_GT(cell->textLabel()->frame().height(), 2 * 16);
}

TEST(TLTextMessageCell, BubblesStayWithinTheChatScreensItemHeights) {
  CellHost host;
  const std::string texts[] = {"", "a", "电话13800138000", "看 www.a.cn/x 或 13800138000",
                               std::string(300, 'w'), "第一行\n第二行\n第三行\n第四行"};
  for (const auto& text : texts) {
    for (bool time : {false, true}) {
      // Six texts, with and without the time and in both directions, make 24 combinations. The
      // nickname is switched on for direction 2 alone.
      for (uint32_t direction : {1u, 2u}) {
        auto model = TextModel(text, direction);
        model->isDisplayMessageTime = time;
        model->isDisplayNickname = direction == 2;
        auto cell = host.Show<TLTextMessageCell>(model);
        // The bubble's own coordinates start at 0, so its bounds are converted to the cell's
        // before they are compared with the cell's edges.
        const Rect bubble = cell->bubbleBackgroundView()->ConvertRectToView(cell->bubbleBackgroundView()->bounds(),
                                                                             cell.get());
        EXPECT_LE(bubble.MaxY(), cell->bounds().height()) << text;
        EXPECT_GE(bubble.MinX(), 0) << text;
        EXPECT_LE(bubble.MaxX(), 320) << text;
        cell->RemoveFromSuperview();
      }
    }
  }
}

TEST(TLTextMessageCell, EvaluationRowAskedThenAnswered) {
  CellHost host;
  auto model = TextModel("好", TLMessageDirectionReceive, TLConversationTypeCustomerService,
                         R"({"robotEva":true,"sid":"k1"})");
  const Size s = Measure("好");
  // The evaluation row needs at least 150 points of width, more than this one character takes, and
  // adds 25 below the normal bubble height: a 40-point bubble becomes 65.
  const double W = 150, H = std::max(s.height + 15, 40.0) + 25;
  auto cell = host.Show<TLTextMessageCell>(model);
  EXPECT_EQ(cell->bubbleBackgroundView()->frame(), Rect(0, 0, W, H));
  ASSERT_NE(cell->separateLine(), nullptr);
  EXPECT_EQ(cell->separateLine()->frame(), Rect(15, H - 23, W - 20, 0.5));
  EXPECT_EQ(cell->tipLablel()->text(), "您对我的回答");
  // With W = 150 the note spans 22 to 102, the yes button 107 to 122 and the no button 128 to 143,
  // which leaves 7 to the bubble's right edge.
  EXPECT_EQ(cell->tipLablel()->frame(), Rect(W - 128, H - 18, 80, 15));
  EXPECT_EQ(cell->acceptBtn()->frame(), Rect(W - 43, H - 18, 15, 15));
  EXPECT_EQ(cell->rejectBtn()->frame(), Rect(W - 22, H - 18, 15, 15));
  EXPECT_EQ(cell->tipLablel()->superview(), cell->bubbleBackgroundView().get());
  // The item of 4.115 holds it.
  EXPECT_LE(cell->messageContentView()->frame().MaxY(), cell->baseContentView()->bounds().height());

  // Yes and no answer on touch down.
  plat::ui::TouchInput down{0, plat::ui::TouchPhase::kBegan, host.InWindow(*cell->acceptBtn(), Point{7, 7})};
  // Only the start of the touch is sent, so the answer has to arrive before the finger lifts. The
  // end of the same touch follows below and must not report a second time.
  host.window->SendTouches({down});
  Settle();
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"robot yes"}));
  down.phase = plat::ui::TouchPhase::kEnded;
  host.window->SendTouches({down});
  Settle();
  EXPECT_TRUE(host.recorder->Take().empty());
  host.Tap(*cell->rejectBtn(), Point{7, 7});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"robot no"}));

  // Answered and shown again: the thank-you note and its icon only.
  std::static_pointer_cast<TLCustomerServiceMessageModel>(model)->aleardyEvaluated = true;
  // Held here because the cell drops its own pointer; without it the test could not see that the
  // button also left the bubble.
  auto oldReject = cell->rejectBtn();
  cell->setDataModel(model);
  EXPECT_EQ(cell->tipLablel()->text(), "感谢您的评价");
  // The note now ends at W - 7, where the no button ended before, and the icon sits to its left
  // with a gap of 3.
  EXPECT_EQ(cell->tipLablel()->frame(), Rect(W - 87, H - 18, 80, 15));
  EXPECT_EQ(cell->acceptBtn()->frame(), Rect(W - 105, H - 18, 15, 15));
  EXPECT_EQ(cell->rejectBtn(), nullptr);
  EXPECT_EQ(oldReject->superview(), nullptr);
  host.Tap(*cell->acceptBtn(), Point{7, 7});
  EXPECT_TRUE(host.recorder->Take().empty());

  // A plain text in the reused cell: no row.
  cell->setDataModel(TextModel("好"));
  EXPECT_EQ(cell->separateLine(), nullptr);
  EXPECT_EQ(cell->tipLablel(), nullptr);
  EXPECT_EQ(cell->acceptBtn(), nullptr);
  EXPECT_EQ(cell->bubbleBackgroundView()->subviews().size(), 1u);  // the label
}

class TextTouches : public ::testing::Test {
 protected:
  TextTouches() {
    // Both handlers record the link and claim to have opened it, so nothing leaves the test.
    plat::app::SetUrlHandler({[this](const std::string& u) { opened.push_back(u); return true; },
                              [this](const std::string& u) { opened.push_back(u); return true; }});
    cell = host.Show<TLTextMessageCell>(TextModel(kText));
  }
  // In each test of this fixture the cell may only report a link to its delegate; an entry here
  // means that something opened it directly. The handlers capture this, so they are removed before
  // the fixture goes away.
  ~TextTouches() override {
    EXPECT_TRUE(opened.empty());
    plat::app::SetUrlHandler({});
  }

  // The window point over a character of the text.
  Point At(size_t index) { return PointOfCharacter(*cell->textLabel(), index); }
  std::vector<std::string> TapText(size_t index) {
    host.Tap(*cell->textLabel(), At(index));
    return host.recorder->Take();
  }

  // Counted by character, the link covers 2 to 11 and the phone number 15 to 25. The tests
  // therefore use 5 for the link, 20 for the phone number and 0 for plain text.
  static constexpr char kText[] = "看 www.a.cn/x 或 13800138000";
  CellHost host;
  std::shared_ptr<TLTextMessageCell> cell;
  std::vector<std::string> opened;
};

TEST_F(TextTouches, OneReportATapForTheItemUnderTheFinger) {
  EXPECT_EQ(TapText(5), (std::vector<std::string>{"url http://www.a.cn/x"}));
  EXPECT_EQ(TapText(20), (std::vector<std::string>{"phone tel://13800138000"}));
  EXPECT_EQ(TapText(0), (std::vector<std::string>{"tap"}));
  // Beside the label, inside the bubble: nothing.
  const Rect label = cell->textLabel()->frame();
  // The bubble reaches 12 past the label, so 6 is the middle of that margin.
  host.Tap(*cell->bubbleBackgroundView(), Point{label.MaxX() + 6, label.MidY()});
  EXPECT_TRUE(host.recorder->Take().empty());
}

TEST_F(TextTouches, LongPressesReportOnceWhenTheyBegin) {
  host.LongPress(*cell->textLabel(), At(5));
  // The calls are read without Take, so that the anchor noted with the call can be checked next.
  EXPECT_EQ(host.recorder->calls, (std::vector<std::string>{"long"}));
  EXPECT_EQ(host.recorder->anchors.front(), cell->bubbleBackgroundView());
  host.recorder->Take();
  host.LongPress(*cell->bubbleBackgroundView(), Point{4, 4});
  EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{"long"}));
}

TEST_F(TextTouches, MissingDelegateMethods) {
  // Without the link method a link is a tap on the message.
  host.recorder->missing = {TLMessageCellDelegateMethod::didTapUrlInMessageCell,
                            TLMessageCellDelegateMethod::didTapPhoneNumberInMessageCell};
  EXPECT_EQ(TapText(5), (std::vector<std::string>{"tap"}));
  EXPECT_EQ(TapText(20), (std::vector<std::string>{"tap"}));
  // These join the two methods already missing, so the fallback to a plain message tap is gone too
  // and nothing may be reported.
  host.recorder->missing.insert(TLMessageCellDelegateMethod::didTapMessageCell);
  host.recorder->missing.insert(TLMessageCellDelegateMethod::didLongTouchMessageCell);
  EXPECT_TRUE(TapText(5).empty());
  host.LongPress(*cell->textLabel(), At(0));
  EXPECT_TRUE(host.recorder->Take().empty());
  cell->setDelegate({});
  EXPECT_TRUE(TapText(0).empty());
}

TEST_F(TextTouches, LinksBySchemeAndTheCellsOwnRecognizer) {
  // What the detector may hand over, through the label's delegate method.
  const std::pair<const char*, const char*> links[] = {
      {"HTTPS://A.CN", "url HTTPS://A.CN"}, {"http://a.cn/x", "url http://a.cn/x"},
      {"www.a.cn", "url http://www.a.cn"},  {"a.cn:8080/x", "url http://a.cn:8080/x"},
      {"ftp://a.cn", "tap"},                {"javascript:alert(1)", "tap"},
      {"file:///etc/hosts", "tap"},         {"", "tap"},
  };
  for (const auto& [link, call] : links) {
    cell->attributedLabelDidSelectLinkWithURL(*cell->textLabel(), link);
    EXPECT_EQ(host.recorder->Take(), (std::vector<std::string>{call})) << link;
  }
  // The cell's recognizer waits for the label's; when it runs it looks at the
  // item under the finger, not at the label's last found type.
  ASSERT_NE(cell->textLabel()->tapGestureRecognizer(), nullptr);
  // With the label's recognizer gone, the cell's own one has to find the link and the phone number
  // by itself.
  cell->textLabel()->RemoveGestureRecognizer(cell->textLabel()->tapGestureRecognizer().get());
  EXPECT_EQ(TapText(0), (std::vector<std::string>{"tap"}));
  EXPECT_EQ(TapText(5), (std::vector<std::string>{"url http://www.a.cn/x"}));
  EXPECT_EQ(TapText(20), (std::vector<std::string>{"phone tel://13800138000"}));
}

}  // namespace
