/*
 * Runs screens as a tree of view controllers: a container or presenter owns its controllers
 * through shared pointers, and they point back with raw ones. Views load on first use. Presenting,
 * dismissing, pushing, popping and changing tabs share a pattern: update the ownership links,
 * announce the change through BeginAppearance, put the incoming view in place, then take out the
 * outgoing view and close with EndAppearance, at once or after the animation. Containers pass
 * those calls to the child they show. The navigation controller also rebuilds its bar from the top
 * two stack entries and keeps scroll views clear of it.
 */
#include "platform/ui/controller.h"

#include <algorithm>
#include <cstdio>

#include "platform/device/device.h"
#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"

namespace plat::ui {

// ---- BarButtonItem ----

BarButtonItemPtr BarButtonItem::WithTitle(const std::string& title, std::function<void()> action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = title;
  item->action = std::move(action);
  return item;
}

BarButtonItemPtr BarButtonItem::WithImage(std::shared_ptr<const Image> image, std::function<void()> action) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->action = std::move(action);
  return item;
}

// ViewForItem hands this view to the bar as it is, so the item's title, image, tint, enabled flag
// and action play no part; the view must handle its own touches.
BarButtonItemPtr BarButtonItem::WithCustomView(ViewPtr view) {
  auto item = std::make_shared<BarButtonItem>();
  item->custom_ = std::move(view);
  return item;
}

// ---- ViewController ----

ViewController::ViewController() { RequireMainThread("ViewController::ViewController"); }

// Clears the raw back pointers held by the view and by the presented controller, both of which may
// live on in other hands.
ViewController::~ViewController() {
  if (view_) view_->controller_ = nullptr;
  // A controller kept elsewhere (a shared screen) outlives its presenter: it
  // is free to be presented again, never pointing at the one gone.
  if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

// Loads on first use. view_ is set before ViewDidLoad runs, so an override may call view() without
// starting a second load. A LoadView override that sets nothing gets a plain screen-sized view.
ViewPtr ViewController::view() {
  RequireMainThread("ViewController::view");
  if (!view_) {
    LoadView();
    if (!view_) SetView(View::Create(MainScreenBounds()));
    ViewDidLoad();
  }
  return view_;
}

// The old view loses its back pointer first, so one view at most names this controller. Setting
// null unloads: the next view() call runs LoadView and ViewDidLoad again.
void ViewController::SetView(ViewPtr view) {
  if (view_) view_->controller_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->controller_ = this;
}

void ViewController::LoadView() { SetView(View::Create(MainScreenBounds())); }

// Finds the nearest enclosing navigation controller. The walk starts at the parent, so a
// navigation controller doesn't find itself, and it follows parent links only: a presented
// controller doesn't find its presenter's.
NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* tab = dynamic_cast<TabBarController*>(p)) return tab;
  }
  return nullptr;
}

// Reads view_ rather than view(), so walking the responder chain doesn't load a view. Null while
// the view is unloaded or has no superview.
Responder* ViewController::NextResponder() const {
  if (view_ && view_->superview()) return view_->superview();
  return nullptr;
}

// First half of an appearance change; each call needs a matching EndAppearance. An appearing
// controller's view is loaded before ViewWillAppear, and the controller hears before its visible
// children.
void ViewController::BeginAppearance(bool appearing, bool animated) {
  if (appearing) {
    view();
    ViewWillAppear(animated);
  } else {
    ViewWillDisappear(animated);
  }
  for (ViewController* c : VisibleChildren()) c->BeginAppearance(appearing, animated);
}

// Second half. visible_ changes here and not in BeginAppearance, so it keeps its old value for the
// length of an animated transition. It is already updated when ViewDidAppear or ViewDidDisappear
// runs.
void ViewController::EndAppearance(bool appearing, bool animated) {
  visible_ = appearing;
  if (appearing) {
    ViewDidAppear(animated);
  } else {
    ViewDidDisappear(animated);
  }
  for (ViewController* c : VisibleChildren()) c->EndAppearance(appearing, animated);
}

namespace {
// Walks up to the first controller whose view is in a window. The IsViewLoaded test comes first
// because view() would otherwise load views during the search.
Window* HostWindow(ViewController* c) {
  for (ViewController* p = c; p; p = p->parentViewController()) {
    if (p->IsViewLoaded() && p->view()->window()) return p->view()->window();
  }
  return nullptr;
}
}  // namespace

// Returns false and changes nothing if the controller is null, if this one already presents, or if
// the other is already presented or in a container. Otherwise both links are set before the view
// loads, so ViewDidLoad already sees them. This object must be owned by a shared_ptr for
// shared_from_this.
bool ViewController::PresentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
  RequireMainThread("ViewController::PresentViewController");
  if (!controller) return false;
  // The platform presents from the top of the chain of presented controllers.
  if (presented_) {
    std::fprintf(stderr, "plat::ui: PresentViewController: already presenting another controller\n");
    return false;
  }
  if (controller->presenting_ || controller->parent_) {
    std::fprintf(stderr, "plat::ui: PresentViewController: the controller is already shown elsewhere\n");
    return false;
  }
  Window* window = HostWindow(this);
  presented_ = controller;
  controller->presenting_ = this;
  auto self = shared_from_this();
  // With kOverFullScreen the presenter stays visible behind the new view, so it gets no
  // disappearance calls here and no appearance calls on dismissal.
  const bool covers = controller->modal_style_ != ModalPresentationStyle::kOverFullScreen;
  controller->view();
  if (covers) BeginAppearance(false, animated);
  controller->BeginAppearance(true, animated);
  if (window) {
    ViewPtr v = controller->view();
    v->SetFrame(window->bounds());
    window->AddSubview(v);
  }
  // Holds both controllers by shared_ptr, so neither can die before an animated transition has
  // made its closing calls. completion runs last.
  auto finish = [self, controller, covers, animated, completion] {
    if (covers) self->EndAppearance(false, animated);
    controller->EndAppearance(true, animated);
    if (completion) completion();
  };
  if (animated) {
    AfterAnimation(kTransitionSeconds, finish);
  } else {
    finish();
  }
  return true;
}

// May be called on the presenter, on the presented controller or on a child inside it. A
// controller that itself presents dismisses what it presents, not itself. With nothing to dismiss,
// completion still runs.
void ViewController::DismissViewController(bool animated, std::function<void()> completion) {
  RequireMainThread("ViewController::DismissViewController");
  ViewController* presenter = presented_ ? this : presenting_;
  // A child (e.g. in a presented navigation controller) asks its container,
  // as on the platform.
  for (ViewController* p = parent_; !presenter && p; p = p->parent_) presenter = p->presented_ ? p : p->presenting_;
  if (!presenter) {
    if (completion) completion();
    return;
  }
  auto controller = presenter->presented_;
  // What the dismissed controller presents goes with it.
  if (controller->presented_) controller->DismissViewController(false, {});
  auto owner = presenter->shared_from_this();
  const bool covers = controller->modal_style_ != ModalPresentationStyle::kOverFullScreen;
  controller->BeginAppearance(false, animated);
  if (covers) owner->BeginAppearance(true, animated);
  // The links are cut before the animation ends, so the presenter can present again at once; the
  // local shared_ptr keeps the dismissed controller alive until finish has run.
  presenter->presented_.reset();
  controller->presenting_ = nullptr;
  auto finish = [owner, controller, covers, animated, completion] {
    // The test keeps view() from loading a view only to remove it.
    if (controller->IsViewLoaded()) controller->view()->RemoveFromSuperview();
    controller->EndAppearance(false, animated);
    if (covers) owner->EndAppearance(true, animated);
    if (completion) completion();
  };
  if (animated) {
    AfterAnimation(kTransitionSeconds, finish);
  } else {
    finish();
  }
}

// ---- NavigationBar ----

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
  SetAutoresizingMask(kFlexibleWidth);
}

// Null when no back button is shown, since the cast of a null pointer gives null.
Button* NavigationBar::backButton() const { return dynamic_cast<Button*>(back_view_.get()); }

// Title, image, tint and enabled flag are read once, when the button is built; a later change to
// the item shows only after the bar is rebuilt. The action is looked up at each tap, so replacing
// it takes effect at once.
ViewPtr NavigationBar::ViewForItem(const BarButtonItemPtr& item) {
  if (!item) return nullptr;
  if (item->customView()) return item->customView();
  auto button = Button::Create(ButtonType::kSystem);
  if (item->image()) {
    button->SetImage(item->image(), kStateNormal);
  } else {
    button->SetTitle(item->title(), kStateNormal);
  }
  button->SetTitleColor(item->tintColor().value_or(tintColor()), kStateNormal);
  button->SetEnabled(item->enabled());
  // The button holds the item weakly and so doesn't prolong its life; after the item is gone a tap
  // does nothing.
  std::weak_ptr<BarButtonItem> weak = item;
  button->AddAction(
      [weak](Control&, unsigned) {
        if (auto i = weak.lock(); i && i->action) i->action();
      },
      kTouchUpInside);
  button->SizeToFit();
  return button;
}

// Throws away the four views and builds them anew. A null top leaves the bar empty, and pop may
// then be empty too. Otherwise pop must be callable whenever a back button can appear, because the
// tap calls it unchecked.
void NavigationBar::ShowItems(NavigationItem* top, NavigationItem* back, const std::string& top_title,
                              const std::string& back_title, std::function<void()> pop) {
  for (auto* v : {&title_view_, &back_view_, &left_view_, &right_view_}) {
    if (*v) (*v)->RemoveFromSuperview();
    v->reset();
  }
  if (!top) return;
  if (top->titleView) {
    title_view_ = top->titleView;
  } else {
    auto label = Label::Create();
    label->SetText(top->title.empty() ? top_title : top->title);
    label->SetFont(Font::BoldSystemFont(17));
    label->SetTextColor(title_color_.value_or(Color::Black()));
    label->SetTextAlignment(TextAlignment::kCenter);
    label->SetBackgroundColor(std::nullopt);
    label->SizeToFit();
    title_view_ = label;
  }
  AddSubview(title_view_);
  if (top->leftBarButtonItem) {
    // A left item takes the place of the back button, so left_view_ and back_view_ are not both
    // set. LayoutSubviews relies on this when it places both at x = 8.
    left_view_ = ViewForItem(top->leftBarButtonItem);
  } else if (back && !top->hidesBackButton) {
    std::string title = back_title;
    // The previous screen's back item wins over back_title even when its own title is empty, in
    // which case "Back" is shown.
    if (back->backBarButtonItem) title = back->backBarButtonItem->title();
    if (title.empty()) title = "Back";
    auto button = Button::Create(ButtonType::kSystem);
    button->SetTitle("‹ " + title, kStateNormal);
    button->SetTitleColor(tintColor(), kStateNormal);
    button->AddAction([pop](Control&, unsigned) { pop(); }, kTouchUpInside);
    button->SizeToFit();
    back_view_ = button;
  }
  if (left_view_) AddSubview(left_view_);
  if (back_view_) AddSubview(back_view_);
  if (top->rightBarButtonItem) {
    right_view_ = ViewForItem(top->rightBarButtonItem);
    AddSubview(right_view_);
  }
  SetNeedsLayout();
}

void NavigationBar::LayoutSubviews() {
  const Rect b = bounds();
  auto place = [&](const ViewPtr& v, double x) {
    if (!v) return;
    const Rect f = v->frame();
    v->SetFrame(Rect(x, (b.height() - f.height()) / 2, f.width(), f.height()));
  };
  place(back_view_, 8);
  place(left_view_, 8);
  if (right_view_) place(right_view_, b.width() - 8 - right_view_->frame().width());
  if (title_view_) {
    const Rect f = title_view_->frame();
    // Keeps 64 points free on each side for the buttons. In a bar 320 wide the title gets at most
    // 192: one 250 wide is cut to 192 at x = 64, one 100 wide stays as it is at x = 110.
    const double w = std::min(f.width(), std::max(0.0, b.width() - 2 * 64));
    title_view_->SetFrame(Rect((b.width() - w) / 2, (b.height() - f.height()) / 2, w, f.height()));
  }
}

void NavigationBar::DrawRect(GraphicsContext& ctx, const Rect& rect) {
  // The bar's background reaches up under the status bar.
  const Rect area(rect.x(), rect.y() - kStatusBarHeight, rect.width(), rect.height() + kStatusBarHeight);
  if (background_) {
    ctx.DrawImage(*background_, area);
  } else {
    ctx.SetFillColor(bar_tint_.value_or(Color::White(0.97)));
    ctx.FillRect(area);
  }
  // The hairline along the bottom edge is drawn last so that it lies over the image or fill.
  ctx.SetFillColor(Color::White(0, 0.3));
  ctx.FillRect(Rect(rect.x(), rect.y() + rect.height() - 0.5, rect.width(), 0.5));
}

// ---- NavigationController ----

NavigationController::NavigationController(ViewControllerPtr root) {
  if (root) {
    root->parent_ = this;
    stack_.push_back(std::move(root));
  }
}

std::shared_ptr<NavigationController> NavigationController::Create(ViewControllerPtr root) {
  return std::make_shared<NavigationController>(std::move(root));
}

// Asking for the bar loads the view, because LoadView is what creates bar_.
NavigationBar& NavigationController::navigationBar() {
  view();
  return *bar_;
}

void NavigationController::LoadView() {
  const Rect screen = MainScreenBounds();
  // The order matters. The container view and bar_ must exist before top->view() runs, because the
  // child's ViewDidLoad may call navigationBar(), which then finds view_ set and dereferences
  // bar_. The bar is added last so that it lies over the content.
  SetView(View::Create(screen));
  bar_ = View::Make<NavigationBar>(Rect(0, kStatusBarHeight, screen.width(), kNavigationBarHeight));
  if (auto top = topViewController()) {
    ViewPtr v = top->view();
    v->SetFrame(view_->bounds());
    v->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    view_->AddSubview(v);
  }
  view_->AddSubview(bar_);
  // Applies a hidden state that was chosen before the view was loaded.
  bar_->SetHidden(bar_hidden_);
  UpdateBar();
}

void NavigationController::ViewWillLayoutSubviews() {
  if (auto top = topViewController()) AdjustScrollViewInsets(*top);
}

// Gives the shown screen's scroll view a top inset equal to the part the bar covers. Only the
// screen's root view or its first subview is considered, and nothing is loaded for the purpose. A
// tab container or screen that opts out is left alone, as are systems before 7.
void NavigationController::AdjustScrollViewInsets(ViewController& top) {
  // A tab container hands the question on to the screen it shows.
  ViewController* child = &top;
  while (auto* tab = dynamic_cast<TabBarController*>(child)) {
    if (!tab->automaticallyAdjustsScrollViewInsets() || !tab->selectedViewController()) return;
    child = tab->selectedViewController().get();
  }
  if (!IsViewLoaded() || !child->IsViewLoaded() || !child->automaticallyAdjustsScrollViewInsets()) return;
  if (device::SystemVersionNumber() < 7) return;
  ViewPtr v = child->view();
  auto* scroll = dynamic_cast<ScrollView*>(v.get());
  if (!scroll && !v->subviews().empty()) scroll = dynamic_cast<ScrollView*>(v->subviews().front().get());
  // The scroll view must already be in this controller's view tree, or the bar's frame couldn't be
  // converted into its superview's coordinates.
  if (!scroll || !scroll->superview() || !scroll->IsDescendantOf(view_.get())) return;
  // Zero is also written out when the bar is hidden, which clears an earlier inset. With the bar's
  // bottom at 64, a scroll view at y = 0 gets 64, one at y = 20 gets 44 and one at y = 100 gets 0.
  double inset = 0;
  if (!bar_->hidden()) {
    const double bar_bottom = bar_->ConvertRectToView(bar_->bounds(), scroll->superview()).MaxY();
    inset = std::max(0.0, bar_bottom - scroll->frame().MinY());
  }
  scroll->SetAutomaticTopInset(inset);
}

ViewControllerPtr NavigationController::visibleViewController() const {
  if (presentedViewController()) return presentedViewController();
  return topViewController();
}

std::vector<ViewController*> NavigationController::VisibleChildren() const {
  if (stack_.empty()) return {};
  return {stack_.back().get()};
}

// Does nothing before the view is loaded; LoadView calls it again once the bar exists.
void NavigationController::UpdateBar() {
  if (!bar_) return;
  if (stack_.empty()) {
    bar_->ShowItems(nullptr, nullptr, "", "", {});
    return;
  }
  ViewController* top = stack_.back().get();
  ViewController* back = stack_.size() > 1 ? stack_[stack_.size() - 2].get() : nullptr;
  // Weak, because this controller owns the bar, the bar owns the back button, and the button's
  // action holds this pointer; a strong one would close a cycle.
  std::weak_ptr<ViewController> weak = shared_from_this();
  bar_->ShowItems(&top->navigationItem(), back ? &back->navigationItem() : nullptr, top->title(),
                  back ? (back->navigationItem().title.empty() ? back->title() : back->navigationItem().title) : "",
                  [weak] {
                    if (auto self = weak.lock()) static_cast<NavigationController*>(self.get())->PopViewController(true);
                  });
}

// Swaps the shown view from one stack entry to another; either may be null. Callers change stack_
// first, because UpdateBar reads the new top from it. Before the container's view is loaded only
// after runs, and LoadView later adds whatever is then on top.
void NavigationController::Transition(ViewControllerPtr from, ViewControllerPtr to, bool animated,
                                      std::function<void()> after) {
  // Read once and captured by finish, so that each BeginAppearance gets its EndAppearance even if
  // visibility changes during the animation.
  const bool shown = appearing() && IsViewLoaded();
  if (!IsViewLoaded()) {
    if (after) after();
    return;
  }
  if (to) to->view();  // loads before the appearance calls, as on the platform
  if (shown && from) from->BeginAppearance(false, animated);
  if (shown && to) to->BeginAppearance(true, animated);
  if (to) {
    ViewPtr v = to->view();
    v->SetFrame(view_->bounds());
    v->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    view_->InsertSubviewBelow(v, bar_.get());
    // Must follow the insertion, since the adjustment skips views outside the container.
    AdjustScrollViewInsets(*to);
  }
  UpdateBar();
  auto finish = [from, to, shown, animated, after] {
    if (from && from->IsViewLoaded() && from->view()->superview() && (!to || from != to)) {
      from->view()->RemoveFromSuperview();
    }
    if (shown && from) from->EndAppearance(false, animated);
    if (shown && to) to->EndAppearance(true, animated);
    if (after) after();
  };
  if (animated) {
    AfterAnimation(kTransitionSeconds, finish);
  } else {
    finish();
  }
}

void NavigationController::PushViewController(ViewControllerPtr controller, bool animated) {
  RequireMainThread("NavigationController::PushViewController");
  if (!controller) return;
  if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
    std::fprintf(stderr, "plat::ui: PushViewController: the controller is already on the stack\n");
    return;
  }
  auto from = topViewController();
  // Set before Transition loads the view, so navigationController() already works in the new
  // screen's ViewDidLoad.
  controller->parent_ = this;
  stack_.push_back(controller);
  Transition(from, controller, animated, {});
}

// The root can't be popped: with fewer than two entries this returns null. Otherwise it returns
// the removed controller.
ViewControllerPtr NavigationController::PopViewController(bool animated) {
  RequireMainThread("NavigationController::PopViewController");
  if (stack_.size() < 2) return nullptr;
  auto from = stack_.back();
  stack_.pop_back();
  auto to = stack_.back();
  // The parent link is cut only after the closing appearance calls, so the leaving screen can
  // still reach its navigation controller in ViewDidDisappear.
  Transition(from, to, animated, [from] { from->parent_ = nullptr; });
  return from;
}

std::vector<ViewControllerPtr> NavigationController::PopToRootViewController(bool animated) {
  RequireMainThread("NavigationController::PopToRootViewController");
  std::vector<ViewControllerPtr> popped;
  if (stack_.size() < 2) return popped;
  auto from = stack_.back();
  // Returned bottom first: popping a stack of A, B, C gives B, C. Only C was on screen, so B loses
  // its parent at once and gets no appearance calls.
  popped.assign(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  for (auto& c : popped) {
    if (c != from) c->parent_ = nullptr;
  }
  Transition(from, stack_.front(), animated, [from] { from->parent_ = nullptr; });
  return popped;
}

void NavigationController::SetViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
  RequireMainThread("NavigationController::SetViewControllers");
  auto from = topViewController();
  for (auto& c : stack_) {
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end() && c != from) c->parent_ = nullptr;
  }
  stack_ = std::move(controllers);
  for (auto& c : stack_) c->parent_ = this;
  auto to = topViewController();
  // With the same top no view moves, but the entry below may differ: going from A, B, C to A, C
  // changes the back button's title from B's to A's.
  if (from == to) {
    UpdateBar();
    return;
  }
  Transition(from, to, animated, {});
}

// The second parameter is ignored; the change is immediate. Before loading, the flag is only
// stored for LoadView.
void NavigationController::SetNavigationBarHidden(bool hidden, bool) {
  RequireMainThread("NavigationController::SetNavigationBarHidden");
  const bool changed = bar_hidden_ != hidden;
  bar_hidden_ = hidden;
  if (!bar_) return;
  bar_->SetHidden(hidden);
  if (auto top = topViewController(); changed && top) AdjustScrollViewInsets(*top);
}

// ---- TabBarController ----

void TabBarController::SetViewControllers(std::vector<ViewControllerPtr> controllers) {
  RequireMainThread("TabBarController::SetViewControllers");
  for (auto& c : tabs_) c->parent_ = nullptr;
  tabs_ = std::move(controllers);
  for (auto& c : tabs_) c->parent_ = this;
  selected_ = 0;
  if (IsViewLoaded()) SetSelectedIndex(0);
}

// Null when there are no tabs, as selected_ is then out of range.
ViewControllerPtr TabBarController::selectedViewController() const {
  return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

// An index out of range is ignored. Before the view is loaded only the choice is stored, and
// LoadView shows it. Tabs change without animation, so the begin and end calls follow each other
// directly.
void TabBarController::SetSelectedIndex(size_t index) {
  RequireMainThread("TabBarController::SetSelectedIndex");
  if (index >= tabs_.size()) return;
  auto from = selectedViewController();
  selected_ = index;
  auto to = selectedViewController();
  if (!IsViewLoaded()) return;
  const bool shown = appearing();
  if (to) to->view();
  if (from && from != to) {
    if (shown) from->BeginAppearance(false, false);
    if (from->IsViewLoaded()) from->view()->RemoveFromSuperview();
    if (shown) from->EndAppearance(false, false);
  }
  // Choosing the current tab again finds its view in place, so it is neither added twice nor told
  // again that it appears.
  if (to && !to->view()->superview()) {
    if (shown) to->BeginAppearance(true, false);
    to->view()->SetFrame(view()->bounds());
    view()->AddSubview(to->view());
    if (shown) to->EndAppearance(true, false);
  }
  // The chosen tab goes under a navigation bar over this container as a
  // pushed screen does (its inset may date from before the bar changed).
  if (auto* nav = navigationController()) {
    if (auto top = nav->topViewController()) nav->AdjustScrollViewInsets(*top);
  }
}

void TabBarController::LoadView() {
  // Set before the child's view loads, so a child that asks for this container's view in
  // ViewDidLoad doesn't start LoadView again.
  SetView(View::Create(MainScreenBounds()));
  if (auto c = selectedViewController()) {
    c->view()->SetFrame(view_->bounds());
    view_->AddSubview(c->view());
  }
}

// Only the selected tab gets the container's appearance calls; the others hear nothing until they
// are chosen.
std::vector<ViewController*> TabBarController::VisibleChildren() const {
  if (auto c = selectedViewController()) return {c.get()};
  return {};
}

}  // namespace plat::ui
