// The messaging module as the script sees it: the shell launched over a
// test bundle that records "RefreshList", the client against the messaging
// peer and discovery on the HTTP peer, virtual time, the main loop pumped by
// the test. FillStore() is the burst that fills the store with one of each
// kind the module converts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppMain.h"
#include "app/ChatViewController.h"
#include "app/IMManager.h"
#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/script/script.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

namespace imm_test {

using nlohmann::json;
using Entry = std::function<void(Teluma::PbMessage&)>;

// The test bundle: every "RefreshList" body kept in order.
inline constexpr char kTestBundle[] = R"JS(
var refresh = [];
var answer = null;
Native.addListener('RefreshList', function (body) { refresh.push(body); });
Native.registerApp('HeJuDao', function () { console.log('test bundle running'); });
)JS";

inline void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

class ModuleFixture : public imtest::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // The client and its store are the process's and the tests' messages
    // repeat: each case logs in as a user of its own, so it reads a store and
    // a sync time of its own, as on a fresh install.
    static int cases = 0;
    server_.SetConnack(0, "me-" + std::to_string(++cases));
    plat::settings::Set("app.messaging_app_key", "app");
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) {
      std::lock_guard<std::mutex> g(mu_);
      logs_.push_back(l);
    });
    const std::string bundle = plat::foundation::BundleResourceDir();
    std::ofstream(bundle + "/main.js") << kTestBundle;
    for (const char* f : {"icon_back_2.png", "Setting.png"})
      CopyFile(plat::build_tree::SourcePath("app/resources/") + f, bundle + "/" + f);
    posted_ = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchMessageNotification, nullptr, [this](const plat::foundation::Notification&) { ++delivered_; });
    // The user follows both kinds of public service, so their messages are kept.
    auto env = service_;
    server_.OnTopic("pullMp", [env](const peer::RequestInfo&) {
      Teluma::PbMessage answer = env->New("PullMpOutput");
      for (auto [id, kind] : {std::pair<const char*, const char*>{"app-ps", "mc"}, {"ps", "mp"}}) {
        Teluma::PbMessage e = answer.AddEntry("info");
        e.SetString("mpid", id);
        e.SetString("type", kind);
        e.SetString("name", id);
      }
      peer::Answer a;
      a.payload = answer.Serialize();
      return a;
    });
    // The kit's texts, so contents without their own text read as the kit's digest.
    CopyFile(plat::build_tree::SourcePath("messaging/ui/resources/TelumaKit.strings"), bundle + "/TelumaKit.strings");
    hejudao::RegisterAppClasses();
    plat::ui::Application::Shared().Reset();
    delegate_ = std::make_shared<hejudao::AppDelegate>();
    plat::ui::Application::Shared().SetDelegate(delegate_);
    ASSERT_TRUE(plat::ui::Application::Shared().Launch(nullptr));
    auto root = std::dynamic_pointer_cast<plat::script::RootView>(delegate_->window->rootViewController()->view());
    ASSERT_TRUE(root);
    bridge_ = root->bridge();
    ASSERT_TRUE(Pump([&] { return Logged("console.log test bundle running") || Logged("test bundle running"); }));
    module_ = std::dynamic_pointer_cast<hejudao::IMManager>(bridge_->module("IMManager"));
    ASSERT_TRUE(module_);
  }
  void TearDown() override {
    plat::foundation::NotificationCenter::Default().RemoveObserver(posted_);
    // A chat still shown goes before the client does.
    if (delegate_ && delegate_->window) {
      if (auto root = delegate_->window->rootViewController(); root && root->presentedViewController())
        root->DismissViewController(false);
    }
    plat::dispatch::RunUntilIdle();
    ClientFixture::TearDown();
    plat::foundation::SetLogCaptureForTesting(nullptr);
    // Process-wide: a case that put transitions on the clock puts them back.
    plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
  }

  // --- the script ---
  json Js(const std::string& source) {
    json out;
    plat::script::ScriptError error;
    EXPECT_TRUE(bridge_->Evaluate(source, "test", &out, &error)) << error.Text();
    return out;
  }
  // Calls a method whose last argument is a callback; its arguments as an array.
  json CallBack(const std::string& method, const std::string& args = "") {
    Js("answer = null; Native.modules.IMManager." + method + "(" + args + (args.empty() ? "" : ", ") +
       "function () { answer = Array.prototype.slice.call(arguments); });");
    json a;
    EXPECT_TRUE(Pump([&] {
      a = Js("answer");
      return !a.is_null();
    })) << method;
    return a;
  }
  void Call(const std::string& method, const std::string& args = "") {
    Js("Native.modules.IMManager." + method + "(" + args + ");");
  }
  // Everything called so far has run on the module's queue and its events
  // have reached the script.
  void Barrier() {
    CallBack("getChatList");
    bridge_->scriptQueue()->Sync([] {});
  }
  json Refreshes() {
    bridge_->scriptQueue()->Sync([] {});
    return Js("refresh");
  }
  void ClearRefreshes() { Js("refresh = [];"); }

  // --- the service ---
  // The next pull answers entries once (later pulls none); a notification
  // starts it when connected.
  void NextPull(std::vector<Entry> entries) {
    const int64_t sync = ++sync_;
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto env = service_;
    server_.OnTopic("pullMsg", [once, env, entries, sync](const peer::RequestInfo&) {
      Teluma::PbMessage answer = env->New("HistoryMessagesOuput");
      answer.SetInt("syncTime", kStart + sync * 1000);
      if (!once->exchange(true))
        for (const auto& f : entries) {
          Teluma::PbMessage entry = answer.AddEntry("list");
          f(entry);
        }
      peer::Answer a;
      a.payload = answer.Serialize();
      return a;
    });
  }
  // A burst pulled after a notification; waits until every message was
  // delivered and the script heard what followed.
  void Burst(std::vector<Entry> entries) {
    const int before = delivered_;
    const size_t n = entries.size();
    NextPull(std::move(entries));
    Teluma::PbMessage notice = service_->New("NotifyMsg");
    notice.SetInt("type", 1);
    notice.SetInt("time", kStart + sync_ * 1000);
    server_.SendPublish("s_ntf", "", 1, notice.Serialize(), 0);
    ASSERT_TRUE(AdvanceUntil([&] { return delivered_ >= before + static_cast<int>(n); }, 100, 20000));
    bridge_->scriptQueue()->Sync([] {});
  }

  static Entry Msg(const std::string& from, int type, const std::string& uid, int64_t offset, const std::string& object,
                   const std::string& content) {
    return [=](Teluma::PbMessage& e) { peer::FillDownMessage(e, from, type, uid, kStart + offset, 0, object, content); };
  }
  static Entry Text(const std::string& from, int type, const std::string& uid, int64_t offset,
                    const std::string& text) {
    return Msg(from, type, uid, offset, "TL:TxtMsg", json{{"content", text}}.dump());
  }

  // One of each kind: texts with and without sender information and extra,
  // voice, image, location; group, discussion, both public-service types
  // and three system messages.
  static std::vector<Entry> FillStore() {
    return {
        Text("ann", 1, "a-1", 1, "早上好"),
        Msg("ann", 1, "a-2", 2, "TL:TxtMsg",
            R"({"content":"你好","extra":"e-ann","user":{"id":"ann","name":"Ann","portrait":"http://p/ann.png"}})"),
        Text("bob", 1, "b-1", 3, "plain"),
        Msg("cat", 1, "c-1", 4, "TL:VcMsg", R"({"content":"IyFBTVIK","duration":2,"extra":"e-voice"})"),
        Msg("dan", 1, "d-1", 5, "TL:ImgMsg", R"({"content":"","imageUri":"http://p/d.jpg","user":{"id":"dan"}})"),
        Msg("eve", 1, "e-1", 6, "TL:LBSMsg", R"({"content":"","latitude":30.27,"longitude":120.15,"poi":"西湖"})"),
        Text("gus", 3, "g-1", 7, "群消息"),
        Text("dora", 2, "t-1", 8, "讨论组"),
        Text("app-ps", 7, "p-1", 9, "应用公众号"),
        Text("ps", 8, "p-2", 10, "公众号"),
        Text("system", 6, "s-1", 11, "系统一"),
        Text("system", 6, "s-2", 12, "系统二"),
        Msg("system", 6, "s-3", 13, "TL:TxtMsg", R"({"content":"系统三","extra":"e-sys"})"),
    };
  }

  // Connects through the script and waits for is_init.
  void ScriptConnect() {
    Call("connect", "'tok'");
    ASSERT_TRUE(Pump([&] { return module_->is_init.load(); }));
    ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 0; }));
  }
  // Connected with the store filled, the script's events cleared.
  void ConnectFilled() {
    const int before = delivered_;
    NextPull(FillStore());
    ScriptConnect();
    ASSERT_TRUE(AdvanceUntil([&] { return delivered_ >= before + static_cast<int>(FillStore().size()); }, 100, 20000));
    Barrier();
    ClearRefreshes();
  }

  // --- what was shown ---
  std::shared_ptr<plat::ui::NavigationController> PresentedNav() {
    auto root = delegate_->window->rootViewController();
    return std::dynamic_pointer_cast<plat::ui::NavigationController>(root->presentedViewController());
  }
  std::shared_ptr<hejudao::ChatViewController> Chat() {
    auto nav = PresentedNav();
    return nav ? std::dynamic_pointer_cast<hejudao::ChatViewController>(nav->topViewController()) : nullptr;
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : logs_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int LogCount(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const auto& l : logs_) n += l.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<hejudao::AppDelegate> delegate_;
  std::shared_ptr<plat::script::Bridge> bridge_;
  std::shared_ptr<hejudao::IMManager> module_;
  std::atomic<int> delivered_{0};
  int64_t sync_ = 0;
  plat::foundation::NotificationCenter::Token posted_{};
  std::mutex mu_;
  std::vector<std::string> logs_;
};

}  // namespace imm_test
