// Conversation rows against the messaging peer through the facade: a signed-in
// kit ("me"), the kit's resources and strings, a 375-point window and cells
// of 375 x 66.
#pragma once

#include <gtest/gtest.h>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/list/conversation_cell.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/settings/settings.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace listtest {

using plat::ui::Rect;

struct PortraitRecorder : TLConversationCellDelegate {
  void didTapCellPortrait(const TLConversationModelPtr& m) override { calls.push_back("tap " + m->targetId); }
  void didLongPressCellPortrait(const TLConversationModelPtr& m) override { calls.push_back("long " + m->targetId); }
  std::vector<std::string> calls;
};

class ListFixture : public tlim_test::Facade {
 protected:
  void SetUp() override {
    Facade::SetUp();
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    plat::settings::Set("device.screen_scale", 1);
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create();
    window->MakeKeyAndVisible();
    InitKit();
    // Group rows name their senders by their member records.
    tlim_test::Cache().setGroupUserInfoEnabled(true);
    KitConnectAndSettle();
  }
  void TearDown() override {
    cells.clear();
    window.reset();
    Flush();
    Facade::TearDown();
  }

  TLConversationCellPtr Cell(double y = 0) {
    auto cell = TLConversationCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "row");
    cell->SetFrame(Rect(0, y, 375, 66));
    cell->contentView()->SetFrame(Rect(0, 0, 375, 66));
    cell->setCellBackgroundColor(plat::ui::Color::WhiteColor());
    cell->setTopCellBackgroundColor(plat::ui::Color::RGB255(240, 240, 246));
    window->AddSubview(cell);
    cells.push_back(cell);
    return cell;
  }
  static TLConversationModelPtr Model(int64_t modelType, uint32_t type, const std::string& target,
                                      const std::string& sender = "u2", const std::string& text = "hi") {
    auto m = std::make_shared<TLConversationModel>();
    m->conversationModelType = modelType;
    m->conversationType = type;
    m->targetId = target;
    m->senderUserId = sender;
    m->lastestMessage = TLTextMessage::messageWithContent(text);
    m->lastestMessageId = 7;
    m->sentTime = kStart;
    m->sentStatus = TLSentStatusSent;
    return m;
  }
  // Lets queued main-queue work and the cache's queues run out.
  void Land() {
    DrainCache();
    Flush();
    DrainCache();
    Flush();
  }
  void AnswerDiscussion(const std::string& id, const std::string& name) {
    Teluma::PbMessage info = service_->New("ChannelInfoOutput");
    info.SetString("channelId", id);
    info.SetString("channelName", name);
    info.SetInt("type", 2);
    info.SetString("adminUserId", "me");
    info.AddString("firstTenUserIds", "me");
    peer::Answer a;
    a.payload = info.Serialize();
    server_.OnTopic("dizInf", [a](const peer::RequestInfo&) { return a; });
  }
  void RefuseDiscussion() {
    peer::Answer a;
    a.status = 1;
    server_.OnTopic("dizInf", [a](const peer::RequestInfo&) { return a; });
  }
  static std::shared_ptr<plat::ui::Image> KitImage(const std::string& name) {
    return TLKitUtility::imageNamed(name, kTLKitBundleName);
  }
  static std::string Time() { return TLKitUtility::ConvertMessageTime(kStart / 1000); }

  std::shared_ptr<plat::ui::Window> window;
  std::vector<TLConversationCellPtr> cells;
};

}  // namespace listtest
