// The optional companion call kit, found at run time by the class name
// "TLCall"; absent, every question answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "messaging/client/model/message_content.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image.h"

class TLMessage;

class TLCallKit {
 public:
  virtual ~TLCallKit() = default;
  virtual bool didHoldReceivedMessageForKitUpdate(const std::shared_ptr<TLMessage>&) { return false; }
  virtual bool didHoldReceivedMessageForForegroudAlert(const std::shared_ptr<TLMessage>&) { return false; }
  virtual bool didHoldReceivedMessageForBackgroudNotification(const std::shared_ptr<TLMessage>&) { return false; }
  // What the chat screen asks: its call-summary cell and content class, the
  // call items of the plugin board and their images.
  virtual plat::ui::CollectionView::CellFactory getRegisteredClassForMessageCell(uint64_t /*conversationType*/) {
    return nullptr;
  }
  virtual const TLContentClass* getSummaryMessageClass() { return nullptr; }
  virtual bool isAudioCallEnabled(uint64_t /*conversationType*/) { return false; }
  virtual bool isVideoCallEnabled(uint64_t /*conversationType*/) { return false; }
  virtual std::shared_ptr<const plat::ui::Image> imageFromVoIPBundle(const std::string& /*name*/) { return nullptr; }
  // Calls the chat screen starts: media type 1 audio, 2 video.
  virtual void startSingleCall(const std::string& /*targetId*/, int /*mediaType*/) {}
  virtual void startMultiCall(uint64_t /*conversationType*/, const std::string& /*targetId*/, int /*mediaType*/) {}
};

// What the call kit's summary content answers besides being a content: the
// media type of the call it sums up.
class TLCallSummaryMediaType {
 public:
  virtual ~TLCallSummaryMediaType() = default;
  virtual int getMediaType() const = 0;
};

// Registers the class "TLCall" with its class method "sharedTLCall".
void TLRegisterCallKitClass(std::function<std::shared_ptr<TLCallKit>()> sharedTLCall);
bool isTLCallKitPresent();
// For tests run many to a process: no call kit registered, as at start.
void TLUnregisterCallKitClassForTesting();
// The call kit's singleton, or null when the class is absent.
std::shared_ptr<TLCallKit> sharedTLCallKit();
