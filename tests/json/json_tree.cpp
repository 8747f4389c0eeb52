#include "json_tree.h"

namespace keldane {
namespace {

JsonValue Build(JsonReader& reader, const JsonScalar& scalar) {
  JsonValue value;
  static_cast<JsonFacts&>(value) = scalar;
  value.text = scalar.text;
  if (scalar.kind == JsonKind::Object) {
    while (const std::optional<std::string_view> name = reader.NextMember()) {
      JsonMember& member = value.members.emplace_back();
      member.name = *name;
      member.value = Build(reader, reader.Value());
    }
  } else if (scalar.kind == JsonKind::Array) {
    while (reader.NextItem()) value.items.push_back(Build(reader, reader.Value()));
  }
  return value;
}

}  // namespace

JsonScalar JsonValue::Scalar() const { return JsonScalar{{*this}, text}; }

JsonValue ParseJson(std::string_view text) {
  JsonReader reader(text);
  JsonValue value = Build(reader, reader.Value());
  reader.End();
  return value;
}

std::optional<std::string> ReadText(const JsonScalar& value, std::string_view name) {
  if (!IsText(value, name)) return std::nullopt;
  return std::string(value.text);
}

}  // namespace keldane
