#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "websocket/frame_format.h"
#include "websocket/utf8_validator.h"

namespace keldane::websocket {

// What a client's frames amount to, one at a time.
struct Event {
  enum class Kind : std::uint8_t {
    Text,     // a whole text message, its fragments joined, valid UTF-8
    Ping,     // to be answered with a pong of the same payload
    Pong,     // needs no answer
    Close,    // the peer closes: answer with a close frame, then close
    Failure,  // the peer broke the protocol: send a close frame of `code`
  };

  Kind kind = Kind::Text;
  // Text: the message. Ping, Pong: the payload. Close: the reason (UTF-8).
  std::string payload;
  // Close: the peer's code, close_code::kNoStatus when it sent none.
  // Failure: the code of the close frame to send.
  std::uint16_t code = 0;
  // Failure: what was wrong, in words that never quote the bytes.
  const char* problem = nullptr;
};

// Decodes the frames a client sends, as their bytes arrive, in any split.
//
// Strict, and the close code of each failure is ours to choose where the
// protocol leaves it open:
//   1002 protocol error: an unmasked frame; RSV1-3 set (we negotiate no
//        extension); a reserved opcode (3-7, 0xB-0xF); a continuation with no
//        message to continue; a new data frame inside a fragmented message; a
//        fragmented control frame; a control frame of more than 125 bytes; a
//        length not in its shortest form, or a 64-bit one with its top bit
//        set; a close payload of one byte; a close code no peer may send.
//   1003 unsupported data: a binary frame (the server reads text only).
//   1007 invalid payload: a text message or close reason that is not UTF-8,
//        seen as soon as its bytes can begin no valid text (a character may
//        span fragments; it must be whole when the message ends).
//   1009 message too big: a message longer than `max_message_bytes` in all,
//        refused as soon as a frame header announces too much.
//
// Holds at most `max_message_bytes` of message, one frame header and one
// control frame's payload. After a close or a failure it takes nothing more.
//
// One decoder per connection, used by one thread at a time.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t max_message_bytes);

  // Takes the bytes that follow those fed before, up to the end of the next
  // event, and returns how many it took; the caller takes the event with
  // Next() and feeds the rest. Takes nothing while an event waits, nor once
  // Done().
  std::size_t Feed(std::span<const char> bytes);
  // The event the bytes so far complete, once; nullopt when they complete
  // none.
  std::optional<Event> Next();
  // A close or a failure has been read: nothing more is taken.
  bool Done() const { return done_; }
  // Nothing of a frame or a message is under way and no event waits: the
  // decoder is as it was new.
  bool AsNew() const {
    return header_size_ == 0 && !reading_payload_ && !in_message_ && !event_ && !done_;
  }
  // Bytes held: of the header, the message and the control frame under way,
  // and of the event that waits.
  std::size_t BytesHeld() const;

 private:
  void TakeHeaderByte(char byte);
  // Judges the first two bytes of a header, and learns its length.
  void JudgeFrameStart();
  // Judges the length of a whole header, and starts its payload.
  void StartPayload();
  void TakePayload(std::span<const char> bytes);
  void EndFrame();
  void EndClose();
  void Fail(std::uint16_t code, const char* problem);

  const std::size_t max_message_bytes_;
  std::array<std::uint8_t, kMaxClientHeaderBytes> header_{};
  std::size_t header_size_ = 0;
  std::size_t header_needed_ = 2;
  bool reading_payload_ = false;
  // The frame under way.
  bool fin_ = false;
  Opcode opcode_ = Opcode::Text;
  std::array<std::uint8_t, kMaskBytes> mask_{};
  std::uint64_t payload_left_ = 0;
  std::size_t payload_read_ = 0;
  // The text message under way, and the control frame's payload.
  bool in_message_ = false;
  std::string message_;
  Utf8Validator message_text_;
  std::string control_;
  std::optional<Event> event_;
  bool done_ = false;
};

}  // namespace keldane::websocket
