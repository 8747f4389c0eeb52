#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/request_head.h"
#include "net/participant.h"
#include "net/web_front.h"
#include "websocket/frame_decoder.h"

namespace keldane {

// The framing of a web port: first one HTTP request head, answered with the
// page's file (and the end of the connection) or with the WebSocket
// upgrade; then a message in is one WebSocket text message (one envelope, a
// trailing line feed allowed), and a frame out is one text message holding
// the frame, line feed and all. A ping is answered with a pong, a close with
// a close, and a message the protocol does not allow (binary, bad UTF-8,
// unmasked, too long: see websocket::FrameDecoder) with the close code for
// it, after which the input is over.
//
// Its answers (the HTTP response, pongs, close frames) wait in TakeReplies
// for the connection to send, in order with the frames.
//
// Used by one thread at a time.
class WebSocketFraming {
 public:
  explicit WebSocketFraming(const WebSettings& settings);

  // The head has been answered with the upgrade: messages flow.
  bool Ready() const { return state_ == State::Messages; }
  // The head has been answered without one: the connection ends once the
  // answer is out.
  bool Refused() const { return state_ == State::Answered; }

  void Feed(std::span<const char> bytes);
  void EndOfInput() { input_ended_ = true; }
  // The next message; throws DecodeError, its close frame waiting among the
  // replies, when the peer broke the protocol or sent a message past the
  // line cap, and on every call after that.
  std::optional<std::string> NextMessage();
  bool AtEnd() const;
  std::size_t Buffered() const { return ahead_ ? ahead_->bytes.size() - ahead_->offset : 0; }

  // The text message that carries `frame`, in memory of the calling thread
  // that the next call reuses.
  std::string_view Encode(std::string_view frame);
  // Bytes to send before anything sent after this call, then gone from here.
  bool HasReplies() const { return replies_ != nullptr; }
  std::string TakeReplies();
  // The close frame for an end this side chooses (1000, or 1001 when going
  // away), unless a close frame has been sent already; empty then, and
  // before the upgrade.
  std::string CloseFrame(Ending ending);

 private:
  enum class State { Head, Answered, Messages };

  void JudgeHead();
  websocket::FrameDecoder& Decoder();
  // The failure the request loop sees, once a close frame is on its way.
  [[noreturn]] void Fail(std::uint16_t code, const char* problem);

  const WebSettings& settings_;
  State state_ = State::Head;
  std::unique_ptr<RequestHead> head_;  // only until it is answered
  // Only while a message's bytes are under way: an idle session holds none.
  std::unique_ptr<websocket::FrameDecoder> decoder_;
  // Bytes a client sent ahead of the message under way, from `offset` on
  // not yet taken; and the answers waiting to go out. Each only while it
  // holds something: an idle session holds neither.
  struct Ahead {
    std::string bytes;
    std::size_t offset = 0;
  };
  std::unique_ptr<Ahead> ahead_;
  std::unique_ptr<std::string> replies_;
  // Adds to the answers waiting.
  void Reply(std::string_view bytes);
  const char* failure_ = nullptr;  // once the peer broke the protocol
  bool input_ended_ = false;
  bool close_sent_ = false;
};

}  // namespace keldane
