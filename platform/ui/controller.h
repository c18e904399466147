// View controllers: loading, the appearance calls, navigation items, the
// navigation controller with its bars, presentation and the tab container.
//
// Transitions that are animated finish as animations do (animation.h): on a
// later main-queue turn in immediate mode, after kTransitionSeconds of clock
// time in clock mode. The "did" calls and completions come then; without
// animation they come at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace plat::ui {

class Button;
class NavigationController;
class TabBarController;

constexpr double kTransitionSeconds = 0.35;
constexpr double kStatusBarHeight = 20;
constexpr double kNavigationBarHeight = 44;

// A bar item: a title, an image or a custom view, with an action.
class BarButtonItem {
 public:
  static std::shared_ptr<BarButtonItem> WithTitle(const std::string& title, std::function<void()> action = {});
  static std::shared_ptr<BarButtonItem> WithImage(std::shared_ptr<const Image> image, std::function<void()> action = {});
  static std::shared_ptr<BarButtonItem> WithCustomView(ViewPtr view);

  const std::string& title() const { return title_; }
  void SetTitle(const std::string& t) { title_ = t; }
  std::shared_ptr<const Image> image() const { return image_; }
  ViewPtr customView() const { return custom_; }
  std::optional<Color> tintColor() const { return tint_; }
  void SetTintColor(std::optional<Color> c) { tint_ = c; }
  bool enabled() const { return enabled_; }
  void SetEnabled(bool e) { enabled_ = e; }
  std::function<void()> action;

 private:
  std::string title_;
  std::shared_ptr<const Image> image_;
  ViewPtr custom_;
  std::optional<Color> tint_;
  bool enabled_ = true;
};
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class NavigationItem {
 public:
  std::string title;
  ViewPtr titleView;
  BarButtonItemPtr leftBarButtonItem;
  BarButtonItemPtr rightBarButtonItem;
  // What the next screen's back button shows for this one.
  BarButtonItemPtr backBarButtonItem;
  bool hidesBackButton = false;
};

enum class ModalPresentationStyle { kFullScreen = 0, kPageSheet = 1, kFormSheet = 2, kCurrentContext = 3, kOverFullScreen = 5 };

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Loads the view on first use: LoadView, then ViewDidLoad once.
  ViewPtr view();
  bool IsViewLoaded() const { return view_ != nullptr; }
  void SetView(ViewPtr view);
  // Default: a plain view over the main screen's bounds.
  virtual void LoadView();
  virtual void ViewDidLoad() {}
  virtual void ViewWillAppear(bool /*animated*/) {}
  virtual void ViewDidAppear(bool /*animated*/) {}
  virtual void ViewWillDisappear(bool /*animated*/) {}
  virtual void ViewDidDisappear(bool /*animated*/) {}
  virtual void ViewWillLayoutSubviews() {}
  virtual void ViewDidLayoutSubviews() {}
  virtual void DidReceiveMemoryWarning() {}

  const std::string& title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  // From system version 7 on, a scroll view that is this controller's view
  // or its view's first subview gets the bottom of a navigation bar over it
  // as its top inset (navigation controller below); screens that place their
  // scroll view themselves turn it off.
  bool automaticallyAdjustsScrollViewInsets() const { return adjusts_insets_; }
  void SetAutomaticallyAdjustsScrollViewInsets(bool a) { adjusts_insets_ = a; }
  NavigationItem& navigationItem() { return nav_item_; }
  // The navigation controller this one is in (itself excluded), or null.
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  ViewController* parentViewController() const { return parent_; }

  // Presentation over the whole window. A controller that already presents
  // another refuses (false, with the reason on stderr).
  bool PresentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = {});
  // Dismisses what this controller presents, or, when it presents nothing,
  // itself from its presenter.
  void DismissViewController(bool animated, std::function<void()> completion = {});
  // Outside a split view the platform presents the controller, animated.
  bool ShowDetailViewController(std::shared_ptr<ViewController> controller) {
    return PresentViewController(std::move(controller), true);
  }
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  ViewController* presentingViewController() const { return presenting_; }
  ModalPresentationStyle modalPresentationStyle() const { return modal_style_; }
  void SetModalPresentationStyle(ModalPresentationStyle s) { modal_style_ = s; }

  Responder* NextResponder() const override;

  // Appearance, forwarded to the visible children of a container.
  void BeginAppearance(bool appearing, bool animated);
  void EndAppearance(bool appearing, bool animated);
  bool appearing() const { return visible_; }

 protected:
  virtual std::vector<ViewController*> VisibleChildren() const { return {}; }
  ViewController* parent_ = nullptr;

 private:
  friend class NavigationController;
  friend class TabBarController;
  ViewPtr view_;
  std::string title_;
  NavigationItem nav_item_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  ModalPresentationStyle modal_style_ = ModalPresentationStyle::kFullScreen;
  bool visible_ = false;
  bool adjusts_insets_ = true;
};
using ViewControllerPtr = std::shared_ptr<ViewController>;

// The bar of a navigation controller: background colour or image, the title
// (or title view), the back button and the bar items.
class NavigationBar : public View {
 public:
  explicit NavigationBar(const Rect& frame);
  std::optional<Color> barTintColor() const { return bar_tint_; }
  void SetBarTintColor(std::optional<Color> c) { bar_tint_ = c; SetNeedsLayout(); }
  std::shared_ptr<const Image> backgroundImage() const { return background_; }
  void SetBackgroundImage(std::shared_ptr<const Image> image) { background_ = std::move(image); }
  std::optional<Color> titleColor() const { return title_color_; }
  void SetTitleColor(std::optional<Color> c) { title_color_ = c; SetNeedsLayout(); }
  bool translucent() const { return translucent_; }
  void SetTranslucent(bool t) { translucent_ = t; }
  // The views standing for the current items (null when absent).
  View* titleView() const { return title_view_.get(); }
  Button* backButton() const;
  View* leftView() const { return left_view_.get(); }
  View* rightView() const { return right_view_.get(); }

  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;
  void LayoutSubviews() override;

 private:
  friend class NavigationController;
  void ShowItems(NavigationItem* top, NavigationItem* back, const std::string& top_title,
                 const std::string& back_title, std::function<void()> pop);
  ViewPtr ViewForItem(const BarButtonItemPtr& item);
  std::optional<Color> bar_tint_;
  std::optional<Color> title_color_;
  std::shared_ptr<const Image> background_;
  bool translucent_ = true;
  ViewPtr title_view_, back_view_, left_view_, right_view_;
};

// A stack of controllers under a bar of 44 points below the 20-point status
// bar; the controllers' views take the whole bounds, the bar lies over them.
// The top controller's scroll view (see automaticallyAdjustsScrollViewInsets;
// in a tab container, the shown tab's) is inset to the bar's bottom after the controller's will-appear call, at
// the container's layout, when the bar shows or hides and when the tab
// container switches tabs; with the bar hidden that inset goes again.
class NavigationController : public ViewController {
 public:
  explicit NavigationController(ViewControllerPtr root = nullptr);
  static std::shared_ptr<NavigationController> Create(ViewControllerPtr root);

  const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
  ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  ViewControllerPtr visibleViewController() const;
  void PushViewController(ViewControllerPtr controller, bool animated);
  ViewControllerPtr PopViewController(bool animated);
  std::vector<ViewControllerPtr> PopToRootViewController(bool animated);
  void SetViewControllers(std::vector<ViewControllerPtr> controllers, bool animated);

  NavigationBar& navigationBar();
  bool navigationBarHidden() const { return bar_hidden_; }
  void SetNavigationBarHidden(bool hidden, bool animated = false);
  bool interactivePopGestureEnabled() const { return pop_gesture_; }
  void SetInteractivePopGestureEnabled(bool e) { pop_gesture_ = e; }

  void LoadView() override;
  void ViewWillLayoutSubviews() override;

 protected:
  std::vector<ViewController*> VisibleChildren() const override;

 private:
  friend class TabBarController;  // insets the tab it switches to
  void AdjustScrollViewInsets(ViewController& top);
  void Transition(ViewControllerPtr from, ViewControllerPtr to, bool animated, std::function<void()> after);
  void UpdateBar();
  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool bar_hidden_ = false;
  bool pop_gesture_ = true;
};

// A tab container; a controller is in one only when one was set up with it.
class TabBarController : public ViewController {
 public:
  void SetViewControllers(std::vector<ViewControllerPtr> controllers);
  const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
  size_t selectedIndex() const { return selected_; }
  void SetSelectedIndex(size_t index);
  ViewControllerPtr selectedViewController() const;
  void LoadView() override;

 protected:
  std::vector<ViewController*> VisibleChildren() const override;

 private:
  std::vector<ViewControllerPtr> tabs_;
  size_t selected_ = 0;
};

}  // namespace plat::ui
