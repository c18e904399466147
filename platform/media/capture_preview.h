// The camera preview: a layer that shows its session's latest frame turned
// back to portrait (a quarter turn clockwise), placed by its video gravity.
#pragma once

#include <memory>

#include "platform/media/capture.h"
#include "platform/ui/view.h"

namespace plat::media {

class CaptureVideoPreviewLayer : public plat::ui::Layer {
 public:
  static std::shared_ptr<CaptureVideoPreviewLayer> Create(CaptureSessionPtr session) {
    return std::make_shared<CaptureVideoPreviewLayer>(std::move(session));
  }
  explicit CaptureVideoPreviewLayer(CaptureSessionPtr session) : session_(std::move(session)) {}

  const CaptureSessionPtr& session() const { return session_; }
  // Aspect fill, aspect fit or fill; aspect fit by default.
  plat::ui::ContentMode videoGravity() const { return gravity_; }
  void SetVideoGravity(plat::ui::ContentMode g) { gravity_ = g; }
  CaptureConnection& connection() { return connection_; }

  void DrawContent(plat::ui::GraphicsContext& ctx) const override;

  // The frame as a portrait RGBA picture (empty frame: empty picture).
  static plat::graphics::Image PortraitPicture(const VideoFrame& frame);

 private:
  CaptureSessionPtr session_;
  plat::ui::ContentMode gravity_ = plat::ui::ContentMode::kScaleAspectFit;
  CaptureConnection connection_{true};
};

}  // namespace plat::media
