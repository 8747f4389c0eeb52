#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace keldane::testing {

// What the kernel says of the far end of a loopback TCP connection: the
// socket that the other side (the server, in this process or another) holds
// for it. Lets a test wait until the server has read what was sent, so that
// the next bytes reach it in a read of their own.
struct PeerReceipt {
  std::uint64_t received = 0;  // bytes that reached the far socket
  std::uint64_t unread = 0;    // of those, bytes its process has not read yet
};

// The receipt of the far end of `fd`'s connection (IPv4), asked of the
// kernel's socket diagnostics; nullopt when it lists no such socket.
std::optional<PeerReceipt> ReadPeerReceipt(int fd);

// Waits until the far end of `fd`'s connection has received `bytes` in all
// and its process has read every one of them; false if that did not happen
// within `timeout`.
bool WaitUntilPeerHasRead(int fd, std::uint64_t bytes, std::chrono::milliseconds timeout);

}  // namespace keldane::testing
