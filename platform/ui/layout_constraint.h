// Layout constraints: linear relations between two views' attributes,
// made one by one or from visual-format strings, solved by the view that
// holds them when it lays out (its own simplex, required and weaker
// strengths). A required constraint that conflicts with those before it is
// left out, the same one on every run, with one log line.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace plat::ui {

class View;

// Numbered as the platform numbers them.
enum class LayoutAttribute {
  kNotAnAttribute = 0,
  kLeft = 1,
  kRight = 2,
  kTop = 3,
  kBottom = 4,
  kLeading = 5,
  kTrailing = 6,
  kWidth = 7,
  kHeight = 8,
  kCenterX = 9,
  kCenterY = 10,
  kBaseline = 11,
};

enum class LayoutRelation { kLessThanOrEqual = -1, kEqual = 0, kGreaterThanOrEqual = 1 };

constexpr double kLayoutPriorityRequired = 1000;
constexpr double kLayoutPriorityDefaultHigh = 750;
constexpr double kLayoutPriorityDefaultLow = 250;
constexpr double kLayoutPriorityFittingSizeLevel = 50;

// A view without an intrinsic size on an axis answers this.
constexpr double kNoIntrinsicMetric = -1;

// Standard spacing in visual formats: between views, and to the superview.
constexpr double kStandardSpacing = 8;
constexpr double kStandardEdgeSpacing = 20;

// Sizes for SystemLayoutSizeFittingSize.
constexpr Size kLayoutFittingCompressedSize{0, 0};

// item.attribute RELATION toItem.toAttribute * multiplier + constant.
class LayoutConstraint {
 public:
  static std::shared_ptr<LayoutConstraint> Create(View* item, LayoutAttribute attribute, LayoutRelation relation,
                                                  View* to_item, LayoutAttribute to_attribute, double multiplier,
                                                  double constant);

  View* firstItem() const { return first_.lock().get(); }
  LayoutAttribute firstAttribute() const { return first_attr_; }
  LayoutRelation relation() const { return relation_; }
  View* secondItem() const { return second_.lock().get(); }
  LayoutAttribute secondAttribute() const { return second_attr_; }
  double multiplier() const { return multiplier_; }
  double constant() const { return constant_; }
  // Changing the constant lays the holding view out again.
  void SetConstant(double c);
  double priority() const { return priority_; }
  void SetPriority(double p) { priority_ = p; }
  bool active() const { return active_; }
  // Set when it conflicted with required constraints before it and was left out.
  bool brokenLastLayout() const { return broken_; }
  // The view that holds it, while it is added to one.
  View* holder() const { return holder_; }

 private:
  friend class View;
  friend struct ConstraintEngine;
  std::weak_ptr<View> first_, second_;
  LayoutAttribute first_attr_ = LayoutAttribute::kNotAnAttribute;
  LayoutAttribute second_attr_ = LayoutAttribute::kNotAnAttribute;
  LayoutRelation relation_ = LayoutRelation::kEqual;
  double multiplier_ = 1;
  double constant_ = 0;
  double priority_ = kLayoutPriorityRequired;
  bool active_ = true;
  bool broken_ = false;
  bool logged_ = false;
  View* holder_ = nullptr;
};
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

// Format options: alignment of all views in the row along the other axis.
enum LayoutFormatOptions : unsigned {
  kFormatAlignNone = 0,
  kFormatAlignAllLeft = 1u << 1,
  kFormatAlignAllRight = 1u << 2,
  kFormatAlignAllTop = 1u << 3,
  kFormatAlignAllBottom = 1u << 4,
  kFormatAlignAllCenterX = 1u << 9,
  kFormatAlignAllCenterY = 1u << 10,
};

// The constraints a visual-format string describes ("H:|-[a(30)]-8-[b]|").
// A malformed format or an unknown view or metric name gives none, and the
// reason with its column (0-based) in *error.
std::vector<LayoutConstraintPtr> ConstraintsWithVisualFormat(
    const std::string& format, unsigned options, const std::map<std::string, double>& metrics,
    const std::map<std::string, std::shared_ptr<View>>& views, std::string* error = nullptr);

}  // namespace plat::ui
