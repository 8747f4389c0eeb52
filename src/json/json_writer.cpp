#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "json/encode_error.h"
#include "text/unicode.h"

namespace keldane {
namespace {

// Every ASCII character as a JSON string holds it.
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> table;
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = EscapeAscii(static_cast<char>(c));
  return table;
}();

constexpr std::string_view kEscapedQuote = kAsciiEscapes['"'].View();

// Which bytes a JSON string holds unchanged: those of kAsciiEscapes that
// stand for themselves.
constexpr std::array<bool, 256> kUnchanged = [] {
  std::array<bool, 256> table{};
  // Entries from 128 up stay false, so a byte of a multi-byte UTF-8 character stops PlainPrefix
  // and gets decoded.
  for (std::size_t c = 0; c < kAsciiEscapes.size(); ++c) table[c] = kAsciiEscapes[c].length == 1;
  return table;
}();

// How many bytes at the front of `text` a JSON string holds unchanged.
std::size_t PlainPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && kUnchanged[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

void AppendEscapedCharacter(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.append(kAsciiEscapes[c].View());
    return;
  }
  char16_t units[2];
  const std::size_t count = EncodeUtf16(c, units);
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<char, 6> escape = UnicodeEscape(units[i]);
    out.append(escape.data(), escape.size());
  }
}

char* AppendDigits(char* out, const char* digits, std::size_t count) {
  std::memcpy(out, digits, count);
  return out + count;
}

}  // namespace

std::string_view DoubleTexts::Of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15u) >> (64 - kIndexBits)];
  if (entry.length == 0 || entry.bits != bits) {
    char text[kMaxJsonDoubleLength];
    const std::size_t length = FormatJsonDouble(value, text);  // may throw: nothing kept
    std::memcpy(entry.text, text, length);
    entry.length = static_cast<std::uint8_t>(length);
    entry.bits = bits;
  }
  return {entry.text, entry.length};
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  while (!utf8.empty()) {
    const std::size_t plain = PlainPrefix(utf8);
    out.append(utf8.data(), plain);
    utf8.remove_prefix(plain);
    if (utf8.empty()) break;
    const DecodedCharacter decoded = DecodeUtf8Character(utf8, /*at_end=*/true);
    AppendEscapedCharacter(out, decoded.code_point);
    utf8.remove_prefix(decoded.length);
  }
  out.push_back('"');
}

std::size_t FormatJsonDouble(double value, char* out) {
  if (!std::isfinite(value)) throw EncodeError("cannot write a non-finite number as JSON");
  char* p = out;
  // signbit also catches -0.0, which compares equal to zero; it becomes "-0".
  if (std::signbit(value)) *p++ = '-';
  if (value == 0) {
    *p++ = '0';
    return static_cast<std::size_t>(p - out);
  }

  // Scientific notation without a precision gives the shortest digits that
  // read back to `value`, as "d.ddde+XX"; the layout is then chosen here.
  char scientific[32];
  const char* const end = std::to_chars(scientific, scientific + sizeof scientific, std::abs(value),
                                        std::chars_format::scientific)
                              .ptr;
  char digits[17];
  std::size_t count = 0;
  const char* s = scientific;
  // 12.5 arrives as "1.25e+01" and leaves the digits "125", count 3 and exponent 1.
  digits[count++] = *s++;
  if (*s == '.') {
    for (++s; *s != 'e'; ++s) digits[count++] = *s;
  }
  ++s;  // the 'e'
  const bool negative_exponent = *s++ == '-';
  int magnitude = 0;
  for (; s != end; ++s) magnitude = magnitude * 10 + (*s - '0');
  const int exponent = negative_exponent ? -magnitude : magnitude;

  if (exponent >= 15 || exponent < -4) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      p = AppendDigits(p, digits + 1, count - 1);
    }
    *p++ = 'E';
    *p++ = negative_exponent ? '-' : '+';
    if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    // 0.00125 has exponent -3, so two zeros follow the point before "125". The longest text here,
    // a sign, "0.", three zeros and 17 digits, takes 23 characters.
    for (int zeros = -exponent - 1; zeros > 0; --zeros) *p++ = '0';
    p = AppendDigits(p, digits, count);
  } else {
    // 12.5 has two integer digits out of three, giving "12", "." and "5"; 40 has the single digit
    // "4" and is padded with one zero.
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (count <= integer_digits) {
      p = AppendDigits(p, digits, count);
      for (std::size_t zeros = integer_digits - count; zeros > 0; --zeros) *p++ = '0';
    } else {
      p = AppendDigits(p, digits, integer_digits);
      *p++ = '.';
      p = AppendDigits(p, digits + integer_digits, count - integer_digits);
    }
  }
  return static_cast<std::size_t>(p - out);
}

JsonWriter::JsonWriter(std::string buffer, DoubleTexts* doubles)
    : text_(std::move(buffer)), doubles_(doubles) {
  text_.resize(text_.capacity());
}

void JsonWriter::Reserve(std::size_t bytes) {
  if (bytes > text_.size()) text_.resize(bytes);
}

char* JsonWriter::Room(std::size_t bytes) {
  // length_ never exceeds text_.size(), so the subtraction cannot wrap. The caller advances
  // length_ after writing, and the pointer holds only until the buffer next grows.
  if (text_.size() - length_ < bytes) [[unlikely]] {
    Grow(bytes);
  }
  return text_.data() + length_;
}

void JsonWriter::Grow(std::size_t bytes) {
  constexpr std::size_t kFirstRoom = 128;
  // Doubling keeps the total copying in proportion to the text, unless the request needs more:
  // with 128 bytes full, 10 more give 256 and 200 more give 328.
  text_.resize(std::max({2 * text_.size(), length_ + bytes, kFirstRoom}));
}

void JsonWriter::Put(std::string_view text) {
  // `text` must not lie in text_ itself, because Room may move the buffer before the copy.
  std::memcpy(Room(text.size()), text.data(), text.size());
  length_ += text.size();
}

void JsonWriter::Put(char c) {
  *Room(1) = c;
  ++length_;
}

void JsonWriter::BeforeValue() {
  if (after_value_) Put(',');
}

void JsonWriter::Raw(std::string_view ascii) {
  if (!in_json_string_ || PlainPrefix(ascii) == ascii.size()) {
    Put(ascii);
    return;
  }
  // Reserves a whole escape array per character, because the loop copies the full array but
  // advances only by the escape's length. The next copy overwrites the surplus, and the last
  // surplus stays beyond length_.
  char* const start = Room(ascii.size() * sizeof(AsciiEscape::text));
  char* out = start;
  for (const char c : ascii) {
    const AsciiEscape& escape = kAsciiEscapes[static_cast<unsigned char>(c) & 0x7F];
    std::memcpy(out, escape.text, sizeof escape.text);
    out += escape.length;
  }
  length_ += static_cast<std::size_t>(out - start);
}

void JsonWriter::Quote() {
  if (in_json_string_) {
    Put(kEscapedQuote);
  } else {
    Put('"');
  }
}

void JsonWriter::StartObject() {
  BeforeValue();
  Put('{');
  after_value_ = false;
}

void JsonWriter::EndObject() {
  Put('}');
  after_value_ = true;
}

void JsonWriter::StartArray() {
  BeforeValue();
  Put('[');
  after_value_ = false;
}

void JsonWriter::EndArray() {
  Put(']');
  after_value_ = true;
}

void JsonWriter::Key(std::string_view name) {
  String(name);
  Put(':');
  // String has set after_value_; without this reset a comma would follow the colon.
  after_value_ = false;
}

void JsonWriter::Key(const JsonKey& name) {
  BeforeValue();
  Put(in_json_string_ ? name.Nested() : name.Plain());
  after_value_ = false;
}

void JsonWriter::Null() {
  BeforeValue();
  Raw("null");
  after_value_ = true;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  Raw(value ? "true" : "false");
  after_value_ = true;
}

void JsonWriter::Int32(std::int32_t value) {
  BeforeValue();
  char text[12];
  Raw(std::string_view(text, std::to_chars(text, text + sizeof text, value).ptr));
  after_value_ = true;
}

void JsonWriter::Double(double value) {
  BeforeValue();
  if (doubles_ != nullptr) {
    Raw(doubles_->Of(value));
  } else {
    char text[kMaxJsonDoubleLength];
    Raw(std::string_view(text, FormatJsonDouble(value, text)));
  }
  after_value_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  if (PlainPrefix(value) == value.size()) {
    // Nothing in it is escaped, at either level.
    Quote();
    Put(value);
    Quote();
  } else {
    scratch_.clear();
    AppendJsonString(scratch_, value);
    Raw(scratch_);
  }
  after_value_ = true;
}

void JsonWriter::OptionalString(const std::optional<std::string>& value) {
  if (value) {
    String(*value);
  } else {
    Null();
  }
}

void JsonWriter::Written(std::string_view value) {
  BeforeValue();
  // The value already carries the escapes of its level; Raw would add them again.
  Put(value);
  after_value_ = true;
}

void JsonWriter::StartJsonString() {
  BeforeValue();
  Put('"');
  // Set after the opening quote, which belongs to the outer text and must stay unescaped;
  // EndJsonString clears it before the closing quote for the same reason.
  in_json_string_ = true;
  after_value_ = false;
}

void JsonWriter::EndJsonString() {
  in_json_string_ = false;
  Put('"');
  after_value_ = true;
}

std::string JsonWriter::TakeText() {
  // Cuts off the unused room, which is not part of the text.
  text_.resize(length_);
  length_ = 0;
  after_value_ = false;
  in_json_string_ = false;
  return std::exchange(text_, {});
}

}  // namespace keldane
