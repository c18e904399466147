// The text message cell: a stretchable bubble with the text in an
// attributed label, and for a customer-service robot answer that may be
// rated a row with a question and yes/no buttons (or the thank-you note).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/message_cell.h"
#include "platform/ui/image_view.h"

inline constexpr char kTLEvaluationQuestion[] = "您对我的回答";
inline constexpr char kTLEvaluationThanks[] = "感谢您的评价";

class TLTextMessageCell : public TLMessageCell, public TLAttributedLabelDelegate {
 public:
  explicit TLTextMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{}) : TLMessageCell(frame) {}

  void setDataModel(const TLMessageModelPtr& model) override;
  void setAutoLayout();
  void tapTextMessage(plat::ui::GestureRecognizer& recognizer);
  void longPressed(plat::ui::GestureRecognizer& recognizer);
  void didAccepted();
  void didRejected();
  void evaluate(bool resolved);

  // --- label delegate ---
  void attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& url) override;
  void attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& number) override;
  void attributedLabelDidTapLabel(TLAttributedLabel&, const std::string& text) override;

  const TLAttributedLabelPtr& textLabel() const { return textLabel_; }
  const std::shared_ptr<plat::ui::ImageView>& bubbleBackgroundView() const { return bubbleBackgroundView_; }
  const std::shared_ptr<plat::ui::Button>& acceptBtn() const { return acceptBtn_; }
  const std::shared_ptr<plat::ui::Button>& rejectBtn() const { return rejectBtn_; }
  const plat::ui::ViewPtr& separateLine() const { return separateLine_; }
  const std::shared_ptr<plat::ui::Label>& tipLablel() const { return tipLablel_; }
  const std::shared_ptr<plat::ui::TapGestureRecognizer>& textTapRecognizer() const { return textTap_; }

 protected:
  void initializeCell() override {
    TLMessageCell::initializeCell();
    initialize();
  }
  void initialize();

 private:
  // The cell's own tap on the label, made again for each text so that it
  // waits for the label's current recognizer to fail: one report a tap.
  void attachTextTap();
  void reportLink(const std::string& url);
  void reportPhoneNumber(const std::string& number);
  void reportPlainTap();
  void layoutEvaluationRow(double W, double H);
  void removeEvaluationRow();

  TLAttributedLabelPtr textLabel_;
  std::shared_ptr<plat::ui::ImageView> bubbleBackgroundView_;
  std::shared_ptr<plat::ui::Button> acceptBtn_, rejectBtn_;
  plat::ui::ViewPtr separateLine_;
  std::shared_ptr<plat::ui::Label> tipLablel_;
  std::shared_ptr<plat::ui::TapGestureRecognizer> textTap_;
};

// The attributes the text cell gives found items: blue text, no underline.
TLAttributeDictionary TLTextMessageCellAttributes();
