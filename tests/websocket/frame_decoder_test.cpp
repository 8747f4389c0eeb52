#include "websocket/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_frames.h"
#include "websocket/frame_encoder.h"

namespace keldane::websocket {
namespace {

using testing::ClientFrame;
using testing::ClientHeader;
using testing::kFin;

constexpr std::size_t kMaxMessage = 1000;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xA;

std::span<const char> Span(std::string_view bytes) { return {bytes.data(), bytes.size()}; }

// An event as the tests compare it: "text:hello", "close:1000:bye",
// "failure:1002".
std::string Describe(const Event& event) {
  switch (event.kind) {
    case Event::Kind::Text:
      return "text:" + event.payload;
    case Event::Kind::Ping:
      return "ping:" + event.payload;
    case Event::Kind::Pong:
      return "pong:" + event.payload;
    case Event::Kind::Close:
      return "close:" + std::to_string(event.code) + ":" + event.payload;
    case Event::Kind::Failure:
      return "failure:" + std::to_string(event.code);
  }
  return "?";
}

// Feeds `bytes` and takes every event they complete, checking that the
// decoder never holds more than its bounds allow.
std::vector<std::string> Decode(FrameDecoder& decoder, std::string_view bytes) {
  std::vector<std::string> events;
  for (;;) {
    bytes.remove_prefix(decoder.Feed(Span(bytes)));
    EXPECT_LE(decoder.BytesHeld(), kMaxMessage + kMaxClientHeaderBytes + kMaxControlPayload);
    std::optional<Event> event = decoder.Next();
    if (!event) break;
    events.push_back(Describe(*event));
  }
  EXPECT_TRUE(bytes.empty() || decoder.Done()) << "bytes left untaken";
  return events;
}

std::vector<std::string> DecodeAll(std::string_view bytes) {
  FrameDecoder decoder(kMaxMessage);
  return Decode(decoder, bytes);
}

std::string CloseFrame(std::uint16_t code, std::string_view reason = {}) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return ClientFrame(kFin | kClose, payload + std::string(reason));
}

const std::string kConversation =
    ClientFrame(kFin | kText, "Hello") + ClientFrame(kFin | kPing, "are you there") +
    ClientFrame(kText, "Hel") + ClientFrame(0x0, "lo, ") + ClientFrame(kFin | kPong, "") +
    ClientFrame(kFin, "w\xC3\xA9rld") + CloseFrame(1000, "bye");
const std::vector<std::string> kConversationEvents = {
    "text:Hello", "ping:are you there", "pong:", "text:Hello, w\xC3\xA9rld", "close:1000:bye"};

TEST(FrameDecoder, DecodesTheSameEventsInEverySplit) {
  ASSERT_EQ(DecodeAll(kConversation), kConversationEvents);
  for (std::size_t split = 0; split <= kConversation.size(); ++split) {
    SCOPED_TRACE(split);
    FrameDecoder decoder(kMaxMessage);
    std::vector<std::string> events =
        Decode(decoder, std::string_view(kConversation).substr(0, split));
    for (std::string& event : Decode(decoder, std::string_view(kConversation).substr(split))) {
      events.push_back(std::move(event));
    }
    EXPECT_EQ(events, kConversationEvents);
  }
  FrameDecoder byte_by_byte(kMaxMessage);
  std::vector<std::string> events;
  for (const char& byte : kConversation) {
    for (std::string& event : Decode(byte_by_byte, {&byte, 1})) events.push_back(std::move(event));
  }
  EXPECT_EQ(events, kConversationEvents);
}

TEST(FrameDecoder, TakesNothingAfterAClose) {
  FrameDecoder decoder(kMaxMessage);
  const std::string bytes = CloseFrame(1001) + ClientFrame(kFin | kText, "late");
  EXPECT_EQ(Decode(decoder, bytes), std::vector<std::string>{"close:1001:"});
  EXPECT_TRUE(decoder.Done());
  EXPECT_EQ(decoder.Feed(Span(bytes)), 0u);
  EXPECT_EQ(decoder.BytesHeld(), 0u);
}

TEST(FrameDecoder, ReadsEachLengthForm) {
  for (const std::size_t size : {0, 1, 125, 126, 65535, 65536, 70000}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'x');
    FrameDecoder decoder(70000);
    const std::string frame = ClientFrame(kFin | kText, text);
    EXPECT_EQ(frame.size() - size, size < 126 ? 6u : size < 65536 ? 8u : 14u);
    EXPECT_EQ(decoder.Feed(Span(frame)), frame.size());
    const std::optional<Event> event = decoder.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Event::Kind::Text);
    EXPECT_EQ(event->payload, text);
  }
}

TEST(FrameDecoder, TakesAMessageOfTheMostBytesAllowedInFragments) {
  const std::string bytes = ClientFrame(kText, std::string(600, 'a')) +
                            ClientFrame(kFin | kPing, std::string(125, 'p')) +
                            ClientFrame(kFin, std::string(400, 'b'));
  EXPECT_EQ(DecodeAll(bytes),
            (std::vector<std::string>{"ping:" + std::string(125, 'p'),
                                      "text:" + std::string(600, 'a') + std::string(400, 'b')}));
}

TEST(FrameDecoder, ReadsTheCloseCodesAPeerMaySend) {
  for (const std::uint16_t code : {1000, 1003, 1007, 1014, 3000, 4999}) {
    EXPECT_EQ(DecodeAll(CloseFrame(code, "r")),
              std::vector<std::string>{"close:" + std::to_string(code) + ":r"});
  }
  EXPECT_EQ(DecodeAll(ClientFrame(kFin | kClose, "")), std::vector<std::string>{"close:1005:"});
}

TEST(FrameDecoder, APingBetweenFragmentsIsAnsweredWithAPongOfItsPayload) {
  FrameDecoder decoder(kMaxMessage);
  const std::string bytes = ClientFrame(kText, "{\"Type\":") +
                            ClientFrame(kFin | kPing, std::string("p1\0\xFF", 4)) +
                            ClientFrame(kFin, "4}");
  decoder.Feed(Span(bytes));
  const std::optional<Event> ping = decoder.Next();
  ASSERT_TRUE(ping);
  ASSERT_EQ(ping->kind, Event::Kind::Ping);
  const std::optional<testing::ServerFrame> pong =
      testing::ReadServerFrame(EncodeFrame(Opcode::Pong, ping->payload));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, kFin | kPong);
  EXPECT_FALSE(pong->masked);
  EXPECT_EQ(pong->payload, ping->payload);
}

struct BadFrame {
  const char* name;
  std::string bytes;
  std::uint16_t code;
};

class FrameDecoderFailure : public ::testing::TestWithParam<BadFrame> {};

TEST_P(FrameDecoderFailure, FailsWithItsCloseCodeAndTakesNothingMore) {
  const BadFrame& test = GetParam();
  FrameDecoder decoder(kMaxMessage);
  const std::vector<std::string> events = Decode(decoder, test.bytes);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "failure:" + std::to_string(test.code));
  EXPECT_TRUE(decoder.Done());
  EXPECT_EQ(decoder.Feed(Span(ClientFrame(kFin | kText, "more"))), 0u);
  EXPECT_FALSE(decoder.Next());
  EXPECT_EQ(decoder.BytesHeld(), 0u);
}

TEST(FrameDecoderFailure, SaysWhatWasWrongWithoutTheBytes) {
  FrameDecoder decoder(kMaxMessage);
  decoder.Feed(Span(ClientFrame(kFin | kText, "\xFF secret")));
  const std::optional<Event> event = decoder.Next();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->kind, Event::Kind::Failure);
  EXPECT_STREQ(event->problem, "a text message is not valid UTF-8");
  EXPECT_TRUE(event->payload.empty());
}

std::string Fragment(std::string_view text) { return ClientFrame(kText, text); }

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDecoderFailure,
    ::testing::Values(
        BadFrame{"Binary", ClientFrame(kFin | kBinary, "x"), 1003},
        BadFrame{"BinaryFragment", ClientFrame(kBinary, "x"), 1003},
        BadFrame{"Unmasked", ClientFrame(kFin | kText, "x", {.masked = false}), 1002},
        BadFrame{"UnmaskedPing", ClientFrame(kFin | kPing, "", {.masked = false}), 1002},
        BadFrame{"Rsv1", ClientFrame(kFin | 0x40 | kText, "x"), 1002},
        BadFrame{"Rsv2", ClientFrame(kFin | 0x20 | kText, "x"), 1002},
        BadFrame{"Rsv3", ClientFrame(kFin | 0x10 | kPing, ""), 1002},
        BadFrame{"Opcode3", ClientFrame(kFin | 0x3, "x"), 1002},
        BadFrame{"Opcode7", ClientFrame(kFin | 0x7, "x"), 1002},
        BadFrame{"OpcodeB", ClientFrame(kFin | 0xB, ""), 1002},
        BadFrame{"OpcodeF", ClientFrame(kFin | 0xF, ""), 1002},
        BadFrame{"ContinuationWithoutStart", ClientFrame(kFin | 0x0, "x"), 1002},
        BadFrame{"ContinuationAfterWholeMessage",
                 ClientFrame(kFin | kText, "a") + ClientFrame(kFin | 0x0, "b"), 1002},
        BadFrame{"TextInsideFragmentedMessage", Fragment("a") + ClientFrame(kFin | kText, "b"),
                 1002},
        BadFrame{"BinaryInsideFragmentedMessage", Fragment("a") + ClientFrame(kFin | kBinary, "b"),
                 1002},
        BadFrame{"FragmentedPing", ClientFrame(kPing, ""), 1002},
        BadFrame{"FragmentedClose", ClientFrame(kClose, ""), 1002},
        BadFrame{"PingOf126Bytes", ClientFrame(kFin | kPing, std::string(126, 'p')), 1002},
        BadFrame{"CloseOf126Bytes", ClientHeader(kFin | kClose, 126), 1002},
        BadFrame{"PongAnnouncing64BitLength", ClientHeader(kFin | kPong, 5, {.length_bytes = 8}),
                 1002},
        BadFrame{"MessageTooBigInOneFrame", ClientHeader(kFin | kText, kMaxMessage + 1), 1009},
        BadFrame{"MessageTooBigInFragments",
                 Fragment(std::string(600, 'a')) + ClientHeader(kFin, 401), 1009},
        BadFrame{"MessageOf2To63Bytes", ClientHeader(kFin | kText, std::uint64_t{1} << 62), 1009},
        BadFrame{"LengthTopBitSet", ClientHeader(kFin | kText, std::uint64_t{1} << 63), 1002},
        BadFrame{"Length16NotShortest", ClientFrame(kFin | kText, "x", {.length_bytes = 2}), 1002},
        BadFrame{"Length64NotShortest",
                 ClientFrame(kFin | kText, std::string(200, 'x'), {.length_bytes = 8}), 1002},
        BadFrame{"InvalidUtf8", ClientFrame(kFin | kText, "a\xFF"), 1007},
        BadFrame{"OverlongUtf8", ClientFrame(kFin | kText, "\xC0\xAF"), 1007},
        BadFrame{"EncodedSurrogate", ClientFrame(kFin | kText, "\xED\xA0\x80"), 1007},
        BadFrame{"InvalidUtf8BeforeTheFrameEnds",
                 ClientFrame(kFin | kText, "\xFF and more").substr(0, 7), 1007},
        BadFrame{"Utf8CutOffAtTheMessageEnd", Fragment("a\xC3") + ClientFrame(kFin, ""), 1007},
        BadFrame{"Utf8BrokenAcrossFragments", Fragment("a\xE2\x82") + ClientFrame(kFin, "x"), 1007},
        BadFrame{"CloseOfOneByte", ClientFrame(kFin | kClose, "\x03"), 1002},
        BadFrame{"CloseCode999", CloseFrame(999), 1002},
        BadFrame{"CloseCode1004", CloseFrame(1004), 1002},
        BadFrame{"CloseCode1005", CloseFrame(1005), 1002},
        BadFrame{"CloseCode1006", CloseFrame(1006), 1002},
        BadFrame{"CloseCode1015", CloseFrame(1015), 1002},
        BadFrame{"CloseCode2999", CloseFrame(2999), 1002},
        BadFrame{"CloseCode5000", CloseFrame(5000), 1002},
        BadFrame{"CloseReasonNotUtf8", CloseFrame(1000, "\xC3("), 1007},
        BadFrame{"CloseReasonCutOff", CloseFrame(1000, "\xE2\x82"), 1007}),
    [](const ::testing::TestParamInfo<BadFrame>& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::websocket
