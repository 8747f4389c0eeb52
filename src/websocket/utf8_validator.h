#pragma once

#include <cstdint>
#include <string_view>

namespace keldane::websocket {

// Checks that text arriving in pieces is well-formed UTF-8: shortest forms
// only, no surrogates, nothing above U+10FFFF. A piece may end inside a
// character; the next piece goes on with it. Unlike text/unicode.h, which
// decodes leniently to U+FFFD, it only judges, keeping at most the state of
// one unfinished character. Once it has seen a fault, it stays failed.
//
// One validator per message, used by one thread at a time.
class Utf8Validator {
 public:
  // Takes the next piece; false once the text so far is not the start of
  // well-formed UTF-8.
  bool Feed(std::string_view bytes);
  // Whether the text so far ends between characters (and is well-formed):
  // true at the end of a whole message.
  bool AtBoundary() const { return !failed_ && pending_ == 0; }

 private:
  // Continuation bytes the character under way still needs, and the range
  // the next one must lie in (narrower than 80-BF after E0, ED, F0 and F4).
  std::uint8_t pending_ = 0;
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
  bool failed_ = false;
};

}  // namespace keldane::websocket
