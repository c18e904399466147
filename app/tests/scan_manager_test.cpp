#include "app/ScanManager.h"

#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/qr/tests/qr_fixture.h"
#include "platform/foundation/log.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "testing/qrframe/qrframe.h"

namespace scan_manager_test {

namespace m = plat::media;
namespace ui = plat::ui;
using nlohmann::json;

class Scan : public qrtest::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // A show an earlier case left on its way to main presents nothing here.
    testsupport::RunLeftoverMainTasks();
    // The shared screen keeps the capture session of the cameras there were
    // at its first show: each case starts before that show, on its cameras.
    hejudao::ScanManager::resetSharedReaderForTesting();
    plat::script::RegisterModuleClass("ScanManager", [] { return std::make_shared<hejudao::ScanManager>(); });
    delegate_ = std::make_shared<hejudao::AppDelegate>();
    delegate_->window = ui::Window::Create();
    root_ = std::make_shared<ui::ViewController>();
    delegate_->window->SetRootViewController(root_);
    delegate_->window->MakeKeyAndVisible();
    ui::Application::Shared().SetDelegate(delegate_);
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu_);
      // Whether the screen was still presented when the line was logged.
      const bool presented = plat::dispatch::IsMainThread() && root_->presentedViewController();
      logs_.push_back(line + (presented ? " [presented]" : ""));
    });
    bridge_ = plat::script::Bridge::Create();
    module_ = std::dynamic_pointer_cast<hejudao::ScanManager>(bridge_->module("ScanManager"));
    ASSERT_TRUE(bridge_->Evaluate("var answers = [];"));
  }
  void TearDown() override {
    plat::foundation::SetLogCaptureForTesting(nullptr);
    bridge_->Invalidate();
    hejudao::ScanManager::resetSharedReaderForTesting();
    uitree::Settle();
  }
  // Calls show with a callback that keeps its arguments under a name.
  void Show(const std::string& name) {
    ASSERT_TRUE(bridge_->Evaluate("Native.modules.ScanManager.show(function () {"
                                  " answers.push(['" + name + "'].concat(Array.prototype.slice.call(arguments))); });"));
  }
  json Answers() {
    bridge_->scriptQueue()->Sync([] {});
    json a;
    bridge_->Evaluate("answers", "t", &a);
    return a;
  }
  // Presented and appeared (transitions finish on later main-queue turns).
  void WaitPresented() {
    ASSERT_TRUE(testsupport::Eventually([&] {
      auto r = hejudao::ScanManager::sharedReader();
      return r && root_->presentedViewController() == r && r->appearing();
    }));
    uitree::Settle();
  }
  void WaitDismissed() {
    ASSERT_TRUE(testsupport::Eventually([&] { return root_->presentedViewController() == nullptr; }));
    uitree::Settle();
  }
  // Frames of text fed 10 a clock second for a second.
  void FeedForASecond(const std::string& text) {
    auto device = m::CaptureDevice::DefaultDevice();
    for (int i = 0; i < 10; ++i) {
      m::FeedFrame(device, testsupport::MakeQrFrame(text));
      Drain();
      Advance(100, 50);
    }
    Drain();
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> l(mu_);
    return logs_;
  }

  std::shared_ptr<hejudao::AppDelegate> delegate_;
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<plat::script::Bridge> bridge_;
  std::weak_ptr<hejudao::ScanManager> module_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(Scan, ACodeInViewIsAnsweredOnceAfterTheScreenWasDismissed) {
  Show("a");
  WaitPresented();
  auto reader = hejudao::ScanManager::sharedReader();
  EXPECT_EQ(reader->modalPresentationStyle(), ui::ModalPresentationStyle::kFormSheet);
  EXPECT_TRUE(reader->codeReader->running());
  EXPECT_NE(reader->cameraView->lineTimer, nullptr);

  FeedForASecond("hello");
  ASSERT_TRUE(testsupport::Eventually([&] { return Answers().size() == 1; }));
  WaitDismissed();
  EXPECT_EQ(Answers(), json::parse(R"([["a", "hello"]])"));
  EXPECT_FALSE(reader->codeReader->running());
  EXPECT_EQ(reader->cameraView->lineTimer, nullptr);
  const auto logs = Logs();
  // The screen's block logs at once; the module logs with its answer, after
  // the dismissal completed.
  const std::vector<std::string> expected = {"Completion with result: hello [presented]", "hello"};
  std::vector<std::string> scan_lines;
  for (const auto& l : logs)
    if (l.find("hello") != std::string::npos) scan_lines.push_back(l);
  EXPECT_EQ(scan_lines, expected);
}

TEST_F(Scan, ASecondShowPresentsTheSameScreenAndAnswersOnlyTheNewerCallback) {
  struct Row {
    const char* name;
    bool cancel_between;
  };
  const Row rows[] = {{"after a cancel", true}, {"while shown", false}};
  std::shared_ptr<hejudao::QrScanViewController> first;
  m::CaptureSessionPtr session;
  int scans = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(bridge_->Evaluate("answers = [];"));
    Show("old");
    WaitPresented();
    if (!first) {
      first = hejudao::ScanManager::sharedReader();
      session = first->codeReader->session;
    }
    if (row.cancel_between) {
      first->cancelButton->SendActionsForControlEvents(ui::kTouchUpInside);
      WaitDismissed();
    }
    // The screen may be up already: wait until the module took the newer
    // callback on main, not only for the screen.
    auto module = module_.lock();
    ASSERT_TRUE(module);
    const auto older = module->_callback;
    Show("new");
    ASSERT_TRUE(testsupport::Eventually([&] {
      auto m = module_.lock();
      return m && m->_callback && m->_callback != older;
    }));
    WaitPresented();
    EXPECT_EQ(hejudao::ScanManager::sharedReader(), first);
    EXPECT_EQ(first->codeReader->session, session);
    FeedForASecond("code " + std::to_string(++scans));
    WaitDismissed();
    EXPECT_EQ(Answers(), json::array({json::array({"new", "code " + std::to_string(scans)})}));
  }
}

TEST_F(Scan, CancelDismissesWithoutAnAnswerAndALateResultDismissesNothing) {
  Show("a");
  WaitPresented();
  auto reader = hejudao::ScanManager::sharedReader();
  reader->cancelButton->SendActionsForControlEvents(ui::kTouchUpInside);
  WaitDismissed();
  EXPECT_FALSE(reader->codeReader->running());
  FeedForASecond("after cancel");
  EXPECT_EQ(Answers(), json::array());

  // A result reaching the module with nothing pending leaves the screen up.
  Show("b");
  WaitPresented();
  auto module = module_.lock();
  ASSERT_NE(module, nullptr);
  module->reader(*reader, "first");
  ASSERT_TRUE(testsupport::Eventually([&] { return Answers().size() == 1; }));
  WaitDismissed();
  Show("c");
  WaitPresented();
  module->_callback.reset();
  module->reader(*reader, "stray");
  uitree::Settle();
  EXPECT_EQ(root_->presentedViewController(), reader);
  EXPECT_EQ(Answers(), json::parse(R"([["b", "first"]])"));
}

TEST_F(Scan, WithoutACameraAnAlertAndNoAnswer) {
  const std::vector<std::vector<m::CameraSpec>> rows = {{}, {{"b", m::CaptureDevicePosition::kBack}}};
  for (size_t i = 0; i < rows.size(); ++i) {
    m::InstallCameras(rows[i]);
    if (!rows[i].empty()) m::ArmInputError(m::CaptureDevice::DefaultDevice(), m::Error{1, "busy"});
    Show("a");
    ASSERT_TRUE(testsupport::Eventually([&] { return ui::AlertView::VisibleAlerts().size() == i + 1; }));
    auto alert = ui::AlertView::VisibleAlerts().back();
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Reader not supported by the current device");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->ButtonTitleAtIndex(0), "OK");
  }
  uitree::Settle();
  EXPECT_EQ(hejudao::ScanManager::sharedReader(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(Answers(), json::array());
}

}  // namespace scan_manager_test

namespace scan_manager_test {

// A host thread keeps feeding frames while shows, results and cancels run on
// main: every show is answered at most once, and with the code.
TEST_F(Scan, FramesFromAHostThreadWhileShowsResultsAndCancelsRun) {
  auto device = m::CaptureDevice::DefaultDevice();
  const auto frame = testsupport::MakeQrFrame("hello");
  // Stopped and joined also when an assertion ends the case early.
  std::jthread host([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (m::PendingFrames() < 3) m::FeedFrame(device, frame);
      std::this_thread::yield();
    }
  });
  const int results = 3;
  for (int i = 0; i < results; ++i) {
    Show("s" + std::to_string(i));
    ASSERT_TRUE(testsupport::Eventually([&] { return Answers().size() == static_cast<size_t>(i + 1); }));
    WaitDismissed();
  }
  Show("cancelled");
  // The scan may win the race against the cancel: then it is answered once.
  bool answered = false;
  ASSERT_TRUE(testsupport::Eventually([&] {
    auto r = hejudao::ScanManager::sharedReader();
    answered = Answers().size() > static_cast<size_t>(results);
    return answered || (root_->presentedViewController() == r && r->appearing());
  }));
  if (!answered) hejudao::ScanManager::sharedReader()->cancelButton->SendActionsForControlEvents(ui::kTouchUpInside);
  WaitDismissed();
  host.request_stop();
  host.join();
  Drain();
  const auto answers = Answers();
  ASSERT_GE(answers.size(), static_cast<size_t>(results));
  ASSERT_LE(answers.size(), static_cast<size_t>(results + 1));
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i][0], i < static_cast<size_t>(results) ? "s" + std::to_string(i) : "cancelled");
    EXPECT_EQ(answers[i][1], "hello");
    EXPECT_EQ(answers[i].size(), 2u);
  }
}

}  // namespace scan_manager_test
