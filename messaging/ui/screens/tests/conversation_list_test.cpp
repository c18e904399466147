/*
 * Tests how the conversation screen keeps its list of models in step with the collection view:
 * which messages it takes in, which get a time row, how sizes are cached and which cell a content
 * gets. The fixture's screen has no target, and its list starts empty. Messages enter through
 * appendAndDisplayMessage or pushOldMessageModel, which apply the screen's checks, or by writing
 * conversationDataRepository directly, which skips them. After a direct write the time rows stay
 * as they were until figureOutAllConversationDataRepository runs.
 */
#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"

namespace chatlist_test {

using plat::ui::Size;

// Sets both times to the same value, so direction does not matter unless a test changes one of
// them. A null content is replaced by the text "m" plus the id, so a message without content has
// to be emptied after it is made.
std::shared_ptr<TLMessage> Message(int64_t id, int64_t time, uint32_t direction = TLMessageDirectionSend,
                                   TLMessageContentPtr content = nullptr) {
  if (!content) content = TLTextMessage::messageWithContent("m" + std::to_string(id));
  auto m = celltest::CellHost::Message(TLConversationTypePrivate, direction, content, id);
  m->sentTime = time;
  m->receivedTime = time;
  return m;
}

class List : public ::testing::Test {
 protected:
  List() {
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 568);
    plat::settings::Set("device.screen_scale", 1);
    kittest::InstallKitResources(true);
    // Installed before the screen is made, so lines logged while it loads are caught too.
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) { logs.push_back(line); });
    screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, std::nullopt);
    screen->view();
  }
  // The capture holds a pointer to this fixture. The destructor's body runs before the members go,
  // so no later line can be pushed into a destroyed vector.
  ~List() override { plat::foundation::SetLogCaptureForTesting({}); }
  std::vector<int64_t> Ids() const {
    std::vector<int64_t> ids;
    for (const auto& m : screen->conversationDataRepository) ids.push_back(m->messageId);
    return ids;
  }
  std::vector<bool> Times() const {
    std::vector<bool> t;
    for (const auto& m : screen->conversationDataRepository) t.push_back(m->isDisplayMessageTime);
    return t;
  }
  std::shared_ptr<TLConversationViewController> screen;
  std::vector<std::string> logs;
};

// Gaps are in milliseconds. The first message has a time row, the second comes 60,999 after it and
// has none, and the third comes 61,000 after the second and has one.
TEST_F(List, TimeRowsAt61Seconds) {
  screen->appendAndDisplayMessage(Message(1, 1000000));
  screen->appendAndDisplayMessage(Message(2, 1000000 + 60999));
  screen->appendAndDisplayMessage(Message(3, 1000000 + 60999 + 61000));
  // A received message is timed by its received time.
  auto received = Message(4, 0, TLMessageDirectionReceive);
  // The sent time lies 500 seconds after the third message and the received time 1 ms after it, so
  // timing by the sent time would give this row a time and fail the test.
  received->sentTime = 1000000 + 60999 + 61000 + 500000;
  received->receivedTime = 1000000 + 60999 + 61000 + 1;
  screen->appendAndDisplayMessage(received);
  EXPECT_EQ(Times(), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 4);
  EXPECT_EQ(screen->sendOrReciveMessageNum, 4);
  EXPECT_TRUE(screen->conversationDataRepository.back()->isDisplayNickname);
}

TEST_F(List, AppendsRefuseDuplicatesAndUnstoredContents) {
  screen->appendAndDisplayMessage(Message(1, 0));
  screen->appendAndDisplayMessage(Message(1, 0));                    // same id
  screen->appendAndDisplayMessage(Message(-1, 0));                   // not stored locally: kept
  screen->appendAndDisplayMessage(Message(-1, 0));                   // and never compared
  auto typing = std::make_shared<TLTypingStatusMessage>();
  screen->appendAndDisplayMessage(Message(5, 0, TLMessageDirectionSend, typing));  // status content
  // The content is cleared here because Message() would turn a null argument into a text.
  auto none = Message(6, 0);
  none->content = nullptr;
  screen->appendAndDisplayMessage(none);
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, -1, -1}));
  // The switch is shared through TLIM, so it is on for this one append only. Id 6 was refused
  // before and never entered the list, so it does not count as a duplicate now.
  TLIM::sharedTLIM().setShowUnkownMessage(true);
  screen->appendAndDisplayMessage(none);
  TLIM::sharedTLIM().setShowUnkownMessage(false);
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, -1, -1, 6}));
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 4);

  // A list out of step with the view is reloaded whole.
  screen->conversationDataRepository.push_back(TLMessageModel::modelWithMessage(Message(7, 0)));
  // The push above went past the view: the repository holds 5 models and the view counts 4.
  // Inserting one item would leave the view at 5 against 6, so the screen logs the mismatch and
  // reloads, which brings the count to 6.
  screen->appendAndDisplayMessage(Message(8, 0));
  EXPECT_EQ(screen->conversationMessageCollectionView->NumberOfItems(0), 6);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Error, datasource and collectionview are inconsistent!!"),
            logs.end());
}

TEST_F(List, IndexOfAModelSkipsTipsAndMissingIsNone) {
  screen->pushOldMessageModel(TLMessageModel::modelWithMessage(Message(3, 0)));
  // The tip carries id 3 on purpose and sits at the front. A lookup by id alone would answer 0,
  // while the right answer is the text at index 1.
  auto tip = TLMessageModel::modelWithMessage(
      Message(3, 0, TLMessageDirectionSend, std::make_shared<TLOldMessageNotificationMessage>()));
  screen->conversationDataRepository.insert(screen->conversationDataRepository.begin(), tip);
  screen->pushOldMessageModel(TLMessageModel::modelWithMessage(Message(3, 0)));  // duplicate dropped
  EXPECT_EQ(Ids(), (std::vector<int64_t>{3, 3}));
  EXPECT_EQ(screen->findDataIndexFromMessageList(TLMessageModel::modelWithMessage(Message(3, 0))), 1);
  EXPECT_EQ(screen->findDataIndexFromMessageList(TLMessageModel::modelWithMessage(Message(9, 0))), std::nullopt);
}

TEST_F(List, SizesAreCachedAndFollowTheTimeRow) {
  auto& list = *screen->conversationMessageCollectionView;
  // The two messages are one second apart, so only the first has a time row: 60 + 30 = 90 against
  // 60.
  screen->appendAndDisplayMessage(Message(1, 0));
  screen->appendAndDisplayMessage(Message(2, 1000));
  const auto path0 = plat::ui::IndexPath::ForItem(0, 0), path1 = plat::ui::IndexPath::ForItem(1, 0);
  EXPECT_EQ(screen->SizeForItem(list, path0), (Size{320, 90}));
  EXPECT_EQ(screen->SizeForItem(list, path1), (Size{320, 60}));
  // Cached: a changed model keeps its size until the time row moves.
  auto& second = *screen->conversationDataRepository[1];
  // The reference is to the model and not to its slot in the vector, so it stays good while the
  // first entry is erased and another inserted; the repository keeps the model alive throughout.
  EXPECT_EQ(second.cellSize, (Size{320, 60}));
  // The first leaves: the second gains its time row (+30); dropping it again, -30.
  screen->conversationDataRepository.erase(screen->conversationDataRepository.begin());
  // The pass adjusts the cached size itself. The expectation reads cellSize directly, with no new
  // SizeForItem call in between.
  screen->figureOutAllConversationDataRepository();
  EXPECT_EQ(second.cellSize, (Size{320, 90}));
  screen->conversationDataRepository.insert(screen->conversationDataRepository.begin(),
                                            TLMessageModel::modelWithMessage(Message(0, 500)));
  // The new first message is at 500 and the second at 1000. A gap of 500 ms is far below 61
  // seconds, so the second loses its time row again.
  screen->figureOutAllConversationDataRepository();
  EXPECT_EQ(second.cellSize, (Size{320, 60}));
  // Unknown contents: the hook's 65, +30 with the time row, never cached.
  auto unknown = TLMessageModel::modelWithMessage(Message(9, 0, TLMessageDirectionSend,
                                                          std::make_shared<TLCommandMessage>()));
  unknown->isDisplayMessageTime = true;
  screen->conversationDataRepository = {unknown};
  EXPECT_EQ(screen->SizeForItem(list, path0), (Size{320, 95}));
  // A height of 0 means that nothing was cached, so the hook's answer is asked for again the next
  // time.
  EXPECT_EQ(unknown->cellSize.height, 0);
  // A history tip is 40 high.
  screen->conversationDataRepository = {TLMessageModel::modelWithMessage(
      Message(-1, 0, TLMessageDirectionSend, std::make_shared<TLOldMessageNotificationMessage>()))};
  EXPECT_EQ(screen->SizeForItem(list, path0), (Size{320, 40}));
}

TEST_F(List, CellsByExactContentClass) {
  auto& list = *screen->conversationMessageCollectionView;
  screen->appendAndDisplayMessage(Message(1, 0, TLMessageDirectionReceive));
  screen->appendAndDisplayMessage(Message(-1, 0, TLMessageDirectionSend, std::make_shared<TLCommandMessage>()));
  list.ReloadData();
  auto text = screen->CellForItem(list, plat::ui::IndexPath::ForItem(0, 0));
  auto textCell = std::dynamic_pointer_cast<TLTextMessageCell>(text);
  ASSERT_TRUE(textCell);
  // Compares the shared pointers: the cell has to show the very model in the list, so that later
  // changes to that model are the ones it sees.
  EXPECT_EQ(textCell->model(), screen->conversationDataRepository[0]);
  EXPECT_EQ(textCell->delegate().get(), static_cast<TLMessageCellDelegate*>(screen.get()));
  EXPECT_TRUE(std::dynamic_pointer_cast<TLUnknownMessageCell>(
      screen->CellForItem(list, plat::ui::IndexPath::ForItem(1, 0))));
}

}  // namespace chatlist_test
