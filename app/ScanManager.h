// The script's QR module: "show" presents the shared scanner screen over the
// root view controller and answers the script once with [text] after the
// screen has gone; a cancel or a device without QR reading gives no answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/qr/QrScanViewController.h"
#include "platform/script/script.h"

namespace hejudao {

class ScanManager : public plat::script::NativeModule,
                    public QrScanDelegate,
                    public std::enable_shared_from_this<ScanManager> {
 public:
  std::vector<plat::script::Method> methods() override;
  // The framework calls "show" on a queue of its choosing; the screen work
  // moves to the main queue.
  bool requiresMainQueue() const override { return false; }

  void show(plat::script::CallbackPtr callback);

  bool respondsToDidScanResult() const override { return true; }
  void reader(QrScanViewController& reader, const std::string& result) override;
  bool respondsToReaderDidCancel() const override { return true; }
  void readerDidCancel(QrScanViewController& reader) override;

  // The process-wide screen; null before the first supported "show".
  static std::shared_ptr<QrScanViewController> sharedReader();
  // Drops the process-wide screen (dismissed first when it is shown), so the
  // next "show" makes one on the cameras there are then. Main queue only; for
  // test binaries that run many cases in one process.
  static void resetSharedReaderForTesting();

  // Main queue only.
  plat::script::CallbackPtr _callback;
};

}  // namespace hejudao
