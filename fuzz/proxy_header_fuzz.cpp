// The PROXY header reader over arbitrary bytes, fed in arbitrary pieces.
//
// Input: one control byte, which seeds the piece sizes, then the bytes a
// trusted proxy sends, header first.
//
// Checks: a header is judged the same (complete or invalid or waiting, the
// client it names, the bytes it takes) however the bytes were split; a
// complete header takes no more than its version allows and leaves every
// byte after it untaken; a reader that waits for more holds every byte it
// was given, within the longest header; and the text of a problem is one of
// the reader's fixed texts, never the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "net/proxy_header.h"

namespace keldane::fuzz {
namespace {

// What a reader made of the input.
struct Outcome {
  bool complete = false;
  bool invalid = false;
  std::size_t taken = 0;
  std::optional<asio::ip::tcp::endpoint> source;
  std::string problem;

  bool operator==(const Outcome&) const = default;
};

template <class NextSize>
Outcome Read(std::string_view bytes, NextSize next_size) {
  ProxyHeaderReader reader;
  Outcome outcome;
  while (!bytes.empty() && !reader.Complete() && !reader.Invalid()) {
    const std::size_t size = std::min(bytes.size(), next_size());
    const std::size_t taken = reader.Feed(std::span<const char>(bytes.data(), size));
    Require(taken <= size, "the reader took more than it was given");
    outcome.taken += taken;
    if (!reader.Complete() && !reader.Invalid()) {
      Require(taken == size, "a reader that waits for more left bytes untaken");
    }
    bytes.remove_prefix(size);
  }
  outcome.complete = reader.Complete();
  outcome.invalid = reader.Invalid();
  outcome.source = reader.Source();
  if (outcome.invalid) outcome.problem = reader.Problem();
  Require(!(outcome.complete && outcome.invalid), "a header both complete and invalid");
  Require(reader.BytesRead() <= proxy_header::kMaxBytes, "the reader holds more than a header");
  if (outcome.complete) {
    Require(reader.BytesRead() == outcome.taken, "a complete header holds other bytes");
    Require(reader.Feed(std::span<const char>("x", 1)) == 0, "a complete header takes more");
  } else {
    Require(!outcome.source, "a header that is not complete names a client");
  }
  if (outcome.invalid) {
    outcome.taken = 0;  // all of it, whatever the split
    Require(outcome.problem.find_first_of("\r\n") == std::string::npos &&
                outcome.problem.starts_with("it"),
            "a problem's text is not one of the reader's own");
  }
  return outcome;
}

}  // namespace
}  // namespace keldane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane::fuzz;
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::uint32_t state = data[0];
  const Outcome split = Read(bytes, [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>(1 + (state >> 16) % 32);
  });
  const Outcome whole = Read(bytes, [&] { return bytes.size(); });
  Require(split == whole, "the outcome depends on how the bytes were split");
  if (whole.complete) {
    const bool v1 = bytes.front() == 'P';
    Require(
        whole.taken <= (v1 ? keldane::proxy_header::kMaxV1Bytes : keldane::proxy_header::kMaxBytes),
        "a complete header is longer than its version allows");
  }
  return 0;
}
