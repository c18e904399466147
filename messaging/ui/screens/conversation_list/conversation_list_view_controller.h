// The kit's conversation list: one row per conversation of the shown types,
// folded types merged into one collection row each, loaded on the facade's
// refresh queue and applied on the main queue; kept current while shown by
// received messages and read receipts; a network bar above the rows and a
// "connecting" title while the client cannot deliver. Applications subclass
// it and replace the hooks.
//
// Threads: rows and table change only on the main queue. The message and
// read-receipt observers run on the poster's thread (the socket thread for
// messages) and there only read the flags and the type arrays and query the
// store; the full load runs on the refresh queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "messaging/ui/list/conversation_cell.h"
#include "messaging/ui/screens/base_view_controller.h"
#include "messaging/ui/screens/conversation_list/network_indicator_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class TLConversationListViewController : public TLBaseViewController,
                                         public plat::ui::TableViewDataSource,
                                         public plat::ui::TableViewDelegate,
                                         public TLConversationCellDelegate {
 public:
  // Only the creation functions make one, so that every screen (subclasses
  // included) runs tlinit once it is shared.
  class Key {
    friend class TLConversationListViewController;
    Key() = default;
  };
  explicit TLConversationListViewController(Key) {}
  ~TLConversationListViewController() override;

  // The plain initialiser, for this class or a subclass constructible from a
  // Key.
  template <class Screen = TLConversationListViewController>
  static std::shared_ptr<Screen> init() {
    auto screen = std::make_shared<Screen>(Key{});
    screen->tlinit();
    return screen;
  }
  // initWithDisplayConversationTypes:collectionConversationType:
  template <class Screen = TLConversationListViewController>
  static std::shared_ptr<Screen> initWithDisplayConversationTypes(std::vector<int64_t> display,
                                                                  std::vector<int64_t> collection) {
    auto screen = init<Screen>();
    screen->setDisplayConversationTypes(std::move(display));
    screen->setCollectionConversationType(std::move(collection));
    return screen;
  }

  // Defaults, and the three observations (any earlier ones of this screen
  // removed first).
  void tlinit();

  // --- type arrays: replaced whole, read on any thread ---
  std::vector<int64_t> displayConversationTypeArray() const;
  void setDisplayConversationTypeArray(std::vector<int64_t> types);
  void setDisplayConversationTypes(std::vector<int64_t> types) { setDisplayConversationTypeArray(std::move(types)); }
  std::vector<int64_t> collectionConversationTypeArray() const;
  void setCollectionConversationTypeArray(std::vector<int64_t> types);
  void setCollectionConversationType(std::vector<int64_t> types) {
    setCollectionConversationTypeArray(std::move(types));
  }

  // --- main thread state ---
  bool isEnteredToCollectionViewController = false;
  std::vector<TLConversationModelPtr> conversationListDataSource;
  plat::ui::TableViewPtr conversationListTableView;
  plat::ui::Color cellBackgroundColor = plat::ui::Color::WhiteColor();
  plat::ui::Color topCellBackgroundColor = plat::ui::Color::RGB255(242, 250, 255);
  // Shared by the delivering thread, the refresh queue and main.
  std::atomic<bool> isConverstaionListAppear{false};
  std::atomic<bool> needRefreshAfterAllMessageReceived{false};

  // --- network bar and "connecting" title (main thread) ---
  std::atomic<bool> isShowNetworkIndicatorView{true};
  bool isDisplayNetworkIndicatorView = false;
  std::shared_ptr<TLNetworkIndicatorView> networkIndicatorView;
  bool showConnectingStatusOnNavigatorBar = false;
  plat::ui::ViewPtr navigationTitleView;
  // Built on first use.
  plat::ui::ViewPtr connectionStatusView();

  // --- screen life ---
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void ViewDidAppear(bool animated) override;
  void ViewWillDisappear(bool animated) override;

  // --- loading ---
  void refreshConversationTableViewIfNeeded();
  // The full load: on the refresh queue.
  void getConversationListFromDataBase();
  // The collection merge: main queue.
  void sortConversationListDataSource();

  // --- table ---
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  void DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<bool> CanEditRow(plat::ui::TableView&, const plat::ui::IndexPath&) override { return true; }
  bool CommitsEditing() const override { return true; }
  void CommitEditingStyle(plat::ui::TableView& table, plat::ui::TableViewCellEditingStyle style,
                          const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForHeader(plat::ui::TableView& table, long section) override;
  std::optional<plat::ui::ViewPtr> ViewForHeader(plat::ui::TableView& table, long section) override;

  // --- empty state ---
  plat::ui::ViewPtr emptyConversationView();
  void setEmptyConversationView(plat::ui::ViewPtr view);
  void showEmptyConversationView();
  void hideEmptyConversationView();

  // --- facade settings ---
  void setConversationAvatarStyle(int64_t style);
  void setConversationPortraitSize(plat::ui::Size size);

  // --- hooks ---
  // Refresh queue; returns the rows to show.
  virtual std::vector<TLConversationModelPtr> willReloadTableData(std::vector<TLConversationModelPtr> rows) {
    return rows;
  }
  virtual void willDisplayConversationTableCell(const std::shared_ptr<TLConversationBaseCell>& /*cell*/,
                                                const plat::ui::IndexPath& /*path*/) {}
  virtual void onSelectedTableRow(int64_t /*modelType*/, const TLConversationModelPtr& /*model*/,
                                  const plat::ui::IndexPath& /*path*/) {}
  // Custom rows (kind 3): their cell, height and deletion.
  virtual std::shared_ptr<TLConversationBaseCell> tlConversationListTableViewCellForRowAtIndexPath(
      plat::ui::TableView& /*table*/, const plat::ui::IndexPath& /*path*/) {
    return nullptr;
  }
  virtual double tlConversationListTableViewHeightForRowAtIndexPath(plat::ui::TableView& /*table*/,
                                                                    const plat::ui::IndexPath& /*path*/) {
    return 64.5;
  }
  virtual void tlConversationListTableView(plat::ui::TableView& /*table*/,
                                           plat::ui::TableViewCellEditingStyle /*style*/,
                                           const plat::ui::IndexPath& /*path*/) {}
  virtual void didDeleteConversationCell(const TLConversationModelPtr& /*model*/) {}
  // Any thread: also called by the message observer.
  virtual void notifyUpdateUnreadMessageCount() {}
  void didTapCellPortrait(const TLConversationModelPtr& /*model*/) override {}
  void didLongPressCellPortrait(const TLConversationModelPtr& /*model*/) override {}
  virtual void resetConversationListBackgroundViewIfNeeded() {}
  virtual void updateConnectionStatusOnNavigatorBar() {}
  virtual void setNavigationItemTitleView() {}

  // --- live updates ---
  // Delivering thread.
  void didReceiveMessageNotification(const plat::foundation::Notification& notification);
  void receiveMessageHasReadNotification(const plat::foundation::Notification& notification);
  void updateTableCellWithReceivedMessage(const TLMessage& message);
  // Main queue.
  void refreshConversationTableViewWithConversationModel(const TLConversationModelPtr& model);
  uint64_t getUnreadMsgCountFromDataBaseWithConversationType(uint64_t type);
  void reloadRowsForReceivedMessage(long index, const TLConversationModelPtr& model);
  void insertRowsForReceivedMessageWithConversationModel(const TLConversationModelPtr& model);

  // --- connection status (main thread) ---
  void updateNetworkIndicator(bool reload);
  void onConnectionStatusChangedNotification(const plat::foundation::Notification& notification);
  void updateConnectionStatusView();
  void showConnectingView();
  void hideConnectingView();

 protected:
  // The item whose title the "connecting" view replaces: the tab
  // container's when the screen is in one, else its own; none when neither.
  virtual plat::ui::NavigationItem* statusNavigationItem();

 private:
  std::shared_ptr<TLConversationListViewController> self();
  std::weak_ptr<TLConversationListViewController> weakSelf();
  void askNotificationStatus(const TLConversationCellPtr& cell, const TLConversationModelPtr& model);
  long firstUnpinnedRow() const;
  void stopObserving();

  mutable std::mutex typesMu_;
  std::shared_ptr<const std::vector<int64_t>> displayTypes_, collectionTypes_;  // under typesMu_
  plat::ui::ViewPtr emptyConversationView_;
  plat::ui::ViewPtr connectionStatusView_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
};
