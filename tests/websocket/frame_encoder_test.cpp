#include "websocket/frame_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_frames.h"

namespace keldane::websocket {
namespace {

using testing::ReadServerFrame;
using testing::ServerFrame;

TEST(FrameEncoder, WritesTextInTheShortestLengthForm) {
  for (const std::size_t size : {0, 1, 125, 126, 65535, 65536, 100000}) {
    SCOPED_TRACE(size);
    const std::string text(size, 't');
    const FrameHeader header = EncodeHeader(Opcode::Text, size);
    EXPECT_EQ(header.size, size < 126 ? 2u : size < 65536 ? 4u : 10u);
    const std::string frame = EncodeFrame(Opcode::Text, text);
    EXPECT_EQ(frame, std::string(header.View()) + text);
    const std::optional<ServerFrame> read = ReadServerFrame(frame);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, 0x81);  // FIN, text
    EXPECT_FALSE(read->masked);
    EXPECT_EQ(read->payload, text);
    EXPECT_EQ(read->size, frame.size());
  }
}

TEST(FrameEncoder, WritesTheLengthBigEndian) {
  EXPECT_EQ(EncodeHeader(Opcode::Text, 0x1234).View(), std::string_view("\x81\x7E\x12\x34", 4));
  EXPECT_EQ(EncodeHeader(Opcode::Text, 0x123456).View(),
            std::string_view("\x81\x7F\0\0\0\0\0\x12\x34\x56", 10));
}

TEST(FrameEncoder, WritesAPongOfThePingsPayload) {
  const std::string payload("ping\0\xFF", 6);
  const std::optional<ServerFrame> pong = ReadServerFrame(EncodeFrame(Opcode::Pong, payload));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, 0x8A);
  EXPECT_EQ(pong->payload, payload);
}

TEST(FrameEncoder, WritesACloseWithItsCodeAndReason) {
  const std::optional<ServerFrame> close = ReadServerFrame(EncodeClose(1009, "too big"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->first, 0x88);
  EXPECT_EQ(close->payload, std::string("\x03\xF1too big"));
  EXPECT_EQ(EncodeClose(1000), std::string("\x88\x02\x03\xE8"));
  EXPECT_EQ(EncodeClose(1002, std::string(123, 'r')).size(), 2u + 125u);
}

TEST(FrameEncoder, RefusesAControlFrameOfMoreThan125Bytes) {
  EXPECT_NO_THROW(EncodeHeader(Opcode::Ping, 125));
  EXPECT_THROW(EncodeHeader(Opcode::Pong, 126), std::invalid_argument);
  EXPECT_THROW(EncodeClose(1000, std::string(124, 'r')), std::invalid_argument);
}

}  // namespace
}  // namespace keldane::websocket
