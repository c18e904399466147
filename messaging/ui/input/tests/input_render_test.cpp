// The input controls drawn at scale 1 and compared with the references in
// testing/data/ui/chat/: the bar of each type, a bar grown with Chinese text,
// the menu row with its popup, the emoji board's first page, the plugin
// board and the overlay's faces.
#include <gtest/gtest.h>

#include <string>

#include "messaging/ui/input/emoji_board.h"
#include "messaging/ui/input/input_bar.h"
#include "messaging/ui/input/plugin_board.h"
#include "messaging/ui/input/tests/input_fixture.h"
#include "messaging/ui/input/voice_capture.h"
#include "testing/support/render_compare.h"

namespace inputrender_test {

using namespace plat::ui;

// Draws the input controls in the fixture's window and compares their pixels with stored pictures.
// Each test builds a panel or a board, adds it to the window, brings it into the wanted state and
// passes it to Expect with the name of its picture. Expect settles the window before taking the
// snapshot, so a test need not wait for its own changes to finish. Where a state is reached by
// typing or tapping, the test asserts it first, so a failure there is not reported as a mismatch
// of pixels.
class InputRender : public inputtest::InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    window->SetBackgroundColor(Color::WhiteColor());
  }
  // Fonts differ a little between machines: a small share of pixels may.
  void Expect(View& view, const std::string& name) {
    Settle();
    auto snapshot = view.Snapshot();
    ASSERT_NE(snapshot, nullptr);
    const auto& image = snapshot->bitmap();
    // The second limit is half a percent of the pixels: a 320 x 240 panel gives 76800 / 200 = 384.
    // The cast comes before the multiplication, so the product is computed in size_t.
    EXPECT_TRUE(testsupport::MatchesRenderReference(
        image, name, {6, static_cast<size_t>(image.width) * image.height / 200},
        testsupport::RenderReferenceDir() + "/chat"));
  }
  // One group with three entries under it, then two plain items. The group has to stay first: the
  // popup test taps the first subview of the menu row.
  std::shared_ptr<TLPublicServiceMenu> Menu() {
    auto item = [](const std::string& name, uint64_t type) {
      auto i = std::make_shared<TLPublicServiceMenuItem>();
      i->name = name;
      i->type = type;
      return i;
    };
    auto group = item("服务", 0);
    group->subMenuItems = std::vector<TLPublicServiceMenuItemPtr>{item("查询", 1), item("预约", 1), item("帮助", 1)};
    auto menu = std::make_shared<TLPublicServiceMenu>();
    menu->menuItems = {group, item("活动", 1), item("关于我们", 1)};
    return menu;
  }
};

TEST_F(InputRender, TheBarOfEachType) {
  // Four bars of 50 pt, each starting 60 pt below the last (0, 60, 120, 180), leave a 10 pt strip
  // of panel under each.
  auto panel = View::Create(Rect(0, 0, 320, 4 * 60));
  panel->SetBackgroundColor(Color::WhiteColor());
  window->AddSubview(panel);
  for (int type = 0; type < 4; ++type) {
    auto bar = TLChatSessionInputBarControl::initWithFrame(Rect(0, 60.0 * type, 320, 50), panel, type, 0);
    // This bar is drawn with its input row showing and its menu row hidden, so the two do not
    // share the picture.
    if (type == TLInputBarTypePublicService) {
      bar->menuContainerView->SetHidden(true);
      bar->inputContainerView->SetHidden(false);
      bar->pubSwitchButton->SetImage(inputtest::KitImage("pub_menu"), kStateNormal);
    }
    if (type == TLInputBarTypeDisabled) bar->inputTextView->SetText("客服已结束会话");
    panel->AddSubview(bar);
  }
  Expect(*panel, "input_bar_types");
}

TEST_F(InputRender, TheBarGrownWithChineseText) {
  auto panel = View::Create(Rect(0, 0, 320, 100));
  panel->SetBackgroundColor(Color::WhiteColor());
  window->AddSubview(panel);
  auto bar = TLChatSessionInputBarControl::initWithFrame(Rect(0, 50, 320, 50), panel, 0, 0);
  panel->AddSubview(bar);
  // The bar's text view must have the focus before the shared keyboard types, as the text goes to
  // the first responder.
  ASSERT_TRUE(bar->inputTextView->BecomeFirstResponder());
  ASSERT_TRUE(Keyboard::Shared().Type("今天下午三点在社区活动中心集合，请大家准时到场，带好身份证和报名表，谢谢配合！"));
  // The bar grows upwards: its height goes from 50 to 84 and its top from 50 to 16, so the bottom
  // edge stays at 100.
  ASSERT_EQ(bar->frame(), Rect(0, 16, 320, 84));
  bar->inputTextView->ResignFirstResponder();
  Expect(*panel, "input_bar_grown_chinese");
}

TEST_F(InputRender, TheMenuRowWithItsPopup) {
  auto panel = View::Create(Rect(0, 0, 320, 200));
  panel->SetBackgroundColor(Color::WhiteColor());
  window->AddSubview(panel);
  // Type 4 lies outside the 0 to 3 drawn by the first test; setInputBarType then switches the bar
  // once its client view is set.
  auto bar = TLChatSessionInputBarControl::initWithFrame(Rect(0, 150, 320, 50), panel, 4, 0);
  bar->clientView = panel;
  bar->setInputBarType(TLInputBarTypePublicService, 0);
  panel->AddSubview(bar);
  bar->setPublicServiceMenu(Menu());
  const auto& group = bar->menuContainerView->subviews()[0];
  const Rect b = group->bounds();
  // The centre of the group is converted from its own coordinates to the window's, because the tap
  // is injected into the window.
  InjectTap(*window, group->ConvertPointToView(Point{b.size.width / 2, b.size.height / 2}, nullptr));
  ASSERT_GT(bar->publicServicePopupMenu()->frame().size.height, 0);
  Expect(*panel, "input_bar_menu_popup");
}

TEST_F(InputRender, TheEmojiBoardsFirstPage) {
  // The file is written before the board is created, so that the list is in the bundle when the
  // board needs it.
  inputtest::WriteEmojiFile(nlohmann::json{"😀", "😁", "😂", "🤣", "😃", "😄", "😅", "😆", "😉", "😊", "😋", "😎",
                                           "😍", "😘", "🥰", "😗", "😙", "😚", "🙂", "🤗", "🤩", "🤔", "🤨", "😐",
                                           "😑", "😶", "🙄", "😏", "😣", "😥"});
  auto board = TLEmojiBoardView::initWithFrame(Rect(0, 355, 320, 213));
  window->AddSubview(board);
  Expect(*board, "emoji_board_page1");
}

TEST_F(InputRender, ThePluginBoard) {
  auto board = TLPluginBoardView::initWithFrame(Rect(0, 353, 320, 215));
  const Color colors[] = {Color::RGB255(90, 160, 230), Color::RGB255(240, 160, 60), Color::RGB255(90, 190, 120),
                          Color::RGB255(200, 90, 160)};
  const char* titles[] = {"相册", "拍照", "位置", "名片", "文件", "收藏", "语音", "视频", "更多"};
  // Nine items are one more than a page holds, so the first page is full. Colours repeat after
  // four: item 4 has the colour of item 0.
  for (int i = 0; i < 9; ++i) {
    const Color c = colors[i % 4];
    board->insertItemWithImage(uitree::SolidImage(60, 60, c.R8(), c.G8(), c.B8()),
                               titles[i], 1000 + i);
  }
  window->AddSubview(board);
  board->LayoutIfNeeded();
  Expect(*board, "plugin_board");
}

TEST_F(InputRender, TheOverlaysFaces) {
  auto panel = View::Create(Rect(0, 0, 320, 340));
  panel->SetBackgroundColor(Color::RGB255(230, 236, 242));
  window->AddSubview(panel);
  auto countdown = TLVoiceCaptureControl::initWithFrame(Rect(0, 0, 160, 170));
  countdown->setSeconds(57);
  auto cancel = TLVoiceCaptureControl::initWithFrame(Rect(160, 0, 160, 170));
  cancel->showCancelView();
  auto tooShort = TLVoiceCaptureControl::initWithFrame(Rect(80, 170, 160, 170));
  tooShort->showMsgShortView();
  for (auto& o : {countdown, cancel, tooShort}) panel->AddSubview(o);
  // With a maximum of 60 s, 57 s elapsed leave 3 on the label.
  ASSERT_EQ(countdown->escapeTimeLabel->text(), "3");
  Expect(*panel, "voice_capture_faces");
}

}  // namespace inputrender_test
