#include "websocket/utf8_validator.h"

namespace keldane::websocket {

bool Utf8Validator::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (failed_) break;
    const auto byte = static_cast<std::uint8_t>(c);
    if (pending_ > 0) {
      failed_ = byte < lowest_ || byte > highest_;
      --pending_;
      lowest_ = 0x80;
      highest_ = 0xBF;
    } else if (byte < 0x80) {
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      pending_ = 2;
      if (byte == 0xE0) lowest_ = 0xA0;   // no overlong forms
      if (byte == 0xED) highest_ = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      pending_ = 3;
      if (byte == 0xF0) lowest_ = 0x90;   // no overlong forms
      if (byte == 0xF4) highest_ = 0x8F;  // nothing above U+10FFFF
    } else {
      failed_ = true;  // a continuation byte first, C0, C1 or F5-FF
    }
  }
  return !failed_;
}

}  // namespace keldane::websocket
