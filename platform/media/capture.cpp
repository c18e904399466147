// Results give their text as UTF-8.
#define ZX_USE_UTF8 1
#include "platform/media/capture.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "platform/settings/settings.h"

namespace plat::media {

namespace {

// One per process, with mu guarding every other field. The installed flag tells a list that is
// empty by choice from one not yet read from the setting.
struct Registry {
  std::mutex mu;
  bool installed = false;
  std::vector<CaptureDevicePtr> devices;
  // Sessions that may run; weak so that a dropped session leaves.
  std::vector<std::weak_ptr<CaptureSession>> sessions;
};

// The registry is never deleted, so threads still running while the process exits can go on using
// it.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// Both counters count pairs of frame and output, not frames: one frame for a session with two
// outputs adds 2. FeedFrame raises them and Deliver, or the block it queues, lowers them.
std::atomic<int> g_pending{0};
std::atomic<int> g_decoding{0};

// Decoding is the host's camera pipeline: one serial queue, so frames leave
// in the order they were fed.
const plat::dispatch::QueuePtr& DecodeQueue() {
  static plat::dispatch::QueuePtr q = plat::dispatch::CreateSerial("plat.media.capture");
  return q;
}

// Entries that are not objects are skipped, and a missing id is numbered by the devices accepted
// so far: [{}, 5, {"position": "front"}] gives camera0 at the back and camera1 at the front. Any
// position other than "front" counts as back.
std::vector<CaptureDevicePtr> DevicesFromSetting() {
  std::vector<CaptureDevicePtr> out;
  const auto list = plat::settings::GetJson("media.cameras");
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const auto id = item.value("id", std::string());
    const auto pos = item.value("position", std::string("back"));
    out.push_back(std::make_shared<CaptureDevice>(
        id.empty() ? "camera" + std::to_string(out.size()) : id,
        pos == "front" ? CaptureDevicePosition::kFront : CaptureDevicePosition::kBack));
  }
  return out;
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

std::vector<CaptureDevicePtr> CaptureDevice::Devices() {
  auto& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  // The setting is read once and its result kept, even when empty; a later change to it shows only
  // after UninstallCameras.
  if (!r.installed) {
    r.devices = DevicesFromSetting();
    r.installed = true;
  }
  return r.devices;
}

CaptureDevicePtr CaptureDevice::DefaultDevice() {
  const auto all = Devices();
  for (const auto& d : all) {
    if (d->position() == CaptureDevicePosition::kBack) return d;
  }
  return all.empty() ? nullptr : all.front();
}

VideoFrame CaptureDevice::LatestFrame() const {
  std::lock_guard<std::mutex> l(mu_);
  return latest_ ? *latest_ : VideoFrame{};
}

// Running sessions are not touched: their inputs hold the old device objects. Since FeedFrame
// compares pointers, a new device with the same id does not take over an old one's sessions.
void InstallCameras(const std::vector<CameraSpec>& cameras) {
  std::vector<CaptureDevicePtr> devices;
  for (const auto& c : cameras) devices.push_back(std::make_shared<CaptureDevice>(c.id, c.position));
  auto& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  r.devices = std::move(devices);
  r.installed = true;
}

void UninstallCameras() {
  auto& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  r.devices.clear();
  r.installed = false;
}

// An empty error disarms the device. Inputs that already exist are unaffected, as the error is
// looked at in CaptureDeviceInput::Create.
void ArmInputError(const CaptureDevicePtr& device, std::optional<Error> error) {
  if (!device) return;
  std::lock_guard<std::mutex> l(device->mu_);
  device->input_error_ = std::move(error);
}

int PendingFrames() { return g_pending.load(); }
int DecodingFrames() { return g_decoding.load(); }

// Stores the frame as the device's latest, collects the outputs of sessions running on that
// device, then queues one decode per output. It returns without waiting for any decode.
void FeedFrame(const CaptureDevicePtr& device, VideoFrame frame) {
  if (!device) return;
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.luma.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
    std::fprintf(stderr, "plat::media: a frame of inconsistent size was dropped\n");
    return;
  }
  // One immutable frame is shared by the device and all decode blocks, so a newer frame replaces
  // the pointer and never changes pixels being decoded.
  auto shared = std::make_shared<const VideoFrame>(std::move(frame));
  {
    std::lock_guard<std::mutex> l(device->mu_);
    device->latest_ = shared;
  }
  std::vector<std::pair<CaptureSessionPtr, MetadataOutputPtr>> targets;
  {
    auto& r = Reg();
    // Lock order: the session's mutex is taken inside the registry's, by RunningDevice and
    // outputs. Code that holds a session's mutex must therefore not take the registry's.
    std::lock_guard<std::mutex> l(r.mu);
    auto& s = r.sessions;
    s.erase(std::remove_if(s.begin(), s.end(), [](const auto& w) { return w.expired(); }), s.end());
    for (const auto& w : s) {
      auto session = w.lock();
      if (!session || session->RunningDevice() != device) continue;
      for (const auto& out : session->outputs()) targets.emplace_back(session, out);
    }
  }
  for (auto& [session, output] : targets) {
    // Raised before the block is queued; otherwise the block could lower the counters first and
    // take them below zero.
    ++g_pending;
    ++g_decoding;
    DecodeQueue()->Async([shared, session = session, output = output] { output->Deliver(shared, session); });
  }
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::Create(const CaptureDevicePtr& device, Error* error) {
  if (!device) {
    if (error) *error = Error{kErrorDeviceUnavailable, "no device"};
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> l(device->mu_);
    if (device->input_error_) {
      // The error is copied, not consumed, so each further attempt fails too until the device is
      // disarmed.
      if (error) *error = *device->input_error_;
      return nullptr;
    }
  }
  return std::make_shared<CaptureDeviceInput>(device);
}

// --- metadata output

std::shared_ptr<MetadataOutput> MetadataOutput::Create() { return std::make_shared<MetadataOutput>(); }

std::vector<std::string> MetadataOutput::availableMetadataObjectTypes() const {
  std::shared_ptr<CaptureSession> session;
  {
    // The session pointer is copied out so that this lock is released before inputs() takes the
    // session's own.
    std::lock_guard<std::mutex> l(mu_);
    session = session_.lock();
  }
  if (!session || session->inputs().empty()) return {};
  return {AVMetadataObjectTypeQRCode};
}

// All or nothing: one unavailable type leaves the old list in place. The output must be in a
// session with an input before the QR type is accepted, while an empty list always passes and
// turns decoding off.
bool MetadataOutput::SetMetadataObjectTypes(const std::vector<std::string>& types) {
  // Asked before locking, because the call takes mu_ itself and the mutex is not recursive.
  const auto available = availableMetadataObjectTypes();
  for (const auto& t : types) {
    if (std::find(available.begin(), available.end(), t) == available.end()) {
      std::fprintf(stderr, "plat::media: metadata type \"%s\" is not available; types kept\n", t.c_str());
      return false;
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  types_ = types;
  return true;
}

std::vector<std::string> MetadataOutput::metadataObjectTypes() const {
  std::lock_guard<std::mutex> l(mu_);
  return types_;
}

// Both a delegate and a queue are needed for results; with a null queue Deliver does not even
// decode.
void MetadataOutput::SetMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                                plat::dispatch::QueuePtr queue) {
  std::lock_guard<std::mutex> l(mu_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

NormalizedRect MetadataOutput::rectOfInterest() const {
  std::lock_guard<std::mutex> l(mu_);
  return rect_;
}

void MetadataOutput::SetRectOfInterest(const NormalizedRect& rect) {
  NormalizedRect r;
  r.x = Clamp01(rect.x);
  r.y = Clamp01(rect.y);
  r.width = std::clamp(rect.width, 0.0, 1.0 - r.x);
  r.height = std::clamp(rect.height, 0.0, 1.0 - r.y);
  std::lock_guard<std::mutex> l(mu_);
  rect_ = r;
}

// Runs on the decode queue. The settings are copied under the lock, so a change made during
// decoding applies from the next frame, and setters need not wait for the decoder.
void MetadataOutput::Deliver(const std::shared_ptr<const VideoFrame>& frame, const CaptureSessionPtr& session) {
  std::vector<std::string> types;
  NormalizedRect rect;
  plat::dispatch::QueuePtr queue;
  {
    std::lock_guard<std::mutex> l(mu_);
    types = types_;
    rect = rect_;
    queue = queue_;
  }
  const bool wants_qr = std::find(types.begin(), types.end(), AVMetadataObjectTypeQRCode) != types.end();
  std::vector<MetadataObjectPtr> objects;
  if (wants_qr && queue) {
    for (auto& o : DecodeQrCodes(*frame, rect)) objects.push_back(std::move(o));
  }
  // A frame without codes ends here; the delegate is not called with an empty list.
  if (objects.empty()) {
    --g_decoding;
    --g_pending;
    return;
  }
  // The block holds strong references to the output and session, keeping both alive until it has
  // run.
  auto self = shared_from_this();
  // Counted as decoded once its delivery is queued.
  struct Decoded {
    ~Decoded() { --g_decoding; }
  } decoded;
  queue->Async([self, session, objects = std::move(objects)] {
    std::shared_ptr<MetadataOutputObjectsDelegate> delegate;
    {
      // The delegate is looked up at delivery, so one replaced or gone since decoding is not
      // called. The lock is dropped before the callback, which may then call the output's setters.
      std::lock_guard<std::mutex> l(self->mu_);
      delegate = self->delegate_.lock();
    }
    // A session stopped meanwhile reports nothing more.
    if (delegate && session->isRunning()) delegate->captureOutput(*self, objects, self->connection_);
    // Lowered after the callback returns, so a pending count of zero also means that the delegates
    // have finished.
    --g_pending;
  });
}

// --- session

std::shared_ptr<CaptureSession> CaptureSession::Create() {
  auto s = std::make_shared<CaptureSession>();
  auto& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  r.sessions.push_back(s);
  return s;
}

// Must not take the registry's lock: FeedFrame can drop the last reference while holding it. The
// expired entry is swept out by the next FeedFrame that gets past its checks.
CaptureSession::~CaptureSession() = default;

bool CaptureSession::CanAddInput(const CaptureDeviceInputPtr& input) const {
  if (!input) return false;
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& i : inputs_) {
    if (i == input || i->device() == input->device()) return false;
  }
  return true;
}

bool CaptureSession::AddInput(const CaptureDeviceInputPtr& input) {
  if (!CanAddInput(input)) {
    std::fprintf(stderr, "plat::media: the session cannot add this input\n");
    return false;
  }
  std::lock_guard<std::mutex> l(mu_);
  inputs_.push_back(input);
  return true;
}

void CaptureSession::RemoveInput(const CaptureDeviceInputPtr& input) {
  std::lock_guard<std::mutex> l(mu_);
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

std::vector<CaptureDeviceInputPtr> CaptureSession::inputs() const {
  std::lock_guard<std::mutex> l(mu_);
  return inputs_;
}

// The output's lock is released before the session's is taken, so the two are never nested. The
// back reference is weak: once its session is gone, the output can join another.
bool CaptureSession::AddOutput(const MetadataOutputPtr& output) {
  if (!output) return false;
  {
    std::lock_guard<std::mutex> ol(output->mu_);
    if (!output->session_.expired()) {
      std::fprintf(stderr, "plat::media: the output is already in a session\n");
      return false;
    }
    output->session_ = weak_from_this();
  }
  std::lock_guard<std::mutex> l(mu_);
  outputs_.push_back(output);
  return true;
}

std::vector<MetadataOutputPtr> CaptureSession::outputs() const {
  std::lock_guard<std::mutex> l(mu_);
  return outputs_;
}

// Configuration nests by counting: two begins need two commits, and a surplus commit is ignored.
// Until the count is back to zero, RunningDevice answers null and new frames are not decoded,
// though isRunning stays true.
void CaptureSession::BeginConfiguration() {
  std::lock_guard<std::mutex> l(mu_);
  ++configuring_;
}

void CaptureSession::CommitConfiguration() {
  std::lock_guard<std::mutex> l(mu_);
  if (configuring_ > 0) --configuring_;
}

void CaptureSession::StartRunning() {
  std::lock_guard<std::mutex> l(mu_);
  running_ = true;
}

// Does not wait for queued work. Blocks that run later see the flag and skip the delegate, but a
// callback already under way goes on.
void CaptureSession::StopRunning() {
  std::lock_guard<std::mutex> l(mu_);
  running_ = false;
}

bool CaptureSession::isRunning() const {
  std::lock_guard<std::mutex> l(mu_);
  return running_;
}

CaptureDevicePtr CaptureSession::RunningDevice() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!running_ || configuring_ > 0 || inputs_.empty()) return nullptr;
  // Only the first input counts; frames from a second input's device are not decoded for this
  // session.
  return inputs_.front()->device();
}

// --- decoding

std::vector<std::shared_ptr<MachineReadableCodeObject>> DecodeQrCodes(const VideoFrame& frame,
                                                                      const NormalizedRect& rect) {
  std::vector<std::shared_ptr<MachineReadableCodeObject>> out;
  // The decoder reads width * height bytes through a bare pointer, so a buffer of another size
  // must be turned away first.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.luma.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
    return out;
  }
  // Edges round down to whole pixels. In a 640 x 480 frame, the rectangle (0.25, 0.5, 0.5, 0.25)
  // gives left 160, top 240, right 480, bottom 360, a crop of 320 x 120.
  const int left = static_cast<int>(Clamp01(rect.x) * frame.width);
  const int top = static_cast<int>(Clamp01(rect.y) * frame.height);
  const int right = static_cast<int>(Clamp01(rect.x + rect.width) * frame.width);
  const int bottom = static_cast<int>(Clamp01(rect.y + rect.height) * frame.height);
  if (right - left < 1 || bottom - top < 1) return out;
  // The view and its crop refer to the frame's pixels without copying them, so the frame must
  // outlive the read.
  ZXing::ImageView whole(frame.luma.data(), frame.width, frame.height, ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  const auto results = ZXing::ReadBarcodes(whole.cropped(left, top, right - left, bottom - top), hints);
  for (const auto& r : results) {
    if (!r.isValid()) continue;
    std::vector<NormalizedPoint> corners;
    for (const auto& p : r.position()) {
      // Positions are relative to the crop: with left 160, a corner at x 40 becomes 200 / 640 =
      // 0.3125 of the whole frame.
      corners.push_back({(left + p.x) / static_cast<double>(frame.width), (top + p.y) / static_cast<double>(frame.height)});
    }
    out.push_back(std::make_shared<MachineReadableCodeObject>(AVMetadataObjectTypeQRCode, r.text(), std::move(corners)));
  }
  return out;
}

}  // namespace plat::media
