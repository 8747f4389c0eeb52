// The line reader over arbitrary bytes, fed in arbitrary chunks.
//
// Input: two control bytes, then the connection's bytes. The first control
// byte seeds the chunk sizes. The second, when 0xFE or 0xFF, appends a run of
// `x` as long as the line cap, or one byte longer, so that small inputs reach
// the cap from both sides.
//
// Checks: every line is well-formed UTF-8 without CR or LF and within the
// cap; the reader never holds more than the cap plus what one character or
// byte-order mark leaves undecoded; once a line passes the cap, every later
// call fails and nothing is held; and the lines (and the failure, if any) do
// not depend on how the bytes were chunked (compared for inputs without the
// run, which would make each execution ten times as long).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "json/decode_error.h"
#include "protocol/line_reader.h"

namespace keldane::fuzz {
namespace {

// Bytes the reader may hold undecoded between calls: the start of one
// character, or of a byte-order mark.
constexpr std::size_t kUndecodedBytes = 4;

// What a reader delivered: its lines, and whether a line passed the cap.
struct Outcome {
  std::vector<std::string> lines;
  bool too_long = false;

  bool operator==(const Outcome&) const = default;
};

// Takes lines until the reader wants more input, checking each.
void Drain(LineReader& reader, Outcome& outcome) {
  while (!outcome.too_long) {
    std::optional<std::string> line;
    try {
      line = reader.NextLine();
    } catch (const DecodeError& error) {
      RequireSafeDecodeErrorText(error.what());
      outcome.too_long = true;
      Require(reader.BufferedBytes() == 0, "a reader past the cap still holds bytes");
      break;
    }
    if (!line) break;
    Require(line->size() <= LineReader::kMaxLineBytes, "a line is longer than the cap");
    Require(line->find_first_of("\r\n") == std::string::npos, "a line holds CR or LF");
    Require(IsValidUtf8(*line), "a line is not well-formed UTF-8");
    outcome.lines.push_back(std::move(*line));
  }
  if (!outcome.too_long) {
    Require(reader.BufferedBytes() <= LineReader::kMaxLineBytes + kUndecodedBytes,
            "the reader holds more than one line");
  }
}

// Feeds `bytes` in chunks of the sizes `next_size` gives, then the end of
// input, and returns what came out.
template <class NextSize>
Outcome Read(std::span<const char> bytes, NextSize next_size) {
  LineReader reader;
  Outcome outcome;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), next_size());
    reader.Feed(bytes.first(size));
    bytes = bytes.subspan(size);
    Drain(reader, outcome);
    if (outcome.too_long) {
      reader.Feed(bytes);  // dropped
      Require(reader.BufferedBytes() == 0, "a reader past the cap keeps what is fed");
      bool fails_again = false;
      try {
        reader.NextLine();
      } catch (const DecodeError&) {
        fails_again = true;
      }
      Require(fails_again, "a reader past the cap reads on");
      return outcome;
    }
  }
  reader.EndOfInput();
  Drain(reader, outcome);
  if (!outcome.too_long) Require(reader.AtEnd(), "the input is over but the reader is not done");
  return outcome;
}

}  // namespace
}  // namespace keldane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane::fuzz;
  if (size < 2) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string bytes(body);
  const bool long_run = data[1] >= 0xFE;
  if (long_run) bytes.append(keldane::LineReader::kMaxLineBytes + (data[1] - 0xFE), 'x');

  std::uint32_t state = seed;
  const Outcome chunked = Read(bytes, [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>(1 + (state >> 16) % keldane::LineReader::kChunkSize);
  });
  if (long_run) return 0;
  const Outcome whole = Read(bytes, [] { return keldane::LineReader::kChunkSize; });
  Require(chunked == whole, "the lines depend on how the input was chunked");
  return 0;
}
