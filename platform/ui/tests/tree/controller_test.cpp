#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace controllers {

using namespace plat::ui;

std::vector<std::string> g_log;

class Screen : public ViewController {
 public:
  explicit Screen(std::string name) : name_(std::move(name)) { SetTitle(name_); }
  void ViewDidLoad() override { g_log.push_back(name_ + ".didLoad"); }
  void ViewWillAppear(bool) override { g_log.push_back(name_ + ".willAppear"); }
  void ViewDidAppear(bool) override { g_log.push_back(name_ + ".didAppear"); }
  void ViewWillDisappear(bool) override { g_log.push_back(name_ + ".willDisappear"); }
  void ViewDidDisappear(bool) override { g_log.push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
};

using Log = std::vector<std::string>;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Application::Shared().Reset();
    SetAnimationMode(AnimationMode::kImmediate);
    window = Window::Create(MainScreenBounds());
  }
  void TearDown() override { SetAnimationMode(AnimationMode::kImmediate); }
  Log Take() {
    Log out;
    out.swap(g_log);
    return out;
  }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
};

TEST_F(ControllerTest, TheDefaultViewCoversTheScreenAndLoadsOnce) {
  auto a = std::make_shared<Screen>("a");
  EXPECT_FALSE(a->IsViewLoaded());
  auto v = a->view();
  EXPECT_EQ(v->frame(), MainScreenBounds());
  EXPECT_EQ(a->view(), v);
  EXPECT_EQ(Take(), (Log{"a.didLoad"}));
  EXPECT_EQ(a->navigationController(), nullptr);
  EXPECT_EQ(a->tabBarController(), nullptr);
  window->SetRootViewController(a);
  window->MakeKeyAndVisible();
  EXPECT_EQ(Take(), (Log{"a.willAppear", "a.didAppear"}));
  EXPECT_EQ(Application::Shared().keyWindow(), window);
}

TEST_F(ControllerTest, LayoutPassesTellTheController) {
  class Laid : public Screen {
   public:
    using Screen::Screen;
    void ViewWillLayoutSubviews() override { g_log.push_back("willLayout"); }
    void ViewDidLayoutSubviews() override { g_log.push_back("didLayout"); }
  };
  auto a = std::make_shared<Laid>("a");
  window->SetRootViewController(a);
  Take();
  window->LayoutIfNeeded();
  EXPECT_EQ(Take(), (Log{"willLayout", "didLayout"}));
  window->LayoutIfNeeded();
  EXPECT_TRUE(Take().empty());
  window->SetFrame(Rect(0, 0, 200, 200));  // the root view follows and lays out again
  EXPECT_EQ(a->view()->frame(), Rect(0, 0, 200, 200));
  window->LayoutIfNeeded();
  EXPECT_EQ(Take(), (Log{"willLayout", "didLayout"}));
}

TEST_F(ControllerTest, PushAndPopOrderImmediateAndOnTheClock) {
  auto a = std::make_shared<Screen>("a");
  auto nav = NavigationController::Create(a);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  EXPECT_EQ(Take(), (Log{"a.didLoad", "a.willAppear", "a.didAppear"}));

  // Without animation everything happens in the call.
  auto b = std::make_shared<Screen>("b");
  nav->PushViewController(b, false);
  EXPECT_EQ(Take(), (Log{"b.didLoad", "a.willDisappear", "b.willAppear", "a.didDisappear", "b.didAppear"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  EXPECT_EQ(nav->PopViewController(false), b);
  EXPECT_EQ(Take(), (Log{"b.willDisappear", "a.willAppear", "b.didDisappear", "a.didAppear"}));

  // Animated in immediate mode: the "did" calls come on a later turn.
  nav->PushViewController(b, true);
  EXPECT_EQ(Take(), (Log{"a.willDisappear", "b.willAppear"}));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"a.didDisappear", "b.didAppear"}));
  EXPECT_EQ(a->view()->superview(), nullptr);
  EXPECT_EQ(b->view()->superview(), nav->view().get());

  // Animated on the clock: they come once the transition's time has passed.
  SetAnimationMode(AnimationMode::kClock);
  nav->PopViewController(true);
  EXPECT_EQ(Take(), (Log{"b.willDisappear", "a.willAppear"}));
  uitree::AdvanceBy(vt, 340);
  EXPECT_TRUE(Take().empty());
  uitree::AdvanceBy(vt, 20);
  EXPECT_EQ(Take(), (Log{"b.didDisappear", "a.didAppear"}));
  EXPECT_EQ(b->navigationController(), nullptr);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->PopViewController(true), nullptr);  // the root stays
}

TEST_F(ControllerTest, PresentAndDismissWithCompletions) {
  auto a = std::make_shared<Screen>("a");
  window->SetRootViewController(a);
  window->MakeKeyAndVisible();
  Take();
  auto m = std::make_shared<Screen>("m");
  ASSERT_TRUE(a->PresentViewController(m, false, [] { g_log.push_back("presented"); }));
  EXPECT_EQ(Take(), (Log{"m.didLoad", "a.willDisappear", "m.willAppear", "a.didDisappear", "m.didAppear", "presented"}));
  EXPECT_EQ(a->presentedViewController(), m);
  EXPECT_EQ(m->presentingViewController(), a.get());
  EXPECT_EQ(m->view()->window(), window.get());
  EXPECT_EQ(m->view()->frame(), window->bounds());
  // A second presentation from the same controller is refused.
  EXPECT_FALSE(a->PresentViewController(std::make_shared<Screen>("x"), false));
  Take();

  SetAnimationMode(AnimationMode::kClock);
  m->DismissViewController(true, [] { g_log.push_back("dismissed"); });
  EXPECT_EQ(Take(), (Log{"m.willDisappear", "a.willAppear"}));
  uitree::AdvanceBy(vt, 400);
  EXPECT_EQ(Take(), (Log{"m.didDisappear", "a.didAppear", "dismissed"}));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(m->view()->window(), nullptr);

  SetAnimationMode(AnimationMode::kImmediate);
  a->PresentViewController(m, true, [] { g_log.push_back("presented"); });
  EXPECT_EQ(Take(), (Log{"a.willDisappear", "m.willAppear"}));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"a.didDisappear", "m.didAppear", "presented"}));
}

TEST_F(ControllerTest, NavigationBarItemsAndBackButton) {
  auto a = std::make_shared<Screen>("首页");
  auto nav = NavigationController::Create(a);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  NavigationBar& bar = nav->navigationBar();
  EXPECT_EQ(bar.frame(), Rect(0, 20, MainScreenBounds().width(), 44));
  EXPECT_EQ(bar.backButton(), nullptr);
  EXPECT_TRUE(nav->interactivePopGestureEnabled());
  nav->SetInteractivePopGestureEnabled(false);
  EXPECT_FALSE(nav->interactivePopGestureEnabled());

  auto b = std::make_shared<Screen>("b");
  int right = 0;
  b->navigationItem().rightBarButtonItem = BarButtonItem::WithTitle("完成", [&] { ++right; });
  nav->PushViewController(b, false);
  ASSERT_NE(bar.backButton(), nullptr);
  EXPECT_EQ(bar.backButton()->currentTitle().value_or(""), "‹ 首页");
  ASSERT_NE(bar.rightView(), nullptr);
  window->LayoutIfNeeded();
  const Point right_centre = bar.rightView()->ConvertPointToView(bar.rightView()->bounds().Center(), nullptr);
  InjectTap(*window, right_centre);
  EXPECT_EQ(right, 1);
  const Point back_centre = bar.backButton()->ConvertPointToView(bar.backButton()->bounds().Center(), nullptr);
  InjectTap(*window, back_centre);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(nav->topViewController(), a);

  nav->SetNavigationBarHidden(true);
  EXPECT_TRUE(bar.hidden());
  auto title_view = View::Create(Rect(0, 0, 80, 30));
  a->navigationItem().titleView = title_view;
  nav->SetViewControllers({a}, false);
  nav->PushViewController(b, false);
  nav->PopViewController(false);
  EXPECT_EQ(bar.titleView(), title_view.get());
}

TEST_F(ControllerTest, TheTabContainerIsThereOnlyWhenSet) {
  auto a = std::make_shared<Screen>("a");
  auto b = std::make_shared<Screen>("b");
  EXPECT_EQ(a->tabBarController(), nullptr);
  auto tabs = std::make_shared<TabBarController>();
  tabs->SetViewControllers({NavigationController::Create(a), b});
  EXPECT_EQ(a->tabBarController(), tabs.get());
  window->SetRootViewController(tabs);
  window->MakeKeyAndVisible();
  EXPECT_EQ(Take(), (Log{"a.didLoad", "a.willAppear", "a.didAppear"}));
  tabs->SetSelectedIndex(1);
  EXPECT_EQ(Take(), (Log{"b.didLoad", "a.willDisappear", "a.didDisappear", "b.willAppear", "b.didAppear"}));
}

class AlertLog : public AlertViewDelegate {
 public:
  void ClickedButtonAtIndex(AlertView&, long i) override { g_log.push_back("clicked" + std::to_string(i)); }
  void WillDismissWithButtonIndex(AlertView&, long i) override { g_log.push_back("will" + std::to_string(i)); }
  void DidDismissWithButtonIndex(AlertView&, long i) override { g_log.push_back("did" + std::to_string(i)); }
};

TEST_F(ControllerTest, AlertsReportTheirButtons) {
  auto delegate = std::make_shared<AlertLog>();
  auto lonely = AlertView::Create("Error", "Reader not supported by the current device", delegate, "OK");
  EXPECT_FALSE(lonely->Show());  // no key window yet
  window->SetRootViewController(std::make_shared<Screen>("a"));
  window->MakeKeyAndVisible();
  Take();
  auto alert = AlertView::Create("提示", "内容", delegate, "取消", {"确定"});
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  ASSERT_TRUE(alert->Show());
  EXPECT_EQ(AlertView::VisibleAlerts().size(), 1u);
  window->LayoutIfNeeded();
  Button* ok = alert->panel->ButtonAtIndex(1);
  ASSERT_NE(ok, nullptr);
  InjectTap(*window, ok->ConvertPointToView(ok->bounds().Center(), nullptr));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"clicked1", "will1", "did1"}));
  EXPECT_TRUE(AlertView::VisibleAlerts().empty());

  // The alert controller dismisses itself, then runs the handler.
  auto root = window->rootViewController();
  auto note = AlertController::Create("", "已保存", AlertControllerStyle::kAlert);
  note->AddAction({"确定", AlertActionStyle::kCancel, nullptr});
  ASSERT_TRUE(root->ShowDetailViewController(note));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(root->presentedViewController(), note);
  note->TapAction(0);  // no handler: just goes
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  Take();
  auto ac = AlertController::Create("标题", "消息", AlertControllerStyle::kAlert);
  ac->AddAction({"取消", AlertActionStyle::kCancel, [](const AlertAction& a) { g_log.push_back("handler " + a.title); }});
  ac->AddAction({"好", AlertActionStyle::kDefault, [](const AlertAction& a) { g_log.push_back("handler " + a.title); }});
  ASSERT_TRUE(root->PresentViewController(ac, true));
  plat::dispatch::RunUntilIdle();
  Take();
  ac->TapAction(1);
  ac->TapAction(0);  // once only
  EXPECT_TRUE(Take().empty());
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"handler 好"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // The container reports the button and stays until it is closed.
  class ContainerLog : public AlertContainerViewDelegate {
   public:
    void AlertContainerViewClickedButtonAtIndex(AlertContainerView& c, long i) override {
      g_log.push_back("container" + std::to_string(i));
      c.Close();
    }
  };
  auto cdelegate = std::make_shared<ContainerLog>();
  auto container = View::Make<AlertContainerView>();
  container->SetContainerView(View::Create(Rect(0, 0, 200, 80)));
  container->SetButtonTitles({"提交", "取消"});
  container->delegate = cdelegate;
  ASSERT_TRUE(container->Show());
  EXPECT_EQ(container->superview(), window.get());
  container->DismissWithClickedButtonIndex(1);
  EXPECT_EQ(Take(), (Log{"container1"}));
  EXPECT_EQ(container->superview(), nullptr);

  class SheetLog : public ActionSheetDelegate {
   public:
    void WillPresentActionSheet(ActionSheet& s) override { g_log.push_back("present" + s.ButtonTitleAtIndex(0)); }
    void ClickedButtonAtIndex(ActionSheet&, long i) override { g_log.push_back("sheet" + std::to_string(i)); }
  };
  auto sdelegate = std::make_shared<SheetLog>();
  auto sheet = View::Make<ActionSheet>("", sdelegate, "取消", std::nullopt, std::vector<std::string>{"拍照", "相册"});
  EXPECT_EQ(sheet->cancelButtonIndex(), 2);
  ASSERT_TRUE(sheet->ShowInView(*window));
  window->LayoutIfNeeded();
  Button* album = sheet->panel->ButtonAtIndex(1);
  InjectTap(*window, album->ConvertPointToView(album->bounds().Center(), nullptr));
  EXPECT_EQ(Take(), (Log{"present拍照", "sheet1"}));
  // A press injected without touches goes the same way.
  ASSERT_TRUE(sheet->ShowInView(*window));
  sheet->TapButtonAtIndex(2);
  EXPECT_EQ(Take(), (Log{"present拍照", "sheet2"}));
}

// The picker's answers reach its delegate; without a delegate nothing is
// answered.
TEST_F(ControllerTest, TheImagePickerIsAnsweredByTheHost) {
  struct Delegate : ImagePickerControllerDelegate {
    void DidFinishPickingImage(ImagePickerController&, std::shared_ptr<Image> image, const nlohmann::json&) override {
      g_log.push_back("image " + std::to_string(image ? image->bitmap().width : 0));
    }
    void DidCancel(ImagePickerController&) override { g_log.push_back("cancel"); }
  };
  auto picker = ImagePickerController::Create();
  EXPECT_EQ(picker->sourceType(), ImagePickerSourceType::kPhotoLibrary);
  picker->SetSourceType(ImagePickerSourceType::kCamera);
  EXPECT_FALSE(picker->AnswerCancel());
  auto delegate = std::make_shared<Delegate>();
  picker->SetDelegate(delegate);
  plat::graphics::Image bitmap;
  bitmap.width = 4;
  bitmap.height = 3;
  bitmap.rgba.assign(4 * 3 * 4, 255);
  EXPECT_TRUE(picker->AnswerImage(Image::FromBitmap(bitmap, 1)));
  EXPECT_TRUE(picker->AnswerCancel());
  EXPECT_EQ(Take(), (Log{"image 4", "cancel"}));
  delegate.reset();
  EXPECT_FALSE(picker->AnswerImage(nullptr));
  EXPECT_TRUE(Take().empty());
}

}  // namespace controllers
