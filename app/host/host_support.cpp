/*
 * Gives the script a HostControl module whose methods act on the chat shown on the key window as a
 * user would, and provides the printing, snapshots, URL table, tracing and run ending that the
 * host code shares. Script calls arrive on the main queue; the longer actions continue in delayed
 * blocks there, holding screens weakly and looking them up again at each step. Results are
 * reported as printed lines and PNG files. ChatWatch is the state shared between sends, and
 * exit_status records how the run ended.
 */
#include "app/host/host_support.h"

#include "app/host/host_orgmap.h"
#include "app/host/host_service.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/cells/image_message_cell.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/screens/image_preview_controller.h"
#include "messaging/ui/photos/photo_picker_cell.h"
#include "messaging/ui/photos/photos_picker_controller.h"
#include "messaging/ui/screens/location/location_picker_view_controller.h"
#include "messaging/ui/screens/photos/album_list_view_controller.h"
#include "platform/location/location.h"
#include "platform/photos/photos.h"
#include "messaging/ui/screens/setting_view_controller.h"
#include "messaging/client/im/im_client.h"
#include "platform/app/app.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/kits/kits.h"
#include "platform/script/script.h"
#include "platform/settings/settings.h"
#include "platform/graphics/image.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace hejudao_host {

// -1 means the run is still going. EndRun replaces it once and later calls leave it alone.
std::atomic<int> exit_status{-1};

namespace {
// Keeps lines whole when several threads print.
std::mutex print_mu;
std::string snapshot_dir = ".";  // main thread only

// A plain file name ending in ".png": no folders, nothing hidden.
bool SnapshotNameOk(const std::string& name) {
  // The length test comes first, so size() - 4 cannot wrap around and a bare ".png" is refused.
  return name.size() > 4 && name.find('/') == std::string::npos && name[0] != '.' &&
         name.compare(name.size() - 4, 4, ".png") == 0;
}

std::string SchemeOf(const std::string& url) {
  auto colon = url.find(':');
  return colon == std::string::npos ? "" : url.substr(0, colon);
}

// One line for a request given to a kit. The WeChat and QQ parts are added only if the request
// carries that message, so the kit's name, the operation and the outcome are printed in any case.
std::string Describe(const plat::kits::SentRequest& r) {
  std::string out = std::string("kit ") + plat::kits::KitName(r.kit) + " " + r.operation;
  if (r.wx && r.wx->message) {
    const auto& m = *r.wx->message;
    out += " scene " + std::to_string(r.wx->scene) + " title \"" + m.title + "\" url " +
           (m.mediaObject ? m.mediaObject->webpageUrl : std::string("(none)"));
    if (m.thumbImage) {
      out += " thumbnail " + std::to_string(m.thumbImage->bitmap().width) + "x" +
             std::to_string(m.thumbImage->bitmap().height);
    } else {
      out += " no thumbnail";
    }
  }
  if (r.qq && r.qq->message) {
    out += " title \"" + r.qq->message->title + "\" url " + r.qq->message->url + " preview " +
           r.qq->message->previewImageURL;
  }
  return out + (r.accepted ? " accepted" : " refused");
}

// The chat screen presented on the key window (inside its navigation
// controller), or none.
std::shared_ptr<TLConversationViewController> PresentedChat() {
  auto window = plat::ui::Application::Shared().keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  auto shown = root ? root->presentedViewController() : nullptr;
  // The chat normally sits inside a navigation controller, so that is unwrapped first; a chat
  // presented directly is found as well.
  if (auto nav = std::dynamic_pointer_cast<plat::ui::NavigationController>(shown)) shown = nav->topViewController();
  // The cast yields null when another screen, such as settings, is on top, which callers report as
  // no chat shown.
  return std::dynamic_pointer_cast<TLConversationViewController>(shown);
}

// "chat items N" and the items' sizes in points, in list order.
void ChatReport() {
  auto chat = PresentedChat();
  if (!chat || !chat->conversationMessageCollectionView) {
    Print("chat: no chat screen shown");
    return;
  }
  std::string sizes;
  const size_t n = chat->conversationDataRepository.size();
  for (size_t i = 0; i < n; ++i) {
    // Asks the chat for the size the list would use, so items scrolled out of view are measured
    // too. An item without a size prints as 0x0.
    auto size = chat->SizeForItem(*chat->conversationMessageCollectionView,
                                  plat::ui::IndexPath::ForItem(static_cast<long>(i), 0));
    char item[48];
    std::snprintf(item, sizeof item, "%s%gx%g", i ? " " : "", size ? size->width : 0.0, size ? size->height : 0.0);
    sizes += item;
  }
  Print("chat items " + std::to_string(n) + " of " + chat->targetId.value_or(""));
  Print("chat item sizes " + sizes);
}

// What the shown chat does once the host sends from it: each message's
// status as it changes (10 sending, 30 sent, 20 failed, 50 read) and the
// texts that arrive. Main thread only after the first send.
struct ChatWatch {
  bool on = false;
  // The pairs of message id and status already printed. The same status can be announced more than
  // once for a message, and insert fails on the repeat, so each pair gives one line.
  std::set<std::pair<int64_t, int>> printed;
  void Status(int64_t id, int status) {
    if (on && printed.insert({id, status}).second)
      Print("chat status " + std::to_string(id) + " " + std::to_string(status));
  }
};
// Made on first use and not destroyed, so an observer that fires late in the run still finds it.
ChatWatch& Watch() {
  static auto* watch = new ChatWatch();
  return *watch;
}

void StartChatWatch() {
  // The observers are added once per run; adding them at every send would print each reply several
  // times.
  if (Watch().on) return;
  Watch().on = true;
  auto& center = plat::foundation::NotificationCenter::Default();
  // Both kinds may come on other threads: the lines are printed on main.
  center.AddObserver(TLKitSendingMessageNotification, nullptr, [](const plat::foundation::Notification& n) {
    const TLKitSendingInfo* info = TLKitNotificationSending(n);
    if (!info || !info->message) return;
    // Only the id is carried to the main queue, so the block does not depend on the notification's
    // data after the observer returns.
    const int64_t id = info->message->messageId;
    plat::dispatch::Main()->Async([id] { Watch().Status(id, 10); });
  });
  center.AddObserver(KNotificationMessageBaseCellUpdateSendingStatus, nullptr,
                     [](const plat::foundation::Notification& n) {
                       // The sender is taken to be the cell model without a check, so this
                       // notification has to be posted with one.
                       const auto* m = static_cast<const TLMessageCellNotificationModel*>(n.sender);
                       int status = 0;
                       if (m->actionName == CONVERSATION_CELL_STATUS_SEND_SUCCESS) status = 30;
                       else if (m->actionName == CONVERSATION_CELL_STATUS_SEND_FAILED) status = 20;
                       else if (m->actionName == CONVERSATION_CELL_STATUS_SEND_HASREAD) status = 50;
                       // Other actions, such as progress, leave 0 and print nothing.
                       if (!status) return;
                       const int64_t id = m->messageId;
                       plat::dispatch::Main()->Async([id, status] { Watch().Status(id, status); });
                     });
  center.AddObserver(TLKitDispatchMessageNotification, nullptr, [](const plat::foundation::Notification& n) {
    const TLMessage* m = TLKitNotificationMessage(n);
    // Messages of other kinds fail the cast and are skipped.
    auto text = m ? std::dynamic_pointer_cast<TLTextMessage>(m->content) : nullptr;
    if (!text) return;
    const std::string line = "chat reply from " + m->senderUserId.value_or("") + ": " + text->content.value_or("");
    plat::dispatch::Main()->Async([line] { Print(line); });
  });
}

// Runs `then` on the main queue once `ready` holds, asking every 50 ms, or
// once limit_ms have passed (then reports what is missing itself): a loaded
// machine takes longer than any fixed wait for a push or an answer.
void WhenReady(std::function<bool()> ready, std::function<void()> then, int64_t limit_ms) {
  // The condition is tested at once, so then may run before WhenReady returns. It also runs when
  // the limit is used up, so it must test again for what it needs. Each round takes 50 off the
  // limit: 2500 allows 50 waits.
  if (ready() || limit_ms <= 0) {
    then();
    return;
  }
  plat::dispatch::After(50, plat::dispatch::Main(),
                        [ready = std::move(ready), then = std::move(then), limit_ms]() mutable {
                          WhenReady(std::move(ready), std::move(then), limit_ms - 50);
                        });
}

// The shown chat, scrolled to its end, with its statuses watched from now.
std::shared_ptr<TLConversationViewController> ChatToSendFrom() {
  auto chat = PresentedChat();
  if (!chat) {
    Print("chat: no chat screen shown");
    return nullptr;
  }
  // Started before anything is sent, so that the first status of the new message is caught.
  StartChatWatch();
  chat->scrollToBottomAnimated(false);
  return chat;
}

// Types a text into the shown chat and presses Return.
void ChatSend(const std::string& text) {
  auto chat = ChatToSendFrom();
  if (!chat) return;
  // Puts the input bar into its plain state first, in case a panel such as the plugin board is
  // open.
  chat->setChatSessionInputBarStatus(TLBottomBarDefaultStatus, false);
  auto bar = chat->chatSessionInputBarControl();
  // The keyboard types into the first responder, so the text view has to take focus before Type.
  bar->inputTextView->BecomeFirstResponder();
  auto& keyboard = plat::ui::Keyboard::Shared();
  // Return is pressed only if the text was accepted, so a refused text does not send a partial
  // message.
  const bool typed = keyboard.Type(text) && keyboard.TapReturn();
  Print(std::string("chat typed \"") + text + "\"" + (typed ? "" : " (refused)"));
  bar->inputTextView->ResignFirstResponder();
}

// The camera item of the shown chat's plugin board; the camera answers
// with a 1920 x 1080 photo once the picker shows.
void ChatSendCameraPhoto() {
  auto chat = ChatToSendFrom();
  if (!chat) return;
  chat->pluginBoardView(*chat->pluginBoardView(), 1002);
  // The picker is held weakly: if it is gone when the delay ends, that is printed and no photo is
  // produced.
  std::weak_ptr<plat::ui::ImagePickerController> picker = chat->curPicker;
  plat::dispatch::After(500, plat::dispatch::Main(), [picker] {
    auto shown = picker.lock();
    if (!shown) {
      Print("chat: no camera shown");
      return;
    }
    plat::graphics::Image photo;
    photo.width = 1920;
    photo.height = 1080;
    // Four bytes per pixel, 1920 * 1080 * 4 = 8294400 in all, with the product widened before it
    // is formed.
    photo.rgba.resize(static_cast<size_t>(photo.width) * photo.height * 4);
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < photo.width; ++x) {
        uint8_t* p = &photo.rgba[(static_cast<size_t>(y) * photo.width + x) * 4];
        // A gradient that stays within a byte: red runs from 40 at the left to 40 + 1919 * 180 /
        // 1920 = 219 at the right, and green from 120 at the top to 219 at the bottom.
        p[0] = static_cast<uint8_t>(40 + x * 180 / photo.width);
        p[1] = static_cast<uint8_t>(120 + y * 100 / photo.height);
        p[2] = 200;
        p[3] = 255;
      }
    Print("chat camera photo 1920x1080");
    shown->AnswerImage(plat::ui::Image::FromBitmap(std::move(photo), 1));
    // The chat is looked up again, since half a second has passed and it may have been closed.
    if (auto chat = PresentedChat()) chat->scrollToBottomAnimated(false);
  });
}

// Taps the newest image in the shown chat; once the viewer shows it, writes
// "viewer.png", saves the image to the album and prints the outcome.
void ChatViewSentPhoto() {
  auto chat = ChatToSendFrom();
  auto window = plat::ui::Application::Shared().keyWindow();
  if (!chat || !window) return;
  // The scroll above changes which cells are visible; layout brings them and their frames up to
  // date before they are searched and tapped.
  window->LayoutIfNeeded();
  std::shared_ptr<TLImageMessageCell> newest;
  // Below item 0, so the first image found is accepted.
  long newestItem = -1;
  for (const auto& c : chat->conversationMessageCollectionView->VisibleCells()) {
    auto cell = std::dynamic_pointer_cast<TLImageMessageCell>(c);
    auto at = cell ? chat->conversationMessageCollectionView->IndexPathForCell(cell.get()) : std::nullopt;
    // The order of VisibleCells is not relied on: the highest item index wins, which is the newest
    // message.
    if (at && at->item() > newestItem) {
      newest = cell;
      newestItem = at->item();
    }
  }
  if (!newest) {
    Print("chat: no image to view");
    return;
  }
  // The tap goes to the middle of the picture in window coordinates, not to the middle of the
  // cell, part of which may lie outside the picture.
  const auto r = newest->pictureView()->ConvertRectToView(newest->pictureView()->bounds(), nullptr);
  plat::ui::InjectTap(*window, plat::ui::Point{r.MidX(), r.MidY()});
  std::weak_ptr<TLConversationViewController> weakChat = chat;
  plat::dispatch::After(1500, plat::dispatch::Main(), [weakChat] {
    auto chat = weakChat.lock();
    // The viewer is expected as the top screen of a navigation controller that the chat presented.
    auto nav = chat ? std::dynamic_pointer_cast<plat::ui::NavigationController>(chat->presentedViewController())
                    : nullptr;
    auto viewer = nav ? std::dynamic_pointer_cast<TLImagePreviewController>(nav->topViewController()) : nullptr;
    if (!viewer) {
      Print("chat: no image viewer shown");
      return;
    }
    if (auto image = viewer->imageView() ? viewer->imageView()->image() : nullptr) {
      Print("chat image viewer shows " + std::to_string(static_cast<int>(image->size().width)) + "x" +
            std::to_string(static_cast<int>(image->size().height)));
    } else {
      // Tells a failed load, with the viewer's own text, from one that is still running.
      Print("chat image viewer shows no image: " +
            (viewer->failureLabel() ? viewer->failureLabel()->text() : std::string("still loading")));
    }
    // Taken before the save, whose alert would cover the image.
    Snapshot("viewer.png");
    viewer->rightBarButtonItemPressed();
    plat::dispatch::After(500, plat::dispatch::Main(), [weakChat] {
      auto alerts = plat::ui::AlertView::VisibleAlerts();
      // The result of saving is read from the newest alert on screen.
      Print("chat image save: " + (alerts.empty() ? std::string("no answer") : alerts.back()->message()));
      // Alerts are cleared before the viewer is dismissed, so that none stays over the chat and
      // blocks later steps.
      for (auto& a : alerts) a->DismissWithClickedButtonIndex(0, false);
      if (auto chat = weakChat.lock()) chat->DismissViewController(false);
    });
  });
}

// The chat's location item: the picker follows the run's fix (settings
// host.location_latitude and host.location_longitude), whose places the
// geocoder names from host.location_places (a JSON array of texts); once the
// picker lists them "location_picker.png" is written and the first place is
// sent.
void ChatSendPickedPlace() {
  auto chat = ChatToSendFrom();
  if (!chat) return;
  plat::location::Location fix;
  fix.latitude = plat::settings::GetDouble("host.location_latitude", 39.9075);
  fix.longitude = plat::settings::GetDouble("host.location_longitude", 116.397128);
  std::vector<plat::location::Placemark> places;
  const auto names = plat::settings::GetJson("host.location_places");
  if (names.is_array()) {
    // Entries that are not texts are skipped, and each place gets the same position as the fix.
    for (const auto& n : names)
      if (n.is_string()) places.push_back({n.get<std::string>(), fix});
  }
  // The table has to be in place before the picker asks for names, so it is set before the picker
  // is opened.
  plat::location::SetGeocodeTable({{fix.latitude, fix.longitude, 100, places, {}}});
  chat->pluginBoardView(*chat->pluginBoardView(), 1003);
  auto* nav = chat->navigationController();
  auto picker = nav ? std::dynamic_pointer_cast<TLLocationPickerViewController>(nav->topViewController()) : nullptr;
  if (!picker) {
    Print("chat: no location picker shown");
    return;
  }
  // Delivered after the picker is shown, so that the picker is there to receive it.
  plat::location::DeliverLocation(fix);
  std::weak_ptr<TLLocationPickerViewController> weak = picker;
  // The places are named on a later turn.
  const auto named = [weak, want = places.size()] {
    auto picker = weak.lock();
    // A closed picker counts as ready, which ends the wait early. With no places configured the
    // list only has to exist.
    return !picker || (picker->pois && picker->pois->size() >= want);
  };
  WhenReady(named, [weak] {
    auto picker = weak.lock();
    if (!picker) return;
    // Also reached when the limit ran out, so the count printed may be lower than the number
    // configured.
    Print("chat location picker places " + std::to_string(picker->pois ? picker->pois->size() : 0));
    Snapshot("location_picker.png");
    Print("chat picked place " + picker->currentLocationName());
    picker->rightBarButtonItemPressed();
  }, 2500);
}

// The chat's album item: the user allows the photo library; once the albums
// are listed "album_list.png" is written, the first album opened and, once
// its photos show, the first two sent.
void ChatSendAlbumPhotos() {
  auto chat = ChatToSendFrom();
  if (!chat) return;
  // Only an open question is answered; a status set earlier, including a refusal, is left as it
  // is.
  if (plat::photos::GetAuthorizationStatus() == plat::photos::kNotDetermined) {
    Print("chat photo library access allowed");
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
  }
  // The permission is settled first, so the album item finds the library already allowed.
  chat->pluginBoardView(*chat->pluginBoardView(), 1001);
  std::weak_ptr<TLConversationViewController> weakChat = chat;
  // Finds the album screens afresh on each call: the controller presented over the chat's
  // navigation controller, and the album list as its first screen. Either part is null while it is
  // not shown, so the same lookup serves the wait and the step after it.
  const auto albumList = [weakChat]() -> std::pair<std::shared_ptr<plat::ui::NavigationController>,
                                                   std::shared_ptr<TLAlumListTableViewController>> {
    auto chat = weakChat.lock();
    auto* nav = chat ? chat->navigationController() : nullptr;
    auto albums = nav ? std::dynamic_pointer_cast<plat::ui::NavigationController>(nav->presentedViewController())
                      : nullptr;
    auto list = albums && !albums->viewControllers().empty()
                    ? std::dynamic_pointer_cast<TLAlumListTableViewController>(albums->viewControllers().front())
                    : nullptr;
    return {albums, list};
  };
  // The albums are listed on a later turn.
  const auto listed = [albumList] {
    auto list = albumList().second;
    return list && !list->libraryList.empty();
  };
  WhenReady(listed, [albumList] {
    auto [albums, list] = albumList();
    // The wait may have ended by its limit, so the list is tested again before its first entry is
    // read.
    if (!list || list->libraryList.empty()) {
      Print("chat: no albums shown");
      return;
    }
    Print("chat albums " + std::to_string(list->libraryList.size()) + ", first " + list->libraryList[0]->albumName);
    Snapshot("album_list.png");
    list->DidSelectRow(*list->tableView(), {0, 0});
    // Only the navigation controller is remembered, since the photos screen is pushed onto it
    // later.
    std::weak_ptr<plat::ui::NavigationController> weakAlbums = albums;
    const auto photosPicker = [weakAlbums] {
      auto albums = weakAlbums.lock();
      return albums ? std::dynamic_pointer_cast<TLPhotosPickerController>(albums->topViewController()) : nullptr;
    };
    // The album's photos are pushed once read.
    WhenReady([photosPicker] { return photosPicker() != nullptr; }, [photosPicker] {
      auto picker = photosPicker();
      if (!picker) {
        Print("chat: no photos picker shown");
        return;
      }
      auto window = plat::ui::Application::Shared().keyWindow();
      if (window) window->LayoutIfNeeded();
      // A finger on each of the first row's marks.
      for (long i = 0; window && i < static_cast<long>(picker->assetArray.size()) && picker->selectedAssets->size() < 2;
           ++i) {
        // An item without a cell on screen has no mark to tap and is skipped. The loop reads the
        // selection again after each tap and stops at two photos.
        auto cell = std::dynamic_pointer_cast<TLPhotoPickerCollectCell>(picker->collectionView->CellForItem({0, i}));
        if (!cell) continue;
        const auto r = cell->selectbutton->ConvertRectToView(cell->selectbutton->bounds(), nullptr);
        plat::ui::InjectTap(*window, plat::ui::Point{r.MidX(), r.MidY()});
      }
      // Shows how many taps took effect; an album with a single photo gives 1, and sending goes
      // ahead with that.
      Print("chat album photos chosen " + std::to_string(picker->selectedAssets->size()));
      picker->btnSend->SendActionsForControlEvents(plat::ui::kTouchUpInside);
    }, 2500);
  }, 2000);
}

// Opens the shown chat's settings, turns its notification switch over (the
// peer sees the request), writes "conversation_settings.png" once the answer
// has come and goes back to the chat.
void ChatOpenSettings() {
  auto chat = PresentedChat();
  auto* nav = chat ? chat->navigationController() : nullptr;
  if (!nav) {
    Print("chat: no chat screen shown");
    return;
  }
  chat->rightBarButtonItemClicked();
  // Read straight after the press, so the settings must be pushed within that call.
  auto settings = std::dynamic_pointer_cast<TLSettingViewController>(nav->topViewController());
  if (!settings) {
    Print("chat: no settings shown");
    return;
  }
  std::weak_ptr<TLSettingViewController> weak = settings;
  plat::dispatch::After(500, plat::dispatch::Main(), [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->defaultCells();  // the rows, also before the table has drawn them
    auto& swich = *s->cell_newMessageNotify->swich;
    // The new state is set first and the event sent after it, so the screen's handler reads the
    // switch already turned over.
    swich.SetOn(!swich.on());
    swich.SendActionsForControlEvents(plat::ui::kValueChanged);
    Print(std::string("settings notifications turned ") + (swich.on() ? "on" : "off"));
    plat::dispatch::After(1500, plat::dispatch::Main(), [weak] {
      auto s = weak.lock();
      if (!s) return;
      // These are the values the screen holds after the wait, which may differ from the switch
      // position printed above if the request failed.
      Print(std::string("settings notifications now ") + (s->switch_newMessageNotify() ? "on" : "off") +
            ", pinned " + (s->switch_isTop() ? "yes" : "no"));
      Snapshot("conversation_settings.png");
      s->backBarButtonItemClicked();
    });
  });
}

// Pushes the profile of the first followed public-service account over the
// shown chat, writes "public_service_profile.png" and goes back.
void OpenFollowedProfile() {
  auto chat = PresentedChat();
  auto* nav = chat ? chat->navigationController() : nullptr;
  // Null as well as an empty list is reported below as no followed account.
  const auto accounts = TLIMClient::sharedTLIMClient().getPublicServiceList();
  if (!nav) {
    Print("profile: no chat shown");
    return;
  }
  if (!accounts || accounts->empty()) {
    Print("profile: no followed account");
    return;
  }
  auto profile = TLPublicServiceProfileViewController::init();
  profile->setServiceProfile(accounts->front());
  nav->PushViewController(profile, false);
  Print("profile of " + accounts->front()->name.value_or("") + (accounts->front()->isFollowed() ? ", followed" : ""));
  std::weak_ptr<TLPublicServiceProfileViewController> weak = profile;
  plat::dispatch::After(1000, plat::dispatch::Main(), [weak] {
    auto p = weak.lock();
    if (!p) return;
    // The second's delay gives the profile time to load and draw before it is written.
    Snapshot("public_service_profile.png");
    if (auto* nav = p->navigationController()) nav->PopViewController(false);
  });
}

// The script's handle on the run. Its methods forward to the functions above and to the map and
// service drivers, and those that take a callback answer through it when the action has finished.
class HostControl : public plat::script::NativeModule {
 public:
  bool requiresMainQueue() const override { return true; }
  // Where the run's HTTP peer serves its files (setting host.peer_url) and
  // the run's login token (host.token), the user whose chat the run shows
  // (host.chat_target), the customer-service desk it talks to
  // (host.service_target).
  nlohmann::json constantsToExport() override {
    return {{"peerURL", plat::settings::GetString("host.peer_url", "")},
            {"token", plat::settings::GetString("host.token", "")},
            {"chatTarget", plat::settings::GetString("host.chat_target", "")},
            {"serviceTarget", plat::settings::GetString("host.service_target", "")},
            {"qrCamera", !plat::settings::GetString("host.qr_frame", "").empty()}};
  }
  std::vector<plat::script::Method> methods() override {
    using plat::script::ArgKind;
    return {{"connectionStatus", {ArgKind::kCallback},
             [](const plat::script::Args& a) {
               a.callback(0)->Invoke({static_cast<int>(TLIM::sharedTLIM().getConnectionStatus())});
             }},
            {"finish", {ArgKind::kInt32}, [](const plat::script::Args& a) {
               // The script's own way to end the run; the number becomes the exit status unless
               // the run has already ended.
               EndRun(a[0].get<int>(), "the bundle finished");
             }},
            {"snapshot", {ArgKind::kText}, [](const plat::script::Args& a) { Snapshot(a[0].get<std::string>()); }},
            {"chatReport", {}, [](const plat::script::Args&) { ChatReport(); }},
            {"orgMapCity", {ArgKind::kCallback},
             [](const plat::script::Args& a) { a.callback(0)->Invoke(nlohmann::json::array({OrgMapCity()})); }},
            {"orgMapShown", {ArgKind::kInt64, ArgKind::kCallback},
             [](const plat::script::Args& a) {
               // Kept in a variable of its own because the map is answered up to a minute later,
               // when the arguments of this call are gone.
               auto done = a.callback(1);
               OrgMapShown(a[0].get<int64_t>(), [done] { done->Invoke(nlohmann::json::array()); });
             }},
            {"chatSend", {ArgKind::kText}, [](const plat::script::Args& a) { ChatSend(a[0].get<std::string>()); }},
            {"chatSendCameraPhoto", {}, [](const plat::script::Args&) { ChatSendCameraPhoto(); }},
            {"chatViewSentPhoto", {}, [](const plat::script::Args&) { ChatViewSentPhoto(); }},
            {"serviceChat", {ArgKind::kText, ArgKind::kInt32, ArgKind::kCallback},
             [](const plat::script::Args& a) {
               auto done = a.callback(2);
               ServiceChat(a[0].get<std::string>(), a[1].get<int>(), [done] { done->Invoke(nlohmann::json::array()); });
             }},
            {"serviceSearch", {ArgKind::kText, ArgKind::kCallback},
             [](const plat::script::Args& a) {
               auto done = a.callback(1);
               ServiceSearch(a[0].get<std::string>(), [done] { done->Invoke(nlohmann::json::array()); });
             }},
            {"conversationList", {}, [](const plat::script::Args&) { ShowConversationList(); }},
            {"chatSendPickedPlace", {}, [](const plat::script::Args&) { ChatSendPickedPlace(); }},
            {"chatSendAlbumPhotos", {}, [](const plat::script::Args&) { ChatSendAlbumPhotos(); }},
            {"chatOpenSettings", {}, [](const plat::script::Args&) { ChatOpenSettings(); }},
            {"openFollowedProfile", {}, [](const plat::script::Args&) { OpenFollowedProfile(); }},
            // One older page of the shown chat, as a pull on its list does.
            {"chatPageBack", {}, [](const plat::script::Args&) {
               if (auto chat = PresentedChat(); chat && !chat->isLoading) {
                 // Set before the load starts, so a second call while the page is on its way does
                 // nothing.
                 chat->isLoading = true;
                 chat->loadMoreHistoryMessage();
               }
             }}};
  }
};
}  // namespace


void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(print_mu);
  std::fprintf(stdout, "%s\n", line.c_str());
  // Flushed line by line, so that a reader of the output sees each line at once and none is lost
  // if the process stops abruptly.
  std::fflush(stdout);
}

std::set<std::string> UrlSchemes() {
  std::set<std::string> out;
  auto value = plat::settings::GetJson("app.url_schemes");
  // The default applies only when the setting is not an array. An empty array is respected and
  // means that no scheme can be opened.
  if (!value.is_array()) value = {"http", "https", "weixin", "mqqapi"};
  for (const auto& s : value) {
    if (s.is_string()) out.insert(s.get<std::string>());
  }
  return out;
}

void InstallUrlTableAndKits() {
  const auto schemes = UrlSchemes();
  // The kits and the URL handler use the same set, so an application counts as installed exactly
  // when its scheme can be opened.
  plat::kits::SetInstalled(plat::kits::Kit::kWeChat, schemes.count("weixin") != 0);
  plat::kits::SetInstalled(plat::kits::Kit::kQQ, schemes.count("mqqapi") != 0);
  plat::app::UrlHandler handler;
  handler.can_open = [schemes](const std::string& url) { return schemes.count(SchemeOf(url)) != 0; };
  // Nothing is launched: the attempt is printed and the answer depends on the scheme alone, so a
  // caller that tries several links moves on after a NO.
  handler.open = [schemes](const std::string& url) {
    const bool taken = schemes.count(SchemeOf(url)) != 0;
    Print("open URL " + url + (taken ? " -> YES" : " -> NO"));
    return taken;
  };
  plat::app::SetUrlHandler(handler);
}

void InstallTrace() {
  // The login token is a credential: its call is shown without arguments.
  plat::script::SetTrace([](const std::string& line) {
    static const std::string connect = "call IMManager.connect ";
    // Only the start of the line is compared, and a shorter line simply does not match. The
    // arguments are replaced as a whole, so the token does not reach the output.
    Print(line.compare(0, connect.size(), connect) == 0 ? connect + "[...]" : line);
  });
  plat::kits::SetSinkObserver([](const plat::kits::SentRequest& r) { Print(Describe(r)); });
  plat::foundation::NotificationCenter::Default().AddObserver(
      TLKitDispatchConnectionStatusChangedNotification, nullptr, [](const plat::foundation::Notification& n) {
        // Printed on whatever thread posts the notification, which Print's lock permits.
        Print("status " + std::to_string(static_cast<int>(TLKitNotificationStatus(n))));
      });
}

// To be called on the main thread, like Snapshot, because the folder is not guarded by a lock.
// Without a call the pictures go to the current folder.
void SetSnapshotDir(const std::string& dir) { snapshot_dir = dir; }

void Snapshot(const std::string& name) {
  // Names also come from the script, so they are checked before being joined to the folder:
  // "a/b.png" and ".x.png" are refused.
  if (!SnapshotNameOk(name)) {
    Print("snapshot refused: " + name);
    return;
  }
  auto window = plat::ui::Application::Shared().keyWindow();
  const std::string path = snapshot_dir + "/" + name;
  std::string error;
  // Without a window nothing is rendered and error stays empty, hence the separate text below.
  if (!window || !window->RenderToPng(path, &error)) {
    Print("snapshot PNG failed: " + (window ? error : std::string("no key window")));
    return;
  }
  plat::graphics::Image image;
  // The file is read back, so the size printed is that of the picture on disk.
  plat::graphics::DecodeImageFile(path, &image);
  Print("snapshot PNG " + path + " " + std::to_string(image.width) + "x" + std::to_string(image.height));
}


void RegisterHostControl() {
  // Registers a factory: the module object is made when it is called, not here.
  plat::script::RegisterModuleClass("HostControl", [] { return std::make_shared<HostControl>(); });
}

void EndRun(int status, const std::string& why) {
  int expected = -1;
  // The exchange succeeds only while the value is still -1, so the first caller decides the status
  // and the reason printed. With finish(0) followed by a call with 1, the status stays 0 and the
  // second call prints nothing.
  if (!exit_status.compare_exchange_strong(expected, status)) return;
  Print("run ends: " + why + " (status " + std::to_string(status) + ")");
  // Queued instead of called directly, so that work already waiting on the main queue runs first
  // and EndRun can be called from any thread.
  plat::dispatch::Main()->Async([] { plat::dispatch::Stop(); });
}

}  // namespace hejudao_host
