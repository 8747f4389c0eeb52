#include "protocol/json_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/decode_error.h"
#include "protocol/json_prescan.h"
#include "protocol/wire_format.h"

namespace keldane {
namespace {

using Json = nlohmann::json;

// Builds a JsonValue tree from the parser's events. It stops the parse as soon
// as the nesting gets too deep, and records where a syntax error was found;
// nlohmann's own messages quote the input, so they are never passed on.
class TreeBuilder {
 public:
  explicit TreeBuilder(const PrescannedJson& prescan) : prescan_(prescan) {}

  bool null() { return Add(JsonValue{}); }

  bool boolean(bool value) {
    JsonValue v;
    v.kind = JsonValue::Kind::Boolean;
    v.boolean = value;
    return Add(std::move(v));
  }

  bool number_integer(Json::number_integer_t value) {
    return Add(Number(static_cast<double>(value), value));
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    std::optional<std::int64_t> integer;
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      integer = static_cast<std::int64_t>(value);
    }
    return Add(Number(static_cast<double>(value), integer));
  }

  // Also called for integers too large for 64 bits; those get no `integer`.
  bool number_float(Json::number_float_t value, const Json::string_t& /*lexeme*/) {
    return Add(Number(value, std::nullopt));
  }

  bool string(Json::string_t& value) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(value);
    v.unreadable = prescan_.broken_strings.contains(strings_++);
    return Add(std::move(v));
  }

  bool binary(Json::binary_t& /*value*/) { return false; }  // not produced by JSON text

  bool start_object(std::size_t /*size*/) { return Open(JsonValue::Kind::Object); }

  bool key(Json::string_t& name) {
    ++strings_;  // a broken name reads as U+FFFD, which matches no declared name
    pending_key_ = std::move(name);
    return true;
  }

  bool end_object() {
    open_.pop_back();
    return true;
  }

  bool start_array(std::size_t /*size*/) { return Open(JsonValue::Kind::Array); }

  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    error_position_ = position;
    return false;
  }

  JsonValue TakeRoot() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }

 private:
  JsonValue Number(double value, std::optional<std::int64_t> integer) {
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.number = value;
    v.integer = integer;
    if (prescan_.out_of_range_numbers.contains(numbers_++)) {
      v.unreadable = true;
      v.integer.reset();
    }
    return v;
  }

  // Places `value` as the root, the next item of the open array or the
  // member of the open object, and returns where it now lives. Pointers to
  // open containers stay valid: only the innermost container ever grows.
  JsonValue* Place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonValue::Kind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(value));
    return &parent.members.back().second;
  }

  bool Add(JsonValue value) {
    Place(std::move(value));
    return true;
  }

  bool Open(JsonValue::Kind kind) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      too_deep_ = true;
      return false;
    }
    JsonValue container;
    container.kind = kind;
    open_.push_back(Place(std::move(container)));
    return true;
  }

  const PrescannedJson& prescan_;
  std::size_t numbers_ = 0;  // numbers and strings seen so far, in document order
  std::size_t strings_ = 0;
  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string pending_key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
};

std::string TypeError(std::string_view name, std::string_view expected) {
  std::string message = "property ";
  message += name;
  message += " must be ";
  message += expected;
  return message;
}

}  // namespace

JsonValue ParseJson(std::string_view text) {
  // The parser would skip a leading UTF-8 byte-order mark; JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) throw DecodeError("malformed JSON at byte 1");

  // JSON text never holds a NUL; the parser would take one for the end.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw DecodeError("malformed JSON at byte " + std::to_string(nul + 1));
  }

  const PrescannedJson prescan = PrescanJson(text);
  if (prescan.rewritten) text = *prescan.rewritten;
  TreeBuilder builder(prescan);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                      Json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (builder.too_deep()) {
    throw DecodeError("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (!parsed) {
    throw DecodeError("malformed JSON at byte " + std::to_string(builder.error_position()));
  }
  return builder.TakeRoot();
}

const std::vector<std::pair<std::string, JsonValue>>& ReadObject(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::Object) throw DecodeError("expected a JSON object");
  return value.members;
}

std::int32_t ReadInt32(const JsonValue& value, std::string_view name) {
  if (value.kind != JsonValue::Kind::Number || !value.integer ||
      *value.integer < std::numeric_limits<std::int32_t>::min() ||
      *value.integer > std::numeric_limits<std::int32_t>::max()) {
    throw DecodeError(TypeError(name, "a 32-bit integer"));
  }
  return static_cast<std::int32_t>(*value.integer);
}

bool ReadBool(const JsonValue& value, std::string_view name) {
  if (value.kind != JsonValue::Kind::Boolean) throw DecodeError(TypeError(name, "true or false"));
  return value.boolean;
}

double ReadDouble(const JsonValue& value, std::string_view name) {
  if (value.kind != JsonValue::Kind::Number) throw DecodeError(TypeError(name, "a number"));
  if (value.unreadable) throw DecodeError(TypeError(name, "within the range of a double"));
  return value.number;
}

std::optional<std::string> ReadText(const JsonValue& value, std::string_view name) {
  if (value.kind == JsonValue::Kind::Null) return std::nullopt;
  if (value.kind != JsonValue::Kind::String) throw DecodeError(TypeError(name, "a string or null"));
  if (value.unreadable) throw DecodeError(TypeError(name, "text without lone surrogates"));
  return value.text;
}

const std::vector<JsonValue>& ReadObjectList(const JsonValue& value, std::string_view name) {
  static const std::vector<JsonValue> kEmpty;
  if (value.kind == JsonValue::Kind::Null) return kEmpty;
  if (value.kind != JsonValue::Kind::Array) throw DecodeError(TypeError(name, "an array or null"));
  for (const JsonValue& item : value.items) {
    if (item.kind != JsonValue::Kind::Object) {
      throw DecodeError(TypeError(name, "an array of JSON objects"));
    }
  }
  return value.items;
}

}  // namespace keldane
