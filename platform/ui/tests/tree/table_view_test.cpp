/*
 * Checks how a TableView lays out rows, reuses cells, applies updates and handles taps and swipes,
 * against a data source held in plain vectors. Rows serves as both data source and delegate and
 * records the calls it gets, so a test can tell which cells the table really asked for. A test
 * fills the data first and then calls Attach, which connects the source and lays out the table.
 * For later inserts and deletes the vectors must change before the table is told, because it
 * compares its own counts with the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/table_view.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace tables {

using namespace plat::ui;

// Rows of text per section; counts what it is asked.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  long NumberOfSections(TableView&) override { return static_cast<long>(data.size()); }
  long NumberOfRows(TableView&, long s) override { return static_cast<long>(data[s].size()); }
  TableViewCellPtr CellForRow(TableView& t, const IndexPath& p) override {
    // Tests clear this list before an update and then compare it, to see that untouched rows are
    // not asked for again.
    asked.push_back(p);
    auto cell = t.DequeueReusableCell("row");
    if (!cell) {
      cell = TableViewCell::Create(TableViewCellStyle::kDefault, "row");
      // Counts only cells newly built, so it stays near one screenful however far the table
      // scrolls.
      ++made;
    }
    // Set on reused cells too; otherwise they would still show the text of the row they last
    // served.
    cell->textLabel()->SetText(data[p.section][p.row]);
    return cell;
  }
  std::optional<std::string> TitleForHeader(TableView&, long s) override {
    if (titles.empty()) return std::nullopt;
    // Once titles is not empty it needs an entry for each section, as it is indexed without a
    // check.
    return titles[s];
  }
  std::optional<std::vector<std::string>> SectionIndexTitles(TableView&) override {
    if (titles.empty()) return std::nullopt;
    return titles;
  }
  bool CommitsEditing() const override { return editable; }
  void CommitEditingStyle(TableView& t, TableViewCellEditingStyle style, const IndexPath& p) override {
    committed.push_back(static_cast<int>(style));
    // The row leaves the data before DeleteRows is called, so that the counts agree when the table
    // checks them.
    data[p.section].erase(data[p.section].begin() + p.row);
    t.DeleteRows({p}, TableViewRowAnimation::kFade);
  }
  std::optional<double> HeightForRow(TableView&, const IndexPath& p) override {
    if (tall_first && p.row == 0) return 60.0;
    // No answer leaves the row at the table's own height, 44 in these tests.
    return std::nullopt;
  }
  void DidSelectRow(TableView&, const IndexPath& p) override { selected.push_back(p); }

  std::vector<std::string> Texts(TableView& t) {
    std::vector<std::string> out;
    for (auto& c : t.VisibleCells()) out.push_back(c->textLabel()->text());
    return out;
  }

  std::vector<std::vector<std::string>> data;
  std::vector<std::string> titles;
  std::vector<IndexPath> asked, selected;
  std::vector<int> committed;
  int made = 0;
  bool editable = false, tall_first = false;
};

// Gives each row a distinct text, so Numbered(2, "a") is "a0", "a1".
std::vector<std::string> Numbered(int n, const std::string& prefix = "row ") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    table = TableView::Create(Rect(0, 0, 320, 480));
    window->AddSubview(table);
    rows = std::make_shared<Rows>();
  }
  // Kept out of SetUp so that a test can first fill the data and set header and footer views. The
  // layout is forced here so that cells exist as soon as it returns.
  void Attach() {
    table->SetDataSource(rows);
    table->SetTableDelegate(rows);
    table->ReloadData();
    table->LayoutIfNeeded();
  }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
  TableViewPtr table;
  // The table keeps only a weak reference to its data source, so the fixture has to own it.
  std::shared_ptr<Rows> rows;
};

TEST_F(TableTest, AThousandRowsMakeAScreenfulOfCells) {
  rows->data = {Numbered(1000)};
  EXPECT_EQ(table->DequeueReusableCell("row"), nullptr);  // none free yet
  Attach();
  EXPECT_EQ(rows->made, 11);  // 480 / 44 rounded up
  EXPECT_EQ(table->contentSize(), (Size{320, 44000}));
  // Steps one whole screen at a time, so each stop needs an almost entirely new set of rows.
  for (double y = 0; y <= 44000 - 480; y += 480) {
    table->SetContentOffset({0, y});
    table->LayoutIfNeeded();
  }
  // A screen that starts partway into a row touches up to 12 rows, so a few cells beyond the first
  // 11 are allowed.
  EXPECT_LE(rows->made, 13);
  EXPECT_EQ(table->VisibleCells().size(), table->IndexPathsForVisibleRows().size());
  // Shows 22010 to 22490. Row 500 starts at 22000 and row 511 at 22484, so both are partly visible
  // and the count is 12.
  table->SetContentOffset({0, 44 * 500 + 10});
  const auto paths = table->IndexPathsForVisibleRows();
  ASSERT_EQ(paths.size(), 12u);
  EXPECT_EQ(paths.front(), IndexPath::ForRow(500, 0));
  EXPECT_EQ(paths.back(), IndexPath::ForRow(511, 0));
  EXPECT_EQ(rows->Texts(*table).front(), "row 500");
  EXPECT_EQ(table->IndexPathForRowAtPoint({10, 44 * 505 + 1}), IndexPath::ForRow(505, 0));
}

TEST_F(TableTest, SectionsHeadersIndexTitlesAndTableHeaderAndFooter) {
  // The third section is empty but still gets its 22 point header.
  rows->data = {Numbered(2, "a"), Numbered(3, "b"), {}};
  rows->titles = {"A", "B", "C"};
  rows->tall_first = true;
  table->SetTableHeaderView(View::Create(Rect(0, 0, 320, 100)));
  table->SetTableFooterView(View::Create(Rect(0, 0, 320, 30)));
  Attach();
  // header 100 | A 22 | a0 60 a1 44 | B 22 | b0 60 b1 44 b2 44 | C 22 | footer 30
  EXPECT_EQ(table->RectForHeaderInSection(0), Rect(0, 100, 320, 22));
  // 100 + 22 + 60 = 182: row 1 starts after the table header, the section header and the tall
  // first row.
  EXPECT_EQ(table->RectForRow(IndexPath::ForRow(1, 0)), Rect(0, 182, 320, 44));
  EXPECT_EQ(table->RectForHeaderInSection(1), Rect(0, 226, 320, 22));
  EXPECT_EQ(table->RectForRow(IndexPath::ForRow(2, 1)), Rect(0, 352, 320, 44));
  EXPECT_EQ(table->contentSize().height, 448);
  // The footer was created at y 0; the table moves it below the last section, at 448 - 30 = 418.
  EXPECT_EQ(table->tableFooterView()->frame(), Rect(0, 418, 320, 30));
  EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "B", "C"}));
  auto header = std::dynamic_pointer_cast<Label>(table->HeaderViewForSection(1));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->text(), "B");
  EXPECT_EQ(rows->Texts(*table), (std::vector<std::string>{"a0", "a1", "b0", "b1", "b2"}));
  EXPECT_EQ(table->NumberOfRows(2), 0);
  // Selection by tap, reported once; the controller base clears it when shown again.
  InjectTap(*window, {100, 200});
  // y 200 falls in a1, which covers 182 to 226.
  ASSERT_EQ(rows->selected, std::vector<IndexPath>{IndexPath::ForRow(1, 0)});
  EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath::ForRow(1, 0));
  EXPECT_TRUE(table->CellForRow(IndexPath::ForRow(1, 0))->selected());
  InjectTap(*window, {100, 50});  // the table header: no row
  EXPECT_EQ(rows->selected.size(), 1u);
}

TEST_F(TableTest, UpdatesKeepCellsAndCheckTheCounts) {
  rows->data = {Numbered(5)};
  Attach();
  rows->asked.clear();
  // Move row 3 to the top, then reload it there in one update: the others keep their cells.
  table->MoveRow(IndexPath::ForRow(3, 0), IndexPath::ForRow(0, 0));
  // Turns the first four entries from 0, 1, 2, 3 into 3, 0, 1, 2, matching the move already made
  // in the table; row 4 stays put.
  std::rotate(rows->data[0].begin(), rows->data[0].begin() + 3, rows->data[0].begin() + 4);
  rows->data[0][0] = "row 3 changed";
  table->BeginUpdates();
  table->ReloadRows({IndexPath::ForRow(0, 0)}, TableViewRowAnimation::kAutomatic);
  table->EndUpdates();
  ASSERT_EQ(table->lastUpdate().size(), 1u);
  EXPECT_EQ(table->lastUpdate()[0].animation, TableViewRowAnimation::kAutomatic);
  EXPECT_EQ(rows->Texts(*table), (std::vector<std::string>{"row 3 changed", "row 0", "row 1", "row 2", "row 4"}));
  // Only the reloaded row was asked for, so the move itself reused the cells it had.
  EXPECT_EQ(rows->asked, std::vector<IndexPath>{IndexPath::ForRow(0, 0)});
  // An insert asks only for the new row; a delete asks for nothing.
  rows->asked.clear();
  rows->data[0].insert(rows->data[0].begin() + 2, "new");
  table->BeginUpdates();
  table->InsertRows({IndexPath::ForRow(2, 0)}, TableViewRowAnimation::kNone);
  table->EndUpdates();
  EXPECT_EQ(table->lastUpdate()[0].animation, TableViewRowAnimation::kNone);
  EXPECT_EQ(rows->Texts(*table)[2], "new");
  EXPECT_EQ(rows->asked, std::vector<IndexPath>{IndexPath::ForRow(2, 0)});
  rows->asked.clear();
  rows->data[0].erase(rows->data[0].begin());
  // Outside BeginUpdates and EndUpdates the change is applied at once.
  table->DeleteRows({IndexPath::ForRow(0, 0)}, TableViewRowAnimation::kFade);
  EXPECT_EQ(rows->Texts(*table), (std::vector<std::string>{"row 0", "new", "row 1", "row 2", "row 4"}));
  EXPECT_TRUE(rows->asked.empty());
  // Updates that disagree with the data source: one log line, a whole reload, no abort.
  const std::vector<std::pair<std::string, std::function<void()>>> bad = {
      {"insert without data", [&] { table->InsertRows({IndexPath::ForRow(0, 0)}, TableViewRowAnimation::kAutomatic); }},
      {"delete beyond the end", [&] { table->DeleteRows({IndexPath::ForRow(9, 0)}, TableViewRowAnimation::kFade); }},
      {"section that is not there", [&] { table->DeleteSections({3}, TableViewRowAnimation::kFade); }},
  };
  // Each case ends in a reload from the same five rows, so table and data agree again before the
  // next one starts.
  for (const auto& [what, update] : bad) {
    rows->asked.clear();
    // Capture begins just before the update, so the line counted belongs to that update alone.
    testing::internal::CaptureStderr();
    update();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << what << ": " << log;
    EXPECT_EQ(rows->Texts(*table).size(), 5u) << what;
    EXPECT_EQ(rows->asked.size(), 5u) << what;  // every visible row asked again
  }
}

TEST_F(TableTest, SwipeToDeleteCommitsStyleOne) {
  rows->data = {Numbered(5)};
  Attach();
  // Without editing a sideways drag shows nothing.
  InjectDrag(*window, {250, 110}, {150, 112});
  EXPECT_FALSE(table->CellForRow(IndexPath::ForRow(2, 0))->showingDeleteConfirmation());
  rows->editable = true;
  // y 110 lies in row 2, which covers 88 to 132. The drag goes 100 sideways and only 2 down, so it
  // counts as a swipe and not as scrolling.
  InjectDrag(*window, {250, 110}, {150, 112});
  auto cell = table->CellForRow(IndexPath::ForRow(2, 0));
  ASSERT_TRUE(cell->showingDeleteConfirmation());
  EXPECT_EQ(table->contentOffset(), (Point{0, 0}));  // the table did not scroll
  // Taps are given in window coordinates, so the button's bounds are converted from its own space
  // first.
  const Rect button = cell->deleteConfirmationButton()->ConvertRectToView(cell->deleteConfirmationButton()->bounds(), nullptr);
  EXPECT_EQ(cell->deleteConfirmationButton()->TitleForState(0), "Delete");
  InjectTap(*window, button.Center());
  EXPECT_EQ(rows->committed, std::vector<int>{1});
  EXPECT_EQ(rows->Texts(*table), (std::vector<std::string>{"row 0", "row 1", "row 3", "row 4"}));
  // The tap on the button must not also select the row beneath it.
  EXPECT_TRUE(rows->selected.empty());
  // A tap elsewhere takes a shown button away without selecting.
  InjectDrag(*window, {250, 20}, {150, 22});
  ASSERT_TRUE(table->CellForRow(IndexPath::ForRow(0, 0))->showingDeleteConfirmation());
  // This point is on another row, where a tap would normally select; here it only dismisses the
  // button.
  InjectTap(*window, {100, 120});
  EXPECT_FALSE(table->CellForRow(IndexPath::ForRow(0, 0))->showingDeleteConfirmation());
  EXPECT_TRUE(rows->selected.empty());
}

TEST_F(TableTest, ControllerBaseIsTheTablesSourceAndClearsSelection) {
  auto screen = std::make_shared<uitree::RowsController>(3);
  window->SetRootViewController(screen);
  auto t = screen->tableView();
  // The cast matters: with several base classes the data source part may sit at a different
  // address from the controller itself.
  EXPECT_EQ(t->dataSource().lock().get(), static_cast<TableViewDataSource*>(screen.get()));
  EXPECT_EQ(t->VisibleCells().size(), 3u);
  t->SelectRow(IndexPath::ForRow(1, 0), false, TableViewScrollPosition::kNone);
  // Runs the appearance calls by hand, after a row was selected, to trigger the clearing.
  screen->BeginAppearance(true, false);
  screen->EndAppearance(true, false);
  EXPECT_FALSE(t->indexPathForSelectedRow());
}

}  // namespace tables
