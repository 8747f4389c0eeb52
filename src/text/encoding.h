#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/unicode.h"

namespace keldane {

// The encodings an incoming byte stream may use. Which one applies is chosen
// once, by the byte-order mark at the very start of the stream.
enum class TextEncoding : std::uint8_t { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// The outcome of looking for a byte-order mark.
struct ByteOrderMark {
  TextEncoding encoding = TextEncoding::Utf8;
  std::size_t length = 0;  // bytes the mark takes; 0 when there is none
};

// Looks for a byte-order mark at the start of a stream whose first bytes are
// `start`: EF BB BF (UTF-8), FF FE (UTF-16LE), FE FF (UTF-16BE),
// FF FE 00 00 (UTF-32LE) or 00 00 FE FF (UTF-32BE); the longest mark wins.
// Without a mark the stream is UTF-8. Returns nullopt while `start` could
// still grow into a longer mark than it holds now and `at_end` is false.
std::optional<ByteOrderMark> DetectByteOrderMark(std::string_view start, bool at_end);

// Decodes the character at the front of the non-empty `bytes` in `encoding`,
// leniently as DecodeUtf8Character does: malformed input (a lone surrogate, a
// value above U+10FFFF, a stray byte) gives U+FFFD, never an error; a
// character cut off by the end of `bytes` gives length 0 unless `at_end`,
// when the rest becomes one U+FFFD.
DecodedCharacter DecodeCharacter(TextEncoding encoding, std::string_view bytes, bool at_end);

}  // namespace keldane
