/*
 * Solves layout constraints into view frames, and turns visual-format strings into constraints.
 * For each pass a ConstraintEngine gives the views involved four solver variables each, feeds the
 * solver in a fixed order, and reads the results back. ApplyConstraints uses the view's own list
 * and sets frames, while SystemLayoutSizeFittingSize uses the lists of the whole subtree and reads
 * only the resulting size. Changes to constraints just mark views as needing layout. For format
 * strings, FormatParser first collects views and the connections between them, and
 * ConstraintsWithVisualFormat then creates the constraints without adding them to a view.
 */
#include "platform/ui/layout_constraint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "platform/ui/main_thread.h"
#include "platform/ui/simplex.h"
#include "platform/ui/view.h"

namespace plat::ui {

// ---- LayoutConstraint ----

LayoutConstraintPtr LayoutConstraint::Create(View* item, LayoutAttribute attribute, LayoutRelation relation,
                                             View* to_item, LayoutAttribute to_attribute, double multiplier,
                                             double constant) {
  auto c = std::make_shared<LayoutConstraint>();
  // Both views are held weakly, so a constraint does not keep them alive; firstItem and secondItem
  // give null once the view is gone.
  if (item) c->first_ = item->weak_from_this();
  if (to_item) c->second_ = to_item->weak_from_this();
  c->first_attr_ = attribute;
  // Without a second view the second attribute is dropped, which leaves a plain comparison with
  // the constant, such as width == 30.
  c->second_attr_ = to_item ? to_attribute : LayoutAttribute::kNotAnAttribute;
  c->relation_ = relation;
  c->multiplier_ = multiplier;
  c->constant_ = constant;
  return c;
}

void LayoutConstraint::SetConstant(double c) {
  constant_ = c;
  // A constraint not yet added to a view has no holder and simply stores the value.
  if (holder_) holder_->SetNeedsLayout();
}

// ---- The solving pass ----

struct ConstraintEngine {
  // Solver variable numbers for one view's rectangle. x and y are in the holder's bounds space, so
  // views at different depths can be related without further conversion.
  struct Var {
    int x, y, w, h;
  };
  View& holder;
  bool fitting;
  simplex::Solver solver;
  std::map<View*, Var> vars;
  std::vector<View*> order;  // items, ancestors before descendants
  // Constraints left out of this pass, whether the solver rejected them or they could not be
  // expressed for this holder.
  std::vector<LayoutConstraint*> refused;

  ConstraintEngine(View& h, bool fit) : holder(h), fitting(fit) {}

  bool InSubtree(View* v) const { return v && v->IsDescendantOf(&holder); }

  // Registers the superviews up to the holder first, so ParentOrigin can look up a parent with
  // vars.at. Call it only with the holder or a view inside its subtree, because the walk upwards
  // ends at the holder.
  void AddItem(View* v) {
    if (vars.count(v)) return;
    if (v != &holder) AddItem(v->superview());
    vars[v] = Var{solver.NewVariable(), solver.NewVariable(), solver.NewVariable(), solver.NewVariable()};
    order.push_back(v);
  }

  // The origin of v's superview's bounds space in the holder's bounds space.
  simplex::Expression ParentOrigin(View* v, bool horizontal) const {
    simplex::Expression e;
    View* p = v->superview();
    // Frames of the holder's direct subviews are already in its bounds space, so the empty
    // expression, zero, is right for them.
    if (!p || p == &holder) return e;
    const Var& pv = vars.at(p);
    e.terms.push_back({horizontal ? pv.x : pv.y, 1});
    // A parent solved at x = 10 whose bounds start at 40 has its content origin at 10 - 40 = -30,
    // so a child with frame x 50 lands at 20.
    e.constant = horizontal ? -p->bounds().x() : -p->bounds().y();
    return e;
  }

  // Writes an attribute as a sum of solver variables: a view at x 10 with width 100 has its right
  // edge at 110 and its centre at 60. Leading equals left and trailing equals right whatever the
  // text direction, and the baseline is the bottom edge.
  simplex::Expression Attr(View* v, LayoutAttribute a) const {
    simplex::Expression e;
    const Var& r = vars.at(v);
    switch (a) {
      case LayoutAttribute::kLeft:
      case LayoutAttribute::kLeading: e.terms = {{r.x, 1}}; break;
      case LayoutAttribute::kRight:
      case LayoutAttribute::kTrailing: e.terms = {{r.x, 1}, {r.w, 1}}; break;
      case LayoutAttribute::kTop: e.terms = {{r.y, 1}}; break;
      case LayoutAttribute::kBottom:
      case LayoutAttribute::kBaseline: e.terms = {{r.y, 1}, {r.h, 1}}; break;
      case LayoutAttribute::kWidth: e.terms = {{r.w, 1}}; break;
      case LayoutAttribute::kHeight: e.terms = {{r.h, 1}}; break;
      case LayoutAttribute::kCenterX: e.terms = {{r.x, 1}, {r.w, 0.5}}; break;
      case LayoutAttribute::kCenterY: e.terms = {{r.y, 1}, {r.h, 0.5}}; break;
      case LayoutAttribute::kNotAnAttribute: break;
    }
    return e;
  }

  // Computes a - b * k. Terms are appended without merging, so a variable can occur twice when
  // both sides name the same view.
  static simplex::Expression Minus(simplex::Expression a, const simplex::Expression& b, double k = 1) {
    for (const auto& [v, c] : b.terms) a.terms.push_back({v, -c * k});
    a.constant -= b.constant * k;
    return a;
  }

  // Expressions are compared with zero, so "var equals value" is passed as var - value = 0.
  void Fix(int var, double value, double strength = simplex::Solver::kRequired) {
    simplex::Expression e;
    e.terms = {{var, 1}};
    e.constant = -value;
    solver.Add(e, simplex::Relation::kEqual, strength);
  }

  // The order of adding matters, because a required constraint that conflicts with earlier ones is
  // the one rejected. The holder's rectangle and the fixed frames go in first and therefore win
  // over the caller's constraints.
  void Run(const std::vector<LayoutConstraint*>& constraints, Size target) {
    AddItem(&holder);
    for (LayoutConstraint* c : constraints) {
      for (View* v : {c->firstItem(), c->secondItem()}) {
        if (InSubtree(v)) AddItem(v);
      }
    }
    // The holder's own rectangle; free in size when fitting.
    const Var& h = vars[&holder];
    // In a normal pass the holder's left edge is its bounds origin, not its frame origin, because
    // that is the space its subviews' frames use.
    Fix(h.x, fitting ? 0 : holder.bounds().x());
    Fix(h.y, fitting ? 0 : holder.bounds().y());
    if (fitting) {
      // This pull towards the target is weaker than the pulls of intrinsic sizes added below. A
      // holder pinned around a view 120 wide therefore answers 120 for a target width of 0.
      Fix(h.w, target.width, kLayoutPriorityFittingSizeLevel);
      Fix(h.h, target.height, kLayoutPriorityFittingSizeLevel);
    } else {
      Fix(h.w, holder.bounds().width());
      Fix(h.h, holder.bounds().height());
    }
    // Views that translate their masks keep their frames.
    for (View* v : order) {
      if (v == &holder || !v->translatesAutoresizingMaskIntoConstraints()) continue;
      const Var& r = vars[v];
      const Rect f = v->frame();
      // A frame is relative to the superview, so the equation is x - frame.x - parent origin = 0.
      // It follows the parent if the solver moves that.
      simplex::Expression ex = Minus(simplex::Expression{{{r.x, 1}}, -f.x()}, ParentOrigin(v, true));
      solver.Add(ex, simplex::Relation::kEqual, simplex::Solver::kRequired);
      simplex::Expression ey = Minus(simplex::Expression{{{r.y, 1}}, -f.y()}, ParentOrigin(v, false));
      solver.Add(ey, simplex::Relation::kEqual, simplex::Solver::kRequired);
      Fix(r.w, f.width());
      Fix(r.h, f.height());
    }
    for (LayoutConstraint* c : constraints) {
      View* a = c->firstItem();
      View* b = c->secondItem();
      // A null view is in no subtree, so a constraint whose first view has died is refused here,
      // as is one reaching outside the holder.
      if (!InSubtree(a) || (b && !InSubtree(b)) || c->firstAttribute() == LayoutAttribute::kNotAnAttribute) {
        refused.push_back(c);
        continue;
      }
      simplex::Expression e = Attr(a, c->firstAttribute());
      if (b && c->secondAttribute() != LayoutAttribute::kNotAnAttribute) {
        e = Minus(e, Attr(b, c->secondAttribute()), c->multiplier());
      }
      // The whole relation is moved to one side. For a.left == b.right + 8 this gives a.x - b.x -
      // b.w - 8, to be compared with zero.
      e.constant -= c->constant();
      // The relation is cast by number, so LayoutRelation and simplex::Relation must keep matching
      // values. Priorities above kRequired are capped to it.
      const bool ok = solver.Add(e, static_cast<simplex::Relation>(static_cast<int>(c->relation())),
                                 std::min(c->priority(), simplex::Solver::kRequired));
      c->broken_ = !ok;
      if (!ok) refused.push_back(c);
    }
    // Intrinsic sizes: compression resistance high, hugging low.
    for (View* v : order) {
      // Only views placed by constraints need this; the holder and the views with fixed frames
      // already have their sizes.
      if (v == &holder || v->translatesAutoresizingMaskIntoConstraints()) continue;
      const Size s = v->IntrinsicContentSize();
      const Var& r = vars[v];
      for (auto [var, value] : {std::pair{r.w, s.width}, std::pair{r.h, s.height}}) {
        // kNoIntrinsicMetric is negative, and each axis is tested alone, so a view may have an
        // intrinsic height but no width.
        if (value < 0) continue;
        simplex::Expression e{{{var, 1}}, -value};
        // The two sides differ in strength, so a view stretches more readily than it shrinks. For
        // an intrinsic width of 80, a required width of 200 overrides just the weak upper bound.
        solver.Add(e, simplex::Relation::kGreaterOrEqual, kLayoutPriorityDefaultHigh);
        solver.Add(e, simplex::Relation::kLessOrEqual, kLayoutPriorityDefaultLow);
      }
    }
    std::vector<LayoutConstraint*> fresh;
    for (LayoutConstraint* c : refused) {
      // Layout runs again and again, so a refused constraint is reported once. AddConstraint
      // clears the mark, and adding it afresh can log it again.
      if (!c->logged_) fresh.push_back(c);
      c->logged_ = true;
    }
    if (!fresh.empty()) {
      std::fprintf(stderr, "plat::ui: layout: %zu conflicting or unrelated constraint(s) left out (first: attribute %d, constant %g)\n",
                   fresh.size(), static_cast<int>(fresh.front()->firstAttribute()), fresh.front()->constant());
    }
  }

  double Eval(const simplex::Expression& e) const {
    double v = e.constant;
    for (const auto& [var, c] : e.terms) v += solver.Value(var) * c;
    return v;
  }

  // Needs Run first. Takes the parent's origin off again to get back to superview coordinates. The
  // holder's rectangle was an input and is left alone, and views without variables keep their
  // frames.
  void ApplyFrames() {
    for (View* v : order) {
      if (v == &holder || v->translatesAutoresizingMaskIntoConstraints()) continue;
      const Var& r = vars[v];
      const double x = solver.Value(r.x) - Eval(ParentOrigin(v, true));
      const double y = solver.Value(r.y) - Eval(ParentOrigin(v, false));
      // Nothing in Run forbids a negative size, so a solved width of -5 becomes 0 here.
      v->SetFrame(Rect(x, y, std::max(0.0, solver.Value(r.w)), std::max(0.0, solver.Value(r.h))));
    }
  }
};

namespace {
// Lists a view's own constraints before those of its subviews, so in a conflict between required
// ones the outer view's is added first and stays.
void Collect(View& v, std::vector<LayoutConstraint*>& out) {
  for (const auto& c : v.constraints()) out.push_back(c.get());
  for (const auto& s : v.subviews()) Collect(*s, out);
}
}  // namespace

void View::ApplyConstraints() {
  std::vector<LayoutConstraint*> list;
  for (const auto& c : constraints_) list.push_back(c.get());
  ConstraintEngine engine(*this, false);
  // The target is read only when fitting, so an empty one will do.
  engine.Run(list, {});
  engine.ApplyFrames();
}

Size View::SystemLayoutSizeFittingSize(Size target) {
  RequireMainThread("View::SystemLayoutSizeFittingSize");
  // Updating may add or change constraints, so it has to come before they are collected.
  UpdateConstraintsIfNeeded();
  std::vector<LayoutConstraint*> list;
  // Constraints held deeper down also shape the size, so the whole subtree is gathered. No frame
  // is changed by this query.
  Collect(*this, list);
  ConstraintEngine engine(*this, true);
  engine.Run(list, target);
  const auto& h = engine.vars[this];
  return {std::max(0.0, engine.solver.Value(h.w)), std::max(0.0, engine.solver.Value(h.h))};
}

void View::SetTranslatesAutoresizingMaskIntoConstraints(bool t) {
  translates_mask_ = t;
  // Constraints naming this view may be held by any ancestor, so all of them are marked.
  for (View* v = superview_; v; v = v->superview_) v->SetNeedsLayout();
}

void View::AddConstraint(const LayoutConstraintPtr& c) {
  RequireMainThread("View::AddConstraint");
  // Adding a constraint twice to the same view changes nothing. One held elsewhere is first
  // removed there, so it has a single holder at a time.
  if (!c || c->holder_ == this) return;
  if (c->holder_) c->holder_->RemoveConstraint(c);
  constraints_.push_back(c);
  c->holder_ = this;
  c->logged_ = false;
  SetNeedsLayout();
}

void View::AddConstraints(const std::vector<LayoutConstraintPtr>& cs) {
  for (const auto& c : cs) AddConstraint(c);
}

void View::RemoveConstraint(const LayoutConstraintPtr& c) {
  RequireMainThread("View::RemoveConstraint");
  auto it = std::find(constraints_.begin(), constraints_.end(), c);
  // A constraint this view does not hold is ignored, and no layout is requested.
  if (it == constraints_.end()) return;
  (*it)->holder_ = nullptr;
  // The holder pointer is cleared before this step, since erasing may drop the last reference to
  // the constraint.
  constraints_.erase(it);
  SetNeedsLayout();
}

void View::RemoveConstraints(const std::vector<LayoutConstraintPtr>& cs) {
  for (const auto& c : cs) RemoveConstraint(c);
}

// The default says "no intrinsic size" on both axes, which Run skips.
Size View::IntrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }

void View::InvalidateIntrinsicContentSize() {
  // The size takes part in the solving done by ancestors, so they are marked and not the view
  // itself.
  for (View* v = superview_; v; v = v->superview_) v->SetNeedsLayout();
}

void View::SetNeedsUpdateConstraints() {
  needs_update_constraints_ = true;
  for (View* v = this; v; v = v->superview_) v->SetNeedsLayout();
}

void View::UpdateConstraintsIfNeeded() {
  RequireMainThread("View::UpdateConstraintsIfNeeded");
  // Works on a copy, so the loop stays valid if UpdateConstraints adds or removes subviews.
  // Subviews update before their superview.
  auto subs = subviews_;
  for (auto& s : subs) s->UpdateConstraintsIfNeeded();
  UpdateConstraintsTree();
}

void View::UpdateConstraintsTree() {
  if (!needs_update_constraints_) return;
  // Cleared before the call, so a request made from inside UpdateConstraints survives for the next
  // pass.
  needs_update_constraints_ = false;
  UpdateConstraints();
}

// ---- Visual format ----

namespace {

// One condition on a size or a gap: ">=30@500" becomes relation >=, constant 30 and priority 500.
struct Predicate {
  LayoutRelation relation = LayoutRelation::kEqual;
  double constant = 0;
  std::shared_ptr<View> view;  // a size equal to another view's
  double priority = kLayoutPriorityRequired;
};

struct Element {
  std::shared_ptr<View> view;  // null: the superview edge
  std::vector<Predicate> size;
  size_t column = 0;
};

struct Connection {
  bool standard = false;
  std::vector<Predicate> spacing;  // empty and not standard: flush
};

// Reads the string left to right with one cursor, pos_; each step returns false on failure. After
// success there is at least one element, and connections_[i] lies between elements i and i + 1.
class FormatParser {
 public:
  FormatParser(const std::string& f, const std::map<std::string, double>& m,
               const std::map<std::string, std::shared_ptr<View>>& v)
      : s_(f), metrics_(m), views_(v) {}

  // Keeps the first message only and returns false so callers can return its result directly. The
  // column is pos_, which is why callers rewind to the start of a bad name before failing.
  bool Fail(const std::string& why) {
    if (error_.empty()) {
      error_ = "Unable to parse constraint format: " + why + " at column " + std::to_string(pos_) + " of \"" + s_ + "\"";
    }
    return false;
  }
  const std::string& error() const { return error_; }

  // For "H:|-[a(30)]-8-[b]|" this gives a standard lead_, elements a and b, one connection of 8
  // and a flush trail_. Without a prefix the row is horizontal.
  bool Parse() {
    if (s_.compare(0, 2, "H:") == 0) {
      pos_ = 2;
    } else if (s_.compare(0, 2, "V:") == 0) {
      vertical_ = true;
      pos_ = 2;
    }
    if (Peek() == '|') {
      ++pos_;
      lead_edge_ = true;
      if (!ParseConnection(&lead_)) return false;
      if (Peek() != '[') return Fail("Expected a view");
    }
    if (Peek() != '[') return Fail("Expected a view");
    while (true) {
      Element e;
      if (!ParseView(&e)) return false;
      elements_.push_back(std::move(e));
      // A string may end right after a view; that side then gets no constraint to the superview.
      if (pos_ >= s_.size()) break;
      Connection c;
      if (!ParseConnection(&c)) return false;
      if (Peek() == '|') {
        ++pos_;
        trail_edge_ = true;
        // The gap before the closing '|' goes to trail_ and not to connections_, which keeps the
        // indexes of connections_ in step with the elements.
        trail_ = c;
        if (pos_ != s_.size()) return Fail("Unexpected text after '|'");
        break;
      }
      if (Peek() != '[') return Fail(c.standard || !c.spacing.empty() ? "Expected a view or '|'" : "Expected '-', a view or '|'");
      connections_.push_back(c);
    }
    return true;
  }

  bool vertical() const { return vertical_; }
  std::vector<Element> elements_;
  std::vector<Connection> connections_;
  bool lead_edge_ = false, trail_edge_ = false;
  Connection lead_, trail_;
  size_t lead_column_ = 0;

 private:
  // Gives '\0' at the end, so callers can compare without checking the length.
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  // The cast is needed because std::isalpha is undefined for negative char values.
  static bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  std::string Name() {
    const size_t start = pos_;
    while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool Number(double* out) {
    const size_t start = pos_;
    // A sign is accepted, so "[a]--5-[b]" means a gap of -5, an overlap of 5.
    if (Peek() == '-' || Peek() == '+') ++pos_;
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
    const std::string text = s_.substr(start, pos_ - start);
    try {
      size_t used = 0;
      *out = std::stod(text, &used);
      // For "1.2.3" stod stops after 3 of the 5 characters. The throw sends this to the same
      // rewind as text with no digits or a value out of range.
      if (used != text.size()) throw 0;
    } catch (...) {
      pos_ = start;
      return Fail("Expected a number");
    }
    return true;
  }

  // A number or a metric name.
  bool Constant(double* out) {
    if (NameStart(Peek())) {
      const size_t at = pos_;
      const std::string n = Name();
      auto it = metrics_.find(n);
      if (it == metrics_.end()) {
        pos_ = at;
        return Fail("Unknown metric '" + n + "'");
      }
      *out = it->second;
      return true;
    }
    return Number(out);
  }

  bool ParsePredicate(Predicate* p, bool allow_view) {
    // compare throws if the position is past the end, but pos_ never exceeds the length. The
    // relation is optional and stays kEqual when absent.
    if (s_.compare(pos_, 2, "==") == 0) {
      pos_ += 2;
    } else if (s_.compare(pos_, 2, "<=") == 0) {
      p->relation = LayoutRelation::kLessThanOrEqual;
      pos_ += 2;
    } else if (s_.compare(pos_, 2, ">=") == 0) {
      p->relation = LayoutRelation::kGreaterThanOrEqual;
      pos_ += 2;
    }
    if (NameStart(Peek())) {
      const size_t at = pos_;
      const std::string n = Name();
      // Metrics are looked up first, so a name that is both a metric and a view counts as the
      // metric.
      if (auto m = metrics_.find(n); m != metrics_.end()) {
        p->constant = m->second;
      } else if (auto v = views_.find(n); allow_view && v != views_.end() && v->second) {
        p->view = v->second;
      } else {
        pos_ = at;
        return Fail("Unknown metric or view '" + n + "'");
      }
    } else if (!Number(&p->constant)) {
      return false;
    }
    if (Peek() == '@') {
      ++pos_;
      if (!Constant(&p->priority)) return false;
      // "@1000" is accepted, while "@0" and "@1001" are errors.
      if (p->priority <= 0 || p->priority > kLayoutPriorityRequired) return Fail("Priority out of range");
    }
    return true;
  }

  // The caller has already seen '('. Each entry becomes its own constraint, so "(>=20,<=100)"
  // gives a lower and an upper bound.
  bool ParseList(std::vector<Predicate>* out, bool allow_view) {
    ++pos_;  // '('
    while (true) {
      Predicate p;
      if (!ParsePredicate(&p, allow_view)) return false;
      out->push_back(p);
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != ')') return Fail("Expected ')' or ','");
      ++pos_;
      return true;
    }
  }

  bool ParseView(Element* e) {
    e->column = pos_;
    ++pos_;  // '['
    if (!NameStart(Peek())) return Fail("Expected a view name");
    const size_t at = pos_;
    const std::string n = Name();
    auto it = views_.find(n);
    // A null pointer in the map counts as unknown, so the views in elements_ can be used without a
    // null check.
    if (it == views_.end() || !it->second) {
      pos_ = at;
      return Fail("Unknown view '" + n + "'");
    }
    e->view = it->second;
    if (Peek() == '(' && !ParseList(&e->size, true)) return false;
    if (Peek() != ']') return Fail("Expected ']'");
    ++pos_;
    return true;
  }

  // Nothing (flush), "-" (standard), "-N-", "-metric-" or "-(list)-".
  bool ParseConnection(Connection* c) {
    if (Peek() != '-') return true;
    ++pos_;
    // A lone '-' ends right at the next view or edge, while the forms with a value need a closing
    // '-'.
    if (Peek() == '[' || Peek() == '|') {
      c->standard = true;
      return true;
    }
    if (Peek() == '(') {
      if (!ParseList(&c->spacing, false)) return false;
    } else {
      Predicate p;
      if (!Constant(&p.constant)) return false;
      c->spacing.push_back(p);
    }
    if (Peek() != '-') return Fail("Expected '-'");
    ++pos_;
    return true;
  }

  // The parser keeps references to its arguments, so they must outlive it.
  const std::string& s_;
  const std::map<std::string, double>& metrics_;
  const std::map<std::string, std::shared_ptr<View>>& views_;
  size_t pos_ = 0;
  bool vertical_ = false;
  std::string error_;
};

}  // namespace

std::vector<LayoutConstraintPtr> ConstraintsWithVisualFormat(const std::string& format, unsigned options,
                                                            const std::map<std::string, double>& metrics,
                                                            const std::map<std::string, std::shared_ptr<View>>& views,
                                                            std::string* error) {
  FormatParser p(format, metrics, views);
  // Failures are logged even when the caller passes no error string. On success *error is left
  // untouched.
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "plat::ui: %s\n", why.c_str());
    if (error) *error = why;
    return std::vector<LayoutConstraintPtr>{};
  };
  if (!p.Parse()) return fail(p.error());
  const bool v = p.vertical();
  const auto lead = v ? LayoutAttribute::kTop : LayoutAttribute::kLeading;
  const auto trail = v ? LayoutAttribute::kBottom : LayoutAttribute::kTrailing;
  const auto size = v ? LayoutAttribute::kHeight : LayoutAttribute::kWidth;
  // '|' stands for the first view's superview at both ends of the row.
  View* super = p.elements_.front().view->superview();
  if ((p.lead_edge_ || p.trail_edge_) && !super) {
    return fail("Unable to interpret '|' character, because the related view doesn't have a superview in \"" + format + "\"");
  }
  std::vector<LayoutConstraintPtr> out;
  auto add = [&](View* a, LayoutAttribute aa, LayoutRelation r, View* b, LayoutAttribute ba, double k, double prio) {
    auto c = LayoutConstraint::Create(a, aa, r, b, ba, 1, k);
    c->SetPriority(prio);
    out.push_back(c);
  };
  // Spacing from `before` (its trailing edge) to `after` (its leading edge).
  auto space = [&](View* before, LayoutAttribute battr, View* after, LayoutAttribute aattr, const Connection& c,
                   bool edge) {
    // No explicit spacing means one required equality with a gap of 0 when flush, 8 between views
    // or 20 at the superview's edge.
    if (c.spacing.empty()) {
      add(after, aattr, LayoutRelation::kEqual, before, battr, c.standard ? (edge ? kStandardEdgeSpacing : kStandardSpacing) : 0,
          kLayoutPriorityRequired);
      return;
    }
    for (const Predicate& pr : c.spacing) add(after, aattr, pr.relation, before, battr, pr.constant, pr.priority);
  };
  if (p.lead_edge_) space(super, lead, p.elements_.front().view.get(), lead, p.lead_, true);
  for (size_t i = 0; i < p.elements_.size(); ++i) {
    const Element& e = p.elements_[i];
    for (const Predicate& pr : e.size) {
      if (pr.view) {
        // A size given as a view name, as in "[a(b)]", relates the same dimension of both views
        // with no offset.
        add(e.view.get(), size, pr.relation, pr.view.get(), size, 0, pr.priority);
      } else {
        add(e.view.get(), size, pr.relation, nullptr, LayoutAttribute::kNotAnAttribute, pr.constant, pr.priority);
      }
    }
    if (i + 1 < p.elements_.size()) {
      space(e.view.get(), trail, p.elements_[i + 1].view.get(), lead, p.connections_[i], false);
    }
  }
  // The superview's edge comes first here, giving super.trailing == last.trailing + gap, so a
  // positive gap moves the last view inwards as it does at the leading edge.
  if (p.trail_edge_) space(p.elements_.back().view.get(), trail, super, trail, p.trail_, true);
  static const std::pair<unsigned, LayoutAttribute> kAlign[] = {
      {kFormatAlignAllLeft, LayoutAttribute::kLeft},       {kFormatAlignAllRight, LayoutAttribute::kRight},
      {kFormatAlignAllTop, LayoutAttribute::kTop},         {kFormatAlignAllBottom, LayoutAttribute::kBottom},
      {kFormatAlignAllCenterX, LayoutAttribute::kCenterX}, {kFormatAlignAllCenterY, LayoutAttribute::kCenterY},
  };
  for (const auto& [bit, attr] : kAlign) {
    if (!(options & bit)) continue;
    // Each view is tied to the one before it: for a, b and c, b.top == a.top and c.top == b.top. A
    // single view gets none, and several option bits may be combined.
    for (size_t i = 0; i + 1 < p.elements_.size(); ++i) {
      add(p.elements_[i + 1].view.get(), attr, LayoutRelation::kEqual, p.elements_[i].view.get(), attr, 0,
          kLayoutPriorityRequired);
    }
  }
  return out;
}

}  // namespace plat::ui
