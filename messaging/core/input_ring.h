// The socket's input buffer: received bytes not yet cut into frames, and the
// frame reader that cuts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "messaging/core/tmtp_packet.h"

namespace Teluma {

class InputRing {
 public:
  static constexpr size_t kCapacity = 20480;

  explicit InputRing(size_t capacity = kCapacity);

  // Copies as many bytes as there is room for; returns that count.
  size_t Append(const void* data, size_t len);
  size_t Count() const { return count_; }
  size_t Free() const { return capacity_ - count_; }
  size_t Capacity() const { return capacity_; }
  // Empties the ring and drops a pending partial frame.
  void Reset();
  bool HasPartialFrame() const { return partial_ != nullptr; }

  // Hands out the next complete frame (true). When false: partial_answer_id
  // is the message id of a PUBACK or QUERYACK whose body has just started to
  // arrive (else -1), and framing_error tells that the input was garbage and
  // has been discarded.
  bool NextFrame(std::unique_ptr<ReceivedFrame>* frame, int* partial_answer_id, bool* framing_error);

 private:
  const uint8_t* ReadPtr() const { return storage_.data() + read_; }
  void Consume(size_t n);
  void FramingError(bool* framing_error);
  void ReportPartialAnswer(const TmtpMask& mask, int* partial_answer_id);

  // Bytes live in [read_, read_ + count_) of storage_, always in one piece;
  // storage_ is twice the capacity so that moving them to the front is rare.
  std::vector<uint8_t> storage_;
  size_t capacity_;
  size_t count_ = 0;
  size_t read_ = 0;
  std::unique_ptr<ReceivedFrame> partial_;
  bool partial_reported_ = false;
};

}  // namespace Teluma
