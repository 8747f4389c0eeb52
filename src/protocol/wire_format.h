#pragma once

#include <cstddef>

namespace keldane {

// Framing on the TCP connection. Every message is one envelope, a compact JSON
// object, on one line. Outbound, a frame is the envelope's text, which holds
// only bytes below 0x80, followed by exactly one line feed:
//
//   {"Type":2,"Payload":"{\u0022Trains\u0022:[],...}"}  0A
//   7B 22 54 79 70 65 22 3A 32 2C ...            7D 22 7D 0A
//
// Inbound, a line ends at LF, CR or CR LF, and an optional byte-order mark at
// the start of the connection chooses its encoding (UTF-8 when there is none).

// The byte that ends every outbound frame.
inline constexpr char kFrameTerminator = '\n';

// Most bytes taken from the connection per read.
inline constexpr std::size_t kReadChunkBytes = 1024;

// Longest inbound line accepted, counted in bytes of its text decoded to
// UTF-8 (terminator excluded). A longer line ends the connection.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

}  // namespace keldane
