// The location message cell: the map snapshot in a bubble outline with the
// place name on a dark strip along its bottom.
#pragma once

#include <memory>

#include "messaging/ui/cells/message_cell.h"
#include "platform/ui/image_view.h"

class TLLocationMessageCell : public TLMessageCell {
 public:
  explicit TLLocationMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageCell(frame) {}

  void setDataModel(const TLMessageModelPtr& model) override;
  std::shared_ptr<plat::ui::Image> getImageFromImage(const TLImagePtr& image, uint64_t direction) const;
  void tapPicture(plat::ui::GestureRecognizer& g);
  void longPressed(plat::ui::GestureRecognizer& g);

  const std::shared_ptr<plat::ui::ImageView>& pictureView() const { return pictureView_; }
  const std::shared_ptr<plat::ui::Label>& locationNameLabel() const { return locationNameLabel_; }

 protected:
  void initializeCell() override {
    TLMessageCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  std::shared_ptr<plat::ui::ImageView> pictureView_;
  std::shared_ptr<plat::ui::Label> locationNameLabel_;
};
