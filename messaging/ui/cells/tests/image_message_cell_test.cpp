/*
 * Shows image message cells in a host window and checks their geometry, the bubble-shaped cut of
 * the picture and the overlay drawn while a message is being sent. Models come from a small
 * builder, and status changes arrive as they do in the app, through the notification center. The
 * cell updates its overlay on the main queue, so a test has to pump that queue after binding a
 * model or posting a status before it looks at the result. Bitmaps are read pixel by pixel through
 * their alpha, while frames are compared in points.
 */
#include "messaging/ui/cells/image_message_cell.h"

#include <gtest/gtest.h>

#include "messaging/ui/cells/bubble_mask.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "platform/foundation/notification_center.h"

namespace imagecell_test {

using namespace celltest;

// The colour is the default of SolidPicture; the mask test relies on its third channel being 220.
TLImagePtr Solid(int w, int h) { return SolidPicture(w, h); }

// A null thumbnail is simply left unset, which gives the case of a message without a picture. The
// default id of 1 is the one the status tests post to.
TLMessageModelPtr ImageModel(TLImagePtr thumb, uint32_t direction = TLMessageDirectionReceive,
                             uint32_t status = TLSentStatusSent, int64_t id = 1) {
  auto content = std::make_shared<TLImageMessage>();
  if (thumb) content->setThumbnailImage(std::move(thumb));
  return TLMessageModel::modelWithMessage(CellHost::Message(1, direction, content, id, status));
}

// Four bytes a pixel with alpha last: in a bitmap 240 wide, (4, 35) is byte (35 * 240 + 4) * 4 + 3
// = 33619. Coordinates are pixels and are not checked, so they must lie inside the bitmap.
int Alpha(const plat::ui::Image& image, int x, int y) {
  const auto& b = image.bitmap();
  return b.rgba[(static_cast<size_t>(y) * b.width + x) * 4 + 3];
}

// Pumps the main queue after posting, so whatever the cell deferred has happened by the time this
// returns.
void PostStatus(int64_t id, const char* action, int64_t progress = 0) {
  TLMessageCellNotificationModel n;
  n.messageId = id;
  n.actionName = action;
  n.progress = progress;
  plat::foundation::NotificationCenter::Default().Post(KNotificationMessageBaseCellUpdateSendingStatus, &n);
  Settle();
}

TEST(TLImageMessageCell, ShownSizeAndGeometry) {
  struct Row {
    int w, h;
    double sw, sh;
  };
  // The 121 and 122 rows sit on either side of the width where halving starts; 121 x 300 stays
  // whole, so height does not trigger it. After halving, the longer side is limited to 1,024: 4000
  // x 3000 becomes 2000 x 1500, then times 0.512 gives 1024 x 768.
  const Row rows[] = {{240, 180, 120, 90}, {121, 300, 121, 300}, {122, 10, 61, 5}, {4000, 3000, 1024, 768},
                      {3000, 4000, 768, 1024}, {100, 100, 100, 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    EXPECT_EQ(TLImageMessageDisplaySize(Solid(r.w, r.h)), (Size{r.sw, r.sh}));
  }
  EXPECT_EQ(TLImageMessageDisplaySize(nullptr), (Size{0, 0}));

  CellHost host;
  auto cell = host.Show<TLImageMessageCell>(ImageModel(Solid(240, 180)), 120);
  // The body starts at 59, the 40-point portrait plus 19 of margins.
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(59, 10, 120, 90));
  EXPECT_EQ(cell->pictureView()->frame(), Rect(0, 0, 120, 90));
  ASSERT_NE(cell->pictureView()->image(), nullptr);
  // The image keeps its 240 x 180 pixels while the view is half that size, so the detail is still
  // there for a screen of scale 2.
  EXPECT_EQ(cell->pictureView()->image()->size(), (Size{240, 180}));

  // Sent: x = Bw - (w + 19 + Pw).
  cell = host.Show<TLImageMessageCell>(ImageModel(Solid(121, 300), TLMessageDirectionSend), 330);
  // This comes to x = 140. The right edge is then at 261, 59 from the cell's edge, mirroring the
  // received side.
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(320 - (121 + 19 + 40), 10, 121, 300));
  EXPECT_EQ(cell->messageActivityIndicatorView(), nullptr);

  // Without a thumbnail: nothing to show.
  cell = host.Show<TLImageMessageCell>(ImageModel(nullptr), 60);
  EXPECT_EQ(cell->messageContentView()->frame().size, (Size{0, 0}));
  EXPECT_EQ(cell->pictureView()->image(), nullptr);
}

// Probes single pixels of the masked bitmap instead of comparing a whole picture, so a failure
// names the spot where the outline moved.
TEST(TLImageMessageCell, TheBubbleMaskCutsTheBodyAndTail) {
  CellHost host;
  auto cell = host.Show<TLImageMessageCell>(ImageModel(Solid(240, 180)), 120);
  const int W = 240;
  struct Probe {
    int x, y;
    bool opaque;
  };
  // At the left edge (4, 35) hits the tail, while (4, 10) above it is clear. The pair (14, 100)
  // and (16, 100) brackets the body's left side, and (16, 1) and (239, 1) lie in its rounded
  // corners.
  const Probe probes[] = {{4, 35, true}, {120, 90, true}, {4, 10, false}, {8, 20, false}, {16, 1, false},
                          {14, 100, false}, {16, 100, true}, {239, 100, true}, {239, 1, false}};
  auto received = cell->getImageFromImage(Solid(W, 180), TLMessageDirectionReceive);
  auto sent = cell->getImageFromImage(Solid(W, 180), TLMessageDirectionSend);
  ASSERT_TRUE(received && sent);
  for (const auto& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Together the two checks demand exactly 255 or exactly 0, so a half-transparent pixel fails
    // whichever way the probe expects.
    EXPECT_EQ(Alpha(*received, p.x, p.y) == 255, p.opaque);
    EXPECT_EQ(Alpha(*received, p.x, p.y) == 0, !p.opaque);
    // The tail is on the right for sent pictures: the probe at x = 4 is read at 240 - 1 - 4 = 235.
    EXPECT_EQ(Alpha(*sent, W - 1 - p.x, p.y) == 255, p.opaque);  // mirrored
  }
  // The colours come through upright.
  EXPECT_EQ(received->bitmap().rgba[(90 * W + 120) * 4 + 2], 220);

  // A huge thumbnail is masked at 2,048 a side at most.
  auto huge = cell->getImageFromImage(Solid(4000, 3000), TLMessageDirectionReceive);
  ASSERT_TRUE(huge);
  // Both sides shrink by the same factor, 2048 / 4000 = 0.512, hence 3000 * 0.512 = 1536.
  EXPECT_EQ(huge->bitmap().width, 2048);
  EXPECT_EQ(huge->bitmap().height, 1536);
  auto big = host.Show<TLImageMessageCell>(ImageModel(Solid(4000, 3000)), 800);
  // The shown size follows the original thumbnail, not the reduced bitmap.
  EXPECT_EQ(big->pictureView()->frame().size, (Size{1024, 768}));
  EXPECT_LE(big->pictureView()->image()->bitmap().width, 2048);
}

TEST(TLImageMessageProgressView, LayoutAndText) {
  CellHost host;
  auto view = TLImageMessageProgressView::Create(Rect(0, 0, 100, 100));
  EXPECT_EQ(view->backgroundColor(), plat::ui::Color::Black().WithAlpha(0.7));
  // The centres lie 13 below and 13 above the middle of the view: the label at 48 + 15 = 63 and
  // the indicator at 22 + 15 = 37 in a view 100 high. At a height of 90 the middle is 45, which
  // gives the 58 and 32 expected after the resize.
  EXPECT_EQ(view->label()->frame(), Rect(25, 48, 50, 30));
  EXPECT_EQ(view->label()->text(), "0%");
  EXPECT_EQ(view->indicatorView()->frame(), Rect(35, 22, 30, 30));
  EXPECT_EQ(view->indicatorView()->style(), plat::ui::ActivityIndicatorStyle::kWhite);
  view->SetFrame(Rect(0, 0, 120, 90));
  EXPECT_EQ(view->label()->center(), (Point{60, 58}));
  EXPECT_EQ(view->indicatorView()->center(), (Point{60, 32}));
  view->updateProgress(7);
  EXPECT_EQ(view->label()->text(), "7%");
  // Started twice and stopped once: starts are not counted, so a single stop has to end the
  // animation.
  view->startAnimating();
  view->startAnimating();
  EXPECT_TRUE(view->indicatorView()->isAnimating());
  view->stopAnimating();
  EXPECT_FALSE(view->indicatorView()->isAnimating());
}

TEST(TLImageMessageCell, SendingShowsTheOverlayAfterTheMainQueue) {
  CellHost host;
  auto model = ImageModel(Solid(240, 180), TLMessageDirectionSend, TLSentStatusSending);
  auto cell = TLMessageBaseCell::Create<TLImageMessageCell>(Rect(0, 0, 320, 120));
  host.window->AddSubview(cell);
  cell->setDelegate(host.recorder);
  cell->setDataModel(model);
  EXPECT_EQ(cell->progressView()->superview(), nullptr);  // not yet
  Settle();
  EXPECT_EQ(cell->progressView()->superview(), cell->pictureView().get());
  EXPECT_EQ(cell->progressView()->frame(), Rect(0, 0, 120, 90));
  EXPECT_TRUE(cell->progressView()->indicatorView()->isAnimating());
  // Gestures are off while the message is being sent, so neither the tap nor the long press below
  // may reach the delegate.
  EXPECT_FALSE(cell->pictureView()->userInteractionEnabled());
  host.Tap(*cell->pictureView(), {60, 45});
  host.LongPress(*cell->pictureView(), {60, 45});
  EXPECT_TRUE(host.recorder->Take().empty());

  // The failure is written back to the model, takes the overlay away and lets gestures through
  // again.
  PostStatus(1, CONVERSATION_CELL_STATUS_SEND_FAILED);
  EXPECT_EQ(model->sentStatus, TLSentStatusFailed);
  EXPECT_EQ(cell->progressView()->superview(), nullptr);
  host.Tap(*cell->pictureView(), {60, 45});
  host.LongPress(*cell->pictureView(), {60, 45});
  EXPECT_EQ(host.recorder->calls, (std::vector<std::string>{"tap", "long"}));
  EXPECT_EQ(host.recorder->anchors.back(), cell->pictureView());
}

// Each row binds a message in a starting status, posts one event and compares the resulting
// status, overlay, text and read mark.
TEST(TLImageMessageCell, SendingStatusEvents) {
  struct Row {
    const char* name;
    uint64_t status;
    const char* action;
    int64_t id;
    bool display;
    uint64_t after;
    bool overlay;
    std::string text;
    bool mark;
  };
  // A late success must not turn a read message (50) back into a sent one (30). The read event
  // does not raise the status itself: the mark needs both status 50 and the display flag. The last
  // row posts to id 2 while the cell holds id 1, so its overlay from status 10 stays at 0%.
  const Row rows[] = {
      {"begin", 30, CONVERSATION_CELL_STATUS_SEND_BEGIN, 1, false, 10, true, "0%", false},
      {"failed", 10, CONVERSATION_CELL_STATUS_SEND_FAILED, 1, false, 20, false, "0%", false},
      {"success", 10, CONVERSATION_CELL_STATUS_SEND_SUCCESS, 1, false, 30, false, "0%", false},
      {"success keeps read", 50, CONVERSATION_CELL_STATUS_SEND_SUCCESS, 1, true, 50, false, "0%", true},
      {"progress", 10, CONVERSATION_CELL_STATUS_SEND_PROGRESS, 1, false, 10, true, "42%", false},
      {"read, shown", 50, CONVERSATION_CELL_STATUS_SEND_HASREAD, 1, true, 50, false, "0%", true},
      {"read, not 50", 30, CONVERSATION_CELL_STATUS_SEND_HASREAD, 1, true, 30, false, "0%", false},
      {"read, not shown", 50, CONVERSATION_CELL_STATUS_SEND_HASREAD, 1, false, 50, false, "0%", false},
      {"other id", 10, CONVERSATION_CELL_STATUS_SEND_PROGRESS, 2, false, 10, true, "0%", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CellHost host;
    auto model = ImageModel(Solid(240, 180), TLMessageDirectionSend, static_cast<uint32_t>(r.status));
    auto cell = TLMessageBaseCell::Create<TLImageMessageCell>(Rect(0, 0, 320, 120));
    host.window->AddSubview(cell);
    cell->setIsDisplayReadStatus(r.display);
    cell->setDataModel(model);
    // Lets the overlay for the starting status settle first, so the event acts on a finished cell.
    Settle();
    // Each action carries progress 42, yet only the progress action may change the text; the other
    // rows expect 0%.
    PostStatus(r.id, r.action, 42);
    EXPECT_EQ(model->sentStatus, r.after);
    EXPECT_EQ(cell->progressView()->superview() != nullptr, r.overlay);
    EXPECT_EQ(cell->progressView()->label()->text(), r.text);
    EXPECT_EQ(!cell->messageHasReadStatusView()->hidden(), r.mark);
  }
}

}  // namespace imagecell_test
