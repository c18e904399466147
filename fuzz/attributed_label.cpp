// Text from outside through the chat kit's label: detection, the attributed
// runs, layout and the item under a few points (of the first 1 KiB), and the
// tapped address through the link helper; the same bytes as a message's
// extra, read for a robot answer's rating.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/cells/message_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto label = TLAttributedLabel::Create(plat::ui::Rect(0, 0, 165, 400));
  label->SetNumberOfLines(0);
  label->SetLineBreakMode(size % 2 ? plat::ui::LineBreakMode::kWordWrap : plat::ui::LineBreakMode::kTruncateTail);
  label->setText(text);
  const size_t length = plat::ui::Utf16Length(text);
  for (const auto& item : label->attributedStrings()) {
    if (item.location + item.length > length) __builtin_trap();
    if (item.resultType == TLTextCheckingTypeLink) (void)TLMessageLinkURL(item.url);
  }
  // Laying out runs of thousands of lines is the text engine's time, not the
  // label's: hit testing takes the first 1 KiB.
  if (size > 1024) label->setText(text.substr(0, 1024));
  for (plat::ui::Point p : {plat::ui::Point{2, 200}, plat::ui::Point{80, 190}, plat::ui::Point{160, 10}}) {
    (void)label->textInfoAtPoint(p);
    label->setTextHighlighted(true, p);
  }

  auto m = std::make_shared<TLMessage>();
  m->conversationType = 5;
  m->messageDirection = 2;
  m->content = TLTextMessage::messageWithContent("a");
  m->extra = text;
  auto model = std::static_pointer_cast<TLCustomerServiceMessageModel>(TLMessageModel::modelWithMessage(m));
  (void)model->isNeedEvaluateArea();
  return 0;
}
