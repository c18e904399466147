/*
 * Drives two messaging screens by pressing their own controls, with timed steps on the main queue
 * between the presses. ServiceChat presents a chat subclass whose mode changes trigger the next
 * step: robot-first mode asks for an agent, and human mode starts the leaving sequence.
 * ServiceSearch types a key, taps the search row and polls for the result. Both present their
 * screen inside a new navigation controller over the top controller, and later steps hold the
 * screens weakly, so a screen that has gone away is detected instead of kept alive.
 */
#include "app/host/host_service.h"

#include <memory>
#include <utility>

#include "app/host/host_support.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/screens/cs_dialogs.h"
#include "messaging/ui/screens/public_service_search_parts.h"
#include "messaging/ui/screens/public_service_search_view_controller.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace hejudao_host {
namespace {

// How long a session must have lasted before leaving offers an evaluation.
constexpr int64_t kEvaluationAgeMs = 61000;

// The controller the window shows on top: the root or the last one
// presented over it.
std::shared_ptr<plat::ui::ViewController> TopController() {
  // Null without a key window or root controller; both entry points check for that before
  // presenting.
  auto window = plat::ui::Application::Shared().keyWindow();
  auto top = window ? window->rootViewController() : nullptr;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

void After(int64_t ms, std::function<void()> fn) { plat::dispatch::After(ms, plat::dispatch::Main(), std::move(fn)); }

// The chat screen of the run's customer-service conversation: tells the run
// each mode and asks for an agent at the first robot-first mode.
class ServiceChatScreen : public TLConversationViewController {
 public:
  // Both callbacks are one-shot: each is emptied as it fires, so a repeated mode or a second Back
  // does not run it again.
  std::function<void()> onAgent;
  std::function<void()> onLeft;
  void onCustomerServiceModeChanged(int32_t mode) override {
    Print("service mode " + std::to_string(mode));
    if (mode == TLCSModeTypeRobotFirst && !askedForAgent_) {
      askedForAgent_ = true;
      // The delayed step may run after the screen was closed, so it takes a weak reference and
      // looks the input bar up again.
      std::weak_ptr<TLConversationViewController> weak =
          std::static_pointer_cast<TLConversationViewController>(shared_from_this());
      // The switch exists once the bar has taken the mode.
      After(300, [weak] {
        auto self = weak.lock();
        auto bar = self ? self->chatSessionInputBarControl() : nullptr;
        // A button that exists but has no superview is not on screen, so it counts as missing.
        if (!bar || !bar->robotSwitchButton || !bar->robotSwitchButton->superview()) {
          Print("service: no robot switch shown");
          return;
        }
        Print("service: asking for an agent");
        bar->robotSwitchButton->SendActionsForControlEvents(plat::ui::kTouchUpInside);
      });
    }
    // exchange clears the member before the call, so the step cannot start twice even if the mode
    // changes again while it runs.
    if (mode == TLCSModeTypeHuman && onAgent) std::exchange(onAgent, nullptr)();
  }
  void leftBarButtonItemPressed() override {
    // The base class handles the press first; onLeft follows once that has returned.
    TLConversationViewController::leftBarButtonItemPressed();
    if (onLeft) std::exchange(onLeft, nullptr)();
  }

 private:
  bool askedForAgent_ = false;
};

}  // namespace

void ServiceChat(const std::string& service, int stars, std::function<void()> done) {
  auto top = TopController();
  if (!top) {
    Print("service: no window");
    done();
    return;
  }
  auto screen = std::make_shared<ServiceChatScreen>();
  // The conversation is described in full before the screen is presented further down.
  screen->conversationType = TLConversationTypeCustomerService;
  screen->targetId = service;
  screen->displayConversationTypeArray = {TLConversationTypePrivate, TLConversationTypeCustomerService};
  screen->registerNotification();
  screen->SetTitle(service);
  auto nav = plat::ui::NavigationController::Create(screen);
  // The application's chat colours: the white Back button needs the bar.
  nav->navigationBar().SetTintColor(plat::ui::Color::RGB255(249, 85, 58, 1));
  nav->navigationBar().SetTitleColor(plat::ui::Color::WhiteColor());
  // Weak because the callbacks are stored in the screen itself: a strong reference to it, or to
  // the navigation controller that holds it, would form a cycle and neither would be freed.
  std::weak_ptr<ServiceChatScreen> weak = screen;
  std::weak_ptr<plat::ui::NavigationController> weakNav = nav;
  screen->onLeft = [weakNav, done] {
    Print("service chat left");
    After(300, [weakNav, done] {
      // The screen may already be gone; done is called either way.
      if (auto n = weakNav.lock()) n->DismissViewController(false);
      done();
    });
  };
  screen->onAgent = [weak, stars] {
    // Scheduled ahead of the leaving step, so the picture is taken while the agent chat is still
    // open.
    After(500, [] { Snapshot("customer_service.png"); });
    // The run stands for a user who stayed a minute: the session's start is
    // moved back rather than the run waiting a minute of real time.
    Print("service: leaving as if the session were a minute old");
    After(500, [weak, stars] {
      auto self = weak.lock();
      // Only a session that has a start time is moved. With 61000 ms taken off, a session that
      // began a moment ago counts as 61 seconds old, just over the minute.
      if (self && self->csEnterDate) self->csEnterDate = plat::Clock::NowMs() - kEvaluationAgeMs;
      auto item = self ? self->navigationItem().leftBarButtonItem : nullptr;
      auto back = item ? std::dynamic_pointer_cast<plat::ui::Button>(item->customView()) : nullptr;
      if (!back) {
        Print("service: no back button");
        return;
      }
      back->SendActionsForControlEvents(plat::ui::kTouchUpInside);
      // Looked up straight after the press, so the dialog has to be shown by the press itself and
      // not on a later turn.
      auto dialog = std::dynamic_pointer_cast<TLAdminEvaluationView>(self->shownEvaluationView.lock());
      if (!dialog) {
        Print("service: no star dialog offered");
        return;
      }
      Print("service: star dialog offered");
      // Stars count from 1 and buttons from 0, so 4 stars press index 3. A value outside 1 to 5
      // presses no star.
      if (stars >= 1 && stars <= 5) dialog->starButtonArray()[stars - 1]->SendActionsForControlEvents(plat::ui::kTouchDown);
      std::weak_ptr<TLAdminEvaluationView> weakDialog = dialog;
      After(300, [weakDialog] {
        // Written before the button is pressed, so that the picture has the dialog with its chosen
        // stars.
        Snapshot("customer_service_evaluation.png");
        auto d = weakDialog.lock();
        if (d && d->panel && d->panel->ButtonAtIndex(0)) {
          d->panel->ButtonAtIndex(0)->SendActionsForControlEvents(plat::ui::kTouchUpInside);
        }
      });
    });
  };
  if (!top->PresentViewController(nav, false)) {
    Print("service: the chat could not be presented");
    done();
    return;
  }
  screen->notifyUpdateUnreadMessageCount();
  Print("service chat opened with " + service);
}

void ServiceSearch(const std::string& key, std::function<void()> done) {
  auto top = TopController();
  auto window = plat::ui::Application::Shared().keyWindow();
  if (!top || !window) {
    Print("service search: no window");
    done();
    return;
  }
  auto screen = TLPublicServiceSearchViewController::init();
  auto nav = plat::ui::NavigationController::Create(screen);
  // The bar would lie over the search bar (no automatic insets).
  nav->SetNavigationBarHidden(true);
  if (!top->PresentViewController(nav, false)) {
    Print("service search: the screen could not be presented");
    done();
    return;
  }
  // Frames are final only after layout, and the tap position below is computed from them.
  window->LayoutIfNeeded();
  // Converting to a null view gives window coordinates, which InjectTap on the window needs.
  const auto bar = screen->mySearchBar->ConvertRectToView(screen->mySearchBar->bounds(), nullptr);
  plat::ui::InjectTap(*window, plat::ui::Point{bar.MidX(), bar.MidY()});
  auto& keyboard = plat::ui::Keyboard::Shared();
  // The tap has to bring up the keyboard first; if it did not, nothing is typed and the line says
  // refused, but the search goes on to the next step.
  const bool typed = keyboard.visible() && keyboard.Type(key);
  Print("service search typed \"" + key + "\"" + (typed ? "" : " (refused)"));
  std::weak_ptr<TLPublicServiceSearchViewController> weak = screen;
  std::weak_ptr<plat::ui::NavigationController> weakNav = nav;
  After(300, [weak, weakNav, done] {
    auto self = weak.lock();
    auto window = plat::ui::Application::Shared().keyWindow();
    // The search row is the header of section 0; without it the search ends here with done.
    auto header = self ? self->searchResultsTableView->HeaderViewForSection(0) : nullptr;
    if (!header || !window) {
      Print("service search: no search row");
      done();
      return;
    }
    window->LayoutIfNeeded();
    const auto r = header->ConvertRectToView(header->bounds(), nullptr);
    plat::ui::InjectTap(*window, plat::ui::Point{r.MidX(), r.MidY()});
    // The answer comes from the messaging peer; ask again for a while.
    auto check = std::make_shared<std::function<void(int)>>();
    *check = [weak, weakNav, done, check](int left) {
      auto self = weak.lock();
      // A null result means no answer yet, while an empty list is an answer and prints "found 0".
      // Once left reaches 0 the wait ends.
      if (self && !self->searchResults() && left > 0) {
        After(200, [check, left] { (*check)(left - 1); });
        return;
      }
      if (!self || !self->searchResults()) {
        Print("service search: no answer");
      } else {
        std::string names;
        // Names are joined with ", "; an account without a name adds an empty text.
        for (const auto& p : *self->searchResults()) names += (names.empty() ? "" : ", ") + p->name.value_or("");
        Print("service search found " + std::to_string(self->searchResults()->size()) + ": " + names);
        if (auto w = plat::ui::Application::Shared().keyWindow()) w->LayoutIfNeeded();
        Snapshot("public_service_search.png");
      }
      // Reached with or without an answer, so the screen is closed and done called in both cases.
      if (auto n = weakNav.lock()) n->DismissViewController(false);
      done();
      *check = nullptr;
    };
    // Looks start after 200 ms and are repeated up to 50 times, 200 ms apart: 51 looks in a little
    // over 10 seconds.
    After(200, [check] { (*check)(50); });
  });
}

}  // namespace hejudao_host
