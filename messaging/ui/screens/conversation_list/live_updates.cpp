// Keeping the list current while it shows: one row moved, replaced or
// inserted per received message, one full reload at the end of a burst,
// a reload on read receipts.
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "messaging/ui/screens/conversation_list/release_on_main.h"
#include "platform/dispatch/dispatch.h"

using plat::ui::IndexPath;
using plat::ui::TableViewRowAnimation;

void TLConversationListViewController::didReceiveMessageNotification(const plat::foundation::Notification& n) {
  const TLMessage* message = TLKitNotificationMessage(n);
  if (!message) return;
  const int64_t left = n.user_info.is_object() ? n.user_info.value("left", int64_t{0}) : 0;
  if (!isConverstaionListAppear) {
    if (left == 0) notifyUpdateUnreadMessageCount();
    return;
  }
  // A burst ends with its last message whatever that message's type: the
  // reload it owes is made then.
  if (left == 0 && needRefreshAfterAllMessageReceived) {
    refreshConversationTableViewIfNeeded();
    notifyUpdateUnreadMessageCount();
    return;
  }
  const std::vector<int64_t> display = displayConversationTypeArray();
  for (int64_t type : display) {
    if (type != static_cast<int64_t>(message->conversationType)) continue;
    if (left != 0) {
      needRefreshAfterAllMessageReceived = true;
      continue;
    }
    bool changes = false;
    if (!message->content) {
      // A content class the kit does not know.
      changes = message->messageId >= 1 && TLIM::sharedTLIM().showUnkownMessage();
    } else {
      const auto flag = message->content->contentClass()->persistentFlag.value_or(0);
      changes = (flag & MessagePersistent_ISPERSISTED) != 0;
    }
    if (changes) {
      updateTableCellWithReceivedMessage(*message);
      hideEmptyConversationView();
    }
    notifyUpdateUnreadMessageCount();
  }
}

void TLConversationListViewController::receiveMessageHasReadNotification(const plat::foundation::Notification&) {
  if (TLIM::sharedTLIM().enableReadReceipt()) refreshConversationTableViewIfNeeded();
}

void TLConversationListViewController::updateTableCellWithReceivedMessage(const TLMessage& message) {
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(message.conversationType);
  auto conversation = client.getConversation(type, message.targetId);
  if (!conversation) return;
  int64_t kind = TLConversationModelTypeNormal;
  if (conversation->conversationType == TLConversationTypeAppPublicService ||
      conversation->conversationType == TLConversationTypePublicService) {
    auto profile = client.getPublicServiceProfile(type, message.targetId.value_or(""));
    if (profile && profile->publicServiceId && profile->publicServiceId->empty() && profile->publicServiceType == 0)
      return;
    kind = TLConversationModelTypePublicService;
  }
  auto model = TLConversationModel::init(kind, conversation, nullptr);
  auto screen = std::static_pointer_cast<TLConversationListViewController>(shared_from_this());
  plat::dispatch::Main()->Async(
      [screen, model] { screen->refreshConversationTableViewWithConversationModel(model); });
  tlkit_list::ReleaseOnMain(std::move(screen));
}

uint64_t TLConversationListViewController::getUnreadMsgCountFromDataBaseWithConversationType(uint64_t type) {
  uint64_t sum = 0;
  auto list = TLIMClient::sharedTLIMClient().getConversationList(nlohmann::json::array({type}));
  if (list) {
    for (const auto& c : *list)
      if (c) sum += static_cast<uint64_t>(c->unreadMessageCount);
  }
  return sum;
}

void TLConversationListViewController::refreshConversationTableViewWithConversationModel(
    const TLConversationModelPtr& model) {
  auto& rows = conversationListDataSource;
  for (int64_t type : collectionConversationTypeArray()) {
    if (type != static_cast<int64_t>(model->conversationType)) continue;
    if (rows.empty()) {
      model->conversationModelType = TLConversationModelTypeCollection;
      insertRowsForReceivedMessageWithConversationModel(model);
      return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const TLConversationModelPtr& row = rows[i];
      if (row->conversationModelType == TLConversationModelTypeCollection &&
          row->conversationType == model->conversationType) {
        TLConversationModelPtr kept = row;
        kept->targetId = model->targetId;
        kept->lastestMessage = model->lastestMessage;
        kept->unreadMessageCount =
            static_cast<int64_t>(getUnreadMsgCountFromDataBaseWithConversationType(model->conversationType));
        kept->sentTime = model->sentTime;
        reloadRowsForReceivedMessage(static_cast<long>(i), kept);
        return;
      }
    }
    model->conversationModelType = TLConversationModelTypeCollection;
    insertRowsForReceivedMessageWithConversationModel(model);
    return;
  }
  if (rows.empty()) {
    insertRowsForReceivedMessageWithConversationModel(model);
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const TLConversationModelPtr& row = rows[i];
    if (row->conversationType == model->conversationType && row->targetId == model->targetId) {
      reloadRowsForReceivedMessage(static_cast<long>(i), model);
      return;
    }
    if (row->conversationType != model->conversationType && isEnteredToCollectionViewController) continue;
    if (i + 1 == rows.size()) {
      insertRowsForReceivedMessageWithConversationModel(model);
      return;
    }
  }
}

long TLConversationListViewController::firstUnpinnedRow() const {
  const auto& rows = conversationListDataSource;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i]->isTop) return static_cast<long>(i);
  return static_cast<long>(rows.size());
}

void TLConversationListViewController::reloadRowsForReceivedMessage(long index, const TLConversationModelPtr& model) {
  auto& rows = conversationListDataSource;
  if (index < 0 || index >= static_cast<long>(rows.size())) return;
  const long target = model->isTop ? 0 : firstUnpinnedRow();
  // The old row is still counted: all rows pinned gives the row count, one
  // past the last index once the row is out.
  const long to = std::min(target, static_cast<long>(rows.size()) - 1);
  auto& table = conversationListTableView;
  rows.erase(rows.begin() + index);
  rows.insert(rows.begin() + to, model);
  if (!table) return;
  table->MoveRow(IndexPath::ForRow(index, 0), IndexPath::ForRow(to, 0));
  table->BeginUpdates();
  table->ReloadRows({IndexPath::ForRow(to, 0)},
                    to == index ? TableViewRowAnimation::kNone : TableViewRowAnimation::kAutomatic);
  table->EndUpdates();
}

void TLConversationListViewController::insertRowsForReceivedMessageWithConversationModel(
    const TLConversationModelPtr& model) {
  auto& rows = conversationListDataSource;
  const long at = model->isTop ? 0 : firstUnpinnedRow();
  rows.insert(rows.begin() + at, model);
  auto& table = conversationListTableView;
  if (!table) return;
  table->BeginUpdates();
  table->InsertRows({IndexPath::ForRow(at, 0)}, TableViewRowAnimation::kAutomatic);
  table->EndUpdates();
}
