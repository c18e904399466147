// A sheet of text cells at a width: the render tests draw it and the host
// writes it as cells.png until the chat screen shows messages. Portraits are
// the placeholders (no addresses), so the picture depends on nothing outside.
// The caller pumps the main queue before drawing (status views follow there).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/message_cell.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/ui/text.h"

namespace celltest {

// The item height the chat screen gives a text message at a width (4.115).
inline double TextItemHeight(const TLMessageModelPtr& model, double width) {
  // Every margin below is derived from the portrait size. With a 40-point portrait and a width of
  // 320, the text wraps at 320 - 2 * (40 + 20) - 40 = 160 points.
  const plat::ui::Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
  auto text = std::dynamic_pointer_cast<TLTextMessage>(model->content);
  const std::string s = text ? text->content.value_or("") : "";
  // Empty text, or content that is not a text message, counts as height 0 without being measured,
  // and the minimum on the next line then gives a body of 40.
  const double t = s.empty() ? 0
                             : plat::ui::BoundingRectWithSize(s, plat::ui::Size{width - 2 * (P.width + 20) - 40, 8000},
                                                              35, {.font = plat::ui::Font::SystemFont(16)})
                                   .height();
  // Going through float before the ceil drops tiny measuring noise: 19.00000001 becomes 19 as a
  // float and stays 19, where a double would be rounded up to 20.
  double c = std::max(40.0, static_cast<double>(std::ceil(static_cast<float>(t))) + 15);
  auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model);
  if (cs && cs->isNeedEvaluateArea()) c += 15;
  // Sent messages get no nickname line even when the flag is set, so the direction has to be
  // checked too.
  if (model->messageDirection == TLMessageDirectionReceive && model->isDisplayNickname) c += 20;
  c = std::max(c, P.height);
  // The fixed 10 above and 10 below surround the body. A received text 20 high with nickname and
  // time gives max(40, 35) = 40, then + 20 = 60, then + 10 + 30 + 10 = 110.
  return c + 10 + (model->isDisplayMessageTime ? 30 : 0) + 10;
}

// The cells are also subviews of the view, and they stand in the order of the rows. The grey tip
// is in the view only, so index 0 is the first message.
struct CellsSheet {
  plat::ui::ViewPtr view;
  std::vector<std::shared_ptr<TLTextMessageCell>> cells;
};

// Stacks the tip and then one cell for each row from top to bottom, with y as the running bottom
// edge. It writes to the shared user info cache, so the nickname stays there for whatever runs
// later in the same process.
inline CellsSheet BuildCellsSheet(double width) {
  // The nickname of "u1", written before the cells ask.
  auto& cache = TLUserInfoCacheManager::sharedManager();
  // The empty Sync after this write waits its turn on the cache's queue, so a write still pending
  // there is done before the first cell looks up the name.
  cache.updateUserInfo(TLUserInfo::initWithUserId("u1", "小红 Rose", std::nullopt), "u1");
  cache.dbQueue()->Sync([] {});

  // Filled by position, so the field order matters. Direction 1 is sent and 2 is received; status
  // 20 is failed, 30 sent and 50 read.
  struct Row {
    std::string text;
    uint32_t type, direction, status;
    bool time, nickname, readStatus;
    TLText extra;
    bool answered;
  };
  const std::string rating = R"({"robotEva":true,"sid":"k1"})";
  // The render test picks cells by index: 2 must stay the failed row and 3 the read one. New rows
  // belong at the end, and they change the reference picture as well.
  const Row rows[] = {
      {"你好！看 www.a.cn/x 或拨打 13800138000 today", 1, 2, 30, true, true, false, std::nullopt, false},
      {"Sent and delivered, 已送达", 1, 1, 30, false, false, false, std::nullopt, false},
      {"发送失败 failed", 1, 1, 20, false, false, false, std::nullopt, false},
      {"已读 read by the other side", 1, 1, 50, false, false, true, std::nullopt, false},
      {"这是一段很长的消息，它在这个宽度里一定会折行；and it goes on in Latin, with http://b.cn/long/path "
       "and 010-12345678 at the end.",
       1, 2, 30, false, true, false, std::nullopt, false},
      {"机器人的回答", 5, 2, 30, false, false, false, rating, false},
      {"已评价的回答 answered", 5, 2, 30, false, false, false, rating, true},
  };
  // The height starts at 0 because it is known only after the last row; the final SetFrame puts it
  // right.
  auto view = plat::ui::View::Create(plat::ui::Rect(0, 0, width, 0));
  view->SetBackgroundColor(plat::ui::Color::RGB255(235, 235, 235));
  CellsSheet sheet{view, {}};
  double y = 0;
  auto tip = TLTipLabel::greyTipLabel();
  tip->setText("你邀请了 小红 加入讨论组 · tip", false);
  const plat::ui::Size tipSize =
      plat::ui::BoundingRectWithSize("你邀请了 小红 加入讨论组 · tip", plat::ui::Size{width - 60, plat::ui::kUnlimited},
                                     35, {.font = plat::ui::Font::SystemFont(12.5)})
          .size;
  // Rounding up before the padding keeps the label from being narrower than its measured text,
  // which could wrap or cut it. The font and line options must match those the label draws with.
  const double tw = std::ceil(tipSize.width) + 10, th = std::ceil(tipSize.height) + 6;
  tip->SetFrame(plat::ui::Rect((width - tw) / 2, 10, tw, th));
  view->AddSubview(tip);
  // The tip sits 10 from the top, so th + 20 leaves another 10 between it and the first cell.
  y = th + 20;
  int64_t id = 1;
  for (const auto& r : rows) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = r.type;
    m->targetId = "t1";
    m->messageId = id++;
    m->messageDirection = r.direction;
    m->senderUserId = r.direction == 1 ? "me" : "u1";
    m->sentStatus = r.status;
    // A fixed time keeps the drawn time label the same on each run; the time zone offset is the
    // caller's to set.
    m->sentTime = m->receivedTime = 1457000000000;  // 2016-03-03
    m->content = TLTextMessage::messageWithContent(r.text);
    m->objectName = "TL:TxtMsg";
    m->extra = r.extra;
    auto model = TLMessageModel::modelWithMessage(m);
    // The display flags and the answered state go onto the model before TextItemHeight reads it.
    // Set later, they would leave the cell with a height that does not fit its content.
    model->isDisplayMessageTime = r.time;
    model->isDisplayNickname = r.nickname;
    if (auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model)) cs->aleardyEvaluated = r.answered;
    const double h = TextItemHeight(model, width);
    auto cell = TLMessageBaseCell::Create<TLTextMessageCell>(plat::ui::Rect(0, y, width, h));
    // Set ahead of the model, so the choice is already there when the cell binds the message.
    cell->setIsDisplayReadStatus(r.readStatus);
    cell->setDataModel(model);
    view->AddSubview(cell);
    sheet.cells.push_back(cell);
    y += h;
  }
  view->SetFrame(plat::ui::Rect(0, 0, width, y + 10));
  return sheet;
}

}  // namespace celltest
