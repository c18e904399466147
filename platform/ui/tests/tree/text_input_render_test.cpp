// A list screen with its input box over the keyboard, drawn and compared
// with a reference PNG (label "render").
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/support/render_compare.h"

namespace textinputrender {

using namespace plat::ui;

// The row text mixes Chinese and Latin characters, so the drawing covers both scripts in one line.
class Rows : public TableViewDataSource {
 public:
  long NumberOfRows(TableView&, long) override { return 40; }
  TableViewCellPtr CellForRow(TableView& table, const IndexPath& path) override {
    auto cell = table.DequeueReusableCell("row");
    if (!cell) cell = TableViewCell::Create(TableViewCellStyle::kDefault, "row");
    cell->textLabel()->SetText("第 " + std::to_string(path.row) + " 行 row");
    return cell;
  }
};

TEST(TextInputRender, ListWithTheInputBoxOverTheKeyboard) {
  // The screen values are set before the application and keyboard are reset and before the window
  // is made. The window below uses the same 240 by 360.
  plat::settings::Set("device.screen_width", 240);
  plat::settings::Set("device.screen_height", 360);
  plat::settings::Set("device.screen_scale", 1);
  Application::Shared().Reset();
  Keyboard::Shared().Reset();
  auto window = Window::Create(Rect(0, 0, 240, 360));
  window->SetBackgroundColor(Color::WhiteColor());
  window->MakeKeyAndVisible();
  auto table = TableView::Create(Rect(0, 0, 240, 310));
  auto rows = std::make_shared<Rows>();
  table->SetDataSource(rows);
  table->SetRowHeight(36);
  window->AddSubview(table);
  // The bar starts flush with the bottom: 310 + 50 = 360.
  auto bar = View::Create(Rect(0, 310, 240, 50));
  bar->SetBackgroundColor(Color::RGB255(235, 235, 235));
  auto input = TextView::Create(Rect(8, 7, 224, 36));
  input->SetFont(Font::SystemFont(16));
  input->SetBackgroundColor(Color::RGB255(248, 248, 248));
  input->layer().SetCornerRadius(4);
  input->layer().SetBorderWidth(0.5);
  input->layer().SetBorderColor(Color::RGB255(164, 164, 164));
  bar->AddSubview(input);
  window->AddSubview(bar);
  // The bar rides on the keyboard, whose place is drawn as a grey block.
  auto token = plat::foundation::NotificationCenter::Default().AddObserver(
      UIKeyboardWillShowNotification, nullptr, [&](const plat::foundation::Notification& n) {
        auto end = KeyboardFrameFromUserInfo(n.user_info, UIKeyboardFrameEndUserInfoKey);
        // The bar's bottom edge meets the keyboard's top, and the table gets the height left above
        // the bar. With a keyboard top at 200, the bar would sit at 150 and the table be 150 high.
        bar->SetFrame(Rect(0, end->MinY() - 50, 240, 50));
        table->SetFrame(Rect(0, 0, 240, end->MinY() - 50));
      });
  // Must follow the observer's registration, since taking focus is what brings up the keyboard and
  // its notification.
  ASSERT_TRUE(input->BecomeFirstResponder());
  Keyboard::Shared().Type("你好, hello");
  auto keyboard = View::Create(Keyboard::Shared().frame());
  keyboard->SetBackgroundColor(Color::RGB255(200, 203, 210));
  // Added last so that it is drawn over the other views.
  window->AddSubview(keyboard);
  // Lets pending work finish before the picture is taken.
  uitree::Settle();

  auto snapshot = window->Snapshot();
  ASSERT_NE(snapshot, nullptr);
  const plat::graphics::Image& image = snapshot->bitmap();
  // The second limit is one two-hundredth of the pixel count, 432 for a 240 by 360 image.
  EXPECT_TRUE(testsupport::MatchesRenderReference(image, "text_input_list_over_keyboard",
                                                  {6, static_cast<size_t>(image.width) * image.height / 200}));
  // The handler holds references to the local bar and table, so it must be gone before they are.
  plat::foundation::NotificationCenter::Default().RemoveObserver(token);
  input->ResignFirstResponder();
  uitree::Settle();
  // The keyboard is shared by the whole process, so it is put back for later tests.
  Keyboard::Shared().Reset();
}

}  // namespace textinputrender
