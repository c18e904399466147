// The chat screen the messaging module opens, at 375 x 667 in its styled
// navigation controller: the title, the back button, the kit's settings
// button and three text messages (two received, one sent).
#include <gtest/gtest.h>

#include "app/ChatViewController.h"
#include "app/IMManager.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

#include <filesystem>

namespace {

// Builds a message of the private chat with "zhangsan". The target is the other party in both
// directions; only the sender changes.
std::shared_ptr<TLMessage> TextMessage(int64_t id, uint32_t direction, const std::string& text) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = TLConversationTypePrivate;
  m->targetId = "zhangsan";
  m->messageId = id;
  m->messageDirection = direction;
  m->senderUserId = direction == TLMessageDirectionSend ? "me" : "zhangsan";
  m->sentStatus = TLSentStatusSent;
  // Times follow from the id, not the clock: id 1 gives 1700000001000 and id 3 gives
  // 1700000003000, so the messages keep their order and the picture does not vary between runs.
  m->sentTime = m->receivedTime = 1700000000000 + id * 1000;
  m->content = TLTextMessage::messageWithContent(text);
  // Read from the content's class, so the content has to be set first.
  m->objectName = m->content->contentClass()->objectName;
  return m;
}

TEST(AppChatRender, ChatScreenWithThreeTextMessages) {
  // Set before the window exists. With a scale of 1 the snapshot has one pixel per point, hence
  // the 375 x 667 bitmap expected below.
  plat::settings::Set("device.screen_width", 375);
  plat::settings::Set("device.screen_height", 667);
  plat::settings::Set("device.screen_scale", 1);
  testsupport::VirtualTime time;
  kittest::InstallKitResources(true);
  // Both images must be in the bundle before the screen is built. Overwriting matters, since
  // copy_file would otherwise throw when an earlier run left them there.
  for (const char* f : {"icon_back_2.png", "Setting.png"})
    std::filesystem::copy_file(plat::build_tree::SourcePath("app/resources/") + f,
                               plat::foundation::BundleResourceDir() + "/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  auto window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 375, 667));
  auto nav = hejudao::IMManager::MakeChatNavigation(TLConversationTypePrivate, "zhangsan", "张三", nullptr);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  auto chat = std::dynamic_pointer_cast<hejudao::ChatViewController>(nav->topViewController());
  ASSERT_TRUE(chat);
  window->LayoutIfNeeded();
  chat->appendAndDisplayMessage(TextMessage(1, TLMessageDirectionReceive, "周末的活动几点开始？"));
  chat->appendAndDisplayMessage(TextMessage(2, TLMessageDirectionSend, "上午九点，在社区广场集合"));
  chat->appendAndDisplayMessage(TextMessage(3, TLMessageDirectionReceive, "好的，到时见！"));
  // The marker block is posted after the messages were added; once it has run, the drain below
  // finishes what is still queued, so the snapshot shows a settled screen.
  bool marker = false;
  plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
  testsupport::Eventually([&] { return marker; });
  plat::dispatch::RunUntilIdle();
  auto image = window->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 375);
  EXPECT_EQ(bitmap.height, 667);
  // The second limit scales with the picture: 375 * 667 = 250125, and divided by 200 that is 1250
  // in whole numbers, about half a percent of the pixels.
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "chat_screen", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/../app"));
}

}  // namespace
