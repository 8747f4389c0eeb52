/*
 * Reads a flat JSON object in one forward pass, without allocating, and later resolves string
 * escapes on demand. ReadFlatObject drives a FlatCursor whose one offset only moves forward; the
 * first step that fails ends the read, so no step restores the offset. Names and strings come out
 * as views into the input, which must therefore outlive the FlatObject. AppendFlatText relies on
 * the escape checks made during that read and does not repeat them.
 */
#include "json/flat_json.h"

#include <limits>

#include "json/json_escape.h"
#include "text/unicode.h"

namespace keldane {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one token after another from the front of a text; every step says
// whether the text still has the flat form.
class FlatCursor {
 public:
  explicit FlatCursor(std::string_view text) : text_(text) {}

  void SkipWhiteSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool AtEnd() const { return at_ == text_.size(); }

  // Takes `c` after optional white space.
  bool Take(char c) {
    SkipWhiteSpace();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // Moves past white space but leaves `c` itself in place for a later Take.
  bool Peek(char c) {
    SkipWhiteSpace();
    return at_ < text_.size() && text_[at_] == c;
  }

  // A string's content, after its opening quote has been taken; sets
  // `escaped` when it holds escapes.
  bool String(std::string_view& content, bool& escaped) {
    const std::size_t start = at_;
    escaped = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        content = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned, they fail the second.
      if (c < 0x20 || c > 0x7E) return false;  // controls and non-ASCII: the full reader's
      if (c == '\\') {
        escaped = true;
        if (!Escape()) return false;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // A name: a string without escapes, then the colon.
  bool Name(std::string_view& name) {
    bool escaped = false;
    // Nothing resolves escapes in a name, so refusing them keeps the raw view equal to the name it
    // spells.
    return Take('"') && String(name, escaped) && !escaped && Take(':');
  }

  bool Value(FlatValue& value) {
    SkipWhiteSpace();
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '"': {
        ++at_;
        bool escaped = false;
        value.kind = FlatValue::Kind::String;
        return String(value.text, escaped);
      }
      case 'n':
        value.kind = FlatValue::Kind::Null;
        return Word("null");
      case 't':
        value.kind = FlatValue::Kind::Boolean;
        value.boolean = true;
        return Word("true");
      case 'f':
        value.kind = FlatValue::Kind::Boolean;
        value.boolean = false;
        return Word("false");
      default:
        value.kind = FlatValue::Kind::Integer;
        // Any other start, such as `[`, `{` or `+`, also lands here and fails for want of digits.
        return Integer(value.integer);
    }
  }

 private:
  // An escape, at its backslash: one of the two-character escapes, or
  // \uXXXX of a unit that is not a surrogate.
  bool Escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char kind = text_[at_ + 1];
    if (kind != 'u') {
      at_ += 2;
      return kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' ||
             kind == 'n' || kind == 'r' || kind == 't';
    }
    if (at_ + 6 > text_.size()) return false;
    const std::optional<char16_t> unit = EscapedUnitDigits(text_.substr(at_ + 2, 4));
    at_ += 6;
    return unit && !IsHighSurrogate(*unit) && !IsLowSurrogate(*unit);
  }

  bool Word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word compares unequal. `trueX` passes here
    // and fails at the caller's next Take.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*), at most 18 digits, not followed by a fraction or an
  // exponent (which the next token check would not catch: they may follow).
  bool Integer(std::int64_t& integer) {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::int64_t magnitude = 0;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      // Eighteen nines stay below 2^63, so neither the accumulation nor the negation can overflow;
      // a 19th digit is refused.
      if (at_ - start == 18) return false;
      magnitude = magnitude * 10 + (text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    // Refuses a lone `-` and leading zeros such as `007`, but accepts `0`.
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return false;
    }
    integer = negative ? -magnitude : magnitude;
    return true;
  }

  std::string_view text_;
  // Never exceeds text_.size(), which the substr calls need in order not to throw.
  std::size_t at_ = 0;
};

}  // namespace

bool ReadFlatObject(std::string_view text, FlatObject& object) {
  FlatCursor cursor(text);
  // A reused object keeps old data past `size`, and in value fields that its new `kind` does not
  // select.
  object.size = 0;
  if (!cursor.Take('{')) return false;
  if (!cursor.Peek('}')) {
    do {
      // Checked before indexing, so a ninth member fails instead of writing past the array.
      if (object.size == kMaxFlatMembers) return false;
      FlatMember& member = object.members[object.size++];
      // After a comma a name is required, so `{"a":1,}` fails here.
      if (!cursor.Name(member.name) || !cursor.Value(member.value)) return false;
    } while (cursor.Take(','));
  }
  if (!cursor.Take('}')) return false;
  cursor.SkipWhiteSpace();
  return cursor.AtEnd();
}

std::optional<std::int32_t> AsInt32(const FlatValue& value) {
  // The range is tested in 64 bits, before the cast: 2147483648 gives nullopt, not a wrapped
  // value.
  if (value.kind != FlatValue::Kind::Integer ||
      value.integer < std::numeric_limits<std::int32_t>::min() ||
      value.integer > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value.integer);
}

void AppendFlatText(std::string& out, const FlatValue& value) {
  const std::string_view text = value.text;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t backslash = text.find('\\', i);
    if (backslash == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, backslash - i));
    const char kind = text[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        // The optional holds a value because Escape has already accepted these four digits.
        AppendUtf8(out, *EscapedUnitDigits(text.substr(i, 4)));
        i += 4;
        break;
      default:  // " \ /
        out.push_back(kind);
        break;
    }
  }
}

}  // namespace keldane
