#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace keldane {

// How a JSON string written by the protocol's writer holds each ASCII
// character, worked out when the program is built:
//
//   quotation mark                      \u0022 (not a backslash and a quote)
//   backslash                           two backslashes
//   BS HT LF FF CR                      \b \t \n \f \r
//   other controls, DEL, & ' + < > `    \u00XX, upper-case hex
//   any other printable ASCII           itself
//
// A character above U+007F is written as \uXXXX per UTF-16 unit (json_writer.cpp).

// One ASCII character as a JSON string holds it: 1, 2 or 6 characters.
struct AsciiEscape {
  char text[6] = {};
  std::size_t length = 0;

  constexpr std::string_view View() const { return {text, length}; }
};

// Whether a JSON string holds the ASCII character `c` unchanged.
constexpr bool IsWrittenUnchanged(char32_t c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '&' && c != '\'' && c != '+' &&
         c != '<' && c != '>' && c != '`';
}

// `\u` and the four upper-case hexadecimal digits of a UTF-16 unit.
constexpr std::array<char, 6> UnicodeEscape(char16_t unit) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  return {'\\',
          'u',
          kHexDigits[(unit >> 12) & 0xF],
          kHexDigits[(unit >> 8) & 0xF],
          kHexDigits[(unit >> 4) & 0xF],
          kHexDigits[unit & 0xF]};
}

// The UTF-16 unit that the four hexadecimal digits (either case) at the front
// of `digits` spell, as after a \u; nullopt when one of them is not a
// hexadecimal digit. `digits` has at least four characters.
constexpr std::optional<char16_t> EscapedUnitDigits(std::string_view digits) {
  unsigned unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = digits[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<char16_t>(unit);
}

// The ASCII character `c` (below 0x80) as a JSON string holds it.
constexpr AsciiEscape EscapeAscii(char c) {
  AsciiEscape escape;
  auto two = [&escape](char second) {
    escape.text[0] = '\\';
    escape.text[1] = second;
    escape.length = 2;
  };
  switch (c) {
    case '\\':
      two('\\');
      break;
    case '\b':
      two('b');
      break;
    case '\t':
      two('t');
      break;
    case '\n':
      two('n');
      break;
    case '\f':
      two('f');
      break;
    case '\r':
      two('r');
      break;
    default:
      if (IsWrittenUnchanged(static_cast<unsigned char>(c))) {
        escape.text[0] = c;
        escape.length = 1;
      } else {
        const std::array<char, 6> unicode = UnicodeEscape(static_cast<unsigned char>(c));
        for (std::size_t i = 0; i < unicode.size(); ++i) escape.text[i] = unicode[i];
        escape.length = unicode.size();
      }
  }
  return escape;
}

}  // namespace keldane
