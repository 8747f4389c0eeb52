#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldane {

// Deepest nesting of JSON arrays and objects accepted in one text; the
// outermost object or array counts as the first level.
inline constexpr int kMaxJsonDepth = 64;

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

// What a value is, as JsonReader found it, but its text.
struct JsonFacts {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  double number = 0;
  // Set for a number written without fraction or exponent whose value fits
  // 64 bits; unset for every other number.
  std::optional<std::int64_t> integer;
  // A number beyond the range of a double, or a string holding a lone
  // surrogate escape (read as U+FFFD): valid JSON, and fine in a property
  // that is skipped, but a value that the strict readers below refuse.
  bool unreadable = false;
};

// One value as JsonReader found it: a scalar whole, an array or object by its
// kind alone (its contents are read next).
struct JsonScalar : JsonFacts {
  // UTF-8, escapes resolved; a view into the text or into the reader's own
  // buffer, valid until the reader's next call.
  std::string_view text;
};

// Reads one JSON text front to back by the protocol's reader rules: exactly
// one value with optional white space around it, strict syntax (no comments,
// no trailing commas, no byte-order mark, no NUL character), at most
// kMaxJsonDepth levels of arrays and objects. A fault throws DecodeError at
// once: "malformed JSON at byte N", N counting the bytes read up to and
// including the one where the fault shows (one past the end when the text
// ends too soon; the first NUL in a text that holds one), or the nesting
// limit. The message never quotes the input.
//
// The caller walks the text: Value() for each value, and for an array or
// object NextItem() or NextMember() until they say it is closed (or Skip() to
// pass over the rest of it), then End(). Nothing is built; what a text costs
// to read or refuse does not depend on what it carries. One reader per text.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text);

  // The next value: a scalar in full, or an array or object opened.
  JsonScalar Value();
  // In an object just opened or after a member's value: the next member's
  // name (escapes resolved, valid until the next call), or nullopt when the
  // object closes.
  std::optional<std::string_view> NextMember();
  // In an array just opened or after an item: whether another item follows;
  // false when the array closes.
  bool NextItem();
  // Passes over the rest of `value`, which Value() just gave: the contents of
  // an array or object, checked but not kept. Nothing for a scalar.
  void Skip(const JsonScalar& value) {
    if (value.kind == JsonKind::Array || value.kind == JsonKind::Object) SkipContents(value.kind);
  }
  // Passes over the next value, checked but not kept: Skip(Value()), but
  // without resolving the escapes of its strings.
  void SkipValue();
  // After the outermost value: only white space may follow.
  void End();
  // The text of `value`, a string that Value() just gave, moved out of the
  // reader's buffer when it is there.
  std::string TakeText(const JsonScalar& value);

 private:
  void SkipContents(JsonKind kind);
  void SkipWhiteSpace();
  bool AtEnd() const { return at_ == text_.size(); }
  unsigned char Current() const { return static_cast<unsigned char>(text_[at_]); }
  // Throws for a fault at the byte `at` (text_.size() when the text ended).
  [[noreturn]] void FaultAt(std::size_t at) const;
  // Throws for a token that may not stand where it does, once it has been
  // read whole (a fault inside it shows first).
  [[noreturn]] void Unexpected();
  void Open();
  void Close();
  void Word(std::string_view word);
  void Number(JsonScalar& value);
  // A string, at its opening quote: its text, in `buffer_` when it holds
  // escapes; `broken` when it holds a lone surrogate escape.
  std::string_view String(bool& broken);
  char32_t Escape(bool& broken);
  void Utf8Character();
  char32_t EscapedUnit();

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
  bool first_ = false;     // a container was just opened: no comma before its first entry
  bool skipping_ = false;  // strings are checked, their text not kept
  // What the bytes of numbers beyond a double exceed one byte: fault offsets
  // count such a number as one byte, as the server has always reported them.
  std::size_t shift_ = 0;
  std::string buffer_;
};

// Strict readers for one member's value. `name` is the declared property
// name, the only name a message ever shows. Each throws DecodeError when the
// value has the wrong JSON type, or is unreadable.

// A number without fraction or exponent within the signed 32-bit range.
std::int32_t ReadInt32(const JsonScalar& value, std::string_view name);
// `true` or `false` only.
bool ReadBool(const JsonScalar& value, std::string_view name);
// Any number within the range of a double.
double ReadDouble(const JsonScalar& value, std::string_view name);
// A string without lone surrogates (true), or null (false).
bool IsText(const JsonScalar& value, std::string_view name);

// The message of a value of the wrong type: "property <name> must be <expected>".
std::string TypeFault(std::string_view name, std::string_view expected);

}  // namespace keldane
