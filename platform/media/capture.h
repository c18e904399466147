// Camera capture on the stand-in platform: video devices that the host (the
// setting "media.cameras") or a test installs, inputs made from them, capture
// sessions, and a metadata output that finds QR codes in the frames the host
// feeds. Frames come in the sensor's landscape orientation: the portrait
// picture turned a quarter turn counter-clockwise (the portrait's top edge is
// the frame's left edge). Decoding runs off the main thread; code objects
// reach the delegate on its queue, in the decoder's order, while the session
// still runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/media/media.h"

namespace plat::media {

enum class CaptureDevicePosition { kUnspecified = 0, kBack = 1, kFront = 2 };

// Numbered as the platform numbers them.
enum class CaptureVideoOrientation { kPortrait = 1, kPortraitUpsideDown = 2, kLandscapeRight = 3, kLandscapeLeft = 4 };

inline constexpr char AVMetadataObjectTypeQRCode[] = "org.iso.QRCode";
inline constexpr int kErrorDeviceUnavailable = 11;

// An 8-bit luminance picture, rows from the top, no padding.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;
};

struct NormalizedRect {
  double x = 0, y = 0, width = 1, height = 1;
};
struct NormalizedPoint {
  double x = 0, y = 0;
};

class CaptureDevice {
 public:
  const std::string& uniqueID() const { return id_; }
  CaptureDevicePosition position() const { return position_; }

  // The video devices in the order they were installed.
  static std::vector<std::shared_ptr<CaptureDevice>> Devices();
  // The first back camera, else the first device; null without devices.
  static std::shared_ptr<CaptureDevice> DefaultDevice();

  // The latest frame fed to this device (empty before any).
  VideoFrame LatestFrame() const;

  CaptureDevice(std::string id, CaptureDevicePosition position) : id_(std::move(id)), position_(position) {}

 private:
  friend void FeedFrame(const std::shared_ptr<CaptureDevice>&, VideoFrame);
  friend void ArmInputError(const std::shared_ptr<CaptureDevice>&, std::optional<Error>);
  friend class CaptureDeviceInput;
  std::string id_;
  CaptureDevicePosition position_;
  mutable std::mutex mu_;
  std::shared_ptr<const VideoFrame> latest_;
  std::optional<Error> input_error_;
};
using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// Host and test side. Devices replace the installed ones; without a call the
// setting "media.cameras" (an array of {"id", "position": "back"|"front"})
// decides, and no camera is there by default.
struct CameraSpec {
  std::string id;
  CaptureDevicePosition position = CaptureDevicePosition::kBack;
};
void InstallCameras(const std::vector<CameraSpec>& cameras);
// Back to no call of InstallCameras: the setting decides at the next look.
void UninstallCameras();
// Inputs made from the device fail with this error while it is set.
void ArmInputError(const CaptureDevicePtr& device, std::optional<Error> error);
// From any thread: the frame becomes the device's latest and is decoded for
// every running session whose input is this device.
void FeedFrame(const CaptureDevicePtr& device, VideoFrame frame);
// Frames fed and not yet decoded and delivered (or dropped).
int PendingFrames();
// Of those, the frames not yet decoded: the others wait on their delegate
// queue.
int DecodingFrames();

class CaptureDeviceInput {
 public:
  // Null with *error filled when the device is armed with an error.
  static std::shared_ptr<CaptureDeviceInput> Create(const CaptureDevicePtr& device, Error* error = nullptr);
  const CaptureDevicePtr& device() const { return device_; }
  explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}

 private:
  CaptureDevicePtr device_;
};
using CaptureDeviceInputPtr = std::shared_ptr<CaptureDeviceInput>;

class MetadataObject {
 public:
  explicit MetadataObject(std::string type) : type_(std::move(type)) {}
  virtual ~MetadataObject() = default;
  const std::string& type() const { return type_; }

 private:
  std::string type_;
};
using MetadataObjectPtr = std::shared_ptr<MetadataObject>;

class MachineReadableCodeObject : public MetadataObject {
 public:
  MachineReadableCodeObject(std::string type, std::string text, std::vector<NormalizedPoint> corners)
      : MetadataObject(std::move(type)), text_(std::move(text)), corners_(std::move(corners)) {}
  const std::string& stringValue() const { return text_; }
  // In normalised sensor coordinates.
  const std::vector<NormalizedPoint>& corners() const { return corners_; }

 private:
  std::string text_;
  std::vector<NormalizedPoint> corners_;
};

// The connection between an input and an output, or a preview layer.
class CaptureConnection {
 public:
  bool isVideoOrientationSupported() const { return orientation_supported_; }
  CaptureVideoOrientation videoOrientation() const { return orientation_; }
  void SetVideoOrientation(CaptureVideoOrientation o) { orientation_ = o; }
  explicit CaptureConnection(bool orientation_supported) : orientation_supported_(orientation_supported) {}

 private:
  bool orientation_supported_;
  CaptureVideoOrientation orientation_ = CaptureVideoOrientation::kPortrait;
};

class MetadataOutput;
class MetadataOutputObjectsDelegate {
 public:
  virtual ~MetadataOutputObjectsDelegate() = default;
  virtual void captureOutput(MetadataOutput& output, const std::vector<MetadataObjectPtr>& objects,
                             CaptureConnection& connection) = 0;
};

class CaptureSession;

class MetadataOutput : public std::enable_shared_from_this<MetadataOutput> {
 public:
  static std::shared_ptr<MetadataOutput> Create();
  // The QR code type once the output is in a session that has an input;
  // nothing before.
  std::vector<std::string> availableMetadataObjectTypes() const;
  // Refuses (false, traced, types kept) any type not available now.
  bool SetMetadataObjectTypes(const std::vector<std::string>& types);
  std::vector<std::string> metadataObjectTypes() const;
  void SetMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                  plat::dispatch::QueuePtr queue);
  // Normalised sensor coordinates; the whole frame by default. Values are
  // clamped into 0 ... 1.
  NormalizedRect rectOfInterest() const;
  void SetRectOfInterest(const NormalizedRect& rect);

 private:
  friend class CaptureSession;
  friend void FeedFrame(const CaptureDevicePtr&, VideoFrame);
  void Deliver(const std::shared_ptr<const VideoFrame>& frame, const std::shared_ptr<CaptureSession>& session);
  mutable std::mutex mu_;
  std::weak_ptr<CaptureSession> session_;
  std::vector<std::string> types_;
  std::weak_ptr<MetadataOutputObjectsDelegate> delegate_;
  plat::dispatch::QueuePtr queue_;
  NormalizedRect rect_;
  CaptureConnection connection_{false};
};
using MetadataOutputPtr = std::shared_ptr<MetadataOutput>;

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> Create();
  ~CaptureSession();

  bool CanAddInput(const CaptureDeviceInputPtr& input) const;
  // False (traced) for null, a second input of one device or one already in.
  bool AddInput(const CaptureDeviceInputPtr& input);
  void RemoveInput(const CaptureDeviceInputPtr& input);
  std::vector<CaptureDeviceInputPtr> inputs() const;
  // False (traced) for null or an output already in a session.
  bool AddOutput(const MetadataOutputPtr& output);
  std::vector<MetadataOutputPtr> outputs() const;

  void BeginConfiguration();
  void CommitConfiguration();
  void StartRunning();
  void StopRunning();
  bool isRunning() const;
  // The input device of a running, committed session; null otherwise.
  CaptureDevicePtr RunningDevice() const;

 private:
  mutable std::mutex mu_;
  std::vector<CaptureDeviceInputPtr> inputs_;
  std::vector<MetadataOutputPtr> outputs_;
  bool running_ = false;
  int configuring_ = 0;
};
using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

// zxing-cpp over a luminance frame, restricted to a normalised rectangle:
// QR codes only, in the decoder's order, corners in normalised coordinates
// of the whole frame.
std::vector<std::shared_ptr<MachineReadableCodeObject>> DecodeQrCodes(const VideoFrame& frame,
                                                                      const NormalizedRect& rect);

}  // namespace plat::media
