#include "net/websocket_framing.h"

#include "json/decode_error.h"
#include "protocol/wire_format.h"
#include "websocket/frame_encoder.h"
#include "websocket/frame_format.h"

namespace keldane {
namespace {

// A message may end in the line feed (or CR LF) of a line.
constexpr std::size_t kMaxMessageBytes = kMaxLineBytes + 2;

}  // namespace

WebSocketFraming::WebSocketFraming(const WebSettings& settings)
    : settings_(settings), head_(std::make_unique<RequestHead>()) {}

websocket::FrameDecoder& WebSocketFraming::Decoder() {
  if (!decoder_) decoder_ = std::make_unique<websocket::FrameDecoder>(kMaxMessageBytes);
  return *decoder_;
}

void WebSocketFraming::Feed(std::span<const char> bytes) {
  if (state_ == State::Head) {
    const std::size_t taken = head_->Feed(bytes);
    bytes = bytes.subspan(taken);
    if (head_->Complete() || head_->Invalid() || head_->TooLarge()) JudgeHead();
  }
  if (state_ != State::Messages) return;
  // Straight to the decoder, which takes a message's bytes up to its end;
  // only what follows waits here, for a client that sends ahead.
  if (!ahead_) bytes = bytes.subspan(Decoder().Feed(bytes));
  if (bytes.empty()) return;
  if (!ahead_) ahead_ = std::make_unique<Ahead>();
  ahead_->bytes.append(bytes.data(), bytes.size());
}

void WebSocketFraming::JudgeHead() {
  WebAnswer answer = AnswerWebRequest(*head_, settings_);
  head_.reset();
  Reply(answer.response);
  state_ = answer.upgrade ? State::Messages : State::Answered;
}

std::optional<std::string> WebSocketFraming::NextMessage() {
  if (failure_ != nullptr) throw DecodeError(failure_);
  if (state_ != State::Messages) return std::nullopt;
  for (;;) {
    std::optional<websocket::Event> event = decoder_ ? decoder_->Next() : std::nullopt;
    if (!event) {
      if (ahead_ && ahead_->offset == ahead_->bytes.size()) ahead_.reset();
      // Between two messages the decoder goes too.
      if (!ahead_ && decoder_ && decoder_->AsNew()) decoder_.reset();
      if ((decoder_ && decoder_->Done()) || !ahead_) return std::nullopt;
      ahead_->offset +=
          Decoder().Feed(std::span<const char>(ahead_->bytes).subspan(ahead_->offset));
      continue;
    }
    switch (event->kind) {
      case websocket::Event::Kind::Text: {
        std::string& message = event->payload;
        if (message.ends_with('\n')) message.pop_back();
        if (message.ends_with('\r')) message.pop_back();
        if (message.size() > kMaxLineBytes) {
          Fail(websocket::close_code::kMessageTooBig, "a message is longer than a line may be");
        }
        return std::move(message);
      }
      case websocket::Event::Kind::Ping:
        Reply(websocket::EncodeFrame(websocket::Opcode::Pong, event->payload));
        break;
      case websocket::Event::Kind::Pong:
        break;
      case websocket::Event::Kind::Close:
        if (!close_sent_) {
          Reply(event->code == websocket::close_code::kNoStatus
                    ? websocket::EncodeFrame(websocket::Opcode::Close, {})
                    : websocket::EncodeClose(event->code));
          close_sent_ = true;
        }
        break;
      case websocket::Event::Kind::Failure:
        Fail(event->code, event->problem);
    }
  }
}

void WebSocketFraming::Fail(std::uint16_t code, const char* problem) {
  failure_ = problem;
  if (!close_sent_) {
    Reply(websocket::EncodeClose(code));
    close_sent_ = true;
  }
  throw DecodeError(problem);
}

bool WebSocketFraming::AtEnd() const {
  // A frame the end of input cut short is dropped with it.
  if (state_ != State::Messages) return input_ended_;
  return (decoder_ && decoder_->Done()) || (input_ended_ && !ahead_);
}

void WebSocketFraming::Reply(std::string_view bytes) {
  if (!replies_) replies_ = std::make_unique<std::string>();
  replies_->append(bytes);
}

std::string WebSocketFraming::TakeReplies() {
  if (!replies_) return {};
  std::string replies = std::move(*replies_);
  replies_.reset();
  return replies;
}

std::string_view WebSocketFraming::Encode(std::string_view frame) {
  thread_local std::string message;
  const websocket::FrameHeader header =
      websocket::EncodeHeader(websocket::Opcode::Text, frame.size());
  message.assign(header.View());
  message.append(frame);
  return message;
}

std::string WebSocketFraming::CloseFrame(Ending ending) {
  if (state_ != State::Messages || close_sent_) return {};
  close_sent_ = true;
  return websocket::EncodeClose(ending == Ending::GoingAway ? websocket::close_code::kGoingAway
                                                            : websocket::close_code::kNormal);
}

}  // namespace keldane
