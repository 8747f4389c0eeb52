#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "protocol/records.h"

namespace keldane {

// The JSON text of every packet record, in both directions. Encoding and
// decoding keep nothing between calls; a writer that keeps what it wrote
// before passes it in (RecordOut). Safe to call from any thread.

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

// The list of a snapshot's switches written last, with its text. A level's
// switches are the same in nearly every snapshot (their points never move,
// their positions seldom), so a writer that sends snapshot after snapshot
// copies their text when the list is the same: two sessions' snapshots in
// 0.59 us against 1.83 us (keldane-bench, BM_EncodeSnapshotFrames/
// same_switches, 15 CPUs). Switches are the same when their ids, positions
// and the bits of their points are (0 and -0 are written apart).
struct WrittenSwitches {
  std::vector<ClientSwitchState> switches;
  bool in_json_string = false;
  std::string text;
};

// Where a record is written: the JSON writer and, when there is one, the
// switches written last, which a snapshot's switches are copied from when
// they are the same (and which then become the new ones).
struct RecordOut {
  JsonWriter& json;
  WrittenSwitches* switches = nullptr;
};

// Writes the record's JSON text, EncodeRecord's, as the next value of `out`.
void WriteRecord(RecordOut out, const AuthPacket& record);
void WriteRecord(RecordOut out, const AuthResponsePacket& record);
void WriteRecord(RecordOut out, const SetSwitchPacket& record);
void WriteRecord(RecordOut out, const RequestUpdatePacket& record);
void WriteRecord(RecordOut out, const ClientTrainState& record);
void WriteRecord(RecordOut out, const ClientSwitchState& record);
void WriteRecord(RecordOut out, const ClientGameStateUpdate& record);
void WriteRecord(RecordOut out, const FlagPacket& record);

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
