#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"

namespace keldane {

// The whole value of a JSON text, built from JsonReader, for the tests that
// look at what the reader read. An object keeps every member in document
// order, duplicated names included. Plain data.
struct JsonMember;
struct JsonValue : JsonFacts {
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The value as the strict readers take it; its text is a view into this.
  JsonScalar Scalar() const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Reads `text` whole; throws DecodeError as JsonReader does.
JsonValue ParseJson(std::string_view text);

// A string without lone surrogates, or null (nullopt), as the strict
// readers take it; throws DecodeError for anything else.
std::optional<std::string> ReadText(const JsonScalar& value, std::string_view name);

}  // namespace keldane
