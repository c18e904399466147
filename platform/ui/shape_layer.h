// A layer drawn from a path: filled (and stroked when a stroke colour is
// set) within its frame; as another layer's mask it clips to the path.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/graphics_context.h"
#include "platform/ui/view.h"

namespace plat::ui {

class ShapeLayer : public Layer {
 public:
  static std::shared_ptr<ShapeLayer> Create() { return std::make_shared<ShapeLayer>(); }

  // In the layer's own space: (0, 0) is its frame's origin.
  const Path& path() const { return path_; }
  void SetPath(Path path) { path_ = std::move(path); }
  std::optional<Color> fillColor() const { return fill_; }
  void SetFillColor(std::optional<Color> c) { fill_ = c; }
  std::optional<Color> strokeColor() const { return stroke_; }
  void SetStrokeColor(std::optional<Color> c) { stroke_ = c; }
  double lineWidth() const { return line_width_; }
  void SetLineWidth(double w) { line_width_ = w; }

  // Clips to the path placed at the frame's origin; an empty path shows nothing.
  void ClipAsMask(GraphicsContext& ctx) const override;
  void DrawContent(GraphicsContext& ctx) const override;

 private:
  Path path_;
  std::optional<Color> fill_ = Color{0, 0, 0, 1};
  std::optional<Color> stroke_;
  double line_width_ = 1;
};

}  // namespace plat::ui
