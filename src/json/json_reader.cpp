#include "json/json_reader.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "json/decode_error.h"
#include "json/json_escape.h"
#include "text/unicode.h"

namespace keldane {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsNumberCharacter(unsigned char c) {
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The bytes a string holds as they stand: printable ASCII but the quote and
// the backslash. The rest end a run of them.
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that a two-character escape such as \n stands for, by its
// second character; 0 where there is none.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> table{};
  constexpr std::string_view kKinds = "\"\\/bfnrt";
  constexpr std::string_view kCharacters = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    table[static_cast<unsigned char>(kKinds[i])] = kCharacters[i];
  }
  return table;
}();

// The UTF-16 unit of a complete \uXXXX escape at `at`, or nullopt.
std::optional<char16_t> UnitAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return EscapedUnitDigits(text.substr(at + 2, 4));
}

// Where the first significant digit of a JSON number stands against its
// decimal point, counting its exponent: a number whose conversion is out of
// range overflows when this is positive and underflows otherwise.
long long DecimalOrder(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  long long order = 0;
  bool significant = false;
  for (; i < token.size() && IsDigit(token[i]); ++i) {
    significant = significant || token[i] != '0';
    if (significant) ++order;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && IsDigit(token[i]) && !significant; ++i) {
      significant = token[i] != '0';
      if (!significant) --order;
    }
    while (i < token.size() && IsDigit(token[i])) ++i;
  }
  if (i < token.size()) {  // the exponent
    ++i;
    const bool negative = token[i] == '-';
    if (negative || token[i] == '+') ++i;
    long long exponent = 0;
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 100'000LL);
    order += negative ? -exponent : exponent;
  }
  return order;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // JSON has no byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) throw DecodeError("malformed JSON at byte 1");
  // A text that begins as a byte-order mark does is faulted where it stops being one.
  if (text.starts_with('\xEF')) FaultAt(text.size() > 1 && text[1] == '\xBB' ? 2 : 1);
}

void JsonReader::FaultAt(std::size_t at) const {
  // JSON never holds a NUL, so a text with one always faults; the fault is
  // then the first NUL, wherever the reader stopped.
  if (const std::size_t nul = text_.find('\0'); nul != std::string_view::npos) {
    throw DecodeError("malformed JSON at byte " + std::to_string(nul + 1));
  }
  throw DecodeError("malformed JSON at byte " + std::to_string(at + 1 - shift_));
}

void JsonReader::SkipWhiteSpace() {
  while (!AtEnd()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++at_;
  }
}

void JsonReader::Unexpected() {
  if (AtEnd()) FaultAt(at_);
  const unsigned char c = Current();
  if (c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || IsDigit(c)) {
    Value();  // a scalar: read whole first
  } else {
    ++at_;  // a bracket, a comma or colon, or a byte that starts no token
  }
  FaultAt(at_ - 1);
}

void JsonReader::Open() {
  ++at_;
  if (++depth_ > kMaxJsonDepth) {
    if (text_.find('\0') != std::string_view::npos) FaultAt(at_);
    throw DecodeError("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  first_ = true;
}

void JsonReader::Close() {
  ++at_;
  --depth_;
  first_ = false;
}

JsonScalar JsonReader::Value() {
  SkipWhiteSpace();
  if (AtEnd()) FaultAt(at_);
  JsonScalar value;
  switch (Current()) {
    case '{':
      Open();
      value.kind = JsonKind::Object;
      break;
    case '[':
      Open();
      value.kind = JsonKind::Array;
      break;
    case '"':
      value.kind = JsonKind::String;
      value.text = String(value.unreadable);
      break;
    case 't':
      Word("true");
      value.kind = JsonKind::Boolean;
      value.boolean = true;
      break;
    case 'f':
      Word("false");
      value.kind = JsonKind::Boolean;
      break;
    case 'n':
      Word("null");
      break;
    default:
      if (Current() != '-' && !IsDigit(Current())) Unexpected();
      Number(value);
      break;
  }
  first_ = value.kind == JsonKind::Array || value.kind == JsonKind::Object;
  return value;
}

std::optional<std::string_view> JsonReader::NextMember() {
  SkipWhiteSpace();
  if (AtEnd()) FaultAt(at_);
  if (Current() == '}') {
    Close();
    return std::nullopt;
  }
  if (!first_) {
    if (Current() != ',') Unexpected();
    ++at_;
    SkipWhiteSpace();
  }
  first_ = false;
  if (AtEnd() || Current() != '"') Unexpected();
  bool broken = false;
  const std::string_view name = String(broken);
  SkipWhiteSpace();
  if (AtEnd() || Current() != ':') Unexpected();
  ++at_;
  return name;
}

bool JsonReader::NextItem() {
  SkipWhiteSpace();
  if (AtEnd()) FaultAt(at_);
  if (Current() == ']') {
    Close();
    return false;
  }
  if (!first_) {
    if (Current() != ',') Unexpected();
    ++at_;
  }
  first_ = false;
  return true;
}

void JsonReader::SkipContents(JsonKind kind) {
  const bool was_skipping = std::exchange(skipping_, true);
  if (kind == JsonKind::Object) {
    while (NextMember()) SkipValue();
  } else {
    while (NextItem()) SkipValue();
  }
  skipping_ = was_skipping;
}

void JsonReader::SkipValue() {
  const bool was_skipping = std::exchange(skipping_, true);
  Skip(Value());
  skipping_ = was_skipping;
}

void JsonReader::End() {
  SkipWhiteSpace();
  if (!AtEnd()) Unexpected();
}

std::string JsonReader::TakeText(const JsonScalar& value) {
  if (value.text.data() == buffer_.data()) return std::move(buffer_);
  return std::string(value.text);
}

void JsonReader::Word(std::string_view word) {
  for (const char c : word) {
    if (AtEnd() || text_[at_] != c) FaultAt(at_);
    ++at_;
  }
}

void JsonReader::Number(JsonScalar& value) {
  const std::size_t start = at_;
  auto digits = [this] {
    if (AtEnd() || !IsDigit(Current())) FaultAt(at_);
    while (!AtEnd() && IsDigit(Current())) ++at_;
  };
  if (Current() == '-') ++at_;
  if (!AtEnd() && Current() == '0') {
    ++at_;
  } else {
    digits();
  }
  const bool fraction = !AtEnd() && Current() == '.';
  if (fraction) {
    ++at_;
    digits();
  }
  const bool exponent = !AtEnd() && (Current() == 'e' || Current() == 'E');
  if (exponent) {
    ++at_;
    if (!AtEnd() && (Current() == '+' || Current() == '-')) ++at_;
    digits();
  }

  const char* first = text_.data() + start;
  const char* last = text_.data() + at_;
  value.kind = JsonKind::Number;
  if (!fraction && !exponent) {
    std::int64_t integer = 0;
    if (std::from_chars(first, last, integer).ec == std::errc()) {
      value.integer = integer;
      value.number = integer == 0 && *first == '-' ? -0.0 : static_cast<double>(integer);
      return;
    }
  }
  if (std::from_chars(first, last, value.number).ec == std::errc()) return;
  const std::string_view token(first, static_cast<std::size_t>(last - first));
  if (DecimalOrder(token) > 0) {
    // One that runs straight into more number characters, as in 1e999-1,
    // has always been refused where it ends.
    if ((start > 0 && IsNumberCharacter(text_[start - 1])) ||
        (!AtEnd() && IsNumberCharacter(Current()))) {
      FaultAt(at_ - 1);
    }
    value.number = 0;
    value.unreadable = true;
    shift_ += token.size() - 1;
  } else {
    value.number = *first == '-' ? -0.0 : 0.0;
  }
}

std::string_view JsonReader::String(bool& broken) {
  ++at_;  // the opening quote
  const std::size_t start = at_;
  broken = false;
  // A string without escapes is a view into the text; the first escape puts
  // the text into buffer_, unless it is being skipped.
  bool buffered = false;
  std::size_t run = at_;  // plain characters from here on are not yet in buffer_
  while (true) {
    const char* const end = text_.data() + text_.size();
    const char* p = text_.data() + at_;
    while (p != end && kPlainInString[static_cast<unsigned char>(*p)]) ++p;
    at_ = static_cast<std::size_t>(p - text_.data());
    if (AtEnd()) FaultAt(at_);
    const unsigned char c = Current();
    if (c == '"') {
      ++at_;
      if (!buffered) return text_.substr(start, at_ - 1 - start);
      buffer_.append(text_.substr(run, at_ - 1 - run));
      return buffer_;
    }
    if (c < 0x20) FaultAt(at_);
    if (c >= 0x80) {
      Utf8Character();
      continue;
    }
    if (!buffered && !skipping_) {
      buffered = true;
      buffer_.clear();
      buffer_.reserve(text_.size() - start);
    }
    if (buffered) buffer_.append(text_.substr(run, at_ - run));
    const char32_t escaped = Escape(broken);
    if (!buffered) continue;
    if (escaped < 0x80) {
      buffer_.push_back(static_cast<char>(escaped));
    } else {
      AppendUtf8(buffer_, escaped);
    }
    run = at_;
  }
}

// The character of one escape, at its backslash, which is passed over. A
// lone surrogate reads as U+FFFD and sets `broken`.
char32_t JsonReader::Escape(bool& broken) {
  ++at_;
  if (AtEnd()) FaultAt(at_);
  const char kind = text_[at_];
  if (const char c = kShortEscapes[static_cast<unsigned char>(kind)]; c != 0) {
    ++at_;
    return static_cast<unsigned char>(c);
  }
  if (kind != 'u') FaultAt(at_);
  char32_t unit = EscapedUnit();
  if (IsHighSurrogate(unit)) {
    const std::optional<char16_t> low = UnitAt(text_, at_ + 1);
    if (low && IsLowSurrogate(*low)) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
      at_ += 6;
    }
  }
  ++at_;
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    broken = true;
    return kReplacementCharacter;
  }
  return unit;
}

// The four digits of a \u escape, at its `u`; leaves `at_` on the last digit.
char32_t JsonReader::EscapedUnit() {
  char32_t unit = 0;
  for (int k = 0; k < 4; ++k) {
    ++at_;
    const int digit = AtEnd() ? -1 : HexDigit(Current());
    if (digit < 0) FaultAt(at_);
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

// One well-formed UTF-8 character of two to four bytes, at its first byte:
// shortest forms only, no surrogates, nothing above U+10FFFF.
void JsonReader::Utf8Character() {
  const unsigned char lead = Current();
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    FaultAt(at_);
  }
  ++at_;
  for (std::size_t k = 1; k < length; ++k, ++at_) {
    if (AtEnd() || Current() < (k == 1 ? low : 0x80) || Current() > (k == 1 ? high : 0xBF)) {
      FaultAt(at_);
    }
  }
}

std::string TypeFault(std::string_view name, std::string_view expected) {
  std::string message = "property ";
  message += name;
  message += " must be ";
  message += expected;
  return message;
}

std::int32_t ReadInt32(const JsonScalar& value, std::string_view name) {
  if (value.kind != JsonKind::Number || !value.integer ||
      *value.integer < std::numeric_limits<std::int32_t>::min() ||
      *value.integer > std::numeric_limits<std::int32_t>::max()) {
    throw DecodeError(TypeFault(name, "a 32-bit integer"));
  }
  return static_cast<std::int32_t>(*value.integer);
}

bool ReadBool(const JsonScalar& value, std::string_view name) {
  if (value.kind != JsonKind::Boolean) throw DecodeError(TypeFault(name, "true or false"));
  return value.boolean;
}

double ReadDouble(const JsonScalar& value, std::string_view name) {
  if (value.kind != JsonKind::Number) throw DecodeError(TypeFault(name, "a number"));
  if (value.unreadable) throw DecodeError(TypeFault(name, "within the range of a double"));
  return value.number;
}

bool IsText(const JsonScalar& value, std::string_view name) {
  if (value.kind == JsonKind::Null) return false;
  if (value.kind != JsonKind::String) throw DecodeError(TypeFault(name, "a string or null"));
  if (value.unreadable) throw DecodeError(TypeFault(name, "text without lone surrogates"));
  return true;
}

}  // namespace keldane
