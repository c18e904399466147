/*
 * Buffers socket bytes and cuts them into unmasked frames. Append fills the ring, and NextFrame is
 * called until it returns false. A frame whose body is incomplete moves to partial_ and is topped
 * up by later calls before another header is read, so frames come out in arrival order.
 */
#include "messaging/core/input_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "messaging/core/tmtp_config.h"

namespace Teluma {

InputRing::InputRing(size_t capacity) : storage_(capacity * 2 + 1, 0), capacity_(capacity) {}

size_t InputRing::Append(const void* data, size_t len) {
  size_t n = std::min(len, Free());
  if (!n) return 0;
  // Free() limits count_ + n to the capacity, so after the move the bytes fit. With capacity 100
  // and 201 bytes of storage, read_ 150, count_ 40 and n 20 reach 210 and force it.
  if (read_ + count_ + n > storage_.size()) {
    std::memmove(storage_.data(), storage_.data() + read_, count_);
    read_ = 0;
  }
  std::memcpy(storage_.data() + read_ + count_, data, n);
  count_ += n;
  return n;
}

void InputRing::Consume(size_t n) {
  read_ += n;
  count_ -= n;
  if (count_ == 0) read_ = 0;
}

void InputRing::Reset() {
  count_ = 0;
  read_ = 0;
  partial_.reset();
}

// Reported once per frame, as soon as its message id (the first two body
// bytes) has arrived.
void InputRing::ReportPartialAnswer(const TmtpMask& mask, int* partial_answer_id) {
  const ReceivedFrame& f = *partial_;
  if (partial_reported_ || f.received < 2 || (f.type != PUBACK && f.type != QUERYACK)) return;
  partial_reported_ = true;
  // The body is still masked at this point, so just these two bytes are unmasked. The high byte
  // comes first: 0x01, 0x2C gives 300.
  if (partial_answer_id) *partial_answer_id = ((f.body[0] ^ mask[0]) << 8) | (f.body[1] ^ mask[1]);
}

void InputRing::FramingError(bool* framing_error) {
  Reset();
  if (framing_error) *framing_error = true;
}

bool InputRing::NextFrame(std::unique_ptr<ReceivedFrame>* frame, int* partial_answer_id, bool* framing_error) {
  if (partial_answer_id) *partial_answer_id = -1;
  if (framing_error) *framing_error = false;
  const TmtpMask mask = CurrentTmtpMask();

  if (partial_) {
    size_t n = std::min(partial_->length - partial_->received, count_);
    std::memcpy(partial_->body.data() + partial_->received, ReadPtr(), n);
    partial_->received += n;
    Consume(n);
    if (!partial_->Complete()) {
      ReportPartialAnswer(mask, partial_answer_id);
      return false;
    }
    ApplyTmtpMask(partial_->body.data(), partial_->length, mask);
    *frame = std::move(partial_);
    return true;
  }

  // Header, check byte and length; nothing is taken until all are here.
  if (count_ < 3) return false;
  const uint8_t* p = ReadPtr();
  uint8_t header = p[0];
  uint8_t check = p[1];
  size_t length = 0;
  size_t pos = 2;
  for (int i = 0;; ++i) {
    if (i == kTmtpMaxLengthBytes) {
      FramingError(framing_error);
      return false;
    }
    if (pos >= count_) return false;
    uint8_t b = p[pos++];
    // Seven bits per byte, lowest group first: 0xC8, 0x01 gives 72 + 128 = 200.
    length |= size_t(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) break;
  }

  uint8_t expected = header;
  // The check byte is the header XORed with the encoded length: header 0x30 and length 5 need
  // 0x35.
  for (uint8_t b : EncodeRemainingLength(length)) expected ^= b;
  if (expected != check || length > CurrentTmtpMaxBody()) {
    FramingError(framing_error);
    return false;
  }
  auto f = std::make_unique<ReceivedFrame>();
  f->type = header >> 4;
  f->flag = (header & 0x08) != 0;
  f->qos = (header >> 1) & 0x03;
  f->length = length;
  if (length > 0) {
    try {
      // One zero byte beyond the body, not counted in length.
      f->body.assign(length + 1, 0);
    } catch (const std::bad_alloc&) {
      return false;  // the header stays in the ring; the next call tries again
    }
  }
  Consume(pos);
  if (length == 0) {
    *frame = std::move(f);
    return true;
  }
  size_t n = std::min(length, count_);
  std::memcpy(f->body.data(), ReadPtr(), n);
  f->received = n;
  Consume(n);
  if (f->Complete()) {
    ApplyTmtpMask(f->body.data(), length, mask);
    *frame = std::move(f);
    return true;
  }
  partial_ = std::move(f);
  // Re-arms the early report for this new frame.
  partial_reported_ = false;
  ReportPartialAnswer(mask, partial_answer_id);
  return false;
}

}  // namespace Teluma
