/*
 * Runs a camera session and passes the text of recognised codes to a callback. The factory first
 * creates the parts in setupAVComponents and then joins them in makeConnections. A null session
 * means that no default camera was found, and starting, stopping, querying and switching all check
 * for it. Results come in through captureOutput, which is registered for the main queue.
 */
#include "app/qr/QrCodeCapture.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"

namespace hejudao {

namespace media = plat::media;

std::shared_ptr<QrCodeCapture> QrCodeCapture::readerWithMetadataObjectTypes(std::vector<std::string> types) {
  // The object must be owned by a shared_ptr before makeConnections runs, because weak_from_this
  // gives an empty pointer otherwise.
  auto capture = std::make_shared<QrCodeCapture>(std::move(types));
  capture->setupAVComponents();
  capture->makeConnections();
  return capture;
}

void QrCodeCapture::setupAVComponents() {
  defaultDevice = media::CaptureDevice::DefaultDevice();
  // Without a camera the capture has no session and does nothing.
  if (!defaultDevice) return;
  defaultDeviceInput = media::CaptureDeviceInput::Create(defaultDevice);
  metadataOutput = media::MetadataOutput::Create();
  session = media::CaptureSession::Create();
  previewLayer = media::CaptureVideoPreviewLayer::Create(session);
  for (const auto& device : media::CaptureDevice::Devices()) {
    // The loop doesn't stop at a match, so with several front cameras the last one listed is kept.
    if (device->position() == media::CaptureDevicePosition::kFront) frontDevice = device;
  }
  // Without a front camera this input stays null, which turns switchDeviceInput into a no-op.
  if (frontDevice) frontDeviceInput = media::CaptureDeviceInput::Create(frontDevice);
}

void QrCodeCapture::makeConnections() {
  if (!session) return;
  session->AddOutput(metadataOutput);
  if (defaultDeviceInput) session->AddInput(defaultDeviceInput);
  // The delegate is passed as a weak pointer because this object holds the output; a strong one
  // could make the two keep each other alive.
  metadataOutput->SetMetadataObjectsDelegate(weak_from_this(), plat::dispatch::Main());
  // Only types the output offers are taken, so after it joined the session.
  metadataOutput->SetMetadataObjectTypes(metadataObjectTypes_);
  previewLayer->SetVideoGravity(plat::ui::ContentMode::kScaleAspectFill);
}

void QrCodeCapture::startScanning() {
  if (session && !session->isRunning()) session->StartRunning();
}

void QrCodeCapture::stopScanning() {
  if (session && session->isRunning()) session->StopRunning();
}

bool QrCodeCapture::running() const { return session && session->isRunning(); }

void QrCodeCapture::switchDeviceInput() {
  if (!frontDeviceInput || !session) return;
  // The begin and commit pair groups the removal and the addition into one change of the session.
  session->BeginConfiguration();
  const auto inputs = session->inputs();
  media::CaptureDeviceInputPtr removed = inputs.empty() ? nullptr : inputs.front();
  if (removed) session->RemoveInput(removed);
  // The camera being removed decides the next one: front gives way to the default, and any other
  // camera, or no input at all, gives way to the front.
  const bool was_front = removed && removed->device()->position() == media::CaptureDevicePosition::kFront;
  auto next = was_front ? defaultDeviceInput : frontDeviceInput;
  if (next) session->AddInput(next);
  session->CommitConfiguration();
}

bool QrCodeCapture::isAvailable() {
  auto device = media::CaptureDevice::DefaultDevice();
  if (!device) return false;
  media::Error error;
  // Having a device isn't enough: an input must also be creatable from it. The error details are
  // dropped, as only a null result counts.
  return media::CaptureDeviceInput::Create(device, &error) != nullptr;
}

bool QrCodeCapture::supportsMetadataObjectTypes(const std::optional<std::vector<std::string>>& types) {
  if (!isAvailable()) return false;
  auto session = media::CaptureSession::Create();
  auto input = media::CaptureDeviceInput::Create(media::CaptureDevice::DefaultDevice());
  auto output = media::MetadataOutput::Create();
  if (input) session->AddInput(input);
  // The output joins a throwaway session before it is asked for its types, since the types on
  // offer depend on that connection.
  session->AddOutput(output);
  const auto wanted =
      !types || types->empty() ? std::vector<std::string>{media::AVMetadataObjectTypeQRCode} : *types;
  const auto available = output->availableMetadataObjectTypes();
  for (const auto& t : wanted) {
    // One type that isn't offered makes the whole answer false, however many others are.
    if (std::find(available.begin(), available.end(), t) == available.end()) return false;
  }
  return true;
}

media::CaptureVideoOrientation QrCodeCapture::videoOrientationFromInterfaceOrientation(long orientation) {
  switch (orientation) {
    case 1: return media::CaptureVideoOrientation::kPortrait;
    case 2: return media::CaptureVideoOrientation::kPortraitUpsideDown;
    case 3: return media::CaptureVideoOrientation::kLandscapeRight;
    case 4: return media::CaptureVideoOrientation::kLandscapeLeft;
    default: return media::CaptureVideoOrientation::kPortraitUpsideDown;
  }
}

// Reports at most one code per batch: the first readable object whose type was asked for. If only
// QR codes are wanted and a batch holds a face, a barcode of another type, then QR codes "A" and
// "B", the block gets "A" alone. Nothing remembers earlier results, so a later batch with the same
// code calls the block again.
void QrCodeCapture::captureOutput(media::MetadataOutput&, const std::vector<media::MetadataObjectPtr>& objects,
                                  media::CaptureConnection&) {
  for (const auto& object : objects) {
    auto code = std::dynamic_pointer_cast<media::MachineReadableCodeObject>(object);
    if (!code) continue;
    if (std::find(metadataObjectTypes_.begin(), metadataObjectTypes_.end(), code->type()) ==
        metadataObjectTypes_.end()) {
      continue;
    }
    if (completionBlock) completionBlock(code->stringValue());
    return;
  }
}

}  // namespace hejudao
