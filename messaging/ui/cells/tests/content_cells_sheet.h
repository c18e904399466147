// A sheet of the other message cells at a width (images, voices, a rich
// card, tips, the history divider, the unknown notice, locations and an
// article): the render tests draw it and the host adds it to cells.png. The
// thumbnail and the map snapshot are drawn here; portraits are the
// placeholders, so the picture depends on nothing outside. The caller pumps
// the main queue before drawing (overlays and status views follow there).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/bubble_mask.h"
#include "messaging/ui/cells/image_message_cell.h"
#include "messaging/ui/cells/location_message_cell.h"
#include "messaging/ui/cells/notice_cells.h"
#include "messaging/ui/cells/public_service_cells.h"
#include "messaging/ui/cells/rich_content_message_cell.h"
#include "messaging/ui/cells/voice_message_cell.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_context.h"

namespace celltest {

// A 240 x 180 picture: sky, sun and hills.
inline TLImagePtr SheetThumbnail() {
  // Scale 1 makes the bitmap 240 x 180 pixels whatever the screen scale is. The image cell shows a
  // picture of that size at 120 x 90.
  plat::ui::ScopedImageContext scope({240, 180}, true, 1);
  auto& ctx = *scope.context();
  ctx.SetFillColor(plat::ui::Color::RGB255(120, 180, 235));
  ctx.FillRect({0, 0, 240, 180});
  ctx.SetFillColor(plat::ui::Color::RGB255(250, 210, 80));
  ctx.FillEllipseInRect({170, 25, 40, 40});
  ctx.SetFillColor(plat::ui::Color::RGB255(90, 160, 80));
  // The hills are one closed shape: up the left edge, two curves meeting at (140, 125), then down
  // the right edge. A quadratic curve does not reach its control point: halfway along, the first
  // is at y = 120 / 4 + 70 / 2 + 125 / 4 = 96.25, not 70. Filled last, the hills cover the sky
  // behind them.
  ctx.BeginPath();
  ctx.MoveTo({0, 180});
  ctx.AddLineTo({0, 120});
  ctx.AddQuadCurveTo({70, 70}, {140, 125});
  ctx.AddQuadCurveTo({200, 95}, {240, 130});
  ctx.AddLineTo({240, 180});
  ctx.ClosePath();
  ctx.FillPath();
  return std::make_shared<TLImage>(scope.image()->bitmap());
}

// A 200 x 142 map snapshot: ground, streets and a pin.
inline TLImagePtr SheetMapSnapshot() {
  // The size equals the 200 x 142 body of the location cell, so the snapshot is shown without
  // being stretched.
  plat::ui::ScopedImageContext scope({200, 142}, true, 1);
  auto& ctx = *scope.context();
  ctx.SetFillColor(plat::ui::Color::RGB255(241, 238, 230));
  ctx.FillRect({0, 0, 200, 142});
  ctx.SetFillColor(plat::ui::Color::RGB255(200, 230, 190));
  ctx.FillRect({120, 10, 60, 40});
  ctx.SetStrokeColor(plat::ui::Color::WhiteColor());
  ctx.SetLineWidth(6);
  // The points are read in pairs, each pair one separate street. The slanted one from (0, 20) to
  // (200, 120) is at y = 70 when x = 100, so all three cross at (100, 70).
  ctx.StrokeLineSegments({{0, 70}, {200, 70}, {100, 0}, {100, 142}, {0, 20}, {200, 120}});
  ctx.SetFillColor(plat::ui::Color::RGB255(230, 50, 45));
  // The pin's centre is (93 + 7, 48 + 7) = (100, 55), just above the crossing.
  ctx.FillEllipseInRect({93, 48, 14, 14});
  return std::make_shared<TLImage>(scope.image()->bitmap());
}

// Cells are kept as the base type in the order they were added, so a caller casts to the kind it
// expects. Positions depend on the all flag: with it there are 13 cells and index 2 is the image
// being sent, without it there are 8 and index 2 is the rich card.
struct ContentCellsSheet {
  plat::ui::ViewPtr view;
  std::vector<std::shared_ptr<TLMessageBaseCell>> cells;
};

// all: every variant of the render tests; otherwise one cell of each kind.
// articleImageURL: the article's picture, loaded by its cell (none when
// empty).
inline ContentCellsSheet BuildContentCellsSheet(double width, bool all = true, const std::string& articleImageURL = "") {
  // Both names go in before any cell is bound: u1 sends the received messages, and the discussion
  // tip refers to u1 and u2. The empty Sync lets pending writes on the cache's queue finish first.
  auto& cache = TLUserInfoCacheManager::sharedManager();
  cache.updateUserInfo(TLUserInfo::initWithUserId("u1", "小红 Rose", std::nullopt), "u1");
  cache.updateUserInfo(TLUserInfo::initWithUserId("u2", "小明", std::nullopt), "u2");
  cache.dbQueue()->Sync([] {});

  auto view = plat::ui::View::Create(plat::ui::Rect(0, 0, width, 0));
  view->SetBackgroundColor(plat::ui::Color::RGB255(235, 235, 235));
  ContentCellsSheet sheet{view, {}};
  const double P = TLIM::sharedTLIM().globalMessagePortraitSize().height;
  double y = 0;
  int64_t id = 100;
  // Wraps content in a message and its model. Each call takes the next id from 100 on, so a status
  // notification addressed by id concerns one cell of the sheet only. The content must not be
  // null, since its class is asked for the object name.
  auto model = [&](TLMessageContentPtr content, uint32_t direction, uint32_t status = TLSentStatusSent,
                   uint32_t type = TLConversationTypePrivate) {
    auto m = std::make_shared<TLMessage>();
    m->conversationType = type;
    m->targetId = "t1";
    m->messageId = id++;
    m->messageDirection = direction;
    m->senderUserId = direction == TLMessageDirectionSend ? "me" : "u1";
    m->sentStatus = status;
    m->sentTime = m->receivedTime = 1457000000000;  // 2016-03-03
    m->content = std::move(content);
    // Read through m->content, because the parameter has just been moved from and is empty here.
    m->objectName = m->content->contentClass()->objectName;
    return TLMessageModel::modelWithMessage(m);
  };
  // For cells whose height is known beforehand. The frame is set before the model, so the cell
  // lays itself out at its final size, and y then moves on to the next free line.
  auto add = [&](const std::shared_ptr<TLMessageBaseCell>& cell, const TLMessageModelPtr& m, double height) {
    cell->SetFrame(plat::ui::Rect(0, y, width, height));
    view->AddSubview(cell);
    cell->setDataModel(m);
    sheet.cells.push_back(cell);
    y += height;
  };
  // The body is never lower than the portrait, plus 10 above and 10 below. With a 40-point
  // portrait a voice of 40 gives 60 and a picture of 90 gives 110.
  auto messageHeight = [&](double content) { return std::max(content, P) + 20; };

  const TLImagePtr thumb = SheetThumbnail();
  // Returns the model because the caller needs the message id to address the progress
  // notification.
  auto image = [&](uint32_t direction, uint32_t status) {
    auto content = std::make_shared<TLImageMessage>();
    content->setThumbnailImage(thumb);
    auto m = model(content, direction, status);
    add(TLMessageBaseCell::Create<TLImageMessageCell>(), m, messageHeight(TLImageMessageDisplaySize(thumb).height));
    return m;
  };
  image(TLMessageDirectionReceive, TLSentStatusSent);
  if (all) {
    image(TLMessageDirectionSend, TLSentStatusSent);
    auto sending = image(TLMessageDirectionSend, TLSentStatusSending);
    // The notification is posted after the cell has its model, as the match is made by message id,
    // here 102. Observers get a pointer to this local, valid only until the block ends, so
    // anything they defer has to work from copied values.
    TLMessageCellNotificationModel n;
    n.messageId = sending->messageId;
    n.actionName = CONVERSATION_CELL_STATUS_SEND_PROGRESS;
    n.progress = 42;
    plat::foundation::NotificationCenter::Default().Post(KNotificationMessageBaseCellUpdateSendingStatus, &n);
  }

  auto voice = [&](uint32_t direction, int64_t seconds) {
    // No audio is attached; the duration in seconds is all the drawn cell has to go on.
    add(TLMessageBaseCell::Create<TLVoiceMessageCell>(),
        model(TLVoiceMessage::messageWithAudio(std::nullopt, seconds), direction), messageHeight(40));
  };
  voice(TLMessageDirectionReceive, 30);
  if (all) voice(TLMessageDirectionSend, 5);

  {
    auto rich = TLRichContentMessage::messageWithTitle(
        "人民广场周末音乐会", "本周六晚七点，人民广场将举办露天音乐会，古典与流行交替上演，欢迎市民参加。", "",
        "https://example.org/concert", "");
    auto m = model(rich, TLMessageDirectionReceive);
    // The card's height depends on its text, so it is bound twice. The first pass at a provisional
    // 200 lays out the body, whose height gives h; after the frame is corrected, the second pass
    // lays the cell out at its real size.
    auto cell = TLMessageBaseCell::Create<TLRichContentMessageCell>(plat::ui::Rect(0, y, width, 200));
    view->AddSubview(cell);
    cell->setDataModel(m);
    const double h = messageHeight(cell->messageContentView()->frame().height());
    cell->SetFrame(plat::ui::Rect(0, y, width, h));
    cell->setDataModel(m);
    sheet.cells.push_back(cell);
    y += h;
  }

  // The same two passes for cells without a message body. The lowest bottom edge among the
  // content's subviews plus 10 becomes the height: subviews ending at 30 and 52 give 62, and no
  // subviews at all give 10.
  auto notice = [&](const std::shared_ptr<TLMessageBaseCell>& cell, TLMessageContentPtr content) {
    cell->SetFrame(plat::ui::Rect(0, y, width, 200));
    view->AddSubview(cell);
    auto m = model(std::move(content), TLMessageDirectionReceive);
    cell->setDataModel(m);
    double bottom = 0;
    for (const auto& v : cell->baseContentView()->subviews()) bottom = std::max(bottom, v->frame().MaxY());
    cell->SetFrame(plat::ui::Rect(0, y, width, bottom + 10));
    cell->setDataModel(m);
    sheet.cells.push_back(cell);
    y += bottom + 10;
  };
  if (all) {
    notice(TLMessageBaseCell::Create<TLTipMessageCell>(),
           TLDiscussionNotificationMessage::notificationWithType(1, "u1", "u2"));
  }
  notice(TLMessageBaseCell::Create<TLTipMessageCell>(),
         TLInformationNotificationMessage::notificationWithMessage("对方已开启好友验证，请拨打 13800138000 联系", ""));
  notice(TLMessageBaseCell::Create<TLOldMessageNotificationMessageCell>(),
         std::make_shared<TLOldMessageNotificationMessage>());
  // The cell class is picked here directly, not looked up from the content, so an empty
  // information message is enough to carry this notice.
  notice(TLMessageBaseCell::Create<TLUnknownMessageCell>(),
         TLInformationNotificationMessage::notificationWithMessage("", ""));

  const TLImagePtr snapshot = SheetMapSnapshot();
  auto location = [&](uint32_t direction) {
    auto content = TLLocationMessage::messageWithLocationImage(nullptr, {31.2304, 121.4737}, "人民广场 People's Square");
    // Assigned straight to the field, with no image given to the factory, so the cell gets exactly
    // the drawn bitmap.
    content->thumbnailImage = snapshot;
    add(TLMessageBaseCell::Create<TLLocationMessageCell>(), model(content, direction), messageHeight(142));
  };
  location(TLMessageDirectionReceive);
  if (all) location(TLMessageDirectionSend);

  {
    auto article = std::make_shared<TLPublicServiceRichContentMessage>();
    article->richConent = TLRichContentItem::messageWithTitle(
        "城市书房开放啦", "全市首家二十四小时城市书房今日开放，藏书三万册，市民可凭证免费借阅。", articleImageURL,
        "https://example.org/library", "");
    auto m = model(article, TLMessageDirectionReceive, TLSentStatusSent, TLConversationTypePublicService);
    // The article cell computes its height from the model alone, so one pass through add is
    // enough, unlike the rich card.
    add(TLMessageBaseCell::Create<TLPublicServiceImgTxtMsgCell>(), m,
        TLPublicServiceImgTxtMsgCell::getCellHeight(*m, width));
  }
  // Only now is the full height known; the extra 10 is the margin under the last cell.
  view->SetFrame(plat::ui::Rect(0, 0, width, y + 10));
  return sheet;
}

}  // namespace celltest
