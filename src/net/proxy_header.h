#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keldane {

// The PROXY protocol header that a load balancer (HAProxy, nginx, a cloud
// balancer) sends first on each connection it opens, naming the client it
// stands for. Two versions exist:
//
// Version 1, one text line of at most 107 bytes with its CR LF:
//
//   PROXY TCP4 203.0.113.7 10.0.0.5 51234 1337\r\n
//   PROXY TCP6 2001:db8::7 2001:db8::5 51234 1337\r\n
//   PROXY UNKNOWN<anything up to the CR LF>\r\n
//
// Version 2, binary, all numbers big-endian:
//
//   +------------------------------------------------+--------+--------+--------+
//   | signature: 0D 0A 0D 0A 00 0D 0A 51 55 49 54 0A | ver/cmd| fam/pro| length |
//   +------------------------------------------------+--------+--------+--------+
//     12 bytes                                         1        1        2
//   then `length` bytes: the addresses of the family, then TLVs (skipped):
//     TCP over IPv4 (0x11): source 4, destination 4, source port 2, dest. port 2
//     TCP over IPv6 (0x21): source 16, destination 16, source port 2, dest. port 2
//     UNIX stream   (0x31): source 108, destination 108
//
// ver/cmd is 0x20 (LOCAL: the balancer speaks for itself, as in its health
// checks) or 0x21 (PROXY). A LOCAL header, v1 UNKNOWN, v2 UNSPEC (0x00) and
// UNIX carry no TCP client, so the connection keeps the proxy's address.
namespace proxy_header {

inline constexpr std::size_t kMaxV1Bytes = 107;  // CR LF included
inline constexpr std::string_view kV1Prefix = "PROXY ";
inline constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
inline constexpr std::size_t kV2FixedBytes = 16;
// The most bytes a v2 header may announce after its fixed part: the
// addresses and the TLVs balancers add (an id, a name, a few flags). The
// protocol allows 65,535; no balancer sends near that.
inline constexpr std::size_t kMaxV2Length = 2048;
inline constexpr std::size_t kMaxBytes = kV2FixedBytes + kMaxV2Length;

}  // namespace proxy_header

// Reads one PROXY header, version 1 or 2, as its bytes arrive, in any split.
// Strict: anything but a well-formed header within the bounds above is
// invalid, and is seen as soon as the bytes so far can begin no header.
// Holds at most proxy_header::kMaxBytes bytes.
//
// One reader per connection, used by one thread at a time.
class ProxyHeaderReader {
 public:
  // Takes the bytes that follow those fed before and returns how many of
  // them belong to the header; once the header is complete, the rest are
  // the client's. Takes nothing once complete or invalid.
  std::size_t Feed(std::span<const char> bytes);

  // A whole, valid header has been read.
  bool Complete() const { return complete_; }
  // The bytes can be no valid header.
  bool Invalid() const { return problem_ != nullptr; }
  // Once complete: the client's address and port, or nullopt when the
  // connection keeps the proxy's own (LOCAL, UNKNOWN, UNSPEC, UNIX). An
  // IPv4-mapped IPv6 address is given as the IPv4 address it maps.
  const std::optional<asio::ip::tcp::endpoint>& Source() const { return source_; }
  // Once invalid: what was wrong, in words that never quote the bytes.
  const char* Problem() const { return problem_; }
  // Bytes taken so far.
  std::size_t BytesRead() const { return buffer_.size(); }

 private:
  // Judges buffer_: complete, invalid, or (neither) waiting for more.
  void Parse();
  void ParseV1();
  void ParseV2();
  void Fail(const char* problem) { problem_ = problem; }

  std::string buffer_;
  std::optional<asio::ip::tcp::endpoint> source_;
  const char* problem_ = nullptr;
  bool complete_ = false;
};

}  // namespace keldane
