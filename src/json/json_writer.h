#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_escape.h"

namespace keldane {

// An object member's name known when the program is built, made of
// characters a JSON string holds unchanged (letters, digits and the like; any
// other name does not compile). It holds the name written as a member name,
// `"Name":`, and as written inside a string value whose content is JSON,
// `\u0022Name\u0022:`, so the writer copies either at once.
class JsonKey {
  // Defined ahead of the constructor, which runs it when the program is built.
  template <std::size_t N>
  static constexpr void Append(char (&text)[N], std::size_t& length, std::string_view piece) {
    for (char c : piece) {
      if (length == N) throw "a JsonKey's name is too long";
      text[length++] = c;
    }
  }

 public:
  consteval explicit JsonKey(const char* name) {
    const AsciiEscape quote = EscapeAscii('"');
    Append(plain_, plain_length_, "\"");
    Append(nested_, nested_length_, quote.View());
    for (const char* c = name; *c != '\0'; ++c) {
      if (!IsWrittenUnchanged(static_cast<unsigned char>(*c))) {
        throw "a JsonKey holds only characters that are written unchanged";
      }
      Append(plain_, plain_length_, std::string_view(c, 1));
      Append(nested_, nested_length_, std::string_view(c, 1));
    }
    Append(plain_, plain_length_, "\":");
    Append(nested_, nested_length_, quote.View());
    Append(nested_, nested_length_, ":");
  }

  // `"Name":`
  constexpr std::string_view Plain() const { return {plain_, plain_length_}; }
  // `\u0022Name\u0022:`
  constexpr std::string_view Nested() const { return {nested_, nested_length_}; }

 private:
  static constexpr std::size_t kMaxNameLength = 32;

  char plain_[kMaxNameLength + 3] = {};
  std::size_t plain_length_ = 0;
  char nested_[kMaxNameLength + 13] = {};
  std::size_t nested_length_ = 0;
};

// The longest text of a double that FormatJsonDouble writes:
// "-1.2345678901234567E-308".
inline constexpr std::size_t kMaxJsonDoubleLength = 24;

// The texts of doubles written lately, by a hash of their bits, for a writer
// that writes the same numbers again and again: copying a text found here
// costs less than finding its shortest digits anew. A server's snapshots
// hold the level's fixed switch points; when a worker's sessions' switches
// stand apart, so that their list is written anew for each, two snapshots
// are written in 1.85 us with these texts against 2.68 us without
// (keldane-bench, BM_EncodeSnapshotFrames/other_switches, 15 CPUs). Not for
// concurrent use.
class DoubleTexts {
 public:
  // The text of `value`, as FormatJsonDouble writes it; valid until the next
  // call. Throws EncodeError for NaN and the infinities.
  std::string_view Of(double value);

 private:
  static constexpr int kIndexBits = 7;
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[kMaxJsonDoubleLength];
  };
  std::array<Entry, std::size_t{1} << kIndexBits> entries_{};
};

// Builds one compact JSON text by the protocol's writer rules: no white space,
// members in the order they are written, every non-ASCII or special character
// escaped (so the text is pure ASCII), doubles in their shortest round-trip
// form. The caller writes a well-formed sequence of calls; the writer adds the
// commas and colons. One writer per text; not for concurrent use.
//
// A string value may itself hold JSON text, as an envelope's Payload holds its
// record: between StartJsonString and EndJsonString the calls write that inner
// text, and the writer escapes it as it goes, so the inner text never exists
// on its own. The bytes are those of writing the inner text apart and then
// writing it as a String.
class JsonWriter {
 public:
  JsonWriter() = default;
  // Writes into the memory of `buffer`, whose text is dropped: a caller that
  // hands back what TakeText gave writes text after text in one allocation.
  // With `doubles`, the texts of doubles are taken from there.
  explicit JsonWriter(std::string buffer, DoubleTexts* doubles = nullptr);

  // Makes room for `bytes` of text in all, so that a text of known size is
  // written without growing its buffer.
  void Reserve(std::size_t bytes);

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  // The name of the next object member.
  void Key(std::string_view name);
  void Key(const JsonKey& name);

  void Null();
  void Bool(bool value);
  void Int32(std::int32_t value);
  // Throws EncodeError for NaN and the infinities.
  void Double(double value);
  // `value` is UTF-8; malformed bytes are written as U+FFFD.
  void String(std::string_view value);
  // A string, or null when `value` is absent (an empty string stays "").
  void OptionalString(const std::optional<std::string>& value);

  // Opens a string value whose content is the JSON text written by the calls
  // up to EndJsonString (one complete value). Does not nest.
  void StartJsonString();
  void EndJsonString();

  // A value written by these rules before, in a string whose content is
  // JSON when the writer is in one now and otherwise not (InJsonString), as
  // it was written: from a Length taken before the value to the Length
  // after it.
  void Written(std::string_view value);
  // Characters written so far, and those written from `start` on.
  std::size_t Length() const { return length_; }
  std::string_view TextFrom(std::size_t start) const {
    return std::string_view(text_).substr(start, length_ - start);
  }
  // Between StartJsonString and EndJsonString.
  bool InJsonString() const { return in_json_string_; }

  // The text written so far; leaves the writer empty.
  std::string TakeText();

 private:
  void BeforeValue();
  // Room for `bytes` more characters at the end of the text.
  char* Room(std::size_t bytes);
  void Grow(std::size_t bytes);
  // Appends text as it stands.
  void Put(std::string_view text);
  void Put(char c);
  // Appends ASCII text of the JSON being written: escaped once more inside
  // a JSON string, unchanged otherwise.
  void Raw(std::string_view ascii);
  // A quotation mark of the JSON being written.
  void Quote();

  // text_[0, length_) is the text; the rest is room already made.
  std::string text_;
  std::size_t length_ = 0;
  bool after_value_ = false;  // a comma must precede the next member or item
  bool in_json_string_ = false;
  DoubleTexts* doubles_ = nullptr;
  std::string scratch_;  // a string's own JSON text, before it is escaped once more
};

// Appends `value` as a JSON string, quotes included, by the escaping rules:
// `"` as \u0022, `\` as \\, \b \t \n \f \r, other control characters, U+007F,
// & ' + < > and the backtick, and every character above U+007F as \uXXXX in
// upper-case hex (characters above U+FFFF as a surrogate pair of escapes).
void AppendJsonString(std::string& out, std::string_view utf8);

// Writes `value` at `out` (room for kMaxJsonDoubleLength characters) in the
// shortest decimal form that reads back to the same double: "40", "12.5",
// "-0", and exponent form ("1E+15", "1E-05", "6.123233995736766E-17") for
// nonzero magnitudes of at least 1E+15 or below 0.0001. Returns the length.
// Throws EncodeError for NaN and the infinities.
std::size_t FormatJsonDouble(double value, char* out);

}  // namespace keldane
