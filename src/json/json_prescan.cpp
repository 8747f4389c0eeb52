#include "json/json_prescan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "json/json_escape.h"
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

// Whether the JSON number `token` is beyond the range of a double. Most
// tokens are settled without converting them: a number with n digits before
// its point and an exponent e is below 10^(n+e), within range when n+e <= 308.
bool OverflowsDouble(std::string_view token) {
  long long magnitude = 0;  // n + e, capped far beyond any double
  std::size_t i = token.starts_with('-') ? 1 : 0;
  while (i < token.size() && IsDigit(token[i])) ++magnitude, ++i;
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  if (i < token.size()) {
    ++i;
    const bool negative = token[i] == '-';
    if (negative || token[i] == '+') ++i;
    long long exponent = 0;
    for (; i < token.size(); ++i)
      exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000LL);
    magnitude += negative ? -exponent : exponent;
  }
  if (magnitude <= 308) return false;
  const std::string terminated(token);
  return std::isinf(std::strtod(terminated.c_str(), nullptr));
}

// The UTF-16 unit of a \uXXXX escape starting at `at`, or nullopt.
std::optional<unsigned> EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return EscapedUnitDigits(text.substr(at + 2, 4));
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
          replace(i, 6, "\\uFFFD");
          if (result.broken_strings.empty() || result.broken_strings.back() != ordinal) {
            result.broken_strings.push_back(ordinal);
          }
        }
        i += 6;
      }
      ++i;  // the closing quote
    } else if (c == '-' || IsDigit(c)) {
      const std::size_t ordinal = numbers++;
      const std::size_t start = i;
      while (i < text.size() && IsNumberCharacter(text[i])) ++i;
      const std::string_view token = text.substr(start, i - start);
      if (token == "-0") {
        result.negative_zeros.push_back(ordinal);
      } else if (IsJsonNumber(token) && OverflowsDouble(token)) {
        replace(start, token.size(), "0");
        result.out_of_range_numbers.push_back(ordinal);
      }
    } else {
      ++i;
    }
  }

  if (copied > 0) {
    out.append(text.substr(copied));
    result.rewritten = std::move(out);
  }
  return result;
}

}  // namespace keldane
