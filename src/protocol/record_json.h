#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.h"
#include "protocol/records.h"

namespace keldane {

// The JSON text of every packet record, in both directions. Safe to call
// from any thread: the one thing kept between calls, the switch list a
// snapshot wrote last (and its text), is the calling thread's own.

// The record's compact JSON text: every member, in declared order, a null
// text as `null` and a list as an array (never null). Throws EncodeError for
// a NaN or infinite double.
std::string EncodeRecord(const AuthPacket& record);
std::string EncodeRecord(const AuthResponsePacket& record);
std::string EncodeRecord(const SetSwitchPacket& record);
std::string EncodeRecord(const RequestUpdatePacket& record);
std::string EncodeRecord(const ClientTrainState& record);
std::string EncodeRecord(const ClientSwitchState& record);
std::string EncodeRecord(const ClientGameStateUpdate& record);
std::string EncodeRecord(const FlagPacket& record);

// Writes the record's JSON text, EncodeRecord's, as the next value of `writer`.
void WriteRecord(JsonWriter& writer, const AuthPacket& record);
void WriteRecord(JsonWriter& writer, const AuthResponsePacket& record);
void WriteRecord(JsonWriter& writer, const SetSwitchPacket& record);
void WriteRecord(JsonWriter& writer, const RequestUpdatePacket& record);
void WriteRecord(JsonWriter& writer, const ClientTrainState& record);
void WriteRecord(JsonWriter& writer, const ClientSwitchState& record);
void WriteRecord(JsonWriter& writer, const ClientGameStateUpdate& record);
void WriteRecord(JsonWriter& writer, const FlagPacket& record);

// Decodes `json` as a `Record` by the reader rules: names are matched
// case-sensitively and unknown ones skipped, absent members keep their
// defaults, each occurrence of a repeated name is type-checked and the last
// one wins, and values must have exactly the declared JSON type. Returns
// nullopt when the text is the literal null. Throws DecodeError otherwise,
// also when AuthResponsePacket lacks Ticket or FlagPacket lacks Flag (a
// present null satisfies both). Defined for each record type above.
template <class Record>
std::optional<Record> DecodeRecord(std::string_view json);

}  // namespace keldane
