/*
 * Converts leniently between UTF-8, code points and UTF-16. DecodeUtf8Character does the checking
 * of incoming bytes, and ToUtf16 calls it until the text is used up, passing each code point
 * through EncodeUtf16. Both encoders test their argument again, so they can be called with
 * unchecked values.
 */
#include "text/unicode.h"

#include <cstdint>

namespace keldane {
void AppendUtf8(std::string& out, char32_t code_point) {
  if (!IsCharacter(code_point)) code_point = kReplacementCharacter;
  // The lead byte marks the sequence length and later bytes carry six bits each: U+00E9 becomes C3
  // A9, and U+1F686 becomes F0 9F 9A 86.
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

DecodedCharacter DecodeUtf8Character(std::string_view bytes, bool at_end) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead < 0x80) return {lead, 1};

  // Well-formed sequences, by lead byte. The second byte's range is narrower
  // after E0, ED, F0 and F4 so that overlong forms, surrogates and values
  // above U+10FFFF are rejected at the earliest byte.
  std::size_t continuation_count = 0;
  char32_t code_point = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes (80 to BF) and the leads C0, C1 and F5 to FF can begin no sequence,
    // so one byte is dropped.
    return {kReplacementCharacter, 1};
  }

  for (std::size_t i = 1; i <= continuation_count; ++i) {
    if (i == bytes.size()) {
      if (at_end) return {kReplacementCharacter, i};
      return {0, 0};
    }
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    // The offending byte is not counted, since it may start a character itself: E2 82 41 gives
    // U+FFFD of length 2, then "A".
    if (byte < low || byte > high) return {kReplacementCharacter, i};
    // The narrowed range holds for the second byte only.
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, continuation_count + 1};
}

std::size_t EncodeUtf16(char32_t code_point, char16_t (&units)[2]) {
  if (!IsCharacter(code_point)) code_point = kReplacementCharacter;
  if (code_point < 0x10000) {
    units[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  const char32_t offset = code_point - 0x10000;
  // For U+1F686 the offset is 0xF686; its upper bits 0x3D give D83D and its lower ten bits 0x286
  // give DE86.
  units[0] = static_cast<char16_t>(0xD800 + (offset >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
  return 2;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string result;
  // No character yields more units than it took bytes, so this one reservation is enough.
  result.reserve(utf8.size());
  while (!utf8.empty()) {
    // With at_end true and text left, the length is at least 1, so the loop ends.
    const DecodedCharacter decoded = DecodeUtf8Character(utf8, /*at_end=*/true);
    char16_t units[2];
    result.append(units, EncodeUtf16(decoded.code_point, units));
    utf8.remove_prefix(decoded.length);
  }
  return result;
}

}  // namespace keldane
