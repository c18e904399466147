/*
 * Checks the layout and touches of the rich content card, the tip, history and unknown-message
 * notices, and the loading header. A test wraps content in a model, shows a cell through the
 * shared host, then reads frames or sends touches. Touches end up as calls in the host's recorder,
 * while a replaced URL handler catches a cell that opens an address by itself. Most expected sizes
 * are measured with the platform's text functions instead of being written as numbers, so they
 * follow the fonts in use.
 */
#include "messaging/ui/cells/notice_cells.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/rich_content_message_cell.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/app/app.h"
#include "platform/settings/build_tree.h"
#include "platform/ui/text.h"
#include "testing/peers/http/http_peer.h"

namespace noticecell_test {

using namespace celltest;

// Unlike cells with a time or nickname, these keep both flags off. The content may be null, which
// the history and unknown-message tests use.
TLMessageModelPtr Model(TLMessageContentPtr content, uint32_t direction = TLMessageDirectionReceive) {
  return TLMessageModel::modelWithMessage(CellHost::Message(1, direction, std::move(content)));
}

// Notices are measured at 12.5 points; the width is the limit at which the text wraps.
Size Notice(const std::string& text, double width) {
  return TLNoticeTextSize(text, plat::ui::Font::SystemFont(12.5), width);
}

// Cells never open an address themselves.
class NoOpening : public ::testing::Test {
 protected:
  // Both handlers record the address and report success. They capture this fixture, so they must
  // not outlive it.
  NoOpening() {
    plat::app::SetUrlHandler({[this](const std::string& u) { opened.push_back(u); return true; },
                              [this](const std::string& u) { opened.push_back(u); return true; }});
  }
  ~NoOpening() override {
    // Being in the destructor, the check covers each test of the fixture and of those derived from
    // it.
    EXPECT_TRUE(opened.empty());
    // Replaces the handlers before the members they write to are destroyed.
    plat::app::SetUrlHandler({});
  }
  CellHost host;
  std::vector<std::string> opened;
};

// ---- rich content ----

using RichCell = NoOpening;

TEST_F(RichCell, CardGeometry) {
  const std::string title = "人民广场的周末活动 Weekend at the square";
  const std::string digest = "第一行\n第二行\n第三行\n第四行\n第五行 five lines of digest";
  auto cell = host.Show<TLRichContentMessageCell>(
      Model(TLRichContentMessage::messageWithTitle(title, digest, std::nullopt, std::nullopt)), 200);
  // The title may use the card's width of 200 less a margin of 4 on both sides, hence 192.
  const double th = plat::ui::BoundingRectWithSize(title, {192, plat::ui::kUnlimited}, 35,
                                                   {.font = plat::ui::Font::SystemFont(16)})
                        .height();
  // The digest starts at 72, after the margin 4, the picture 60 and a gap of 8. Up to the right
  // margin that leaves 200 - 72 - 4 = 124.
  const Rect d = plat::ui::BoundingRectWithSize(digest, {124, plat::ui::kUnlimited}, 35,
                                                {.font = plat::ui::Font::SystemFont(12)});
  // The text must really be taller than 60, or the cut to 60 expected below would not be tested.
  ASSERT_GT(d.height(), 60);
  EXPECT_EQ(cell->titleLabel()->frame(), Rect(4, 4, 192, th));
  EXPECT_EQ(cell->digestLabel()->frame(), Rect(72, th + 8, d.width(), 60));
  EXPECT_EQ(cell->richContentImageView()->frame(), Rect(4, th + 8, 60, 60));
  // The picture starts at th + 8 and is 60 high; 10 more below it gives th + 78. The content view
  // around the bubble is 4 higher still.
  EXPECT_EQ(cell->bubbleBackgroundView()->frame(), Rect(0, 0, 200, th + 78));
  EXPECT_EQ(cell->messageContentView()->frame(), Rect(59, 10, 200, th + 22 + 60));
  EXPECT_EQ(cell->titleLabel()->font().pointSize(), 16);
  EXPECT_EQ(cell->titleLabel()->numberOfLines(), 3);
  // No address: the placeholder stays.
  ASSERT_NE(cell->richContentImageView()->image(), nullptr);
  // The insets make the placeholder stretchable. PicturesLoadOnlyOverHttp uses this to tell it
  // from a loaded picture.
  EXPECT_EQ(cell->richContentImageView()->image()->capInsets(), (plat::ui::EdgeInsets{1, 1, 1, 1}));

  // A short digest keeps its own height.
  cell = host.Show<TLRichContentMessageCell>(Model(TLRichContentMessage::messageWithTitle("", "短", "", "")), 200);
  EXPECT_EQ(cell->titleLabel()->frame().height(), 0);
  EXPECT_LT(cell->digestLabel()->frame().height(), 60);
  // With an empty title th is 0, which leaves 78. The picture's 60 sets the height, however short
  // the digest is.
  EXPECT_EQ(cell->bubbleBackgroundView()->frame().height(), 78);
}

TEST_F(RichCell, TapsHandOnlyWebLinks) {
  struct Row {
    TLText url, imageURL;
    std::vector<std::string> calls;
  };
  // A shown cell loads its picture: the address is a loopback peer's (it
  // serves none), never an outside host.
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string png = peer.Url("/p.png");
  const Row rows[] = {
      {std::string("https://a.cn/x"), png, {"url https://a.cn/x"}},
      {std::nullopt, png, {"url " + png}},
      {std::string(""), png, {"url " + png}},
      {std::nullopt, std::nullopt, {"tap"}},
      {std::string("www.a.cn"), std::nullopt, {"url http://www.a.cn"}},
      {std::string("javascript:x"), std::nullopt, {"tap"}},
      {std::string("file:///etc/passwd"), png, {"tap"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url.value_or("(none)"));
    auto content = std::make_shared<TLRichContentMessage>();
    content->title = "标题";
    content->digest = "摘要";
    content->url = r.url;
    content->imageURL = r.imageURL;
    auto cell = host.Show<TLRichContentMessageCell>(Model(content), 200);
    host.Tap(*cell->bubbleBackgroundView(), {100, 20});
    EXPECT_EQ(host.recorder->Take(), r.calls);
    // Takes the cell away so that the next row's tap meets its own cell.
    cell->RemoveFromSuperview();
  }
  // Without the link method a link is a plain tap; a long press reports the card.
  host.recorder->missing = {TLMessageCellDelegateMethod::didTapUrlInMessageCell};
  auto cell = host.Show<TLRichContentMessageCell>(
      Model(TLRichContentMessage::messageWithTitle("t", "d", "", "https://a.cn", "")), 200);
  host.Tap(*cell->bubbleBackgroundView(), {100, 20});
  host.LongPress(*cell->bubbleBackgroundView(), {100, 20});
  EXPECT_EQ(host.recorder->calls, (std::vector<std::string>{"tap", "long"}));
  EXPECT_EQ(host.recorder->anchors.back(), cell->bubbleBackgroundView());
}

TEST_F(RichCell, PicturesLoadOnlyOverHttp) {
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  // The file address names a picture that is in the source tree, so that row is refused for its
  // scheme and not for a missing file.
  const std::string png = plat::build_tree::SourcePath("messaging/ui/resources/Teluma.bundle/test_square.png");
  std::ifstream in(png, std::ios::binary);
  peer_http::Answer answer;
  answer.body.assign(std::istreambuf_iterator<char>(in), {});
  answer.headers = {{"Content-Type", "image/png"}};
  peer.Set("/p.png", answer);
  for (const std::string& url : {std::string("file://") + png, std::string("javascript:x"), peer.Url("/p.png")}) {
    SCOPED_TRACE(url);
    auto cell = host.Show<TLRichContentMessageCell>(Model(TLRichContentMessage::messageWithTitle("t", "d", url, "")),
                                                   200);
    const auto placeholder = cell->richContentImageView()->image();
    // True when the address starts with "http"; of the three, only the peer's does.
    if (url.rfind("http", 0) == 0) {
      // The placeholder stretches; the picture does not. (The load may end
      // while the cell is shown, before the placeholder could be read.)
      EXPECT_TRUE(testsupport::Eventually([&] {
        // The load ends off the main queue, so each try first lets the main queue deliver whatever
        // has arrived.
        Settle();
        const auto image = cell->richContentImageView()->image();
        return image && !image->resizable();
      }, 30000));  // a guard only: the load ends by itself
    } else {
      // Without a placeholder to start from, the comparison below would match null with null and
      // prove nothing.
      ASSERT_TRUE(placeholder && placeholder->resizable());
      Settle();
      EXPECT_EQ(cell->richContentImageView()->image(), placeholder);
    }
  }
  // One request in total: the http picture is fetched once.
  EXPECT_EQ(peer.Requests().size(), 1u);
}

// ---- tip ----

class TipCell : public NoOpening {
 protected:
  std::shared_ptr<TLTipMessageCell> Show(TLMessageContentPtr content) {
    return host.Show<TLTipMessageCell>(Model(std::move(content)), 60);
  }
};

TEST_F(TipCell, RelatedUsers) {
  using N = TLDiscussionNotificationMessage;
  struct Row {
    int64_t type;
    TLText op, ext;
    std::set<std::string> ids;
  };
  // Types 1 and 4 carry a comma-separated list of ids after the operator, with surrounding white
  // space removed. For types 2 and 3 the extension is not read as ids: in type 3 it is a new name,
  // which must not be taken for a user. A missing operator is left out.
  const Row rows[] = {
      {1, std::string("op"), std::string("a,b"), {"op", "a", "b"}},
      {4, std::string("op"), std::string(" a,b\n"), {"op", "a", "b"}},
      {2, std::string("op"), std::string("a,b"), {"op"}},
      {3, std::string("op"), std::string("新名字"), {"op"}},
      {1, std::nullopt, std::string("a"), {"a"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(TLTipMessageCell::getRelatedUserIdList(*N::notificationWithType(r.type, r.op, r.ext)), r.ids);
  }
  auto cell = Show(N::notificationWithType(1, "op", "a,b"));
  ASSERT_TRUE(cell->relatedUserIdList());
  EXPECT_EQ(*cell->relatedUserIdList(), (std::set<std::string>{"op", "a", "b"}));
  EXPECT_TRUE(cell->observesUserInfo());
  cell->setDataModel(Model(TLInformationNotificationMessage::notificationWithMessage("info", "")));
  // A cell reused for a notice that names no users has to drop the old list and stop observing, or
  // it would react to users it no longer shows.
  EXPECT_FALSE(cell->relatedUserIdList());
  EXPECT_FALSE(cell->observesUserInfo());
}

TEST_F(TipCell, ARenamedUserRerendersTheNotice) {
  auto& cache = TLUserInfoCacheManager::sharedManager();
  cache.updateUserInfo(TLUserInfo::initWithUserId("a", "小明", std::nullopt), "a");
  cache.dbQueue()->Sync([] {});
  Settle();
  auto cell = Show(TLDiscussionNotificationMessage::notificationWithType(2, "a", ""));
  EXPECT_NE(cell->tipMessageLabel()->text().find("小明"), std::string::npos);

  struct Row {
    const char* user;
    TLMessageContentPtr content;
    bool rerenders;
  };
  // The three rows cover a user the notice names, one it does not, and a notice whose text
  // contains "a" but which has no related users.
  const Row rows[] = {
      {"a", TLDiscussionNotificationMessage::notificationWithType(2, "a", ""), true},
      {"z", TLDiscussionNotificationMessage::notificationWithType(2, "a", ""), false},
      {"a", TLInformationNotificationMessage::notificationWithMessage("a 的通知", ""), false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.user) + (r.rerenders ? " rerenders" : " stays"));
    cell->setDataModel(Model(r.content));
    // The marker replaces the text the model just produced. If it survives the update, the cell
    // did not render again.
    cell->tipMessageLabel()->setText("marker");
    // Each row uses a fresh name, so the text found afterwards cannot stem from an earlier row.
    const std::string name = "新名字" + std::to_string(++n);
    cache.updateUserInfo(TLUserInfo::initWithUserId(r.user, name, std::nullopt), r.user);
    cache.dbQueue()->Sync([] {});
    Settle();
    if (r.rerenders) {
      EXPECT_NE(cell->tipMessageLabel()->text().find(name), std::string::npos) << cell->tipMessageLabel()->text();
    } else {
      EXPECT_EQ(cell->tipMessageLabel()->text(), "marker");
    }
  }
}

TEST_F(TipCell, GeometryAndTouches) {
  const std::string text = "看 www.a.cn 或 https://b.cn/x 或拨打 13800138000";
  auto cell = Show(TLInformationNotificationMessage::notificationWithMessage(text, ""));
  const Size s = Notice(text, 260);
  // The text wraps at 260. The label adds 10 to its width and 6 to its height and is centred in
  // the 320 of the cell.
  EXPECT_EQ(cell->tipMessageLabel()->frame(), Rect((320 - (s.width + 10)) / 2, 10, s.width + 10, s.height + 6));
  auto& label = *cell->tipMessageLabel();
  auto tap = [&](size_t index) {
    host.Tap(label, PointOfCharacter(label, index));
    return host.recorder->Take();
  };
  // The index counts characters, not bytes. The first link covers 2 to 9, the second 13 to 26 and
  // the phone number 32 to 42, so 4, 16 and 36 fall inside them and 0 is plain text.
  EXPECT_EQ(tap(4), (std::vector<std::string>{"url http://www.a.cn"}));
  EXPECT_EQ(tap(16), (std::vector<std::string>{"url https://b.cn/x"}));
  EXPECT_EQ(tap(36), (std::vector<std::string>{"phone tel://13800138000"}));
  EXPECT_EQ(tap(0), (std::vector<std::string>{"tap"}));
  // Another scheme is no link.
  cell->attributedLabelDidSelectLinkWithURL(label, "javascript:alert(1)");
  // The link callback is called directly, and a refused scheme does not count as an ordinary tap
  // either.
  EXPECT_TRUE(host.recorder->Take().empty());
}

// ---- history tip, unknown, header ----

TEST_F(NoOpening, HistoryTipGeometry) {
  CellHost withTable(true);
  auto cell = host.Show<TLOldMessageNotificationMessageCell>(Model(nullptr), 40);
  const std::string text = tlkit::Localized("HistoryMessageTip");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(cell->tipMessageLabel()->text(), text);
  // The limit is the text's width on one line at 14 points, while the notice itself is measured at
  // 12.5.
  const double limit =
      plat::ui::BoundingRectWithSize(text, {2000, 0}, 1, {.font = plat::ui::Font::SystemFont(14)}).width();
  EXPECT_DOUBLE_EQ(TLOldMessageNotificationMessageCell::labelWiden(*cell->tipMessageLabel()), limit);
  const Size s = Notice(text, limit);
  const Rect label = cell->tipMessageLabel()->frame();
  EXPECT_EQ(label, Rect((320 - (s.width + 10)) / 2, 10, s.width + 10, s.height + 6));
  EXPECT_EQ(cell->leftView()->frame(), Rect(10, label.MidY() - 0.5, label.MinX() - 17, 1));
  EXPECT_EQ(cell->rightView()->frame(), Rect(label.MaxX() + 7, label.MidY() - 0.5, 320 - label.MaxX() - 17, 1));
  EXPECT_EQ(cell->leftView()->alpha(), 0.5);

  // A label 100 wide: at x 110, lines 10-103 and 217-310.
  cell->tipMessageLabel()->SetFrame(Rect(110, 10, 100, 20));
  const Rect l = cell->tipMessageLabel()->frame();
  EXPECT_EQ(Rect(10, 0, l.MinX() - 17, 1).MaxX(), 103);
  EXPECT_EQ(Rect(l.MaxX() + 7, 0, 320 - l.MaxX() - 17, 1), Rect(217, 0, 93, 1));
}

TEST_F(NoOpening, UnknownMessageNotice) {
  CellHost withTable(true);
  auto cell = host.Show<TLUnknownMessageCell>(Model(nullptr), 40);
  const std::string text = tlkit::Localized("unknown_message_cell_tip");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(cell->messageLabel()->text(), text);
  EXPECT_FALSE(cell->messageLabel()->dataDetectorEnabled());
  const Size s = Notice(text, 260);
  // This label adds 5 in both directions, where the tip label adds 10 and 6.
  EXPECT_EQ(cell->messageLabel()->frame(), Rect((320 - (s.width + 5)) / 2, 10, s.width + 5, s.height + 5));
}

TEST_F(NoOpening, LoadingHeader) {
  auto header = TLConversationCollectionViewHeader::Create(Rect(0, 0, 320, 40));
  // The 20-point indicator is centred: (320 - 20) / 2 = 150 and (40 - 20) / 2 = 10.
  EXPECT_EQ(header->indicatorView()->frame(), Rect(150, 10, 20, 20));
  EXPECT_EQ(header->indicatorView()->style(), plat::ui::ActivityIndicatorStyle::kGray);
  header->startAnimating();
  // Starts are not counted: after two of them a single stop ends the animation.
  header->startAnimating();
  EXPECT_TRUE(header->indicatorView()->isAnimating());
  header->stopAnimating();
  EXPECT_FALSE(header->indicatorView()->isAnimating());
}

}  // namespace noticecell_test
