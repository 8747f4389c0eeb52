#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/decode_error.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "protocol/packet_type.h"
#include "protocol/record_json.h"

namespace keldane {

// One member of a record's JSON form: its JSON name, the member it is written
// from and read into, and whether decoding needs it. The member's type is its
// JSON kind: a 32-bit integer or PacketType, a boolean, a double, a text or
// null, or a list of records.
template <class Record, class Member>
struct Field {
  consteval Field(const char* json_name, Member Record::*record_member, bool is_required = false)
      : key(json_name), name(json_name), member(record_member), required(is_required) {}

  JsonKey key;
  std::string_view name;
  Member Record::*member;
  bool required;
};

inline constexpr bool kRequired = true;

// A record's JSON form: `kAll`, a tuple of its Fields in writing order. Each
// record type defines it once, and its writer, its reader and its check of
// required members all follow it.
template <class Record>
struct RecordFields;

template <class Record, class Visit>
constexpr void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, RecordFields<Record>::kAll);
}

// Writing ---------------------------------------------------------------

template <class Record>
void WriteFields(RecordOut out, const Record& record);

inline void WriteMember(RecordOut out, std::int32_t value) { out.json.Int32(value); }
inline void WriteMember(RecordOut out, PacketType value) {
  out.json.Int32(static_cast<std::int32_t>(value));
}
inline void WriteMember(RecordOut out, bool value) { out.json.Bool(value); }
inline void WriteMember(RecordOut out, double value) { out.json.Double(value); }
inline void WriteMember(RecordOut out, const std::optional<std::string>& value) {
  out.json.OptionalString(value);
}
template <class Item>
void WriteMember(RecordOut out, const std::vector<Item>& items) {
  out.json.StartArray();
  for (const Item& item : items) WriteFields(out, item);
  out.json.EndArray();
}

// The record as a JSON object: every member, in the table's order.
template <class Record>
void WriteFields(RecordOut out, const Record& record) {
  out.json.StartObject();
  ForEachField<Record>([&](const auto& field) {
    out.json.Key(field.key);
    WriteMember(out, record.*field.member);
  });
  out.json.EndObject();
}

// Reading ---------------------------------------------------------------
//
// A record is read straight from the text. The first value of a wrong type,
// in document order, leaves its message in `fault`, and the reading goes on:
// a syntax fault anywhere in the text is the one reported.

using Fault = std::optional<std::string>;

inline void NoteFault(Fault& fault, std::string message) {
  if (!fault) fault = std::move(message);
}

template <class Record>
void ReadFields(JsonReader& reader, Record& record, Fault& fault);

// Reads the next value as a scalar member with `read`, which throws
// DecodeError for a value of the wrong type.
template <class Read>
void ReadScalarMember(JsonReader& reader, Fault& fault, Read read) {
  const JsonScalar value = reader.Value();
  reader.Skip(value);
  try {
    read(value);
  } catch (const DecodeError& error) {
    NoteFault(fault, error.what());
  }
}

inline void ReadMember(JsonReader& reader, std::int32_t& member, std::string_view name,
                       Fault& fault) {
  ReadScalarMember(reader, fault, [&](const JsonScalar& v) { member = ReadInt32(v, name); });
}
inline void ReadMember(JsonReader& reader, PacketType& member, std::string_view name,
                       Fault& fault) {
  ReadScalarMember(reader, fault, [&](const JsonScalar& v) {
    member = static_cast<PacketType>(ReadInt32(v, name));
  });
}
inline void ReadMember(JsonReader& reader, bool& member, std::string_view name, Fault& fault) {
  ReadScalarMember(reader, fault, [&](const JsonScalar& v) { member = ReadBool(v, name); });
}
inline void ReadMember(JsonReader& reader, double& member, std::string_view name, Fault& fault) {
  ReadScalarMember(reader, fault, [&](const JsonScalar& v) { member = ReadDouble(v, name); });
}
inline void ReadMember(JsonReader& reader, std::optional<std::string>& member,
                       std::string_view name, Fault& fault) {
  ReadScalarMember(reader, fault, [&](const JsonScalar& v) {
    if (IsText(v, name)) {
      member = reader.TakeText(v);
    } else {
      member.reset();
    }
  });
}

// A list is an array of objects, or null for an empty list. An item that is
// not an object faults the list before any fault inside its items.
template <class Item>
void ReadMember(JsonReader& reader, std::vector<Item>& items, std::string_view name, Fault& fault) {
  const JsonScalar value = reader.Value();
  items.clear();
  if (value.kind == JsonKind::Null) return;
  if (value.kind != JsonKind::Array) {
    reader.Skip(value);
    NoteFault(fault, TypeFault(name, "an array or null"));
    return;
  }
  Fault item_fault;
  bool all_objects = true;
  while (reader.NextItem()) {
    const JsonScalar item = reader.Value();
    if (item.kind == JsonKind::Object) {
      ReadFields(reader, items.emplace_back(), item_fault);
    } else {
      reader.Skip(item);
      all_objects = false;
    }
  }
  if (!all_objects) {
    NoteFault(fault, TypeFault(name, "an array of JSON objects"));
  } else if (item_fault) {
    NoteFault(fault, std::move(*item_fault));
  }
}

// The members of the object the reader has just opened, into `record`:
// names match the table's exactly, other members are skipped, the last of a
// repeated name wins, and a required member must be present.
template <class Record>
void ReadFields(JsonReader& reader, Record& record, Fault& fault) {
  constexpr std::size_t kCount = std::tuple_size_v<decltype(RecordFields<Record>::kAll)>;
  std::array<bool, kCount> present{};
  while (const std::optional<std::string_view> name = reader.NextMember()) {
    bool read = false;
    std::size_t index = 0;
    ForEachField<Record>([&](const auto& field) {
      if (!read && *name == field.name) {
        read = true;
        present[index] = true;
        ReadMember(reader, record.*field.member, field.name, fault);
      }
      ++index;
    });
    if (!read) reader.SkipValue();
  }
  std::size_t index = 0;
  ForEachField<Record>([&](const auto& field) {
    if (field.required && !present[index]) {
      NoteFault(fault, "required property " + std::string(field.name) + " is missing");
    }
    ++index;
  });
}

// Decodes a whole text as a `Record`: nullopt for the literal null; throws
// DecodeError for any other value than an object, and for the first fault.
template <class Record>
std::optional<Record> ReadRecordText(std::string_view json) {
  JsonReader reader(json);
  const JsonScalar root = reader.Value();
  std::optional<Record> record;
  Fault fault;
  if (root.kind == JsonKind::Object) {
    ReadFields(reader, record.emplace(), fault);
  } else {
    reader.Skip(root);
    if (root.kind != JsonKind::Null) fault = "expected a JSON object";
  }
  reader.End();
  if (fault) throw DecodeError(*fault);
  return record;
}

}  // namespace keldane
