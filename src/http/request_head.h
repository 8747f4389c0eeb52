#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldane {

// One HTTP/1.1 request head, read as its bytes arrive, in any split:
//
//   GET /ws?x=1 HTTP/1.1\r\n
//   Host: example.org\r\n
//   Connection: keep-alive, Upgrade\r\n
//   \r\n
//
// Strict: the request line is "METHOD SP target SP HTTP/1.0|HTTP/1.1" with
// a method of upper-case letters and a target of visible ASCII starting with
// "/"; each header field is "name: value" with a token for its name, no
// blank before the colon, and the blanks around the value trimmed. Every line
// ends in CR LF: a bare LF, a CR elsewhere, a control character, an empty line
// before the request line and a folded line (one starting with a blank) make
// the head invalid. A line is judged when its LF arrives.
//
// Bounded: a head longer than `max_bytes` (its empty line included) or with
// more than `max_fields` header fields is too large, a distinct outcome, so
// that a server can answer 431 or close. Holds at most `max_bytes` bytes.
//
// One head per request, used by one thread at a time.
class RequestHead {
 public:
  explicit RequestHead(std::size_t max_bytes = 8192, std::size_t max_fields = 64);

  // Takes the bytes that follow those fed before and returns how many of them
  // belong to the head; once it is complete, the rest are the client's next
  // bytes. Takes nothing once complete, invalid or too large.
  std::size_t Feed(std::span<const char> bytes);

  // The whole head, up to its empty line, has been read and is well-formed.
  bool Complete() const { return state_ == State::Complete; }
  // The bytes can be no well-formed head.
  bool Invalid() const { return state_ == State::Invalid; }
  // The head has gone past one of its bounds.
  bool TooLarge() const { return state_ == State::TooLarge; }
  // Once invalid or too large: what was wrong, in words that never quote the
  // bytes.
  const char* Problem() const { return problem_; }
  // Bytes taken so far.
  std::size_t BytesRead() const { return buffer_.size(); }

  // The parts of the request line, once it has been read (empty before).
  // Path is the target up to any "?".
  std::string_view Method() const { return View(method_); }
  std::string_view Target() const { return View(target_); }
  std::string_view Path() const;
  std::string_view Version() const { return View(version_); }

  // The value of the first field called `name` (compared without regard to
  // case), or nullopt when there is none.
  std::optional<std::string_view> Header(std::string_view name) const;
  // How many fields are called `name`: a caller refuses a field that must
  // appear once (Host) when it appears twice.
  std::size_t HeaderCount(std::string_view name) const;
  // Whether a field called `name`, read as a comma-separated list over all of
  // its occurrences, holds `token` (compared without regard to case), as
  // "Connection: keep-alive, Upgrade" holds "upgrade".
  bool HeaderHasToken(std::string_view name, std::string_view token) const;

 private:
  enum class State { Reading, Complete, Invalid, TooLarge };
  // Where a part of the head lies in buffer_, which may move as it grows.
  struct Piece {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Field {
    Piece name;
    Piece value;
  };

  // Judges one line of buffer_, given without its CR LF.
  void ParseLine(Piece line);
  void ParseRequestLine(Piece line);
  void ParseField(Piece line);
  void Fail(State state, const char* problem);
  std::string_view View(Piece piece) const {
    return std::string_view(buffer_).substr(piece.offset, piece.size);
  }

  const std::size_t max_bytes_;
  const std::size_t max_fields_;
  std::string buffer_;
  std::size_t line_start_ = 0;
  bool request_line_read_ = false;
  Piece method_;
  Piece target_;
  Piece version_;
  std::vector<Field> fields_;
  State state_ = State::Reading;
  const char* problem_ = nullptr;
};

}  // namespace keldane
