#include "json/json_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "json/decode_error.h"
#include "json/json_prescan.h"

namespace keldane {
namespace {

using Json = nlohmann::json;

// Consumes, in order, the ordinals of one prescan list: tells whether the
// token with the next ordinal of its kind is on it.
class OrdinalCursor {
 public:
  explicit OrdinalCursor(const std::vector<std::size_t>& ordinals) : ordinals_(ordinals) {}

  bool Contains(std::size_t ordinal) {
    while (next_ < ordinals_.size() && ordinals_[next_] < ordinal) ++next_;
    return next_ < ordinals_.size() && ordinals_[next_] == ordinal;
  }

 private:
  const std::vector<std::size_t>& ordinals_;
  std::size_t next_ = 0;
};

// Builds a JsonValue tree from the parser's events, as much of it as the
// shape asks for. It stops the parse as soon as the nesting gets too deep,
// and records where a syntax error was found; nlohmann's own messages quote
// the input, so they are never passed on.
class TreeBuilder {
 public:
  TreeBuilder(const PrescannedJson& prescan, const JsonShape* shape)
      : out_of_range_(prescan.out_of_range_numbers),
        negative_zeros_(prescan.negative_zeros),
        broken_(prescan.broken_strings),
        root_shape_(shape) {}

  bool null() { return Add(JsonValue{}); }

  bool boolean(bool value) {
    JsonValue v;
    v.kind = JsonValue::Kind::Boolean;
    v.boolean = value;
    return Add(std::move(v));
  }

  bool number_integer(Json::number_integer_t value) {
    return Number(static_cast<double>(value), value);
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    std::optional<std::int64_t> integer;
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      integer = static_cast<std::int64_t>(value);
    }
    return Number(static_cast<double>(value), integer);
  }

  // Also called for integers too large for 64 bits; those get no `integer`.
  bool number_float(Json::number_float_t value, const Json::string_t& /*lexeme*/) {
    return Number(value, std::nullopt);
  }

  bool string(Json::string_t& value) {
    const bool broken = broken_.Contains(strings_++);
    if (!Building()) return Skip();
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(value);
    v.unreadable = broken;
    return Add(std::move(v));
  }

  bool binary(Json::binary_t& /*value*/) { return false; }  // not produced by JSON text

  bool start_object(std::size_t /*size*/) { return Open(JsonValue::Kind::Object); }

  bool key(Json::string_t& name) {
    ++strings_;  // a broken name reads as U+FFFD, which matches no declared name
    if (skipped_depth_ > 0) return true;
    const Frame& object = open_.back();
    pending_field_ = nullptr;
    if (object.shape != nullptr) {
      pending_field_ = object.shape->Find(name);
      drop_next_ = pending_field_ == nullptr;
      if (drop_next_) return true;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool end_object() { return Close(); }

  bool start_array(std::size_t /*size*/) { return Open(JsonValue::Kind::Array); }

  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    error_position_ = position;
    return false;
  }

  JsonValue TakeRoot() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }

 private:
  // An open container that is being built. `whole` builds everything in it;
  // otherwise an object keeps the members of `shape`, and an array keeps its
  // objects as `shape` says.
  struct Frame {
    JsonValue* node;
    bool whole;
    const JsonShape* shape;
  };

  // Whether the value that comes next is built at all.
  bool Building() const { return skipped_depth_ == 0 && !drop_next_; }

  bool Number(double value, std::optional<std::int64_t> integer) {
    const std::size_t ordinal = numbers_++;
    const bool out_of_range = out_of_range_.Contains(ordinal);
    const bool negative_zero = negative_zeros_.Contains(ordinal);
    if (!Building()) return Skip();
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.number = value;
    v.integer = integer;
    if (out_of_range) {
      v.unreadable = true;
      v.integer.reset();
    } else if (negative_zero) {
      v.number = -0.0;
    }
    return Add(std::move(v));
  }

  // Places `value` as the root, the next item of the open array or the
  // member of the open object, and returns where it now lives. Pointers to
  // open containers stay valid: only the innermost container ever grows.
  JsonValue* Place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back().node;
    if (parent.kind == JsonValue::Kind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.push_back(JsonMember{std::move(pending_key_), std::move(value)});
    return &parent.members.back().value;
  }

  bool Add(JsonValue value) {
    if (!Building()) return Skip();
    Place(std::move(value));
    return true;
  }

  // Passes over a plain value that is not built.
  bool Skip() {
    if (skipped_depth_ == 0) drop_next_ = false;  // it was the dropped member's value
    return true;
  }

  // How a container opened now is built: nullopt when only its kind is kept;
  // otherwise the frame it is built with.
  std::optional<Frame> FrameFor(JsonValue::Kind kind) const {
    const bool is_object = kind == JsonValue::Kind::Object;
    if (open_.empty()) {
      if (root_shape_ == nullptr) return Frame{nullptr, true, nullptr};
      if (is_object) return Frame{nullptr, false, root_shape_};
      return std::nullopt;
    }
    const Frame& parent = open_.back();
    if (parent.whole) return Frame{nullptr, true, nullptr};
    if (parent.node->kind == JsonValue::Kind::Array) {
      if (is_object) return Frame{nullptr, false, parent.shape};
      return std::nullopt;
    }
    if (!is_object && pending_field_->items != nullptr) {
      return Frame{nullptr, false, pending_field_->items};
    }
    return std::nullopt;
  }

  bool Open(JsonValue::Kind kind) {
    if (++depth_ > kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    if (skipped_depth_ > 0 || drop_next_) {
      drop_next_ = false;
      ++skipped_depth_;
      return true;
    }
    std::optional<Frame> frame = FrameFor(kind);
    JsonValue container;
    container.kind = kind;
    JsonValue* placed = Place(std::move(container));
    if (!frame) {
      ++skipped_depth_;  // the contents are checked, never built
      return true;
    }
    frame->node = placed;
    open_.push_back(*frame);
    return true;
  }

  bool Close() {
    --depth_;
    if (skipped_depth_ > 0) {
      --skipped_depth_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  OrdinalCursor out_of_range_;
  OrdinalCursor negative_zeros_;
  OrdinalCursor broken_;
  const JsonShape* root_shape_;
  std::size_t numbers_ = 0;  // numbers and strings seen so far, in document order
  std::size_t strings_ = 0;
  JsonValue root_;
  std::vector<Frame> open_;
  int depth_ = 0;                             // containers open in the text
  int skipped_depth_ = 0;                     // of those, how many are being skipped
  bool drop_next_ = false;                    // the next value belongs to a member not read
  const JsonField* pending_field_ = nullptr;  // the declared field of the next value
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

const JsonField* JsonShape::Find(std::string_view name) const {
  for (const JsonField& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

JsonValue ParseJson(std::string_view text, const JsonShape* shape) {
  // The parser would skip a leading UTF-8 byte-order mark; JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) throw DecodeError("malformed JSON at byte 1");

  // JSON text never holds a NUL; the parser would take one for the end.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw DecodeError("malformed JSON at byte " + std::to_string(nul + 1));
  }

  const PrescannedJson prescan = PrescanJson(text);
  if (prescan.rewritten) text = *prescan.rewritten;
  TreeBuilder builder(prescan, shape);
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

const std::vector<JsonMember>& ReadObject(const JsonValue& value) {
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
