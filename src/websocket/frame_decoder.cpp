#include "websocket/frame_decoder.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace keldane::websocket {
namespace {

// The number of `size` bytes at `bytes`, big-endian.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
  return value;
}

bool IsKnownOpcode(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
      return true;
  }
  return false;
}

// A code a peer may put in its close frame: those the protocol defines for
// that (1004-1006 and 1015 are reserved), and the 3000-4999 of libraries and
// applications.
bool MaySend(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

FrameDecoder::FrameDecoder(std::size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

std::size_t FrameDecoder::Feed(std::span<const char> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && !event_ && !done_) {
    if (reading_payload_) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - taken));
      TakePayload(bytes.subspan(taken, size));
      taken += size;
    } else {
      TakeHeaderByte(bytes[taken++]);
    }
  }
  return taken;
}

std::optional<Event> FrameDecoder::Next() { return std::exchange(event_, std::nullopt); }

std::size_t FrameDecoder::BytesHeld() const {
  return header_size_ + message_.size() + control_.size() + (event_ ? event_->payload.size() : 0);
}

void FrameDecoder::TakeHeaderByte(char byte) {
  header_[header_size_++] = static_cast<std::uint8_t>(byte);
  if (header_size_ < header_needed_) return;
  if (header_size_ == 2) {
    JudgeFrameStart();
  } else {
    StartPayload();
  }
}

void FrameDecoder::JudgeFrameStart() {
  const std::uint8_t first = header_[0];
  const std::uint8_t second = header_[1];
  if (first & kReservedBits) return Fail(close_code::kProtocolError, "a reserved bit is set");
  if (!IsKnownOpcode(first & kOpcodeBits)) {
    return Fail(close_code::kProtocolError, "a frame has a reserved opcode");
  }
  if (!(second & kMaskBit)) return Fail(close_code::kProtocolError, "a client frame is not masked");
  fin_ = first & kFinBit;
  opcode_ = static_cast<Opcode>(first & kOpcodeBits);
  const std::uint8_t length = second & kLengthBits;
  if (IsControl(opcode_)) {
    if (!fin_) return Fail(close_code::kProtocolError, "a control frame is fragmented");
    if (length > kMaxControlPayload) {
      return Fail(close_code::kProtocolError, "a control frame is longer than 125 bytes");
    }
  } else if (opcode_ == Opcode::Continuation) {
    if (!in_message_) {
      return Fail(close_code::kProtocolError, "a continuation frame has no message to continue");
    }
  } else if (in_message_) {
    return Fail(close_code::kProtocolError, "a data frame begins inside a fragmented message");
  } else if (opcode_ == Opcode::Binary) {
    return Fail(close_code::kUnsupportedData, "a binary message is not accepted");
  }
  const std::size_t length_bytes = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
  header_needed_ = 2 + length_bytes + kMaskBytes;
}

void FrameDecoder::StartPayload() {
  std::uint64_t length = header_[1] & kLengthBits;
  const std::size_t length_bytes = header_size_ - 2 - kMaskBytes;
  if (length_bytes > 0) {
    length = BigEndian(&header_[2], length_bytes);
    if (length >> 63) {
      return Fail(close_code::kProtocolError, "a 64-bit frame length has its top bit set");
    }
    const std::uint64_t shortest = length_bytes == 2 ? kLength16 : 0x10000;
    if (length < shortest) {
      return Fail(close_code::kProtocolError, "a frame length is not in its shortest form");
    }
  }
  if (!IsControl(opcode_) && length > max_message_bytes_ - message_.size()) {
    return Fail(close_code::kMessageTooBig, "a message is longer than allowed");
  }
  std::copy_n(&header_[2 + length_bytes], kMaskBytes, mask_.begin());
  header_size_ = 0;
  header_needed_ = 2;
  if (!IsControl(opcode_)) in_message_ = true;
  payload_left_ = length;
  payload_read_ = 0;
  reading_payload_ = true;
  if (payload_left_ == 0) EndFrame();
}

void FrameDecoder::TakePayload(std::span<const char> bytes) {
  std::string& payload = IsControl(opcode_) ? control_ : message_;
  const std::size_t start = payload.size();
  payload.resize(start + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    payload[start + i] = static_cast<char>(bytes[i] ^ mask_[payload_read_++ % kMaskBytes]);
  }
  payload_left_ -= bytes.size();
  if (!IsControl(opcode_) && !message_text_.Feed(std::string_view(payload).substr(start))) {
    return Fail(close_code::kInvalidPayload, "a text message is not valid UTF-8");
  }
  if (payload_left_ == 0) EndFrame();
}

void FrameDecoder::EndFrame() {
  reading_payload_ = false;
  if (opcode_ == Opcode::Close) return EndClose();
  if (IsControl(opcode_)) {
    const Event::Kind kind = opcode_ == Opcode::Ping ? Event::Kind::Ping : Event::Kind::Pong;
    event_ = Event{kind, std::exchange(control_, {})};
    return;
  }
  if (!fin_) return;
  if (!message_text_.AtBoundary()) {
    return Fail(close_code::kInvalidPayload, "a text message is not valid UTF-8");
  }
  in_message_ = false;
  message_text_ = {};
  event_ = Event{Event::Kind::Text, std::exchange(message_, {})};
}

void FrameDecoder::EndClose() {
  const std::string payload = std::exchange(control_, {});
  if (payload.size() == 1) {
    return Fail(close_code::kProtocolError, "a close frame has a one-byte payload");
  }
  Event close;
  close.kind = Event::Kind::Close;
  close.code = close_code::kNoStatus;
  if (!payload.empty()) {
    close.code = static_cast<std::uint16_t>(
        BigEndian(reinterpret_cast<const std::uint8_t*>(payload.data()), 2));
    if (!MaySend(close.code)) {
      return Fail(close_code::kProtocolError, "a close frame has a code no peer may send");
    }
    close.payload = payload.substr(2);
  }
  Utf8Validator reason;
  reason.Feed(close.payload);
  if (!reason.AtBoundary()) {
    return Fail(close_code::kInvalidPayload, "a close reason is not valid UTF-8");
  }
  event_ = std::move(close);
  done_ = true;
}

void FrameDecoder::Fail(std::uint16_t code, const char* problem) {
  event_ = Event{Event::Kind::Failure, {}, code, problem};
  done_ = true;
  header_size_ = 0;
  message_ = {};
  control_ = {};
}

}  // namespace keldane::websocket
