// Construction, screen life, the full load and merge, rows, heights,
// selection, deletion and the empty image.
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"

#include <cstdlib>
#include <thread>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/release_on_main.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"

using plat::ui::IndexPath;
using plat::ui::TableView;
using plat::ui::TableViewRowAnimation;

namespace {

constexpr char kCellReuseIdentifier[] = "tl.conversationList.cellReuseIndex";

// Gives the kind of a freshly loaded row. The collection kind is not chosen here;
// sortConversationListDataSource sets it when it merges rows.
int64_t RowKindFor(const TLConversation& c) {
  if (c.conversationType == TLConversationTypeAppPublicService || c.conversationType == TLConversationTypePublicService)
    return TLConversationModelTypePublicService;
  // Exactly the contact notification's class, not a subclass of it.
  if (c.conversationType == TLConversationTypeSystem && c.lastestMessage &&
      c.lastestMessage->contentClass() == TLClassOf<TLContactNotificationMessage>())
    return TLConversationModelTypeCustomization;
  return TLConversationModelTypeNormal;
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
nlohmann::json TypesJson(const std::vector<int64_t>& types) {
  nlohmann::json j = nlohmann::json::array();
  for (int64_t t : types) j.push_back(t);
  return j;
}

}  // namespace

TLConversationListViewController::~TLConversationListViewController() { stopObserving(); }

// Needs the screen to be owned by a shared_ptr already; shared_from_this throws otherwise, so this
// can't be used in the constructor or destructor.
std::shared_ptr<TLConversationListViewController> TLConversationListViewController::self() {
  return std::static_pointer_cast<TLConversationListViewController>(shared_from_this());
}

// Goes through lock() so that a screen not owned by a shared_ptr gives an empty pointer instead of
// an exception.
std::weak_ptr<TLConversationListViewController> TLConversationListViewController::weakSelf() {
  return std::static_pointer_cast<TLConversationListViewController>(weak_from_this().lock());
}

void TLConversationListViewController::stopObserving() {
  for (auto t : observers_) plat::foundation::NotificationCenter::Default().RemoveObserver(t);
  // Clearing the tokens makes a second call harmless, which matters because both tlinit and the
  // destructor call this.
  observers_.clear();
}

// Puts the screen in its starting state and registers its observers. It must run once a shared_ptr
// owns the screen, or the handlers get an empty weak pointer and do nothing. It also empties both
// type lists, so set those afterwards.
void TLConversationListViewController::tlinit() {
  isConverstaionListAppear = false;
  conversationListTableView.reset();
  conversationListDataSource.clear();
  setDisplayConversationTypeArray({});
  setCollectionConversationTypeArray({});
  isDisplayNetworkIndicatorView = false;
  isEnteredToCollectionViewController = false;
  isShowNetworkIndicatorView = true;
  cellBackgroundColor = plat::ui::Color::WhiteColor();
  topCellBackgroundColor = plat::ui::Color::RGB255(242, 250, 255);

  // Drops the observers of an earlier call first; otherwise each notification would be handled
  // twice.
  stopObserving();
  // The observers reach the screen weakly; a reference taken off the main
  // thread is given back on the main queue, so the screen always ends there.
  std::weak_ptr<TLConversationListViewController> weak = weakSelf();
  using Handler = void (TLConversationListViewController::*)(const plat::foundation::Notification&);
  // Wraps a member function as an observer, so that the three registrations below share the same
  // lifetime handling.
  auto forward = [weak](Handler handler) {
    return [weak, handler](const plat::foundation::Notification& n) {
      auto screen = weak.lock();
      if (!screen) return;
      ((*screen).*handler)(n);
      tlkit_list::ReleaseOnMain(std::move(screen));
    };
  };
  auto& center = plat::foundation::NotificationCenter::Default();
  observers_.push_back(center.AddObserver(TLKitDispatchMessageNotification, nullptr,
                                          forward(&TLConversationListViewController::didReceiveMessageNotification)));
  observers_.push_back(center.AddObserver(
      kTLLibDispatchReadReceiptNotification, nullptr,
      forward(&TLConversationListViewController::receiveMessageHasReadNotification)));
  observers_.push_back(
      center.AddObserver(TLKitDispatchConnectionStatusChangedNotification, nullptr,
                         forward(&TLConversationListViewController::onConnectionStatusChangedNotification)));
}

// Returns a copy made under the lock. The refresh queue reads the types while another thread may
// replace them, and a reader gets either the old list or the new one, never a mix.
std::vector<int64_t> TLConversationListViewController::displayConversationTypeArray() const {
  std::lock_guard<std::mutex> g(typesMu_);
  return displayTypes_ ? *displayTypes_ : std::vector<int64_t>{};
}

void TLConversationListViewController::setDisplayConversationTypeArray(std::vector<int64_t> types) {
  // The new list is built before the lock is taken, so the lock covers only the pointer swap.
  auto whole = std::make_shared<const std::vector<int64_t>>(std::move(types));
  std::lock_guard<std::mutex> g(typesMu_);
  displayTypes_ = std::move(whole);
}

// Same locking as the display types, and the same mutex. The two lists are still set separately,
// so a reader may see one changed and the other not yet.
std::vector<int64_t> TLConversationListViewController::collectionConversationTypeArray() const {
  std::lock_guard<std::mutex> g(typesMu_);
  return collectionTypes_ ? *collectionTypes_ : std::vector<int64_t>{};
}

void TLConversationListViewController::setCollectionConversationTypeArray(std::vector<int64_t> types) {
  auto whole = std::make_shared<const std::vector<int64_t>>(std::move(types));
  std::lock_guard<std::mutex> g(typesMu_);
  collectionTypes_ = std::move(whole);
}

// ---- screen life ----

void TLConversationListViewController::ViewDidLoad() {
  TLBaseViewController::ViewDidLoad();
  // Bars never cover the list here: the platform's extended-layout switch
  // has no effect on the headless tree, so it is not set.
  conversationListDataSource.clear();
  conversationListTableView = plat::ui::TableView::Create(view()->bounds(), plat::ui::TableViewStyle::kPlain);
  conversationListTableView->SetDataSource(std::static_pointer_cast<plat::ui::TableViewDataSource>(self()));
  conversationListTableView->SetTableDelegate(std::static_pointer_cast<plat::ui::TableViewDelegate>(self()));
  conversationListTableView->SetAutoresizingMask(plat::ui::kFlexibleHeight);
  view()->AddSubview(conversationListTableView);

  networkIndicatorView = TLNetworkIndicatorView::initWithText(tlkit::Localized("ConnectionIsNotReachable"));
  networkIndicatorView->SetBackgroundColor(plat::ui::Color::RGB255(251, 232, 232));
  // The height must agree with the 40 that HeightForHeader returns.
  networkIndicatorView->SetFrame(plat::ui::Rect(0, 0, view()->bounds().width(), 40));
  // A first guess from the network's reachability. updateNetworkIndicator later sets the flag from
  // the connection status.
  isDisplayNetworkIndicatorView = TLIMClient::sharedTLIMClient().getCurrentNetworkStatus() == TLNotReachable;
}

void TLConversationListViewController::ViewWillAppear(bool animated) {
  TLBaseViewController::ViewWillAppear(animated);
  isConverstaionListAppear = true;
  // No reload is asked for here, because the refresh on the next line reloads the table itself
  // when its rows arrive.
  updateNetworkIndicator(false);
  refreshConversationTableViewIfNeeded();
}

void TLConversationListViewController::ViewDidAppear(bool animated) {
  TLBaseViewController::ViewDidAppear(animated);
  updateConnectionStatusView();
}

void TLConversationListViewController::ViewWillDisappear(bool animated) {
  TLBaseViewController::ViewWillDisappear(animated);
  isConverstaionListAppear = false;
  // The headless table has no editing mode to leave: a row's swipe ends
  // with its own touch.
  hideEmptyConversationView();
}

// ---- loading ----

void TLConversationListViewController::refreshConversationTableViewIfNeeded() {
  // The full load started here covers a refresh that was still waiting, so the mark is cleared.
  needRefreshAfterAllMessageReceived = false;
  std::weak_ptr<TLConversationListViewController> weak = weakSelf();
  // The database is read off the main thread. The block holds the screen weakly, so a screen
  // closed before its turn is not loaded, and the reference taken while working is handed back on
  // the main queue.
  TLIM::sharedTLIM().conversationListRefreshQueue()->Async([weak] {
    auto screen = weak.lock();
    if (!screen) return;
    screen->getConversationListFromDataBase();
    tlkit_list::ReleaseOnMain(std::move(screen));
  });
}

// Reads the conversations and builds the rows on the calling queue, then hands them over on the
// main one. The new rows stay in a local vector until then, so the table never sees a half-built
// list.
void TLConversationListViewController::getConversationListFromDataBase() {
  auto& client = TLIMClient::sharedTLIMClient();
  const TLConnectionStatus status = client.getConnectionStatus();
  needRefreshAfterAllMessageReceived = false;
  const std::vector<int64_t> display = displayConversationTypeArray();
  // With no types to show, the current rows and the empty image stay as they are.
  if (display.empty()) return;

  std::vector<TLConversationModelPtr> rows;
  // When signed out, no conversations are read and the rows stay empty, so unless
  // willReloadTableData adds some, the list is cleared and the empty image appears.
  if (status != TLConnectionStatusSignedOut) {
    // A list the library cannot give counts as no conversations.
    if (auto list = client.getConversationList(TypesJson(display))) {
      for (const auto& c : *list) {
        if (c) rows.push_back(TLConversationModel::init(RowKindFor(*c), c, nullptr));
      }
    }
  }
  // The hook may change or replace the rows. It runs on the calling queue and before merging, so
  // it sees each conversation of a collection type separately.
  rows = willReloadTableData(std::move(rows));
  auto screen = self();
  // Replacing, merging and reloading happen in one main-queue block, so the table is not asked for
  // rows in between, when its data and its own count would differ.
  plat::dispatch::Main()->Async([screen, rows = std::move(rows)]() mutable {
    screen->conversationListDataSource = std::move(rows);
    screen->sortConversationListDataSource();
    if (screen->conversationListDataSource.empty()) screen->showEmptyConversationView();
    else screen->hideEmptyConversationView();
    if (screen->conversationListTableView) screen->conversationListTableView->ReloadData();
  });
  // The block has its own reference. This one is given back on the main queue too, so that the
  // screen is not destroyed on the refresh queue.
  tlkit_list::ReleaseOnMain(std::move(screen));
}

// Despite the name, this merges: the rows of each collection type become one, and the others keep
// their order. With type 1 collected, rows A (type 1, 2 unread), B (type 3), C (type 1, 3 unread)
// become A with 5 unread, then B.
void TLConversationListViewController::sortConversationListDataSource() {
  auto& rows = conversationListDataSource;
  for (int64_t type : collectionConversationTypeArray()) {
    int64_t sum = 0;
    bool top = false;
    TLConversationModelPtr kept;
    long keptIndex = -1;
    // Going from the end means an erase doesn't move the rows still to be checked. The last match
    // found is the first in the list, so it is the one kept, and its index is still valid since
    // only rows after it were removed before.
    for (long i = static_cast<long>(rows.size()) - 1; i >= 0; --i) {
      if (static_cast<int64_t>(rows[i]->conversationType) != type) continue;
      kept = rows[i];
      keptIndex = i;
      sum += kept->unreadMessageCount;
      // One pinned conversation is enough to pin the merged row.
      top = top || kept->isTop;
      rows.erase(rows.begin() + i);
    }
    if (!kept) continue;
    // This applies even when a single row matched: a collected type is shown as a collection row
    // however many conversations it has.
    kept->conversationModelType = TLConversationModelTypeCollection;
    kept->unreadMessageCount = sum;
    kept->isTop = top;
    rows.insert(rows.begin() + keptIndex, kept);
  }
}

// ---- table ----

long TLConversationListViewController::NumberOfRows(TableView&, long) {
  return static_cast<long>(conversationListDataSource.size());
}

plat::ui::TableViewCellPtr TLConversationListViewController::CellForRow(TableView& table, const IndexPath& path) {
  if (path.row < 0 || path.row >= static_cast<long>(conversationListDataSource.size())) return nullptr;
  TLConversationModelPtr model = conversationListDataSource[path.row];
  if (model->conversationModelType == TLConversationModelTypeCustomization) {
    // The subclass may return null here; the code then goes on to the ordinary cell below.
    if (auto custom = tlConversationListTableViewCellForRowAtIndexPath(table, path)) {
      willDisplayConversationTableCell(custom, path);
      custom->SetSelectionStyle(plat::ui::TableViewCellSelectionStyle::kDefault);
      return custom;
    }
    // Without a cell from the subclass the table would have nothing to show:
    // the ordinary row cell draws it instead.
    plat::foundation::Log("conversation list: no cell for the custom row of " + model->targetId +
                          ", drawn as an ordinary row");
  }
  auto cell = std::dynamic_pointer_cast<TLConversationCell>(table.DequeueReusableCell(kCellReuseIdentifier));
  // Covers both an empty reuse queue and a dequeued cell of another class, for which the cast
  // gives null.
  if (!cell) cell = TLConversationCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, kCellReuseIdentifier);
  cell->setDelegate(std::static_pointer_cast<TLConversationCellDelegate>(self()));
  cell->setIsShowNotificationNumber(true);
  bool ask = true;
  if (model->conversationType == TLConversationTypeAppPublicService ||
      model->conversationType == TLConversationTypePublicService) {
    auto profile = TLIMClient::sharedTLIMClient().getPublicServiceProfile(
        static_cast<TLConversationType>(model->conversationType), model->targetId);
    // A public service is asked about only when its profile is known and has an id and a type
    // other than 0.
    ask = profile && profile->publicServiceId && !profile->publicServiceId->empty() && profile->publicServiceType != 0;
  }
  // Asked before setDataModel, so an answer that comes during the call is already on the cell when
  // the model is drawn.
  if (ask) askNotificationStatus(cell, model);
  cell->setTopCellBackgroundColor(topCellBackgroundColor);
  cell->setCellBackgroundColor(cellBackgroundColor);
  cell->setDataModel(model);
  cell->SetSelectionStyle(plat::ui::TableViewCellSelectionStyle::kDefault);
  willDisplayConversationTableCell(cell, path);
  return cell;
}

void TLConversationListViewController::askNotificationStatus(const TLConversationCellPtr& cell,
                                                             const TLConversationModelPtr& model) {
  // An answer from the store comes before the query returns and is in place
  // for the draw; a later one (a client thread, after asking the service) is
  // applied on the main queue only while the cell still shows that
  // conversation, and the row is drawn again.
  struct Asked {
    // Both fields are needed to recognise an immediate answer. The thread alone would also match a
    // later answer on the same thread, and the flag alone would match another thread answering
    // during the call.
    std::atomic<bool> inCall{true};
    std::thread::id caller = std::this_thread::get_id();
  };
  auto asked = std::make_shared<Asked>();
  std::weak_ptr<TLConversationCell> weakCell = cell;
  // Copies of the type and id identify the conversation later. Comparing model pointers would
  // fail, because each full load creates new models.
  const uint32_t type = model->conversationType;
  const std::string target = model->targetId;
  auto apply = [](TLConversationCell& c, int32_t status) {
    // Only 1 and 0 change the cell; another status leaves its setting as it was.
    if (status == 1) c.setEnableNotification(true);
    else if (status == 0) c.setEnableNotification(false);
  };
  TLIMClient::sharedTLIMClient().getConversationNotificationStatus(
      static_cast<TLConversationType>(type), target,
      [asked, weakCell, type, target, apply](int32_t status) {
        if (asked->inCall && std::this_thread::get_id() == asked->caller) {
          if (auto c = weakCell.lock()) apply(*c, status);
          return;
        }
        plat::dispatch::Main()->Async([weakCell, type, target, status, apply] {
          auto c = weakCell.lock();
          if (!c) return;
          const auto& shown = c->model();
          // The cell may have been reused for another row meanwhile, and the answer must not land
          // on that conversation.
          if (!shown || shown->conversationType != type || shown->targetId != target) return;
          apply(*c, status);
          // Setting the same model again is what redraws the cell with the new setting.
          c->setDataModel(shown);
        });
      },
      [](int32_t) {});
  // From here on an answer, even on this thread, takes the main-queue path.
  asked->inCall = false;
}

// A custom row's height comes from the subclass. An ordinary row is the portrait height plus 21,
// so a portrait 46 high gives 67.
std::optional<double> TLConversationListViewController::HeightForRow(TableView& table, const IndexPath& path) {
  if (path.row < 0 || path.row >= static_cast<long>(conversationListDataSource.size())) return std::nullopt;
  if (conversationListDataSource[path.row]->conversationModelType == TLConversationModelTypeCustomization)
    return tlConversationListTableViewHeightForRowAtIndexPath(table, path);
  return TLIM::sharedTLIM().globalConversationPortraitSize().height + 21;
}

void TLConversationListViewController::DidSelectRow(TableView&, const IndexPath& path) {
  if (conversationListDataSource.empty() || path.row < 0 ||
      path.row >= static_cast<long>(conversationListDataSource.size()))
    return;
  TLConversationModelPtr model = conversationListDataSource[path.row];
  if (model->conversationModelType == TLConversationModelTypePublicService) {
    plat::foundation::Log(
        "conversation list: a public-service row was tapped; opening it is left to the application's list subclass");
  }
  // Reached for public-service rows as well: the log above does not end the handling of the tap.
  onSelectedTableRow(model->conversationModelType, model, path);
}

// Deletes by the kind of row, then tells the subclass and refreshes the unread count. Edit styles
// other than delete and rows out of range are ignored.
void TLConversationListViewController::CommitEditingStyle(TableView& table,
                                                          plat::ui::TableViewCellEditingStyle style,
                                                          const IndexPath& path) {
  if (style != plat::ui::TableViewCellEditingStyle::kDelete) return;
  if (path.row < 0 || path.row >= static_cast<long>(conversationListDataSource.size())) return;
  // Holding the model keeps it alive after its row is erased, since didDeleteConversationCell
  // still needs it.
  TLConversationModelPtr model = conversationListDataSource[path.row];
  auto& client = TLIMClient::sharedTLIMClient();
  switch (model->conversationModelType) {
    case TLConversationModelTypeCollection:
      // A collection row stands for several conversations, so they are cleared by type rather than
      // by the one target id that the kept model has.
      client.clearConversations(nlohmann::json::array({static_cast<int64_t>(model->conversationType)}));
      conversationListDataSource.erase(conversationListDataSource.begin() + path.row);
      table.DeleteRows({path}, TableViewRowAnimation::kFade);
      break;
    case TLConversationModelTypeCustomization:
      // The subclass does the whole deletion here, including the data source and the table; this
      // method erases nothing for a custom row.
      tlConversationListTableView(table, plat::ui::TableViewCellEditingStyle::kDelete, path);
      break;
    default:
      client.removeConversation(static_cast<TLConversationType>(model->conversationType), model->targetId);
      // Erased before DeleteRows, so that the count from NumberOfRows already matches when the
      // table removes the row.
      conversationListDataSource.erase(conversationListDataSource.begin() + path.row);
      table.DeleteRows({path}, TableViewRowAnimation::kFade);
      break;
  }
  didDeleteConversationCell(model);
  if (conversationListDataSource.empty()) {
    // An emptied collection screen closes and goes back; the main list stays and shows the empty
    // image.
    if (isEnteredToCollectionViewController) {
      if (auto* nav = navigationController()) nav->PopViewController(true);
    } else {
      showEmptyConversationView();
    }
  }
  notifyUpdateUnreadMessageCount();
}

// ---- empty state ----

plat::ui::ViewPtr TLConversationListViewController::emptyConversationView() {
  // Created on first use and added to the screen's view then, so asking for it has a visible
  // effect.
  if (!emptyConversationView_) {
    auto image = TLKitUtility::imageNamed("no_message_img", kTLKitBundleName);
    auto imageView = plat::ui::ImageView::Create(image);
    const plat::ui::Size s = image ? image->size() : plat::ui::Size{0, 0};
    const plat::ui::Rect b = view()->bounds();
    // Centred in the view: with bounds 320 wide and an image 100 wide, x is 160 - 50 = 110. A
    // missing image gives a zero-sized view in the middle.
    imageView->SetFrame(plat::ui::Rect(b.MidX() - s.width / 2, b.MidY() - s.height / 2, s.width, s.height));
    emptyConversationView_ = imageView;
    view()->AddSubview(emptyConversationView_);
  }
  return emptyConversationView_;
}

// The old view is taken off before it is replaced. Passing null removes it, and the default image
// is then built the next time the getter is called.
void TLConversationListViewController::setEmptyConversationView(plat::ui::ViewPtr v) {
  if (emptyConversationView_) emptyConversationView_->RemoveFromSuperview();
  emptyConversationView_ = std::move(v);
  if (emptyConversationView_) view()->AddSubview(emptyConversationView_);
}

void TLConversationListViewController::showEmptyConversationView() {
  std::weak_ptr<TLConversationListViewController> weak = weakSelf();
  plat::dispatch::Main()->Async([weak] {
    // Uses the getter, so the view is created if there is none yet.
    if (auto screen = weak.lock()) screen->emptyConversationView()->SetHidden(false);
  });
}

void TLConversationListViewController::hideEmptyConversationView() {
  std::weak_ptr<TLConversationListViewController> weak = weakSelf();
  plat::dispatch::Main()->Async([weak] {
    auto screen = weak.lock();
    // Reads the field and not the getter, which would build a view only to hide it.
    if (screen && screen->emptyConversationView_) screen->emptyConversationView_->SetHidden(true);
  });
}

// ---- facade settings ----

void TLConversationListViewController::setConversationAvatarStyle(int64_t style) {
  // The style is kept in the shared facade and not in this screen, so setting it here is not
  // limited to this list.
  TLIM::sharedTLIM().setGlobalConversationAvatarStyle(style);
}

// Also a shared setting. HeightForRow takes the portrait height from the facade, so row heights
// follow it the next time the table asks for them; nothing is reloaded here.
void TLConversationListViewController::setConversationPortraitSize(plat::ui::Size size) {
  TLIM::sharedTLIM().setGlobalConversationPortraitSize(size);
}
