// The multi-article public-service cell: heights, the inner rows and their
// lines, the title's clamped height, and taps that reach the delegate once,
// only with a web link, also after the cell is reused.
#include <gtest/gtest.h>

#include "messaging/ui/cells/public_service_multi_cell.h"
#include "messaging/ui/cells/tests/cell_host.h"

namespace multicell_test {
namespace {

using celltest::CellHost;
using celltest::Settle;
using plat::ui::IndexPath;
using plat::ui::Rect;
using plat::ui::Size;

// Notes each delegate call in two lists that grow together, so urls[i] and models[i] belong to the
// same report and the length of either list is the number of reports.
struct Taps : TLPublicServiceMessageCellDelegate {
  void didTapUrlInPublicServiceMessageCell(const std::string& url, const TLMessageModelPtr& model) override {
    urls.push_back(url);
    models.push_back(model);
  }
  std::vector<std::string> urls;
  std::vector<TLMessageModelPtr> models;
};

// Sets the title and the link and leaves the other fields empty. An article whose url is
// std::nullopt has no link at all, which the tap test uses for a row that must stay silent.
std::shared_ptr<TLPublicServiceMultiRichContentMessage> Articles(const std::vector<std::pair<TLText, TLText>>& list) {
  auto content = std::make_shared<TLPublicServiceMultiRichContentMessage>();
  for (const auto& [title, url] : list)
    content->richConents.push_back(TLRichContentItem::messageWithTitle(title, std::nullopt, std::nullopt, url, std::nullopt));
  return content;
}

TLMessageModelPtr Model(const std::shared_ptr<TLPublicServiceMultiRichContentMessage>& content) {
  return TLMessageModel::modelWithMessage(CellHost::Message(8, TLMessageDirectionReceive, content));
}

// Measures the title with the toolkit rather than using a fixed number, so the expected height
// follows the font in use. The result is neither rounded nor clamped; the caller clamps it to 30
// and 150.
double TitleHeight(const std::string& title, double width) {
  if (title.empty()) return 0;
  return plat::ui::BoundingRectWithSize(title, {width, 2000}, 35,
                                        {.font = plat::ui::Font::PreferredFont(plat::ui::TextStyle::kSubheadline)})
      .size.height;
}

class MultiCell : public ::testing::Test {
 protected:
  // The frame is 20 higher than the height the cell class gives for the same content. The table is
  // reloaded and laid out after the model and the delegate are set, so its rows exist when a test
  // asks for them with CellForRow.
  std::shared_ptr<TLPublicServiceMultiImgTxtCell> Show(const std::shared_ptr<TLPublicServiceMultiRichContentMessage>& c) {
    auto cell = TLMessageBaseCell::Create<TLPublicServiceMultiImgTxtCell>(
        Rect(0, 0, 320, TLPublicServiceMultiImgTxtCell::getCellHeight(*c, 320) + 20));
    host.window->AddSubview(cell);
    cell->setDataModel(Model(c));
    cell->setPublicServiceDelegate(taps);
    cell->tableView()->ReloadData();
    cell->tableView()->LayoutIfNeeded();
    Settle();
    return cell;
  }
  CellHost host;
  std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

TEST_F(MultiCell, HeightsRowsAndLinesByArticleCount) {
  struct Row {
    size_t articles;
    double height;
    std::vector<double> rows;
    std::vector<bool> lines;  // visible line below each content row
  };
  // Three articles: the header row's 175 plus 2 * 60 is 295, and the cell's height is 10 more,
  // 305. One article is 175 with nothing added. The header row has no entry in lines, so row i is
  // looked up at i - 1, and the last row shows no line.
  const Row rows[] = {
      {0, 0, {}, {}},
      {1, 175, {175}, {}},
      {3, 305, {175, 60, 60}, {true, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.articles);
    std::vector<std::pair<TLText, TLText>> list;
    for (size_t i = 0; i < r.articles; ++i) list.emplace_back("第" + std::to_string(i) + "篇", "https://a.cn/" + std::to_string(i));
    auto content = Articles(list);
    EXPECT_EQ(TLPublicServiceMultiImgTxtCell::getCellHeight(*content, 320), r.height);
    auto cell = Show(content);
    auto table = cell->tableView();
    // The table is inset by 24 on both sides, which leaves 272, and starts at 5. Three articles
    // give a height of 300; with none, 0 - 5 would be negative, hence the floor at 0.
    EXPECT_EQ(table->frame(), (Rect{24, 5, 320 - 48, std::max(0.0, r.height - 5)}));
    EXPECT_EQ(table->superview(), cell->baseContentView().get());
    ASSERT_EQ(table->NumberOfRows(0), static_cast<long>(r.articles));
    for (size_t i = 0; i < r.rows.size(); ++i) {
      EXPECT_EQ(table->RectForRow(IndexPath::ForRow(static_cast<long>(i), 0)).height(), r.rows[i]) << i;
      auto row = table->CellForRow(IndexPath::ForRow(static_cast<long>(i), 0));
      if (i == 0) {
        EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCellHeaderCell>(row));
        continue;
      }
      auto content_row = std::dynamic_pointer_cast<TLPublicServiceMultiImgTxtCellContentCell>(row);
      ASSERT_TRUE(content_row);
      EXPECT_EQ(content_row->isShowline, r.lines[i - 1]);
      const auto& line = content_row->lineIfMade();
      // A line that was never made and one that is hidden both count as no line, so either way of
      // leaving it out passes.
      const bool visible = line && !line->hidden();
      EXPECT_EQ(visible, r.lines[i - 1]) << i;
      if (visible) {
        EXPECT_EQ(line->frame().origin.y, 60);
      }
    }
    // The window outlives this pass of the loop, so the cell is taken out before the next one is
    // added in the same place.
    cell->RemoveFromSuperview();
  }
}

TEST_F(MultiCell, TheHeaderTitleIsClampedBetween30And150) {
  struct Row {
    const char* name;
    std::string title;
    double height;
  };
  const std::string many(600, 'W');
  const Row rows[] = {
      {"one line", "短标题", 30},
      {"empty", "", 30},
      {"very long", many, 150},
      {"three lines", std::string(90, 'm'), std::clamp(TitleHeight(std::string(90, 'm'), 252), 30.0, 150.0)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto header = TLPublicServiceMultiImgTxtCellHeaderCell::initWithFrame(Rect{0, 0, 272, 300}, "h");
    // The header was asked for 300 points but takes its own height of 170. Its width of 272 is
    // kept, and 10 on each side leaves 252 for the picture and the title.
    EXPECT_EQ(header->frame().height(), 170);
    EXPECT_EQ(header->headerImageView->frame(), (Rect{10, 10, 252, 150}));
    header->setRichContent(TLRichContentItem::messageWithTitle(r.title, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt));
    // The label grows upwards from a fixed bottom edge at 160: a 30-point title starts at 130, and
    // a 150-point one at 10, where it covers the picture exactly.
    EXPECT_EQ(header->headerLabel->frame(), (Rect{10, 170 - r.height - 10, 252, r.height}));
    EXPECT_EQ(header->headerLabel->text(), r.title);
  }
  // The compact row's title stays within two lines beside its picture.
  auto row = TLPublicServiceMultiImgTxtCellContentCell::initWithFrame(Rect{0, 0, 272, 300}, "c");
  EXPECT_EQ(row->headerImageView->frame(), (Rect{272 - 60, 5, 50, 50}));
  row->setRichContent(TLRichContentItem::messageWithTitle(many, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // 272 - 70 is 202, ten less than the picture's left edge at 212.
  EXPECT_LE(row->headerLabel->frame().width(), 272 - 70);
  EXPECT_EQ(row->headerLabel->frame().height(), 50);
  // On its own the row is 70 high, while the first test finds 60 for such a row inside the table.
  EXPECT_EQ(row->frame().height(), 70);
}

TEST_F(MultiCell, ATapOpensTheArticlesWebLinkOnceEvenAfterReuse) {
  auto cell = Show(Articles({{"头条", "https://a.cn/0"}, {"次条", std::nullopt}, {"三条", "javascript:alert(1)"}}));
  // Reused for the same and then another message: one recogniser a row.
  for (int i = 0; i < 3; ++i)
    cell->setDataModel(Model(Articles({{"头条", "https://a.cn/0"}, {"次条", std::nullopt}, {"三条", "javascript:x"}})));
  cell->setPublicServiceDelegate(taps);
  cell->tableView()->ReloadData();
  cell->tableView()->LayoutIfNeeded();
  Settle();
  auto table = cell->tableView();
  for (long r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    auto row = std::dynamic_pointer_cast<TLPublicServiceArticleRow>(table->CellForRow(IndexPath::ForRow(r, 0)));
    ASSERT_TRUE(row);
    // A recogniser added at each reuse would show here as a size above 1.
    EXPECT_EQ(row->gestureRecognizers().size(), 1u);
    taps->urls.clear();
    taps->models.clear();
    host.Tap(*row, {100, 30});
    // Row 1 has no link and row 2 has one that is not a web link, so both must leave the list
    // empty. For row 0 the exact list also rules out a second report of the same tap.
    EXPECT_EQ(taps->urls, r == 0 ? std::vector<std::string>{"https://a.cn/0"} : std::vector<std::string>{});
    for (const auto& m : taps->models) EXPECT_FALSE(m);
  }

  // The same rows now show articles the other way round: the old link is
  // gone with its article.
  cell->setDataModel(Model(Articles({{"头条", std::nullopt}, {"次条", "https://a.cn/1"}})));
  cell->setPublicServiceDelegate(taps);
  cell->tableView()->ReloadData();
  cell->tableView()->LayoutIfNeeded();
  Settle();
  taps->urls.clear();
  host.Tap(*cell->tableView()->CellForRow(IndexPath::ForRow(0, 0)), {100, 30});
  host.Tap(*cell->tableView()->CellForRow(IndexPath::ForRow(1, 0)), {100, 30});
  // The list was cleared once before both taps, so its single entry also proves that row 0, which
  // had a link before, reported nothing.
  EXPECT_EQ(taps->urls, (std::vector<std::string>{"https://a.cn/1"}));
}

}  // namespace
}  // namespace multicell_test
