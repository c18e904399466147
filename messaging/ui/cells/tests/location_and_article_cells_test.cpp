/*
 * Checks two kinds of cell in a host window: the location cell, a map snapshot cut to the bubble
 * outline with a name strip along its bottom, and the public-service article card. The location
 * tests compare frames and probe the alpha of single pixels for both directions, then reuse cells
 * to see that old pictures go away. The article tests measure the same texts themselves and
 * rebuild the card's layout from top to bottom, so they hold whatever font metrics are in use.
 * Taps on the card are followed through to a recording delegate, including the links and delegates
 * for which nothing may be called.
 */
#include <gtest/gtest.h>

#include <climits>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/location_message_cell.h"
#include "messaging/ui/cells/public_service_cells.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "platform/settings/settings.h"
#include "platform/ui/shape_layer.h"

namespace locationcell_test {

using namespace celltest;

TLImagePtr Snapshot(int w, int h) { return SolidPicture(w, h, 90, 255, 255); }

// A null snapshot is allowed and gives a message with a name but no picture.
TLMessageModelPtr LocationModel(TLImagePtr thumb, uint32_t direction = TLMessageDirectionReceive) {
  auto content = TLLocationMessage::messageWithLocationImage(std::move(thumb), {31.2304, 121.4737}, "人民广场 People's Square");
  return TLMessageModel::modelWithMessage(CellHost::Message(1, direction, content));
}

// Reads the fourth byte of a pixel. Coordinates are in pixels and must lie inside the bitmap;
// points have to be multiplied by the image scale first.
int Alpha(const plat::ui::Image& image, int x, int y) {
  const auto& b = image.bitmap();
  return b.rgba[(static_cast<size_t>(y) * b.width + x) * 4 + 3];
}

TEST(TLLocationMessageCell, GeometryOutlineAndStrip) {
  CellHost host;
  auto cell = host.Show<TLLocationMessageCell>(LocationModel(Snapshot(200, 142)), 162);
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(59, 10, 200, 142));
  EXPECT_EQ(cell->pictureView()->frame(), Rect(0, 0, 200, 142));
  // The strip takes the lowest 25 of 142 points, so it starts at 117. It leaves 8 points free on
  // the side of the tail, hence 200 - 8 = 192 wide; a sent cell has the tail on the right and
  // starts its strip at 0.
  EXPECT_EQ(cell->locationNameLabel()->frame(), Rect(8, 117, 192, 25));
  EXPECT_EQ(cell->locationNameLabel()->text(), "人民广场 People's Square");
  auto picture = cell->pictureView()->image();
  ASSERT_NE(picture, nullptr);
  struct Probe {
    int x, y;
    bool opaque;
  };
  // The same outline points as for a picture message: the tail at the left edge, the clear area
  // above it and the rounded top corner.
  const Probe probes[] = {{4, 35, true}, {100, 70, true}, {4, 10, false}, {8, 20, false}, {16, 1, false}};
  for (const auto& p : probes) EXPECT_EQ(Alpha(*picture, p.x, p.y) == 255, p.opaque) << p.x << "," << p.y;

  auto sent = host.Show<TLLocationMessageCell>(LocationModel(Snapshot(200, 142), TLMessageDirectionSend), 162);
  // That is x = 61 with the right edge at 261, the same distance from the border as a sent
  // picture.
  EXPECT_EQ(sent->messageContentView()->frame(), Rect(320 - (40 + 219), 10, 200, 142));
  EXPECT_EQ(sent->locationNameLabel()->frame(), Rect(0, 117, 192, 25));
  auto mirrored = sent->pictureView()->image();
  // Mirroring uses the bitmap's own width, so the probe at x = 4 is read at W - 5.
  const int W = mirrored->bitmap().width;
  for (const auto& p : probes) EXPECT_EQ(Alpha(*mirrored, W - 1 - p.x, p.y) == 255, p.opaque);

  // The strip's lower corners are cut by its mask, the upper ones not.
  auto mask = std::dynamic_pointer_cast<plat::ui::ShapeLayer>(sent->locationNameLabel()->layer().mask());
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->frame(), Rect(0, 0, 192, 25));
  auto strip = sent->locationNameLabel()->Snapshot();
  ASSERT_TRUE(strip);
  // The snapshot is in pixels and the strip in points. At scale 2 the bottom row is 25 * 2 - 1 =
  // 49 and the last column 192 * 2 - 1 = 383.
  const double k = strip->scale();
  EXPECT_EQ(Alpha(*strip, 0, 0), 153);  // black at 0.6
  EXPECT_EQ(Alpha(*strip, 0, static_cast<int>(25 * k) - 1), 0);
  EXPECT_EQ(Alpha(*strip, static_cast<int>(192 * k) - 1, static_cast<int>(25 * k) - 1), 0);
  // The middle of the bottom edge keeps the full 0.6 * 255 = 153, which shows that only the
  // corners are cut and not the whole row.
  EXPECT_EQ(Alpha(*strip, static_cast<int>(96 * k), static_cast<int>(25 * k) - 1), 153);

  // Reused for a message without a snapshot: an empty picture with the name.
  sent->setDataModel(LocationModel(nullptr, TLMessageDirectionSend));
  // The cell held a picture before, so binding has to clear it; otherwise a reused cell would show
  // the map of another message.
  EXPECT_EQ(sent->pictureView()->image(), nullptr);
  // A peer's huge snapshot is masked at 2,048 a side at most.
  auto big = LocationModel(nullptr);
  // Set on the field directly, because the builder was given no image and the cell must meet the
  // snapshot at its full 4000 x 3000.
  std::static_pointer_cast<TLLocationMessage>(big->content)->thumbnailImage = Snapshot(4000, 3000);
  cell->setDataModel(big);
  ASSERT_NE(cell->pictureView()->image(), nullptr);
  EXPECT_EQ(cell->pictureView()->image()->bitmap().width, 2048);
  EXPECT_EQ(cell->pictureView()->image()->bitmap().height, 1536);
  // Unlike a picture message, the location body keeps 200 x 142 whatever the size of the snapshot.
  EXPECT_EQ(cell->pictureView()->frame(), Rect(0, 0, 200, 142));
  EXPECT_EQ(sent->locationNameLabel()->text(), "人民广场 People's Square");
}

// Both gestures start on the picture, and the delegate must be handed that same view as the
// anchor.
TEST(TLLocationMessageCell, TapAndLongPress) {
  CellHost host;
  auto cell = host.Show<TLLocationMessageCell>(LocationModel(Snapshot(200, 142)), 162);
  host.Tap(*cell->pictureView(), {100, 50});
  host.LongPress(*cell->pictureView(), {100, 50});
  EXPECT_EQ(host.recorder->calls, (std::vector<std::string>{"tap", "long"}));
  EXPECT_EQ(host.recorder->anchors.front(), cell->pictureView());
}

// ---- the public-service article ----

struct ArticleDelegate : TLPublicServiceMessageCellDelegate {
  // Denies only the link method, and only when missing is set. The cell is expected to ask here
  // before calling, which the last part of the tap test depends on.
  bool respondsTo(TLPublicServiceMessageCellDelegateMethod m) const override {
    return !(missing && m == TLPublicServiceMessageCellDelegateMethod::didTapUrlInPublicServiceMessageCell);
  }
  void didTapUrlInPublicServiceMessageCell(const std::string& url, const TLMessageModelPtr&) override {
    urls.push_back(url);
  }
  bool missing = false;
  std::vector<std::string> urls;
};

// Builds a type 7 message without a picture address, so nothing is loaded. The sent time is set
// before the model is made, since the card's date text comes from it.
TLMessageModelPtr Article(TLText title, TLText digest, TLText url, int64_t sentTime = 1700000000000) {
  auto content = std::make_shared<TLPublicServiceRichContentMessage>();
  content->richConent = TLRichContentItem::messageWithTitle(title, digest, std::nullopt, url, std::nullopt);
  auto m = CellHost::Message(7, TLMessageDirectionReceive, content);
  m->sentTime = sentTime;
  return TLMessageModel::modelWithMessage(m);
}

// Must use the same font sizes, widths and line options as the card, or the expected frames drift.
// Empty text is 0 x 0 and is not measured, which matches a card without a title.
Size Measure(const std::string& text, double size, double width) {
  if (text.empty()) return {0, 0};
  return plat::ui::BoundingRectWithSize(text, {width, 2000}, 35, {.font = plat::ui::Font::SystemFont(size)}).size;
}

class ArticleCell : public ::testing::Test {
 protected:
  // Fixes the zone at 480 minutes, eight hours ahead of UTC, so the expected date texts do not
  // depend on the machine.
  ArticleCell() : host(true) { plat::settings::Set("device.utc_offset_minutes", 480); }
  // Gives the cell the height it reports for itself, as a list would, and sets the delegate before
  // the model is bound.
  std::shared_ptr<TLPublicServiceImgTxtMsgCell> Show(const TLMessageModelPtr& model) {
    auto cell = TLMessageBaseCell::Create<TLPublicServiceImgTxtMsgCell>(
        Rect(0, 0, 320, TLPublicServiceImgTxtMsgCell::getCellHeight(*model, 320)));
    host.window->AddSubview(cell);
    cell->setPublicServiceDelegate(delegate);
    cell->setDataModel(model);
    Settle();
    return cell;
  }
  CellHost host;
  std::shared_ptr<ArticleDelegate> delegate = std::make_shared<ArticleDelegate>();
};

TEST_F(ArticleCell, CardLayoutAt320) {
  const std::string title = "周末人民广场音乐会：古典与流行的夜晚 An evening of music";
  const std::string digest = "本周六晚七点，人民广场将举办露天音乐会，欢迎市民参加。Free entry for all.";
  auto model = Article(title, digest, "https://a.cn/article");
  auto cell = Show(model);
  const std::string date = TLPublicServiceDateText(model->sentTime);
  EXPECT_EQ(date, "2023-11-15 06:13");
  // The card is 320 - 2 * 24 = 272 wide and its text column 272 - 2 * 10 = 252. The title wraps 10
  // points earlier, at 242, and the read-all line at 238.
  const Size t = Measure(title, 18, 242), d = Measure(date, 14, 252), g = Measure(digest, 14, 252);
  const Size r = Measure(cell->readallLabel()->text(), 14, 238);
  EXPECT_FALSE(cell->readallLabel()->text().empty());
  EXPECT_EQ(cell->titleLabel()->frame(), Rect(10, 5, t.width, t.height));
  // The title starts at 5, so Y1 leaves 13 points under it: a title 22 high ends at 27 and the
  // date begins at 40.
  const double Y1 = t.height + 18, Y2 = Y1 + d.height;
  EXPECT_EQ(cell->dateLabel()->frame(), Rect(10, Y1, d.width, d.height));
  EXPECT_EQ(cell->dateLabel()->text(), date);
  EXPECT_EQ(cell->imageView()->frame(), Rect(10, Y2 + 8, 252, 200));
  // 216 is the picture's 200 plus 8 above and 8 below. The digest label is 10 higher than its
  // text, and Y4 is its bottom edge.
  const double Y3 = Y2 + 216, Y4 = Y3 + g.height + 10;
  EXPECT_EQ(cell->contentLabel()->frame(), Rect(10, Y3, g.width, g.height + 10));
  EXPECT_EQ(cell->line()->frame(), Rect(12, Y4 + 4, 248, 1));
  EXPECT_EQ(cell->readallLabel()->frame(), Rect(10, Y4 + 8, r.width, r.height + 10));
  const double Y5 = Y4 + 8 + r.height + 10;
  // The arrow ends at 254 + 8 = 262, the right edge of the text column, and is centred on the
  // read-all label by subtracting half its own height of 8.
  EXPECT_EQ(cell->arrow()->frame(), Rect(254, Y4 + 8 + (r.height + 10) / 2 - 4, 8, 8));
  EXPECT_EQ(cell->container()->frame(), Rect(24, 10, 272, Y5 + 8));
  // Ties the static height to the laid-out card: 8 under the last label, then 10 above and 10
  // below the container. If the layout changes, getCellHeight has to change with it, or cells in a
  // list overlap or leave gaps.
  EXPECT_DOUBLE_EQ(TLPublicServiceImgTxtMsgCell::getCellHeight(*model, 320), Y5 + 8 + 20);
  EXPECT_EQ(cell->titleLabel()->font().pointSize(), 18);
  EXPECT_EQ(cell->dateLabel()->font().pointSize(), 14);

  // No title: the date at 18, the title counted as 0; an empty digest is 10 high.
  auto bare = Show(Article(std::nullopt, "", "https://a.cn"));
  EXPECT_EQ(bare->dateLabel()->frame().y(), 18);
  EXPECT_EQ(bare->contentLabel()->frame().height(), 10);
  EXPECT_DOUBLE_EQ(TLPublicServiceImgTxtMsgCell::getCellHeight(*Article(std::nullopt, "", "https://a.cn"), 320),
                   bare->container()->frame().height() + 20);
}

TEST_F(ArticleCell, Dates) {
  EXPECT_EQ(TLPublicServiceDateText(1700000000000), "2023-11-15 06:13");
  // Times at the ends of the 64-bit range cannot be turned into a calendar date, so the result
  // must be an empty text.
  EXPECT_EQ(TLPublicServiceDateText(INT64_MAX), "");
  EXPECT_EQ(TLPublicServiceDateText(INT64_MIN), "");
}

TEST_F(ArticleCell, TapsReachTheDelegateOnlyWithAWebLink) {
  auto cell = Show(Article("t", "d", "https://a.cn/1"));
  // Binding again and again must not add another recognizer each time: after six bindings one tap
  // still has to report one link.
  for (int i = 0; i < 5; ++i) cell->setDataModel(Article("t", "d", "https://a.cn/1"));
  host.Tap(*cell, {160, 60});
  EXPECT_EQ(delegate->urls, (std::vector<std::string>{"https://a.cn/1"}));
  // No link, an empty one and two schemes other than web ones. Each must switch the recognizer
  // off, not merely be ignored when tapped.
  for (TLText url : {TLText(std::nullopt), TLText(""), TLText("javascript:alert(1)"), TLText("file:///etc/hosts")}) {
    SCOPED_TRACE(url.value_or("(none)"));
    cell->setDataModel(Article("t", "d", url));
    EXPECT_FALSE(cell->tapRecognizer()->enabled());
    host.Tap(*cell, {160, 60});
  }
  EXPECT_EQ(delegate->urls.size(), 1u);
  // Here the link is a web one but the delegate does not answer to the method, so the tap must end
  // without a call and the list keeps its single entry.
  delegate->missing = true;
  cell->setDataModel(Article("t", "d", "https://a.cn/2"));
  host.Tap(*cell, {160, 60});
  EXPECT_EQ(delegate->urls.size(), 1u);
}

}  // namespace locationcell_test
