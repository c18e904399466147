// The chat screen against the messaging peer through the facade, on a
// 320 x 568 screen at scale 1, inside a navigation controller presented on
// the window.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/settings/settings.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace chatscreen_test {

// The text of the chat screen's Back button ("" without one).
inline std::string BackLabel(TLConversationViewController& screen) {
  auto item = screen.navigationItem().leftBarButtonItem;
  if (!item || !item->customView()) return "";
  for (const auto& v : item->customView()->subviews())
    if (auto label = std::dynamic_pointer_cast<plat::ui::Label>(v)) return label->text();
  return "";
}

class ChatScreenFixture : public tlim_test::Facade {
 protected:
  void SetUp() override {
    Facade::SetUp();
    TLConversationViewController::resetRemoteHistoryForTesting();
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 568);
    plat::settings::Set("device.screen_scale", 1);
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    if (nav) root->DismissViewController(false);
    nav.reset();
    window.reset();
    Flush();
    TLConversationViewController::resetRemoteHistoryForTesting();
    Facade::TearDown();
  }
  void Connect() {
    InitKit();
    KitConnectAndSettle();
  }
  // Presents the screen inside a navigation controller; with under, the
  // screen is pushed over a first screen (so that it can pop itself).
  template <class Screen = TLConversationViewController>
  std::shared_ptr<Screen> Present(std::shared_ptr<Screen> screen, bool barHidden = false, bool under = false) {
    if (under) {
      nav = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
      nav->PushViewController(screen, false);
    } else {
      nav = plat::ui::NavigationController::Create(screen);
    }
    if (barHidden) nav->SetNavigationBarHidden(true);
    root->PresentViewController(nav, false);
    Flush();
    return screen;
  }
  std::shared_ptr<TLConversationViewController> Open(uint64_t type, const TLText& target, bool barHidden = false) {
    return Present(TLConversationViewController::initWithConversationType(type, target), barHidden);
  }
  // The HTTP peer takes the uploads: the service names it and answers the
  // upload token and the stored file's address.
  void ServeUploads() {
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    const std::string upload = "127.0.0.1:" + std::to_string(http_.Port());
    peer_http::InstallNaviHook(http_, [server, upload](const std::string&) {
      return peer_http::Answer{.body = peer_http::NaviSuccessXml({.server = server, .uploadServer = upload})};
    });
    http_.Set("/", peer_http::Answer{.body = "{}"});
    auto env = service_;
    server_.OnTopic("qnTkn", [env](const peer::RequestInfo&) {
      Teluma::PbMessage out = env->New("GetQNupTokenOutput");
      out.SetString("token", "tok-1");
      return peer::Answer{.payload = out.Serialize()};
    });
    server_.OnTopic("qnUrl", [env](const peer::RequestInfo& r) {
      auto in = env->Parse("GetQNdownloadUrlInput", r.payload.data(), r.payload.size());
      Teluma::PbMessage out = env->New("AddUnpushPeriodInput");
      out.SetString("startTime", "http://files.example/" + in.GetString("key"));
      return peer::Answer{.payload = out.Serialize()};
    });
  }
  // Class names of the messages published on a topic to a target, and the
  // content of the last one.
  std::vector<std::string> Classes(const std::string& topic, const std::string& target) {
    std::vector<std::string> out;
    for (const auto& r : Requests(topic))
      if (r.target_id == target) out.push_back(Up(r).GetString("classname"));
    return out;
  }
  nlohmann::json LastContent(const std::string& topic, const std::string& target) {
    nlohmann::json content;
    for (const auto& r : Requests(topic))
      if (r.target_id == target) content = nlohmann::json::parse(Up(r).GetString("content"), nullptr, false);
    return content;
  }
  Teluma::PbMessage Up(const peer::RequestInfo& r) {
    return service_->Parse("UpStreamMessage", r.payload.data(), r.payload.size());
  }

  std::shared_ptr<plat::ui::Window> window;
  plat::ui::ViewControllerPtr root;
  std::shared_ptr<plat::ui::NavigationController> nav;
};

// The chat screen of the size the phone has: 375 x 667, with touches
// injected through the window.
class ChatPhoneFixture : public ChatScreenFixture {
 protected:
  void SetUp() override {
    ChatScreenFixture::SetUp();
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    plat::ui::Keyboard::Shared().Reset();
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    plat::ui::Keyboard::Shared().Reset();
    ChatScreenFixture::TearDown();
  }
  // A tap at the centre of a view.
  void Tap(const plat::ui::View& view) {
    const plat::ui::Point c = Centre(view);
    plat::ui::InjectTap(*window, c);
    Flush();
  }
  // One finger down on a view's centre; up at a point (window space).
  void Press(const plat::ui::View& view) {
    window->SendTouches({{0, plat::ui::TouchPhase::kBegan, Centre(view)}});
    Flush();
  }
  void Release(plat::ui::Point at) {
    window->SendTouches({{0, plat::ui::TouchPhase::kEnded, at}});
    Flush();
  }
  plat::ui::Point Centre(const plat::ui::View& view) {
    const plat::ui::Rect r = view.ConvertRectToView(view.bounds(), nullptr);
    return plat::ui::Point{r.origin.x + r.width() / 2, r.origin.y + r.height() / 2};
  }
};

}  // namespace chatscreen_test
