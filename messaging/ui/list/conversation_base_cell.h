// The base of the conversation list's rows: a table cell that holds the
// model it shows.
#pragma once

#include <memory>
#include <string>

#include "messaging/ui/list/conversation_model.h"
#include "platform/ui/table_view.h"

class TLConversationBaseCell : public plat::ui::TableViewCell {
 public:
  explicit TLConversationBaseCell(plat::ui::TableViewCellStyle style = plat::ui::TableViewCellStyle::kDefault,
                                  std::string reuseIdentifier = {})
      : TableViewCell(style, std::move(reuseIdentifier)) {}

  const TLConversationModelPtr& model() const { return model_; }
  virtual void setDataModel(const TLConversationModelPtr& model) { model_ = model; }

 protected:
  TLConversationModelPtr model_;
};
