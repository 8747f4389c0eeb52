#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "protocol/wire_format.h"
#include "text/encoding.h"

namespace keldane {

// Splits one connection's inbound bytes into lines of UTF-8 text. Push-based,
// so it works over any byte source: the caller feeds what it reads and takes
// lines until NextLine says more input is needed.
//
// Decoding: a byte-order mark at the very start chooses the encoding for the
// whole connection (UTF-8, UTF-16LE/BE, UTF-32LE/BE) and is dropped; without
// one the input is UTF-8. Malformed input becomes U+FFFD, never an error.
// Lines end at LF, CR or CR LF (one terminator, also when CR and LF arrive in
// different reads); the terminator is not part of the line. At end of input a
// last non-empty unterminated line is still delivered.
//
// Cap: a line whose decoded text exceeds kMaxLineBytes bytes of UTF-8 makes
// NextLine throw DecodeError as soon as the cap is passed, without waiting
// for the terminator. From then on the reader holds nothing, drops whatever
// is fed, and every NextLine throws again: the connection is done for. So the
// memory held stays below kMaxLineBytes plus the bytes fed since the last
// NextLine, however long a line grows.
//
// One reader per connection, used by one thread at a time.
class LineReader {
 public:
  // The caller reads at most this many bytes per Feed.
  static constexpr std::size_t kChunkSize = kReadChunkBytes;
  // Cap on one line's decoded text, in UTF-8 bytes (terminator excluded).
  static constexpr std::size_t kMaxLineBytes = keldane::kMaxLineBytes;

  // Adds bytes just read from the connection. Call NextLine until it returns
  // nullopt before feeding more, so the reader buffers at most one chunk.
  // Must not follow EndOfInput.
  void Feed(std::span<const char> bytes);

  // Records that the peer closed the connection: no more bytes will come.
  void EndOfInput();

  // The next complete line, or nullopt when more input is needed or the
  // input is over (AtEnd tells which). Throws DecodeError when a line exceeds
  // kMaxLineBytes, and on every call after that.
  std::optional<std::string> NextLine();

  // True once the end of input has been seen and every line delivered.
  bool AtEnd() const;

  // Bytes the reader holds: undecoded input plus the partial line.
  std::size_t BufferedBytes() const;

 private:
  // Gives up on the connection once the line being assembled passes the cap:
  // drops what is held and throws DecodeError.
  void GuardLength();

  std::string unread_;                    // bytes fed but not yet decoded
  std::string line_;                      // decoded text of the line being assembled
  std::optional<TextEncoding> encoding_;  // set once the byte-order mark is settled
  bool end_of_input_ = false;
  bool after_carriage_return_ = false;  // a line feed next is the same terminator
  bool failed_ = false;                 // a line passed the cap
};

// Reads through a byte source until `reader` has a line or the input is over,
// for tools and tests. `read` fills at most the span it is given (kChunkSize
// bytes) and returns the count, 0 at end of input. Returns the line, or
// nullopt at end of input; throws what NextLine throws.
std::optional<std::string> ReadLine(LineReader& reader,
                                    const std::function<std::size_t(std::span<char>)>& read);

}  // namespace keldane
