#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/participant.h"
#include "protocol/line_reader.h"

namespace keldane {

// The framing of the game port and the TLS port: a message in is one line
// (LineReader's rules: UTF-8 unless a byte-order mark says otherwise, LF, CR
// or CR LF, the line cap), and a frame out goes as it is, its line feed
// included. The interface every framing has (see WebSocketFraming too).
//
// Used by one thread at a time.
class LineFraming {
 public:
  // Bytes just read; see LineReader::Feed.
  void Feed(std::span<const char> bytes) { reader_.Feed(bytes); }
  // The peer will send nothing more.
  void EndOfInput() { reader_.EndOfInput(); }
  // The next line, or nullopt when more input is needed or the input is over
  // (AtEnd tells which). Throws DecodeError for a line past the cap, and on
  // every call after that.
  std::optional<std::string> NextMessage() { return reader_.NextLine(); }
  // The input is over and every line has been taken.
  bool AtEnd() const { return reader_.AtEnd(); }
  // Bytes held that may make another line.
  std::size_t Buffered() const { return reader_.BufferedBytes(); }

  // Lines need no opening, and nothing of the framing's own goes out.
  bool Ready() const { return true; }
  bool Refused() const { return false; }
  std::string_view Encode(std::string_view frame) { return frame; }
  bool HasReplies() const { return false; }
  std::string TakeReplies() { return {}; }
  std::string CloseFrame(Ending) { return {}; }

 private:
  LineReader reader_;
};

}  // namespace keldane
