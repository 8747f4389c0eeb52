// The WebSocket port's readers over arbitrary bytes: the request head reader
// and the frame decoder, each fed the same bytes in two pieces.
//
// Input: one control byte, which chooses where the bytes are split (at its
// share of 255 of their length), then the bytes.
//
// Checks: each reader takes no more than it is given, all of it while it
// waits for more, and nothing once finished (a head complete, invalid or too
// large; a decoder after a close or a failure, after which no event comes);
// neither holds more than its bounds; a complete head's upgrade answer is
// one of the three statuses, and an accepted one carries the key's accept
// value; every text message is well-formed UTF-8 within the maximum, every
// control payload within 125 bytes, every failure one of the four close
// codes; problems are the readers' own texts; and what each reader makes of
// the bytes does not depend on where they were split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "http/request_head.h"
#include "websocket/frame_decoder.h"
#include "websocket/handshake.h"

namespace keldane::fuzz {
namespace {

using websocket::Event;
namespace close_code = websocket::close_code;

constexpr std::size_t kMaxHeadBytes = 1024;
constexpr std::size_t kMaxHeadFields = 16;
constexpr std::size_t kMaxMessage = 1024;

[[maybe_unused]] const bool kKindsDeclared =
    ExpectKinds({"upgrade accepted", "upgrade refused", "head invalid", "head too large", "text",
                 "ping", "pong", "close", "failure"});

std::span<const char> Span(std::string_view bytes) { return {bytes.data(), bytes.size()}; }

// Whether `problem` reads as one of the readers' fixed texts: a sentence of
// printable ASCII that says what was wrong.
void RequireOwnText(const char* problem) {
  Require(problem != nullptr, "a failure without its problem");
  const std::string_view text(problem);
  Require((text.starts_with("a ") || text.starts_with("the ")) &&
              std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < '\x7F'; }),
          "a problem's text is not one of the reader's own");
}

// What a head reader made of the bytes.
struct HeadOutcome {
  bool complete = false;
  bool invalid = false;
  bool too_large = false;
  std::size_t taken = 0;
  std::string request_line;

  bool operator==(const HeadOutcome&) const = default;
};

void CheckUpgrade(const RequestHead& head) {
  const websocket::UpgradeAnswer answer = websocket::AnswerUpgrade(head);
  Require(answer.status == 101 || answer.status == 400 || answer.status == 426,
          "an upgrade answer of another status");
  Require(answer.response.starts_with("HTTP/1.1 " + std::to_string(answer.status) + " "),
          "an upgrade answer that does not begin with its status");
  if (answer.Accepted()) {
    Reached("upgrade accepted");
    const std::string accept =
        "\r\nSec-WebSocket-Accept: " + websocket::AcceptKey(*head.Header("Sec-WebSocket-Key"));
    Require(answer.response.find(accept) != std::string::npos,
            "an accepted upgrade without the key's accept value");
  } else {
    Reached("upgrade refused");
    RequireOwnText(answer.reason.data());
  }
}

HeadOutcome ReadHead(std::string_view bytes, std::size_t split) {
  RequestHead head(kMaxHeadBytes, kMaxHeadFields);
  HeadOutcome outcome;
  for (const std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
    const bool finished = head.Complete() || head.Invalid() || head.TooLarge();
    const std::size_t taken = head.Feed(Span(piece));
    Require(taken <= piece.size(), "the head reader took more than it was given");
    if (finished) Require(taken == 0, "a finished head took more bytes");
    if (!head.Complete() && !head.Invalid() && !head.TooLarge()) {
      Require(taken == piece.size(), "a head that waits for more left bytes untaken");
    }
    outcome.taken += taken;
  }
  Require(head.BytesRead() == outcome.taken, "the head holds other bytes than it took");
  Require(head.BytesRead() <= kMaxHeadBytes, "the head holds more than its bound");
  outcome.complete = head.Complete();
  outcome.invalid = head.Invalid();
  outcome.too_large = head.TooLarge();
  Require(outcome.complete + outcome.invalid + outcome.too_large <= 1, "a head with two outcomes");
  if (outcome.invalid || outcome.too_large) RequireOwnText(head.Problem());
  if (outcome.complete) {
    outcome.request_line = std::string(head.Method()) + " " + std::string(head.Target()) + " " +
                           std::string(head.Version());
    Require(head.Path() == head.Target().substr(0, head.Path().size()),
            "the path is not the start of the target");
  }
  return outcome;
}

// An event as the runs compare it, after its checks.
std::string Checked(const Event& event) {
  switch (event.kind) {
    case Event::Kind::Text:
      Reached("text");
      Require(event.payload.size() <= kMaxMessage, "a message longer than the maximum");
      Require(IsValidUtf8(event.payload), "a text message that is not well-formed UTF-8");
      return "text " + event.payload;
    case Event::Kind::Ping:
    case Event::Kind::Pong:
      Reached(event.kind == Event::Kind::Ping ? "ping" : "pong");
      Require(event.payload.size() <= websocket::kMaxControlPayload,
              "a control payload longer than 125 bytes");
      return (event.kind == Event::Kind::Ping ? "ping " : "pong ") + event.payload;
    case Event::Kind::Close:
      Reached("close");
      Require(event.payload.size() <= websocket::kMaxControlPayload - 2,
              "a close reason longer than 123 bytes");
      Require(IsValidUtf8(event.payload), "a close reason that is not well-formed UTF-8");
      return "close " + std::to_string(event.code) + " " + event.payload;
    case Event::Kind::Failure:
      Reached("failure");
      Require(
          event.code == close_code::kProtocolError || event.code == close_code::kUnsupportedData ||
              event.code == close_code::kInvalidPayload || event.code == close_code::kMessageTooBig,
          "a failure of another close code");
      Require(event.payload.empty(), "a failure that carries bytes");
      RequireOwnText(event.problem);
      return "failure " + std::to_string(event.code);
  }
  Require(false, "an event of no kind");
  return {};
}

std::vector<std::string> DecodeFrames(std::string_view bytes, std::size_t split) {
  websocket::FrameDecoder decoder(kMaxMessage);
  std::vector<std::string> events;
  bool ended = false;
  for (std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
    for (;;) {
      const bool done = decoder.Done();
      const std::size_t taken = decoder.Feed(Span(piece));
      Require(taken <= piece.size(), "the decoder took more than it was given");
      if (done) Require(taken == 0, "the decoder took bytes after a close or a failure");
      Require(decoder.BytesHeld() <=
                  kMaxMessage + websocket::kMaxClientHeaderBytes + websocket::kMaxControlPayload,
              "the decoder holds more than its bounds");
      piece.remove_prefix(taken);
      const std::optional<Event> event = decoder.Next();
      if (!event) {
        Require(piece.empty() || decoder.Done(), "a decoder without an event left bytes untaken");
        break;
      }
      Require(!ended, "an event after a close or a failure");
      events.push_back(Checked(*event));
      ended = event->kind == Event::Kind::Close || event->kind == Event::Kind::Failure;
      Require(ended == decoder.Done(),
              "a decoder done without a close or a failure, or not done after one");
    }
  }
  return events;
}

}  // namespace
}  // namespace keldane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane::fuzz;
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = bytes.size() * data[0] / 255;

  const HeadOutcome head = ReadHead(bytes, split);
  Require(head == ReadHead(bytes, bytes.size()), "the head depends on how the bytes were split");
  if (head.invalid) Reached("head invalid");
  if (head.too_large) Reached("head too large");
  if (head.complete) {
    keldane::RequestHead whole(kMaxHeadBytes, kMaxHeadFields);
    whole.Feed(Span(bytes));
    CheckUpgrade(whole);
  }

  Require(DecodeFrames(bytes, split) == DecodeFrames(bytes, bytes.size()),
          "the frames depend on how the bytes were split");
  return 0;
}
