// An incremental simplex solver for linear equalities and inequalities with
// strengths: required ones hold exactly, weaker ones are kept as closely as
// their weights allow. Constraints are added one at a time; a required one
// that cannot hold with those already in is refused and leaves the solver as
// it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace plat::ui::simplex {

enum class Relation { kLessOrEqual = -1, kEqual = 0, kGreaterOrEqual = 1 };

// A sum of variables times coefficients plus a constant.
struct Expression {
  std::vector<std::pair<int, double>> terms;  // variable index, coefficient
  double constant = 0;
};

class Solver {
 public:
  constexpr static double kRequired = 1000;

  int NewVariable();
  // expression RELATION 0 at a strength (1000 required, below it weaker).
  // False when a required constraint cannot hold; nothing changes then.
  bool Add(const Expression& e, Relation relation, double strength);
  double Value(int variable) const;

 private:
  struct Symbol {
    enum Type { kInvalid, kExternal, kSlack, kError, kDummy };
    uint64_t id = 0;
    Type type = kInvalid;
    bool operator<(const Symbol& o) const { return id < o.id; }
    bool operator==(const Symbol& o) const { return id == o.id; }
    bool valid() const { return type != kInvalid; }
  };
  struct Row {
    double constant = 0;
    std::map<Symbol, double> cells;
    void Insert(const Symbol& s, double c);
    void Insert(const Row& r, double c);
    void Remove(const Symbol& s) { cells.erase(s); }
    void ReverseSign();
    void SolveFor(const Symbol& s);
    void SolveFor(const Symbol& lhs, const Symbol& rhs);
    double CoefficientFor(const Symbol& s) const;
    void Substitute(const Symbol& s, const Row& r);
  };
  struct Tag {
    Symbol marker, other;
  };
  struct Saved;

  Symbol Make(Symbol::Type t) { return Symbol{next_id_++, t}; }
  Symbol ChooseSubject(const Row& row, const Tag& tag) const;
  bool AddWithArtificial(const Row& row);
  bool Optimize(Row& objective);
  void Substitute(const Symbol& s, const Row& r);

  std::vector<Symbol> vars_;
  std::map<Symbol, std::unique_ptr<Row>> rows_;
  Row objective_;
  std::unique_ptr<Row> artificial_;
  uint64_t next_id_ = 1;
};

// The weight of a priority below required: each step of 125 weighs ten
// times more, so a stronger preference is not outvoted by a few weaker ones.
double WeightOf(double priority);

}  // namespace plat::ui::simplex
