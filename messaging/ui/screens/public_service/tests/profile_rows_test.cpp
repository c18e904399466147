// The rows of the public-service profile: their frames and heights, their
// taps (links, dial prompts) and the notification switch against the peer.
#include <gtest/gtest.h>

#include <cfloat>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/public_service/public_service_profile_cells.h"
#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "platform/app/app.h"

namespace chatscreen_test {
namespace {

using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

// Records each address a row asks to open, in order. A test compares the whole list, so a second
// call for one tap shows up just as a missing one does.
struct Urls : TLPublicServiceProfileViewUrlDelegate {
  std::vector<std::string> opened;
  void gotoUrl(const std::string& url) override { opened.push_back(url); }
};

// Fixture for rows built on their own, with no profile screen around them. Links end up in urls
// and dial prompts in dialled. Both last for the whole test, so a loop that taps several rows has
// to clear them between taps.
class ProfileRows : public ChatPhoneFixture {
 protected:
  void SetUp() override {
    ChatPhoneFixture::SetUp();
    // The first function agrees to every address and the second records it and reports success, so
    // whatever a row sends to the platform lands in dialled unfiltered.
    plat::app::SetUrlHandler({[](const std::string&) { return true; }, [this](const std::string& url) {
                                dialled.push_back(url);
                                return true;
                              }});
  }
  void TearDown() override {
    // The handler set in SetUp captures this fixture. An empty one replaces it before the fixture
    // goes, so that no later call reaches a destroyed object.
    plat::app::SetUrlHandler({});
    ChatPhoneFixture::TearDown();
  }
  // The row on the window, as the table shows it.
  void Place(const std::shared_ptr<plat::ui::View>& row) {
    // Moves the row and keeps its size, so the row must already have its texts: a fresh owner row
    // is 0 high and would leave nothing to tap. The layout pass settles the frames before the tap.
    Rect f = row->frame();
    f.origin = {0, 100};
    row->SetFrame(f);
    root->view()->AddSubview(row);
    row->LayoutIfNeeded();
  }
  static Size Measure(const std::string& text, const Font& font, double width) {
    // The height limit of 2000 leaves room for many lines, so it is the width that makes a text
    // wrap. Expected frames are computed from measured text and not from fixed numbers, which
    // would tie the tests to one font.
    return TLProfileRowTextSize(text, font, Size{width, 2000});
  }
  std::vector<std::string> dialled;
  std::shared_ptr<Urls> urls = std::make_shared<Urls>();
  const Font title18 = Font::SystemFont(18);
  const Font sub = Font::PreferredFont(plat::ui::TextStyle::kSubheadline);
};

// The title column is 115 wide and the content column starts at x 123 however narrow the title is.
// The cases vary which of the two texts is taller, since that decides the content's top and the
// row's height.
TEST_F(ProfileRows, OwnerRowFramesAndTheContentBesideATallerTitle) {
  struct Row {
    const char* name;
    std::string title, content;
  };
  const Row rows[] = {
      {"one line each", "主体", "某某公司"},
      {"a title of three lines beside one line", "账号主体账号主体账号主体账号主体账号主体", "公司"},
      {"content longer than the title", "主体", std::string(40, 'x') + " " + std::string(40, 'y')},
      {"empty content", "主体", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto row = TLPublicServiceProfileOwnerCell::init();
    // A new row has its full width but no height; setTitle gives it one.
    EXPECT_EQ(row->frame(), (Rect{0, 0, 375, 0}));
    EXPECT_EQ(row->reuseIdentifier(), "hello");
    row->setTitle(r.title, r.content, std::nullopt, urls);
    const Size t = Measure(r.title, title18, 115);
    // The content gets what the margins and the title column leave: 375 - 8 - 115 - 8 - 20 = 224.
    const Size c = Measure(r.content, sub, 375 - 8 - 115 - 8 - 20);
    EXPECT_EQ(row->title->frame(), (Rect{16, 10, t.width, t.height}));
    double y = 10;
    // Content at least as tall as the title starts at 10, level with it. Beside a taller title it
    // is centred, then shifted by half the difference of the x-heights because the fonts differ.
    // With a title 60 high, content 18 high and x-heights of 9 and 8, y is 21 + 0.5 + 10 = 31.5.
    if (t.height > c.height)
      y = (t.height - c.height) / 2 + (title18.xHeight() - sub.xHeight()) / 2 + 10;
    EXPECT_NEAR(row->content->frame().origin.y, y, 1e-3);
    EXPECT_EQ(row->content->frame().origin.x, 123);
    // The texts start at 10, so adding 18 to the taller one leaves 8 below it. The same 18 returns
    // in the other text rows.
    EXPECT_EQ(row->frame().height(), std::max(t.height, c.height) + 18);
    EXPECT_EQ(row->frame().width(), 375);
  }
}

// The number is measured within the row width - 131, so width + 123 stays
// below the row width: a long number wraps and stays right-aligned.
TEST_F(ProfileRows, TelephoneRowRightAlignsTheNumber) {
  struct Row {
    std::string number;
    bool rightAligned;
  };
  const Row rows[] = {{"400-800-1234", true}, {std::string(60, '8'), true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    auto row = TLPublicServiceProfileTelCell::init();
    row->setTitle("客服电话", r.number);
    // 20 wider than the owner row's content: 375 - 8 - 115 - 8 = 244. The widest number therefore
    // gives 244 + 123 = 367, still below 375.
    const Size c = Measure(r.number, sub, 375 - 8 - 115 - 8);
    ASSERT_EQ(c.width + 123 < 375, r.rightAligned);
    // The number's right edge stays at 375 - 28 = 347 and its left edge moves with its width: a
    // number 100 wide starts at 247.
    if (r.rightAligned)
      EXPECT_EQ(row->content->frame(), (Rect{375 - c.width - 8 - 20, 10, c.width, c.height}));
    else
      EXPECT_EQ(row->content->frame(), (Rect{100, 8, c.width, c.height}));
    const Size t = Measure("客服电话", title18, 115);
    EXPECT_EQ(row->frame().height(), std::max(t.height, c.height) + 18);
  }
}

TEST_F(ProfileRows, LinkSwitchAndButtonRowHeights) {
  auto link = TLPublicServiceProfileUrlCell::init();
  link->setTitle("查看历史消息", std::string("http://a.example/h"), urls);
  // The link row has no content text, so its title alone sets the height.
  const Size t = Measure("查看历史消息", title18, 115);
  EXPECT_EQ(link->title->frame(), (Rect{16, 10, t.width, t.height}));
  EXPECT_EQ(link->frame().height(), t.height + 18);

  auto notify = TLPublicServiceProfileRcvdMsgCell::init();
  notify->setTitleText("接收消息");
  const Size s = notify->switcher->frame().size;
  const Size n = TLProfileRowTextSize("接收消息", title18, Size{115, FLT_MAX});
  // The switch and its title are each centred in a band as high as the taller of them, starting at
  // 10. With a switch 31 high and a title 21 high, the switch sits at 10 and the title at 5 + 10 =
  // 15.
  const double h = std::max(s.height, n.height);
  EXPECT_EQ(notify->switcher->frame(), (Rect{375 - 8 - s.width - 10, (h - s.height) / 2 + 10, s.width, s.height}));
  EXPECT_EQ(notify->title->frame(), (Rect{16, (h - n.height) / 2 + 10, n.width, n.height}));
  EXPECT_EQ(notify->frame().height(), std::max(notify->title->frame().height(), s.height) + 18);

  auto button = TLPublicServiceProfileActionCell::init();
  int clicks = 0;
  button->onClickEvent = [&clicks] { ++clicks; };
  button->setTitleText("关注", plat::ui::Color::RGB255(83, 213, 105, 1));
  // The button is a fixed 40 high with 10 above and 8 below, so its row needs no text measuring.
  EXPECT_EQ(button->frame().height(), 58);
  EXPECT_EQ(button->button->frame(), (Rect{8, 10, 375 - 16, 40}));
  // The selected state must carry the text too, or the title could change while the button is
  // selected.
  EXPECT_EQ(button->button->TitleForState(plat::ui::kStateSelected), "关注");
  // The click comes on touch-down, not touch-up.
  button->button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  EXPECT_EQ(clicks, 0);
  button->button->SendActionsForControlEvents(plat::ui::kTouchDown);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ProfileRows, OwnerAndLinkTapsOpenOnlyAWebAddressOnce) {
  struct Row {
    const char* name;
    TLText url;
    bool opens;
  };
  const Row rows[] = {
      {"web address", std::string("https://a.example/p"), true},
      {"absent", std::nullopt, false},
      {"empty", std::string(""), false},
      {"script", std::string("javascript:alert(1)"), false},
      {"file", std::string("file:///etc/passwd"), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto owner = TLPublicServiceProfileOwnerCell::init();
    owner->setTitle("主体", "公司", r.url, urls);
    // Set twice: still one tap action.
    owner->setTitle("主体", "公司", r.url, urls);
    auto link = TLPublicServiceProfileUrlCell::init();
    link->setTitle("历史", r.url, urls);
    // The two rows have different classes; the casts give the list one element type.
    for (const std::shared_ptr<plat::ui::View>& row : {std::shared_ptr<plat::ui::View>(owner), std::shared_ptr<plat::ui::View>(link)}) {
      urls->opened.clear();
      Place(row);
      Tap(*row);
      // The address is read only where the case opens, so the absent one is not dereferenced.
      EXPECT_EQ(urls->opened, r.opens ? std::vector<std::string>{*r.url} : std::vector<std::string>{});
      // Both rows are placed at the same spot; this one has to go before the next is tapped.
      row->RemoveFromSuperview();
    }
    EXPECT_LE(owner->gestureRecognizers().size(), 1u);
  }
}

TEST_F(ProfileRows, TheDialPromptTakesOnlyWhatDials) {
  struct Row {
    std::string number;
    std::optional<std::string> url;
  };
  // Spaces, hyphens, dots and brackets are dropped. Digits stay as they are, and the signs + * # ,
  // ; are kept but percent-encoded, so "*21#" becomes "%2A21%23". One other character, such as &
  // or / or a letter, rejects the whole number, and so does a number with nothing left after the
  // separators are dropped.
  const Row rows[] = {
      {"400-800-1234", "telprompt://4008001234"},
      {" (010) 6552.1234 ", "telprompt://01065521234"},
      {"+86 10 1234", "telprompt://%2B86101234"},
      {"*21#,1;2", "telprompt://%2A21%23%2C1%3B2"},
      {"110&x=1", std::nullopt},
      {"1234/../5", std::nullopt},
      {"电话 123", std::nullopt},
      {"- ( ) .", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    // The function is checked first, then a tap on a real row, which must send exactly the same
    // address or nothing.
    EXPECT_EQ(TLTelPromptURL(r.number), r.url);
    auto row = TLPublicServiceProfileTelCell::init();
    row->setTitle("电话", r.number);
    dialled.clear();
    Place(row);
    Tap(*row);
    EXPECT_EQ(dialled, r.url ? std::vector<std::string>{*r.url} : std::vector<std::string>{});
    row->RemoveFromSuperview();
  }
}

// Each case flips the switch as a user would, checks the request the peer receives and then where
// the switch comes to rest.
TEST_F(ProfileRows, TheSwitchAsksToBlockOrUnblockAndARefusalPutsItBack) {
  Connect();
  struct Row {
    const char* name;
    bool to;  // the switch after the user's flip
    std::optional<uint16_t> refusal;
    bool shown;
  };
  const Row rows[] = {
      {"off blocks", false, std::nullopt, false},
      {"on unblocks", true, std::nullopt, true},
      {"a refused block goes back on", false, 8, true},
      {"a refused unblock goes back off", true, 8, false},
  };
  auto profile = std::make_shared<TLPublicServiceProfile>();
  profile->publicServiceType = TLConversationTypePublicService;
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new account for each case, ps0 to ps3, so that no case starts from what an earlier one
    // left behind.
    profile->publicServiceId = "ps" + std::to_string(i++);
    const std::string topic = r.to ? "unblkPPush" : "blkPPush";
    // The handler stays registered after this pass of the loop, so it holds its own copy of the
    // refusal. An answer without a set status stands for acceptance.
    server_.OnTopic(topic, [refusal = r.refusal](const peer::RequestInfo&) {
      peer::Answer a;
      if (refusal) a.status = *refusal;
      return a;
    });
    auto row = TLPublicServiceProfileRcvdMsgCell::init();
    row->serviceProfile = profile;
    row->setTitleText("接收消息");
    // Starts opposite to the flip, so that the flip is a real change.
    row->setOn(!r.to);
    // Two cases share each topic, so the test counts from here and not from zero.
    const size_t before = Requests(topic).size();
    // The new state goes in before the event, as with a real flip, so that a handler reading the
    // switch finds the value the user chose.
    row->switcher->SetOn(r.to);
    row->switcher->SendActionsForControlEvents(plat::ui::kValueChanged);
    ASSERT_TRUE(Pump([&] { return Requests(topic).size() == before + 1; }));
    const peer::RequestInfo req = Requests(topic).back();
    // The account's id travels in the field called startTime.
    EXPECT_EQ(service_->Parse("AddUnpushPeriodInput", req.payload.data(), req.payload.size()).GetString("startTime"),
              *profile->publicServiceId);
    // For a refusal this waits until the switch has gone back. For an accepted flip it holds at
    // once, so the check is repeated after settling to catch a switch that goes back late.
    ASSERT_TRUE(Pump([&] { return row->switcher->on() == r.shown; }));
    Settle();
    Flush();
    EXPECT_EQ(row->switcher->on(), r.shown);
  }
}

}  // namespace
}  // namespace chatscreen_test
