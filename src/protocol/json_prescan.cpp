/*
 * Walks the text once, without building a tree, and swaps out the tokens that the parser would
 * refuse. Strings are stepped over escape by escape, number tokens are checked whole, and other
 * characters are passed by. Each string and number takes the next ordinal of its kind, changed or
 * not, because the reader finds the changed ones again by counting the same way.
 */
#include "protocol/json_prescan.h"

#include <cmath>
#include <cstdlib>

#include "text/unicode.h"

namespace keldane {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNumberCharacter(char c) {
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token` is exactly a JSON number:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool IsJsonNumber(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && IsDigit(token[i])) ++i;
    return i > start;
  };
  // "01" stops after its 0 with i at 1, short of the token's end, and so is no number; "-" and
  // "1." fail for want of digits.
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// strtod needs a terminated string, hence the copy. 1e400 gives infinity, while 1e-400 merely
// becomes tiny or zero and is left as it is.
bool OverflowsDouble(std::string_view token) {
  const std::string terminated(token);
  return std::isinf(std::strtod(terminated.c_str(), nullptr));
}

// The UTF-16 unit of a \uXXXX escape starting at `at`, or nullopt.
std::optional<unsigned> EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    unit <<= 4;
    if (IsDigit(c)) {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

}  // namespace

PrescannedJson PrescanJson(std::string_view text) {
  PrescannedJson result;
  std::string out;         // filled only once a change is needed
  std::size_t copied = 0;  // text[0, copied) is already in `out`
  auto replace = [&](std::size_t from, std::size_t length, std::string_view with) {
    out.append(text.substr(copied, from - copied));
    out.append(with);
    copied = from + length;
  };

  std::size_t numbers = 0;
  std::size_t strings = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t ordinal = strings++;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
          ++i;
          continue;
        }
        const std::optional<unsigned> unit = EscapedUnit(text, i);
        if (!unit) {
          i += 2;  // a two-character escape, or a bad one the parser rejects
          continue;
        }
        if (IsHighSurrogate(*unit)) {
          const std::optional<unsigned> next = EscapedUnit(text, i + 6);
          if (next && IsLowSurrogate(*next)) {
            i += 12;
            continue;
          }
        }
        if (IsHighSurrogate(*unit) || IsLowSurrogate(*unit)) {
          // Only this escape is replaced. The one after it is looked at afresh, as it may begin a
          // valid pair.
          replace(i, 6, "\\uFFFD");
          result.broken_strings.insert(ordinal);
        }
        i += 6;
      }
      ++i;  // the closing quote
    } else if (c == '-' || IsDigit(c)) {
      const std::size_t ordinal = numbers++;
      const std::size_t start = i;
      while (i < text.size() && IsNumberCharacter(text[i])) ++i;
      const std::string_view token = text.substr(start, i - start);
      // A malformed token such as 1e400- must stay, since writing 0 for it would make bad JSON
      // pass.
      if (IsJsonNumber(token) && OverflowsDouble(token)) {
        replace(start, token.size(), "0");
        result.out_of_range_numbers.insert(ordinal);
      }
    } else {
      ++i;
    }
  }

  // A replacement always leaves `copied` above 0, so 0 means that nothing changed.
  if (copied > 0) {
    out.append(text.substr(copied));
    result.rewritten = std::move(out);
  }
  return result;
}

}  // namespace keldane
