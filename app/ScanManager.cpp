/*
 * Presents one shared scanner screen and passes its result back to the script. show may run on any
 * queue, so it and both delegate methods post their work to the main queue, the only place where
 * the pending callback and the shared screen are used. A result takes the pending callback,
 * dismisses the screen and then answers; a cancel discards the callback and only dismisses.
 */
#include "app/ScanManager.h"

#include "app/AppDelegate.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace hejudao {

namespace ui = plat::ui;

namespace {

std::shared_ptr<QrScanViewController>& Shared() {
  // The holder is allocated once and not deleted, so no static destructor releases the screen at
  // process exit. It is returned by reference so that callers can fill or empty it.
  static auto* reader = new std::shared_ptr<QrScanViewController>;
  return *reader;
}

ui::ViewControllerPtr RootViewController() {
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::Shared().delegate());
  return delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
}

}  // namespace

std::shared_ptr<QrScanViewController> ScanManager::sharedReader() { return Shared(); }

void ScanManager::resetSharedReaderForTesting() {
  // The local pointer keeps the screen alive through the dismissal, while the shared slot is
  // already empty.
  auto reader = std::move(Shared());
  Shared().reset();
  if (reader && reader->presentingViewController()) reader->DismissViewController(false);
}

std::vector<plat::script::Method> ScanManager::methods() {
  using plat::script::ArgKind;
  return {{"show", {ArgKind::kCallback}, [this](const plat::script::Args& a) { show(a.callback(0)); }}};
}

void ScanManager::show(plat::script::CallbackPtr callback) {
  auto self = shared_from_this();
  // Checked on the calling queue before anything is stored. When unsupported, the user sees an
  // alert, and a callback from an earlier show is left untouched.
  if (!QrCodeCapture::supportsMetadataObjectTypes(std::vector<std::string>{plat::media::AVMetadataObjectTypeQRCode})) {
    plat::dispatch::Main()->Async([] {
      ui::AlertView::Create("Error", "Reader not supported by the current device", {}, std::string("OK"))->Show();
    });
    return;
  }
  plat::dispatch::Main()->Async([self, callback] {
    // A new show replaces a callback still waiting from an earlier one.
    self->_callback = callback;
    auto& reader = Shared();
    // The cancel title and the form sheet style are set once, at creation; later calls reuse the
    // same screen.
    if (!reader) {
      reader = QrScanViewController::readerWithCancelButtonTitle(std::string("取消"));
      reader->SetModalPresentationStyle(ui::ModalPresentationStyle::kFormSheet);
    }
    // Set on every show because the screen outlives a single call and may last have served another
    // module instance.
    reader->delegate = self;
    reader->setCompletionWithBlock([](const std::optional<std::string>& result) {
      plat::foundation::Log("Completion with result: " + result.value_or("(null)"));
    });
    auto root = RootViewController();
    if (!root || !root->PresentViewController(reader, true)) {
      plat::foundation::Log("ScanManager show: the scanner screen could not be presented");
    }
  });
}

void ScanManager::reader(QrScanViewController& reader, const std::string& result) {
  auto self = shared_from_this();
  // Turns the reference into an owning pointer, so the screen still exists when the queued block
  // compares and dismisses it.
  auto screen = std::static_pointer_cast<QrScanViewController>(reader.shared_from_this());
  plat::dispatch::Main()->Async([self, screen, result] {
    // One answer per show: a later result finds nothing pending.
    auto callback = std::move(self->_callback);
    self->_callback.reset();
    if (!callback) return;
    auto root = RootViewController();
    // If this screen is not the one being presented, there is no dismissal to wait for, so the
    // answer goes out at once.
    if (!root || root->presentedViewController() != screen) {
      callback->Invoke(nlohmann::json::array({result}));
      plat::foundation::Log(result);
      return;
    }
    // Answering in the completion means the script can present something of its own without
    // colliding with the closing scanner. The callback is captured by value because the member has
    // already been cleared.
    root->DismissViewController(true, [callback, result] {
      callback->Invoke(nlohmann::json::array({result}));
      plat::foundation::Log(result);
    });
  });
}

void ScanManager::readerDidCancel(QrScanViewController& reader) {
  auto self = shared_from_this();
  auto screen = std::static_pointer_cast<QrScanViewController>(reader.shared_from_this());
  plat::dispatch::Main()->Async([self, screen] {
    // The cancelled show is never answered.
    self->_callback.reset();
    auto root = RootViewController();
    // The check keeps a late cancel from closing some other screen that the root controller is
    // presenting by then.
    if (root && root->presentedViewController() == screen) root->DismissViewController(true);
  });
}

}  // namespace hejudao
