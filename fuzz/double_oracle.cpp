/*
 * Takes the scientific text of std::to_chars apart into sign, digits and exponent, and lays the
 * digits out again in one of three forms chosen by the exponent.
 */
#include "double_oracle.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace keldane::fuzz {

std::string OracleJsonDouble(double value) {
  std::string out;
  // -0.0 compares equal to 0, so only the sign bit tells them apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  char buffer[64];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, result.ptr - buffer);
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string_view exponent_text = scientific.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus; left in place, the `+` would leave the
  // exponent at 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }

  // 1e15 becomes 1E+15, while 1e-4 still takes the plain form below.
  if (exponent >= 15 || exponent < -4) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('E');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // 1.2e-4 has exponent -4, so three zeros precede the digits: 0.00012.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    // 1.2e3 pads 12 to four digits, 1200; 1.25e1 splits 125 after two, 12.5.
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, integer_digits);
      out.push_back('.');
      out.append(digits, integer_digits);
    }
  }
  return out;
}

}  // namespace keldane::fuzz
