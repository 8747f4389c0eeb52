/*
 * Finds out which encoding a byte stream uses and decodes its characters one at a time.
 * DetectByteOrderMark settles the encoding and the number of mark bytes; DecodeCharacter then
 * takes that encoding and hands the bytes to the UTF-8, UTF-16 or UTF-32 decoder. No state is kept
 * between calls, so a result of length 0 means the same bytes must be passed again with more
 * behind them.
 */
#include "text/encoding.h"

#include <array>
#include <cstdint>

namespace keldane {
namespace {

struct MarkPattern {
  std::string_view bytes;
  TextEncoding encoding;
};

// The lengths are written out because the UTF-32 marks contain zero bytes, where a view built from
// the pointer alone would end.
constexpr std::array<MarkPattern, 5> kMarks = {{
    {std::string_view("\xEF\xBB\xBF", 3), TextEncoding::Utf8},
    {std::string_view("\xFF\xFE", 2), TextEncoding::Utf16Le},
    {std::string_view("\xFE\xFF", 2), TextEncoding::Utf16Be},
    {std::string_view("\xFF\xFE\x00\x00", 4), TextEncoding::Utf32Le},
    {std::string_view("\x00\x00\xFE\xFF", 4), TextEncoding::Utf32Be},
}};

std::uint32_t ReadUnit(std::string_view bytes, std::size_t size, bool little_endian) {
  std::uint32_t unit = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Little-endian units are read from the back: 3D D8 gives D8 first, then 3D, so 0xD83D.
    const auto byte = static_cast<std::uint8_t>(bytes[little_endian ? size - 1 - i : i]);
    unit = (unit << 8) | byte;
  }
  return unit;
}

// What is left when the bytes end inside a code unit or a surrogate pair.
DecodedCharacter Truncated(std::string_view bytes, bool at_end) {
  if (at_end) return {kReplacementCharacter, bytes.size()};
  return {0, 0};
}

DecodedCharacter DecodeUtf16Character(std::string_view bytes, bool at_end, bool little_endian) {
  if (bytes.size() < 2) return Truncated(bytes, at_end);
  const std::uint32_t first = ReadUnit(bytes, 2, little_endian);
  if (IsLowSurrogate(first)) return {kReplacementCharacter, 2};
  if (!IsHighSurrogate(first)) return {first, 2};
  if (bytes.size() < 4) {
    // A high surrogate whose partner never comes stands alone.
    if (at_end) return {kReplacementCharacter, 2};
    return {0, 0};
  }
  const std::uint32_t second = ReadUnit(bytes.substr(2), 2, little_endian);
  // Takes only the first unit, so the second is decoded afresh by the next call: D83D 0041 gives
  // U+FFFD, then "A".
  if (!IsLowSurrogate(second)) return {kReplacementCharacter, 2};
  // Each half carries ten bits: D83D DE86 gives 0x10000 + 0xF400 + 0x286 = U+1F686.
  return {0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), 4};
}

DecodedCharacter DecodeUtf32Character(std::string_view bytes, bool at_end, bool little_endian) {
  if (bytes.size() < 4) return Truncated(bytes, at_end);
  const std::uint32_t unit = ReadUnit(bytes, 4, little_endian);
  if (!IsCharacter(unit)) return {kReplacementCharacter, 4};
  return {unit, 4};
}

}  // namespace

std::optional<ByteOrderMark> DetectByteOrderMark(std::string_view start, bool at_end) {
  ByteOrderMark found;
  for (const MarkPattern& mark : kMarks) {
    if (start.size() < mark.bytes.size()) {
      // FF FE alone matches UTF-16LE but also begins the UTF-32LE mark, so the answer waits for
      // more bytes or the end.
      if (!at_end && mark.bytes.starts_with(start)) return std::nullopt;
    } else if (start.starts_with(mark.bytes) && mark.bytes.size() > found.length) {
      found = {mark.encoding, mark.bytes.size()};
    }
  }
  return found;
}

DecodedCharacter DecodeCharacter(TextEncoding encoding, std::string_view bytes, bool at_end) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return DecodeUtf8Character(bytes, at_end);
    case TextEncoding::Utf16Le:
      return DecodeUtf16Character(bytes, at_end, /*little_endian=*/true);
    case TextEncoding::Utf16Be:
      return DecodeUtf16Character(bytes, at_end, /*little_endian=*/false);
    case TextEncoding::Utf32Le:
      return DecodeUtf32Character(bytes, at_end, /*little_endian=*/true);
    case TextEncoding::Utf32Be:
      return DecodeUtf32Character(bytes, at_end, /*little_endian=*/false);
  }
  // Reached only with a value outside the enumeration; taking all the bytes lets a decoding loop
  // finish.
  return {kReplacementCharacter, bytes.size()};
}

}  // namespace keldane
