#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldane {

// Deepest nesting of JSON arrays and objects accepted in one text; the
// outermost object or array counts as the first level.
inline constexpr int kMaxJsonDepth = 64;

struct JsonMember;

// One parsed JSON value. An object keeps every member it holds in document
// order, duplicated names included, so that each occurrence can be
// type-checked and the last one can win. Plain data.
struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  // Set for a number written without fraction or exponent whose value fits
  // 64 bits; unset for every other number.
  std::optional<std::int64_t> integer;
  std::string text;  // UTF-8, escapes resolved
  // A number beyond the range of a double, or a string holding a lone
  // surrogate escape: fine in a property that is skipped, an error when read.
  bool unreadable = false;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;
};

// One name and value of a JSON object.
struct JsonMember {
  std::string name;  // escapes resolved; a lone surrogate escape reads as U+FFFD
  JsonValue value;
};

struct JsonShape;

// A member a decoder reads. `items`, for a member whose value is an array of
// objects, is what it reads of each object.
struct JsonField {
  std::string_view name;
  const JsonShape* items = nullptr;
};

// What a decoder reads of an object: only these members are built. The value
// of any other member is checked by the parser and then dropped, and a
// declared member that holds an object or array where none is read keeps only
// its kind: the strict readers below refuse it all the same. So what a message
// costs to refuse does not depend on what it carries.
struct JsonShape {
  std::span<const JsonField> fields;

  // The field named `name`, or nullptr when it is not read.
  const JsonField* Find(std::string_view name) const;
};

// Parses `text` by the protocol's reader rules: exactly one JSON value with
// optional white space around it, strict syntax (no comments, no trailing
// commas, no byte-order mark), at most kMaxJsonDepth levels of arrays and
// objects, no NUL character. Throws DecodeError otherwise; the message gives
// the fault and the byte offset, never the input itself. A number beyond the
// range of a double or a string with a lone surrogate escape is kept as an
// `unreadable` value, which the strict readers below refuse.
//
// Without a shape the whole value is built. With one, a root object is built
// as the shape says, and any other root value keeps only its kind.
JsonValue ParseJson(std::string_view text, const JsonShape* shape = nullptr);

// Strict readers for one member's value, used by the record decoders. `name`
// is the declared property name, the only name a message ever shows. Each
// throws DecodeError when the value has the wrong JSON type.

// The members of an object.
const std::vector<JsonMember>& ReadObject(const JsonValue& value);
// A number without fraction or exponent within the signed 32-bit range.
std::int32_t ReadInt32(const JsonValue& value, std::string_view name);
// `true` or `false` only.
bool ReadBool(const JsonValue& value, std::string_view name);
// Any number within the range of a double.
double ReadDouble(const JsonValue& value, std::string_view name);
// A string without lone surrogates, or null (nullopt).
std::optional<std::string> ReadText(const JsonValue& value, std::string_view name);
// The items of an array whose items are all objects. Records hold their lists
// by value, so null reads as an empty list and a null item is an error.
const std::vector<JsonValue>& ReadObjectList(const JsonValue& value, std::string_view name);

}  // namespace keldane
