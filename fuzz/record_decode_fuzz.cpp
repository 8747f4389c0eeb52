// Decoding one record's JSON text; built once per record type, which
// KELDANE_FUZZ_RECORD names.
//
// Checks: the JSON reader reads the text as the oracle does (see
// RequireReadAsOracle); only DecodeError escapes, and its text is one of the
// protocol's own; a record that decodes is encoded, and that text decodes to
// a record with the same encoding (so doubles keep every bit, negative zero
// included, and texts every character).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "json/decode_error.h"
#include "protocol/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane;
  using namespace keldane::fuzz;
  using Record = KELDANE_FUZZ_RECORD;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  RequireReadAsOracle(json);
  std::optional<Record> record;
  try {
    record = DecodeRecord<Record>(json);
  } catch (const DecodeError& error) {
    RequireSafeDecodeErrorText(error.what());
    return 0;
  }
  if (!record) return 0;

  const std::string text = EncodeRecord(*record);
  const std::optional<Record> again = DecodeRecord<Record>(text);
  Require(again.has_value(), "an encoded record decodes to null");
  Require(EncodeRecord(*again) == text, "a record changed in a round trip");
  return 0;
}
