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
    : settings_(settings), head_(std::make_unique<RequestHead>()), decoder_(kMaxMessageBytes) {}

void WebSocketFraming::Feed(std::span<const char> bytes) {
  if (state_ == State::Head) {
    const std::size_t taken = head_->Feed(bytes);
    bytes = bytes.subspan(taken);
    if (head_->Complete() || head_->Invalid() || head_->TooLarge()) JudgeHead();
  }
  if (state_ != State::Messages) return;
  // Straight to the decoder, which takes a message's bytes up to its end;
  // only what follows waits here, for a client that sends ahead.
  if (offset_ == unread_.size()) bytes = bytes.subspan(decoder_.Feed(bytes));
  unread_.append(bytes.data(), bytes.size());
}

void WebSocketFraming::JudgeHead() {
  WebAnswer answer = AnswerWebRequest(*head_, settings_);
  head_.reset();
  replies_ += answer.response;
  state_ = answer.upgrade ? State::Messages : State::Answered;
}

std::optional<std::string> WebSocketFraming::NextMessage() {
  if (failure_ != nullptr) throw DecodeError(failure_);
  if (state_ != State::Messages) return std::nullopt;
  for (;;) {
    std::optional<websocket::Event> event = decoder_.Next();
    if (!event) {
      if (offset_ == unread_.size()) {
        // Nothing waits: the buffer goes, and with it any memory it held.
        std::string().swap(unread_);
        offset_ = 0;
      }
      if (decoder_.Done() || unread_.empty()) return std::nullopt;
      offset_ += decoder_.Feed(std::span<const char>(unread_).subspan(offset_));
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
        replies_ += websocket::EncodeFrame(websocket::Opcode::Pong, event->payload);
        break;
      case websocket::Event::Kind::Pong:
        break;
      case websocket::Event::Kind::Close:
        if (!close_sent_) {
          replies_ += event->code == websocket::close_code::kNoStatus
                          ? websocket::EncodeFrame(websocket::Opcode::Close, {})
                          : websocket::EncodeClose(event->code);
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
    replies_ += websocket::EncodeClose(code);
    close_sent_ = true;
  }
  throw DecodeError(problem);
}

bool WebSocketFraming::AtEnd() const {
  // A frame the end of input cut short is dropped with it.
  if (state_ != State::Messages) return input_ended_;
  return decoder_.Done() || (input_ended_ && offset_ == unread_.size());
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
