#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldane {

// Lenient conversions between UTF-8 text and code points or UTF-16 code
// units. Nothing here fails: malformed input becomes U+FFFD. Stateless; safe
// to call from any thread.

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The two halves of a UTF-16 surrogate pair.
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool IsCharacter(char32_t code_point) {
  return code_point <= 0x10FFFF && !IsHighSurrogate(code_point) && !IsLowSurrogate(code_point);
}

// One character decoded from the front of a byte sequence.
struct DecodedCharacter {
  char32_t code_point = 0;
  // Bytes the character took; 0 when the bytes end inside a character that
  // more input could still complete.
  std::size_t length = 0;
};

// Appends `code_point` to `out` as UTF-8. Surrogates and values above
// U+10FFFF are not characters and are appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

// Decodes the character at the front of the non-empty `bytes`. A malformed
// sequence gives U+FFFD for its maximal subpart (the longest prefix that could
// start a well-formed sequence, at least one byte), so decoding goes on at the
// first byte that cannot continue it. When `bytes` ends inside a sequence that
// could still be completed, the result has length 0, unless `at_end` says
// that no more bytes will come: then the rest is one U+FFFD.
DecodedCharacter DecodeUtf8Character(std::string_view bytes, bool at_end);

// Writes `code_point` as one or two UTF-16 code units into `units` and returns
// how many; characters above U+FFFF become a surrogate pair. Invalid code
// points give U+FFFD.
std::size_t EncodeUtf16(char32_t code_point, char16_t (&units)[2]);

// The UTF-16 code units of the text that `utf8` holds, decoded leniently.
std::u16string ToUtf16(std::string_view utf8);

}  // namespace keldane
