// The base of the conversation list's rows: a table cell that holds the
// model it shows. Row cells observe notifications through the base, which
// stops every one of them when the cell goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/ui/list/conversation_model.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/table_view.h"

class TLConversationBaseCell : public plat::ui::TableViewCell {
 public:
  explicit TLConversationBaseCell(plat::ui::TableViewCellStyle style = plat::ui::TableViewCellStyle::kDefault,
                                  std::string reuseIdentifier = {})
      : TableViewCell(style, std::move(reuseIdentifier)) {}
  ~TLConversationBaseCell() override {
    for (auto token : observerTokens_) plat::foundation::NotificationCenter::Default().RemoveObserver(token);
  }

  const TLConversationModelPtr& model() const { return model_; }
  virtual void setDataModel(const TLConversationModelPtr& model) { model_ = model; }

 protected:
  TLConversationModelPtr model_;
  // Observers of the default centre, removed on destruction.
  std::vector<plat::foundation::NotificationCenter::Token> observerTokens_;
};
