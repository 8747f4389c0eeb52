#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// Builds one compact JSON text by the protocol's writer rules: no white space,
// members in the order they are written, every non-ASCII or special character
// escaped (so the text is pure ASCII), doubles in their shortest round-trip
// form. The caller writes a well-formed sequence of calls; the writer adds the
// commas and colons. One writer per text; not for concurrent use.
class JsonWriter {
 public:
  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  // The name of the next object member.
  void Key(std::string_view name);

  void Null();
  void Bool(bool value);
  void Int32(std::int32_t value);
  // Throws EncodeError for NaN and the infinities.
  void Double(double value);
  // `value` is UTF-8; malformed bytes are written as U+FFFD.
  void String(std::string_view value);
  // A string, or null when `value` is absent (an empty string stays "").
  void OptionalString(const std::optional<std::string>& value);

  // The text written so far; leaves the writer empty.
  std::string TakeText();

 private:
  void BeforeValue();

  std::string text_;
  bool after_value_ = false;  // a comma must precede the next member or item
};

// Appends `value` as a JSON string, quotes included, by the escaping rules:
// `"` as \u0022, `\` as \\, \b \t \n \f \r, other control characters, U+007F,
// & ' + < > and the backtick, and every character above U+007F as \uXXXX in
// upper-case hex (characters above U+FFFF as a surrogate pair of escapes).
void AppendJsonString(std::string& out, std::string_view utf8);

// Appends `value` in the shortest decimal form that reads back to the same
// double: "40", "12.5", "-0", and exponent form ("1E+15", "1E-05",
// "6.123233995736766E-17") for nonzero magnitudes of at least 1E+15 or
// below 0.0001. Throws EncodeError for NaN and the infinities.
void AppendJsonDouble(std::string& out, double value);

}  // namespace keldane
