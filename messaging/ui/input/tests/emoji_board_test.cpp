// The emoji board: columns and pages by width, button places, loading two
// pages at a time, the page indicator, reports, and bad emoji files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/ui/input/emoji_board.h"
#include "messaging/ui/input/tests/input_fixture.h"
#include "platform/ui/touch.h"

namespace emojiboard_test {

using namespace plat::ui;

// Keeps the board's reports in order. The delete key arrives as an empty optional, so it stays
// distinct from every emoji string.
class Taps : public TLEmojiViewDelegate {
 public:
  void didTouchEmojiView(TLEmojiBoardView&, const std::optional<std::string>& emoji) override {
    emojis.push_back(emoji);
  }
  void didSendButtonEvent(TLEmojiBoardView&, Button&) override { ++sends; }
  std::vector<std::optional<std::string>> emojis;
  int sends = 0;
};

class EmojiBoardTest : public inputtest::InputFixture {
 protected:
  std::shared_ptr<TLEmojiBoardView> Board(const nlohmann::json& file, double width = 320) {
    // The file has to exist before the board does, because the tests read the emoji counts
    // straight after creation.
    inputtest::WriteEmojiFile(file);
    auto board = TLEmojiBoardView::initWithFrame(Rect(0, 568 - 213, width, 213));
    board->delegate = taps;
    window->AddSubview(board);
    return board;
  }
  // Converts the centre to the coordinates that InjectTap takes with the window, so it also works
  // for buttons nested in the scrolling area.
  static Point Middle(View& v) {
    const Rect b = v.bounds();
    return v.ConvertPointToView(Point{b.size.width / 2, b.size.height / 2}, nullptr);
  }
  std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

TEST_F(EmojiBoardTest, ColumnsAndPageSizesFollowTheWidth) {
  struct Row {
    double width;
    int columns, perPage, margin;
  };
  // The page size is columns times 3 rows less one cell, which the delete key takes: 7 * 3 - 1 =
  // 20, 8 * 3 - 1 = 23, 9 * 3 - 1 = 26.
  for (const Row& r : std::vector<Row>{{320, 7, 20, 6}, {375, 8, 23, 11}, {414, 9, 26, 9}, {352, 7, 20, 21}}) {
    SCOPED_TRACE(r.width);
    auto board = Board(inputtest::EmojiList(45), r.width);
    EXPECT_EQ(board->emojiColumn, r.columns);
    EXPECT_EQ(board->emojiRow, 3);
    EXPECT_EQ(board->emojiMaxCountPerPage, r.perPage);
    EXPECT_EQ(board->emojiMariginHorizontalMin, r.margin);
    // Rounds up: 45 emoji at 20 a page need (45 + 19) / 20 = 3 pages, at 23 a page (45 + 22) / 23
    // = 2.
    EXPECT_EQ(board->emojiTotalPage, (45 + r.perPage - 1) / r.perPage);
    // One board width per page; the height is the board's 213 less the 38 pt row with the send
    // button.
    EXPECT_EQ(board->emojiBackgroundView->contentSize(), (Size{board->emojiTotalPage * r.width, 175}));
    board->RemoveFromSuperview();
  }
}

TEST_F(EmojiBoardTest, FortyFiveEmojiMakeThreePagesLoadedTwoAtATime) {
  auto board = Board(inputtest::EmojiList(45));
  EXPECT_EQ(board->emojiTotal, 45);
  EXPECT_EQ(board->emojiTotalPage, 3);
  EXPECT_EQ(board->emojiLoadedPage, 2);
  const auto& buttons = board->emojiButtons();
  // Two loaded pages of 20. The last five emoji have no buttons until the board is scrolled.
  ASSERT_EQ(buttons.size(), 40u);
  // Columns are 42 apart from x 18 and rows 47 apart from y 17. Button 19 is in column 5 of row 2:
  // 18 + 5 * 42 = 228, 17 + 2 * 47 = 111. Button 20 starts the next page, 320 further right.
  EXPECT_EQ(buttons[0]->frame(), Rect(18, 17, 30, 30));
  EXPECT_EQ(buttons[6]->frame(), Rect(270, 17, 30, 30));
  EXPECT_EQ(buttons[7]->frame(), Rect(18, 64, 30, 30));
  EXPECT_EQ(buttons[19]->frame(), Rect(228, 111, 30, 30));
  EXPECT_EQ(buttons[20]->frame(), Rect(338, 17, 30, 30));
  ASSERT_EQ(board->deleteButtons().size(), 2u);
  // The delete key takes the last cell of a full page, column 6 of row 2, and sits at x 272 where
  // an emoji there would be at 270.
  EXPECT_EQ(board->deleteButtons()[0]->frame(), Rect(272, 111, 30, 30));
  EXPECT_EQ(board->deleteButtons()[1]->frame(), Rect(592, 111, 30, 30));
  EXPECT_EQ(board->deleteButtons()[0]->ImageForState(kStateNormal), inputtest::KitImage("emoji_btn_delete"));
  EXPECT_EQ(board->deleteButtons()[0]->contentEdgeInsets(), (EdgeInsets{3, 0, 0, 0}));
  EXPECT_EQ(buttons[3]->TitleForState(kStateNormal), std::optional<std::string>("😃"));
  EXPECT_EQ(buttons[3]->font(), Font::SystemFont(30));

  // The third page comes with a drag, its delete key at the right of row one.
  InjectDrag(*window, Point{300, 400}, Point{100, 400});
  Settle();
  ASSERT_EQ(board->emojiButtons().size(), 45u);
  // Index 44 is the fifth emoji of page 3: column 4, row 0, behind two pages of 320.
  EXPECT_EQ(board->emojiButtons()[44]->frame(), Rect(4 * 42 + 18 + 640, 17, 30, 30));
  ASSERT_EQ(board->deleteButtons().size(), 3u);
  EXPECT_EQ(board->deleteButtons()[2]->frame(), Rect(272 + 640, 17, 30, 30));
  EXPECT_EQ(board->emojiLoadedPage, 3);
  // The drag ended on page 2: the indicator shows it once scrolling stopped.
  EXPECT_EQ(board->emojiBackgroundView->contentOffset().x, 320);
  EXPECT_EQ(board->pageControl->currentPage(), 1);
  // The indicator takes no taps.
  InjectTap(*window, Point{300, 568 - 213 + 164});
  EXPECT_EQ(board->pageControl->currentPage(), 1);
  EXPECT_FALSE(board->pageControl->enabled());
}

TEST_F(EmojiBoardTest, FortyEmojiFillExactlyTwoPagesAndASinglePageHidesItsIndicator) {
  // 40 is exactly 2 * 20, the count at which wrong rounding would add a third page holding nothing
  // but a delete key.
  auto board = Board(inputtest::EmojiList(40));
  EXPECT_EQ(board->emojiTotalPage, 2);
  InjectDrag(*window, Point{300, 400}, Point{100, 400});
  // The drag gives the board the chance to load one more page, so the counts below also show that
  // it stops at the last one.
  Settle();
  EXPECT_EQ(board->emojiButtons().size(), 40u);
  EXPECT_EQ(board->deleteButtons().size(), 2u);
  EXPECT_EQ(board->pageControl->numberOfPages(), 2);

  auto single = Board(inputtest::EmojiList(1));
  EXPECT_EQ(single->emojiTotalPage, 1);
  EXPECT_EQ(single->pageControl->numberOfPages(), 1);
  EXPECT_TRUE(single->pageControl->hidesForSinglePage());
  ASSERT_EQ(single->deleteButtons().size(), 1u);
  // The delete key goes to the last row in use. With one emoji that is row 0, so y is 17 and not
  // 111.
  EXPECT_EQ(single->deleteButtons()[0]->frame(), Rect(272, 17, 30, 30));
}

TEST_F(EmojiBoardTest, MissingEmptyOrMalformedListsGiveNoPagesAndSendStillReports) {
  struct Row {
    const char* what;
    nlohmann::json file;  // null: no file
    int total;
  };
  const std::vector<Row> rows = {
      {"missing", nullptr, 0},
      {"empty", nlohmann::json::array(), 0},
      {"a dictionary root", nlohmann::json{{"a", "😀"}}, 0},
      {"a string root", "😀😁", 0},
      {"a number entry left out", nlohmann::json{"😀", 5, "😁", nlohmann::json::array()}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears what the previous row wrote; otherwise the missing case would read that file.
    std::filesystem::remove(plat::foundation::MainBundle::ResourcePath() + "/Emoji.plist");
    std::shared_ptr<TLEmojiBoardView> board;
    // Board always writes a file, so the row without one builds its board by hand with the same
    // frame.
    if (r.file.is_null()) {
      board = TLEmojiBoardView::initWithFrame(Rect(0, 355, 320, 213));
      board->delegate = taps;
      window->AddSubview(board);
    } else {
      board = Board(r.file);
    }
    EXPECT_EQ(board->emojiTotal, r.total);
    EXPECT_EQ(board->emojiTotalPage, r.total ? 1 : 0);
    EXPECT_EQ(board->deleteButtons().size(), r.total ? 1u : 0u);
    EXPECT_EQ(board->emojiButtons().size(), static_cast<size_t>(r.total));
    if (r.total) {
      // The number between the two strings is skipped and leaves no gap: the second string moves
      // up to index 1.
      EXPECT_EQ(board->emojiButtons()[1]->TitleForState(kStateNormal), std::optional<std::string>("😁"));
    } else {
      // An empty array still counts as a list that was read; a missing file or another root type
      // leaves the optional unset.
      EXPECT_EQ(board->faceEmojiArray.has_value(), r.file.is_array());
    }
    // The rows share one recorder, so the count starts again for each.
    taps->sends = 0;
    InjectTap(*window, Middle(*board->sendButton));
    EXPECT_EQ(taps->sends, 1);
    board->RemoveFromSuperview();
  }
}

TEST_F(EmojiBoardTest, EmojiReportTheirStringTheDeleteKeyNoneAndTheBoardMovesWhenShown) {
  auto board = Board(inputtest::EmojiList(45));
  EXPECT_EQ(board->sendButton->frame(), Rect(250, 175, 70, 38));
  EXPECT_EQ(board->sendButton->TitleForState(kStateNormal), std::optional<std::string>("发送"));
  EXPECT_EQ(board->emojiTabButton->frame(), Rect(0, 175, 38, 38));
  InjectTap(*window, Middle(*board->emojiButtons()[2]));
  InjectTap(*window, Middle(*board->deleteButtons()[0]));
  EXPECT_EQ(taps->emojis, (std::vector<std::optional<std::string>>{std::string("😂"), std::nullopt}));

  board->setHidden(true);
  // Hiding also moves the board to y 568, just below the window's content; showing brings it back
  // to 568 - 213 = 355.
  EXPECT_EQ(board->frame(), Rect(0, 568, 320, 213));
  EXPECT_TRUE(board->hidden());
  board->setHidden(false);
  EXPECT_EQ(board->frame(), Rect(0, 355, 320, 213));
  EXPECT_FALSE(board->hidden());
  // Changed last, after the frame checks that rely on the default version. With 6.1 the bottom
  // origin is 64 less, 504.
  plat::settings::Set("device.system_version", "6.1");
  EXPECT_EQ(TLEmojiBoardView::getBoardViewBottonOriginY(), 568 - 64);
}

TEST_F(EmojiBoardTest, ThePageIndicatorDrawsItsPageWithTheKitsDots) {
  auto control = TLEmojiPageControl::initWithFrame(Rect(0, 0, 100, 8));
  control->SetNumberOfPages(3);
  control->setCurrentPage(2);
  EXPECT_EQ(control->currentPage(), 2);
  EXPECT_EQ(control->activeImage(), inputtest::KitImage("emoji_pagecontrol_selected"));
  EXPECT_EQ(control->inactiveImage(), inputtest::KitImage("emoji_pagecontrol_normol"));
  auto image = control->Snapshot();
  ASSERT_NE(image, nullptr);
  // Dots at 100/2 - (3 x 7 + 2 x 9)/2 = 30.5, 46.5 and 62.5: the current one darker.
  auto pixel = [&](int x, int y) { return image->bitmap().rgba[(y * image->bitmap().width + x) * 4]; };
  // The samples lie 3.5 pt into each 7 pt dot, at its middle: 34, 50 and 66. Pages count from 0,
  // so page 2 is the third dot, and a lower value is darker.
  EXPECT_LT(pixel(66, 4), pixel(34, 4));
  EXPECT_EQ(pixel(34, 4), pixel(50, 4));
}

}  // namespace emojiboard_test
