// hejudao: runs the application headless on the stand-in platform.
//   hejudao [--run-limit-ms N] [--png PATH]
// The run ends when the bundle calls HostControl.finish(code), at the run
// limit (status 2), or on SIGINT/SIGTERM (128 + signal); the key window is
// then written as a PNG, and beside it cells.png: the chat kit's text cells and
// one cell of each other kind at the window's width, until the chat screen
// shows messages.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppMain.h"
#include "app/host/host_camera.h"
#include "app/host/host_support.h"
#include "messaging/ui/cells/tests/cells_sheet.h"
#include "messaging/ui/cells/tests/content_cells_sheet.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/script/script.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

namespace {

volatile std::sig_atomic_t caught_signal = 0;
void OnSignal(int sig) { caught_signal = sig; }

// The sheets of text cells and of the other cells at the window's width, one
// under the other, as a PNG beside the window's.
bool WriteCellsPng(const std::string& windowPng, double width) {
  const size_t slash = windowPng.find_last_of('/');
  const std::string path = (slash == std::string::npos ? std::string(".") : windowPng.substr(0, slash)) + "/cells.png";
  auto sheet = celltest::BuildCellsSheet(width);
  // The article's picture comes from the HTTP peer, as a public account's
  // article brings it.
  const std::string peer = plat::settings::GetString("host.peer_url", "");
  auto others = celltest::BuildContentCellsSheet(width, false, peer.empty() ? "" : peer + "/share_thumb.png");
  std::shared_ptr<TLPublicServiceImgTxtMsgCell> article;
  for (const auto& c : others.cells)
    if (auto a = std::dynamic_pointer_cast<TLPublicServiceImgTxtMsgCell>(c)) article = a;
  if (article && !peer.empty()) {
    const bool loaded = plat::dispatch::RunUntil([&] { return article->imageView()->image() != nullptr; }, 10000);
    if (loaded) {
      const auto& b = article->imageView()->image()->bitmap();
      hejudao_host::Print("cells article picture " + std::to_string(b.width) + "x" + std::to_string(b.height));
    } else {
      hejudao_host::Print("cells article picture not loaded");
    }
  }
  const plat::ui::Rect top = sheet.view->frame(), bottom = others.view->frame();
  auto both = plat::ui::View::Create(plat::ui::Rect(0, 0, width, top.height() + bottom.height()));
  others.view->SetFrame(bottom.Offset(0, top.height()));
  both->AddSubview(sheet.view);
  both->AddSubview(others.view);
  plat::dispatch::RunUntilIdle();  // the status views follow on the main queue
  std::string error;
  auto image = both->Snapshot(&error);
  if (!image || !image->WritePng(path, &error)) {
    hejudao_host::Print("cells PNG failed: " + error);
    return false;
  }
  hejudao_host::Print("cells PNG " + path + " " + std::to_string(image->bitmap().width) + "x" +
                      std::to_string(image->bitmap().height));
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: hejudao [--run-limit-ms N] [--png PATH]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  long long run_limit_ms = 60000;
  std::string png = plat::sandbox::Root() + "/screen.png";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--run-limit-ms") && i + 1 < argc) {
      run_limit_ms = std::atoll(argv[++i]);
    } else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) {
      png = argv[++i];
    } else {
      return Usage();
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  hejudao_host::InstallTrace();
  hejudao_host::InstallUrlTableAndKits();
  hejudao_host::RegisterHostControl();
  hejudao_host::InstallQrCamera();
  {
    const size_t slash = png.find_last_of('/');
    hejudao_host::SetSnapshotDir(slash == std::string::npos ? std::string(".") : png.substr(0, slash));
  }
  hejudao_host::Print("hejudao: sandbox " + plat::sandbox::Root());

  plat::dispatch::After(run_limit_ms, plat::dispatch::Main(),
                        [] { hejudao_host::EndRun(2, "run limit reached"); });
  // Signals are looked at on the main loop, which then ends cleanly.
  auto watch = plat::dispatch::Timer::Schedule(50, true, plat::dispatch::Main(), [] {
    if (caught_signal) hejudao_host::EndRun(128 + caught_signal, std::string("signal ") + strsignal(caught_signal));
  });

  hejudao::AppMain(argc, argv);
  watch->Invalidate();

  int status = hejudao_host::exit_status.load();
  if (status < 0) status = 1;
  auto window = plat::ui::Application::Shared().keyWindow();
  if (window) {
    if (auto controller = window->rootViewController()) {
      if (auto root = std::dynamic_pointer_cast<plat::script::RootView>(controller->view())) {
        for (const auto& e : root->bridge()->errors()) {
          hejudao_host::Print("script error: " + e.Text());
          if (status == 0) status = 1;
        }
      }
    }
    std::string error;
    if (window->RenderToPng(png, &error)) {
      plat::graphics::Image image;
      plat::graphics::DecodeImageFile(png, &image);
      hejudao_host::Print("window PNG " + png + " " + std::to_string(image.width) + "x" + std::to_string(image.height));
    } else {
      hejudao_host::Print("window PNG failed: " + error);
      if (status == 0) status = 1;
    }
    if (!WriteCellsPng(png, window->bounds().width()) && status == 0) status = 1;
  } else {
    hejudao_host::Print("no key window");
    if (status == 0) status = 1;
  }
  hejudao_host::Print("hejudao: exit " + std::to_string(status));
  // The kits' threads (socket, engine, loaders) are not stopped one by one:
  // the process ends here, as the platform ends an application.
  std::fflush(nullptr);
  std::_Exit(status);
}
