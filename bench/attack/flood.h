#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "process_stats.h"
#include "test_client.h"

namespace keldane::bench {

// What one socket of a flood did.
struct FloodResult {
  std::uint64_t bytes_sent = 0;
  std::uint64_t lines_received = 0;
  // When the server closed or reset the connection, if it did.
  std::optional<Clock::time_point> closed_at;
};

// How a flood sends.
struct FloodPlan {
  // What each socket sends, from the start, as fast as the socket takes it:
  // once, or over and over when `repeat`.
  std::string_view text;
  bool repeat = true;
  // Read (and count the lines of) what the server sends, or leave it unread.
  bool read_replies = true;
  Clock::time_point until;
};

// Sends on every socket by `plan` from one thread, until `plan.until` or
// until no socket has anything left to send: each has sent its text (without
// `repeat`) or been closed by the server, which is noticed whether or not
// replies are read. The sockets are left open.
std::vector<FloodResult> Flood(std::span<harness::TestClient> sockets, const FloodPlan& plan);

// `frame` repeated into one block of about `bytes` (at least one frame), so
// that a flood sends many frames per call.
std::string Repeated(std::string_view frame, std::size_t bytes = 64 * 1024);

}  // namespace keldane::bench
