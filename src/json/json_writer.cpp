#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "json/encode_error.h"
#include "text/unicode.h"

namespace keldane {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(std::string& out, char16_t unit) {
  out += "\\u";
  out.push_back(kHexDigits[(unit >> 12) & 0xF]);
  out.push_back(kHexDigits[(unit >> 8) & 0xF]);
  out.push_back(kHexDigits[(unit >> 4) & 0xF]);
  out.push_back(kHexDigits[unit & 0xF]);
}

// Printable ASCII that is still written as \uXXXX so that the text can be
// embedded in HTML or script without harm.
bool IsEscapedPrintable(char32_t c) {
  return c == '"' || c == '&' || c == '\'' || c == '+' || c == '<' || c == '>' || c == '`';
}

void AppendEscapedCharacter(std::string& out, char32_t c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F && !IsEscapedPrintable(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char16_t units[2];
  const std::size_t count = EncodeUtf16(c, units);
  for (std::size_t i = 0; i < count; ++i) AppendUnicodeEscape(out, units[i]);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  while (!utf8.empty()) {
    const DecodedCharacter decoded = DecodeUtf8Character(utf8, /*at_end=*/true);
    AppendEscapedCharacter(out, decoded.code_point);
    utf8.remove_prefix(decoded.length);
  }
  out.push_back('"');
}

void AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) throw EncodeError("cannot write a non-finite number as JSON");
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }

  // Scientific notation without a precision gives the shortest digits that
  // read back to `value`, as "-d.ddde+XX"; the layout is then chosen here.
  char buffer[64];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, result.ptr - buffer);
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string_view exponent_text = scientific.substr(e + 1);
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
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, integer_digits);
      out.push_back('.');
      out.append(digits, integer_digits);
    }
  }
}

void JsonWriter::BeforeValue() {
  if (after_value_) text_.push_back(',');
}

void JsonWriter::StartObject() {
  BeforeValue();
  text_.push_back('{');
  after_value_ = false;
}

void JsonWriter::EndObject() {
  text_.push_back('}');
  after_value_ = true;
}

void JsonWriter::StartArray() {
  BeforeValue();
  text_.push_back('[');
  after_value_ = false;
}

void JsonWriter::EndArray() {
  text_.push_back(']');
  after_value_ = true;
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(text_, name);
  text_.push_back(':');
  after_value_ = false;
}

void JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
  after_value_ = true;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  after_value_ = true;
}

void JsonWriter::Int32(std::int32_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  after_value_ = true;
}

void JsonWriter::Double(double value) {
  BeforeValue();
  AppendJsonDouble(text_, value);
  after_value_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(text_, value);
  after_value_ = true;
}

void JsonWriter::OptionalString(const std::optional<std::string>& value) {
  if (value) {
    String(*value);
  } else {
    Null();
  }
}

std::string JsonWriter::TakeText() {
  after_value_ = false;
  return std::exchange(text_, {});
}

}  // namespace keldane
