// What the chat screen does when a message cell is tapped, a link or number
// in it is tapped, or it is long-pressed (copy and delete).
#include <gtest/gtest.h>

#include <typeinfo>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/ui/cells/message_model.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/screens/location_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/app/app.h"
#include "platform/ui/edit_menu.h"

namespace chatscreen_test {
namespace {

using ChatCellActions = ChatScreenFixture;

// Compares the exact dynamic type, so content of a derived class does not count as a tip. The null
// check comes first because typeid must dereference the content.
bool IsExactlyTip(const TLMessageModelPtr& m) {
  return m->content && typeid(*m->content) == typeid(TLOldMessageNotificationMessage);
}

// Puts an outgoing private message straight into the client's store. The tests call it before
// Open, so that the screen finds the messages when it loads its list.
std::shared_ptr<TLMessage> Save(TLIMClient& client, const std::string& target, TLMessageContentPtr content,
                                uint32_t status = 30) {
  return client.insertOutgoingMessage(TLConversationTypePrivate, target, static_cast<TLSentStatus>(status),
                                      std::move(content));
}

TEST_F(ChatCellActions, TapsActByExactContentClass) {
  Connect();
  auto voice = TLVoiceMessage::messageWithAudio(std::string(3200, '\0'), 1);
  // The clock moves on before each insert, so the two messages get different times and a fixed
  // order: the voice message is at index 0 and the location at index 1.
  vt_.Advance(5);
  auto received = Client().insertIncomingMessage(TLConversationTypePrivate, "u2", "u2", TLReceivedStatus(0), voice);
  ASSERT_TRUE(received);
  vt_.Advance(5);
  auto place = TLLocationMessage::messageWithLocationImage(nullptr, {39.9, 116.4}, std::string("Tiananmen"));
  Save(Client(), "u2", place);
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  const auto voiceModel = screen->conversationDataRepository[0];
  // Opening the screen must leave the voice message at status 0; otherwise the 2 expected below
  // would not prove that the tap changed it.
  ASSERT_EQ(voiceModel->receivedStatus, 0u);

  // A null model must be tolerated and do nothing. The voice tap after it changes the status in
  // the model itself and presents no other screen.
  screen->didTapMessageCell(nullptr);
  screen->didTapMessageCell(voiceModel);
  EXPECT_EQ(voiceModel->receivedStatus, 2u);
  EXPECT_FALSE(screen->presentedViewController());

  // A location tap presents a new navigation controller on the chat screen, so the viewer has to
  // be looked up as the top controller of that one, not of nav.
  screen->didTapMessageCell(screen->conversationDataRepository[1]);
  Flush();
  auto presented = std::dynamic_pointer_cast<plat::ui::NavigationController>(screen->presentedViewController());
  ASSERT_TRUE(presented);
  auto viewer = std::dynamic_pointer_cast<TLLocationViewController>(presented->topViewController());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->locationName(), "Tiananmen");
  EXPECT_DOUBLE_EQ(viewer->location().latitude, 39.9);
  EXPECT_DOUBLE_EQ(viewer->location().longitude, 116.4);
}

// Only web links open, in a page pushed on the screen's navigation
// controller; phone numbers go to the application's URL handler.
TEST_F(ChatCellActions, LinksOpenOnlyWebPagesAndNumbersGoToTheHandler) {
  Connect();
  struct Row {
    uint64_t type;
    const char* url;
    bool opens;
  };
  // Each conversation type has one accepted and one refused link, so the scheme decides and not
  // the type. The first link contains a raw space and must still open.
  const Row rows[] = {
      {TLConversationTypePrivate, "http://example.org/a b", true},
      {TLConversationTypePublicService, "https://example.org/", true},
      {TLConversationTypePrivate, "javascript:alert(1)", false},
      {TLConversationTypePublicService, "file:///etc/passwd", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    auto screen = Open(row.type, "u2");
    // Open makes the chat screen the root of a fresh navigation controller, so this is 1; an
    // accepted link brings the stack to 2 and a refused one leaves it at 1.
    const size_t before = nav->viewControllers().size();
    screen->didTapUrlInMessageCell(row.url, nullptr);
    Flush();
    if (row.opens) {
      ASSERT_EQ(nav->viewControllers().size(), before + 1);
      auto page = std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController());
      ASSERT_TRUE(page);
    } else {
      EXPECT_EQ(nav->viewControllers().size(), before);
    }
    // The next row presents again on the same root, so the current controller has to be dismissed
    // first. Clearing nav also keeps TearDown from dismissing it a second time.
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
  std::vector<std::string> opened;
  // The first callback accepts any address and the second records what it is asked to open.
  plat::app::SetUrlHandler({[](const std::string&) { return true; }, [&](const std::string& url) {
                              opened.push_back(url);
                              return true;
                            }});
  auto screen = Open(TLConversationTypePrivate, "u2");
  screen->didTapPhoneNumberInMessageCell("tel://10086", nullptr);
  // The recording callback holds a reference to the local vector, so the handler is removed before
  // the test ends.
  plat::app::SetUrlHandler({});
  EXPECT_EQ(opened, (std::vector<std::string>{"tel://10086"}));
}

TEST_F(ChatCellActions, LongPressOffersCopyForTextsAndDeleteForAll) {
  Connect();
  vt_.Advance(5);
  Save(Client(), "u2", TLTextMessage::messageWithContent(std::string("copy me")));
  vt_.Advance(5);
  // The pixel buffer holds four bytes per pixel: 8 x 8 x 4 = 256.
  auto image = TLImageMessage::messageWithImage(std::make_shared<TLImage>(TLImage{8, 8, std::vector<uint8_t>(256, 9)}));
  Save(Client(), "u2", image);
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  auto& menu = plat::ui::MenuController::Shared();
  // A stand-alone view plays the part of the pressed cell. Its y of 20 in the screen's view is
  // what the menu's target rectangle must report below.
  auto cellView = plat::ui::View::Create(plat::ui::Rect{10, 20, 100, 40});
  screen->view()->AddSubview(cellView);

  screen->didLongTouchMessageCell(screen->conversationDataRepository[0], cellView);
  // While the message menu is open, the input text view's own action menu is switched off;
  // choosing an item switches it on again, as checked after Copy.
  EXPECT_TRUE(screen->chatSessionInputBarControl()->inputTextView->disableActionMenu);
  ASSERT_TRUE(menu.menuVisible());
  std::vector<std::string> titles;
  for (const auto& item : menu.visibleItems()) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::string>{tlkit::Localized("Copy"), tlkit::Localized("Delete")}));
  EXPECT_EQ(menu.targetRect().origin.y, 20);
  ASSERT_TRUE(menu.TapItem(tlkit::Localized("Copy")));
  EXPECT_EQ(plat::app::PasteboardString(), "copy me");
  EXPECT_FALSE(screen->chatSessionInputBarControl()->inputTextView->disableActionMenu);

  screen->didLongTouchMessageCell(screen->conversationDataRepository[1], cellView);
  titles.clear();
  for (const auto& item : menu.visibleItems()) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::string>{tlkit::Localized("Delete")}));
  // The id is read before Delete, since the model then leaves the list and index 1 no longer
  // exists.
  const int64_t imageId = screen->conversationDataRepository[1]->messageId;
  ASSERT_TRUE(menu.TapItem(tlkit::Localized("Delete")));
  Flush();
  EXPECT_FALSE(Client().getMessage(imageId));
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 1);
  // The menu controller is shared, so it is reset to keep this test's state out of the next one.
  menu.Reset();
}

// A model the list no longer holds (trimmed while its menu was open) is
// deleted from the store only; the listed items stay.
TEST_F(ChatCellActions, DeletingAnUnlistedModelTouchesOnlyTheStore) {
  Connect();
  vt_.Advance(5);
  auto kept = Save(Client(), "u2", TLTextMessage::messageWithContent(std::string("kept")));
  vt_.Advance(5);
  auto gone = Save(Client(), "u2", TLTextMessage::messageWithContent(std::string("gone")));
  auto screen = Open(TLConversationTypePrivate, "u2");
  ASSERT_EQ(screen->conversationDataRepository.size(), 2u);
  // This shared pointer keeps the model alive after pop_back drops it from the list.
  auto model = screen->conversationDataRepository[1];
  screen->conversationDataRepository.pop_back();
  // The view is reloaded so that it also counts one item before the delete; the list and the view
  // have to agree.
  screen->conversationMessageCollectionView->ReloadData();
  Flush();
  screen->deleteMessage(model);
  EXPECT_FALSE(Client().getMessage(gone->messageId));
  ASSERT_EQ(screen->conversationDataRepository.size(), 1u);
  EXPECT_EQ(screen->conversationDataRepository[0]->messageId, kept->messageId);
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 1);
}

// The history tip: deleting the only message after it removes it too; a tip
// first with messages after it stays while no page was loaded; when the
// first tip goes, the next model gains a time row only if it lacks one.
TEST_F(ChatCellActions, DeletingTidiesTheHistoryTip) {
  Connect();
  auto screen = Open(TLConversationTypePrivate, "u2");
  // Builds a model by hand without storing its message, so each row controls the list exactly. The
  // fixed height of 60 makes an added time row show up as a change in height.
  auto model = [&](int64_t id, TLMessageContentPtr content, bool time) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = TLConversationTypePrivate;
    m->targetId = "u2";
    m->messageId = id;
    m->messageDirection = TLMessageDirectionSend;
    m->content = std::move(content);
    auto out = TLMessageModel::modelWithMessage(m);
    out->isDisplayMessageTime = time;
    out->cellSize = {320, 60};
    return out;
  };
  auto tip = [] { return std::make_shared<TLOldMessageNotificationMessage>(); };
  auto text = [] { return TLTextMessage::messageWithContent(std::string("t")); };
  struct Row {
    const char* name;
    int64_t scrollNum;
    bool nextHasTime;
    size_t left;
    bool tipKept;
    double nextHeight;
  };
  // Each row starts with the tip, 901 and 902, and deletes 901. With scrollNum 0 the tip and 902
  // remain, so 2 are left. With scrollNum 1 the tip goes too and 902 is left alone: without a time
  // row it gains one and grows from 60 to 90, with one it stays at 60.
  const Row rows[] = {
      {"tip first, no page: kept", 0, false, 2, true, 60},
      {"tip first after a page, next lacks time", 1, false, 1, false, 90},
      {"tip first after a page, next shows time", 1, true, 1, false, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    screen->conversationDataRepository = {model(-1, tip(), false), model(901, text(), false),
                                          model(902, text(), row.nextHasTime)};
    screen->scrollNum = row.scrollNum;
    // The list was replaced behind the view's back, so the view must reload before a delete
    // changes both.
    screen->conversationMessageCollectionView->ReloadData();
    Flush();
    screen->deleteMessage(screen->conversationDataRepository[1]);
    Flush();
    ASSERT_EQ(screen->conversationDataRepository.size(), row.left);
    EXPECT_EQ(IsExactlyTip(screen->conversationDataRepository.front()), row.tipKept);
    EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), static_cast<long>(row.left));
    // Once the tip is gone, the front model is 902, which must show its time in both remaining
    // rows.
    if (!row.tipKept) {
      EXPECT_TRUE(screen->conversationDataRepository.front()->isDisplayMessageTime);
      EXPECT_EQ(screen->conversationDataRepository.front()->cellSize.height, row.nextHeight);
    }
  }
  // The only message after a tip: the tip is left last and goes too.
  screen->conversationDataRepository = {model(-1, tip(), false), model(903, text(), true)};
  // scrollNum is 0 again, the value that kept the tip in the first row. Here nothing follows the
  // tip once 903 is deleted, so it goes as well and the count drops from 2 to 0.
  screen->scrollNum = 0;
  screen->conversationMessageCollectionView->ReloadData();
  Flush();
  screen->deleteMessage(screen->conversationDataRepository[1]);
  Flush();
  EXPECT_TRUE(screen->conversationDataRepository.empty());
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 0);
}

}  // namespace
}  // namespace chatscreen_test
