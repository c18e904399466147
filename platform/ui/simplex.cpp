/*
 * Keeps a tableau in which each basic symbol equals a constant plus multiples of nonbasic ones,
 * which stand at zero. Add turns a constraint into such a row, makes one of its symbols basic and
 * lets Optimize pivot until the weighted errors in objective_ are least. Slack and error symbols
 * must stay at zero or above, while external ones, the caller's variables, may take either sign.
 */
#include "platform/ui/simplex.h"

#include <cmath>
#include <limits>

namespace plat::ui::simplex {

namespace {
bool NearZero(double v) { return std::fabs(v) < 1e-8; }
}  // namespace

// 125 gives 10, 250 gives 100 and 750 gives 1,000,000; at zero or below, breaking the constraint
// costs nothing.
double WeightOf(double priority) { return priority <= 0 ? 0 : std::pow(10.0, priority / 125.0); }

void Solver::Row::Insert(const Symbol& s, double c) {
  double& v = cells[s];
  v += c;
  if (NearZero(v)) cells.erase(s);
}

void Solver::Row::Insert(const Row& r, double c) {
  constant += r.constant * c;
  for (const auto& [s, v] : r.cells) Insert(s, v * c);
}

void Solver::Row::ReverseSign() {
  constant = -constant;
  for (auto& [s, v] : cells) v = -v;
}

// Reads the row as 0 = constant + cells and solves it for s, whose cell must exist: 0 = 6 - 2s + x
// gives k = 0.5 and s = 3 + 0.5x.
void Solver::Row::SolveFor(const Symbol& s) {
  const double k = -1.0 / cells[s];
  cells.erase(s);
  constant *= k;
  for (auto& [sym, v] : cells) v *= k;
}

void Solver::Row::SolveFor(const Symbol& lhs, const Symbol& rhs) {
  Insert(lhs, -1.0);
  SolveFor(rhs);
}

double Solver::Row::CoefficientFor(const Symbol& s) const {
  auto it = cells.find(s);
  return it == cells.end() ? 0 : it->second;
}

void Solver::Row::Substitute(const Symbol& s, const Row& r) {
  auto it = cells.find(s);
  if (it == cells.end()) return;
  const double c = it->second;
  cells.erase(it);
  Insert(r, c);
}

int Solver::NewVariable() {
  vars_.push_back(Make(Symbol::kExternal));
  return static_cast<int>(vars_.size()) - 1;
}

// A variable without a row is nonbasic and so zero, the same answer as for an unknown index.
double Solver::Value(int variable) const {
  if (variable < 0 || variable >= static_cast<int>(vars_.size())) return 0;
  auto it = rows_.find(vars_[variable]);
  return it == rows_.end() ? 0 : it->second->constant;
}

// A copy of the tableau, put back when a required constraint is refused.
struct Solver::Saved {
  std::map<Symbol, Row> rows;
  Row objective;
  uint64_t next_id;
};

bool Solver::Add(const Expression& e, Relation relation, double strength) {
  Saved saved{{}, objective_, next_id_};
  for (const auto& [s, r] : rows_) saved.rows.emplace(s, *r);
  auto restore = [&] {
    rows_.clear();
    for (auto& [s, r] : saved.rows) rows_[s] = std::make_unique<Row>(r);
    objective_ = saved.objective;
    next_id_ = saved.next_id;
    artificial_.reset();
    return false;
  };

  const bool required = strength >= kRequired;
  const double weight = WeightOf(strength);
  Row row;
  row.constant = e.constant;
  for (const auto& [var, coef] : e.terms) {
    if (NearZero(coef) || var < 0 || var >= static_cast<int>(vars_.size())) continue;
    // A basic variable is replaced by its row, as the new row may mention only nonbasic symbols.
    auto it = rows_.find(vars_[var]);
    if (it != rows_.end()) {
      row.Insert(*it->second, coef);
    } else {
      row.Insert(vars_[var], coef);
    }
  }
  Tag tag;
  if (relation != Relation::kEqual) {
    // With a slack of at least zero, e + slack = 0 means e <= 0, and e - slack = 0 means e >= 0.
    // The error of opposite sign lets a weaker constraint miss at a price.
    const double c = relation == Relation::kLessOrEqual ? 1.0 : -1.0;
    tag.marker = Make(Symbol::kSlack);
    row.Insert(tag.marker, c);
    if (!required) {
      tag.other = Make(Symbol::kError);
      row.Insert(tag.other, -c);
      objective_.Insert(tag.other, weight);
    }
  } else if (!required) {
    tag.marker = Make(Symbol::kError);
    tag.other = Make(Symbol::kError);
    row.Insert(tag.marker, -1.0);
    row.Insert(tag.other, 1.0);
    objective_.Insert(tag.marker, weight);
    objective_.Insert(tag.other, weight);
  } else {
    // Optimize never lets a dummy enter the basis, which keeps a required equality exact.
    tag.marker = Make(Symbol::kDummy);
    row.Insert(tag.marker, 1.0);
  }
  // A slack or error made basic takes the constant as its value, which must not be negative.
  if (row.constant < 0) row.ReverseSign();

  Symbol subject = ChooseSubject(row, tag);
  if (!subject.valid()) {
    bool all_dummies = true;
    for (const auto& [s, v] : row.cells) all_dummies = all_dummies && s.type == Symbol::kDummy;
    if (all_dummies) {
      // The variables all cancelled: x = 5 after x = 5 leaves 0 and is redundant, while x = 7
      // after x = 5 leaves 2 and contradicts it.
      if (!NearZero(row.constant)) return restore();
      subject = tag.marker;
    }
  }
  if (!subject.valid()) {
    if (!AddWithArtificial(row)) return restore();
  } else {
    row.SolveFor(subject);
    Substitute(subject, row);
    rows_[subject] = std::make_unique<Row>(row);
  }
  if (!Optimize(objective_)) return restore();
  return true;
}

// An external symbol may take any value, so it comes first. Otherwise the row's own slack or error
// will do if its coefficient is negative, which keeps its solved value at zero or above.
Solver::Symbol Solver::ChooseSubject(const Row& row, const Tag& tag) const {
  for (const auto& [s, v] : row.cells) {
    if (s.type == Symbol::kExternal) return s;
  }
  for (const Symbol& m : {tag.marker, tag.other}) {
    if ((m.type == Symbol::kSlack || m.type == Symbol::kError) && row.CoefficientFor(m) < 0) return m;
  }
  return Symbol{};
}

// Sets a temporary symbol equal to the row and minimises it; the constraint can hold only if that
// reaches zero.
bool Solver::AddWithArtificial(const Row& row) {
  const Symbol art = Make(Symbol::kSlack);
  rows_[art] = std::make_unique<Row>(row);
  artificial_ = std::make_unique<Row>(row);
  if (!Optimize(*artificial_)) return false;
  const bool success = NearZero(artificial_->constant);
  artificial_.reset();
  auto it = rows_.find(art);
  if (it != rows_.end()) {
    std::unique_ptr<Row> r = std::move(it->second);
    rows_.erase(it);
    if (r->cells.empty()) return success;
    Symbol entering;
    for (const auto& [s, v] : r->cells) {
      if (s.type == Symbol::kSlack || s.type == Symbol::kError) {
        entering = s;
        break;
      }
    }
    if (!entering.valid()) return false;
    r->SolveFor(art, entering);
    Substitute(entering, *r);
    rows_[entering] = std::move(r);
  }
  for (auto& [s, r] : rows_) r->Remove(art);
  objective_.Remove(art);
  return success;
}

// Taking the lowest id for entering and, on ties, for leaving is Bland's rule, which guards
// against endless cycling.
bool Solver::Optimize(Row& objective) {
  for (int guard = 0; guard < 100000; ++guard) {
    Symbol entering;
    for (const auto& [s, v] : objective.cells) {
      if (s.type != Symbol::kDummy && v < 0) {
        entering = s;
        break;
      }
    }
    if (!entering.valid()) return true;
    double ratio = std::numeric_limits<double>::max();
    Symbol leaving;
    for (const auto& [s, r] : rows_) {
      if (s.type == Symbol::kExternal) continue;
      const double c = r->CoefficientFor(entering);
      if (c < 0) {
        // How far the entering symbol can grow before this row's symbol reaches zero: 6 - 2e
        // allows 3 and 4 - e allows 4, so the first one leaves.
        const double q = -r->constant / c;
        if (q < ratio) {
          ratio = q;
          leaving = s;
        }
      }
    }
    if (!leaving.valid()) return false;  // unbounded objective
    auto it = rows_.find(leaving);
    std::unique_ptr<Row> r = std::move(it->second);
    rows_.erase(it);
    r->SolveFor(leaving, entering);
    Substitute(entering, *r);
    rows_[entering] = std::move(r);
  }
  return false;
}

void Solver::Substitute(const Symbol& s, const Row& r) {
  for (auto& [sym, row] : rows_) row->Substitute(s, r);
  objective_.Substitute(s, r);
  if (artificial_) artificial_->Substitute(s, r);
}

}  // namespace plat::ui::simplex
